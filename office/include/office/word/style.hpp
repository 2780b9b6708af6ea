#pragma once
// The five paragraph styles of a word-processing document and the sheet
// that gives each its typography, spacing and alignment.
#include <string>
#include <string_view>
#include <vector>

namespace office::style {

enum class StyleId { Normal, Title, Heading1, Heading2, Heading3 };

// "Normal", "Title", "Heading1", ...: the diagnostic form.
std::string_view style_name(StyleId id);

enum class Alignment { Left, Center, Right };

struct ParagraphStyle {
  std::string font_family;
  float size_pt = 11;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  float space_before = 0;
  float space_after = 0;
  Alignment alignment = Alignment::Left;
  StyleId id = StyleId::Normal;

  bool operator==(const ParagraphStyle&) const = default;
};

struct StyleSheet {
  std::vector<ParagraphStyle> styles;

  static StyleSheet builtin();
  // The first entry for the id. A sheet without one is a broken invariant
  // (the built-in sheet has every id): the process stops with "built-in
  // style missing".
  const ParagraphStyle& get(StyleId id) const;

  bool operator==(const StyleSheet&) const = default;
};

// Headings and the title show their runs in the style's face and size.
constexpr bool is_heading_or_title(StyleId id) { return id != StyleId::Normal; }

}  // namespace office::style
