#pragma once
// Page layout of a word-processing document: pages of lines of styled
// fragments (words and stretches of white space), measured with a fixed
// advance per character from the font size, and the way back from a
// horizontal position on a line to a character offset.
#include <cstddef>
#include <string>
#include <vector>

#include "office/word/model.hpp"
#include "office/word/style.hpp"

namespace office::layout {

using style::Alignment;

// Page pixels at 96 per inch.
struct PageSetup {
  float width = 816;
  float height = 1056;
  float margin_left = 96;
  float margin_right = 96;
  float margin_top = 96;
  float margin_bottom = 96;

  bool operator==(const PageSetup&) const = default;
};

struct LaidOutSpan {
  // A word or a stretch of white space; never a line feed.
  std::string text;
  std::string font_family;
  float size_pt = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  // Offset of the first character in its paragraph, line feeds counted.
  std::size_t start = 0;
  float width = 0;

  bool operator==(const LaidOutSpan&) const = default;
};

struct LaidOutLine {
  std::vector<LaidOutSpan> spans;
  std::size_t paragraph = 0;
  // font_size × 1.35.
  float height = 0;
  // The largest size on the line, at least the paragraph style's.
  float font_size = 0;
  Alignment alignment = Alignment::Left;

  bool operator==(const LaidOutLine&) const = default;
};

struct LaidOutPage {
  std::vector<LaidOutLine> lines;

  bool operator==(const LaidOutPage&) const = default;
};

struct LaidOutDocument {
  // Never empty.
  std::vector<LaidOutPage> pages;
  PageSetup page;
};

struct LayoutEngine {
  style::StyleSheet styles = style::StyleSheet::builtin();
  PageSetup page;

  LaidOutDocument layout(const model::Document& document) const;

  // Closes a line onto the current page, starting a new page first when
  // the line does not fit below `y` and the page already has lines.
  static void push_line(std::vector<LaidOutPage>& pages, std::vector<LaidOutLine>& lines, float& y,
                        LaidOutLine line, float content_height);
};

// The character offset in the line's paragraph nearest to `x`, measured
// from where the line's first span begins: a position left of a
// character's middle is before it.
std::size_t offset_at_x(const LaidOutLine& line, float x);

// Unicode White_Space.
bool is_white_space(char32_t c);

}  // namespace office::layout
