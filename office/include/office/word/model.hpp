#pragma once
// The word-processing document: paragraphs of uniformly formatted runs,
// each paragraph tagged with one of the five styles. Plain values; copying
// a document copies everything.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "office/word/style.hpp"

namespace office::model {

using style::Alignment;
using style::StyleId;

// The formatting of a run without its text.
struct RunStyle {
  std::string font_family = "Calibri";
  float size_pt = 11;
  bool bold = false;
  bool italic = false;
  bool underline = false;

  bool operator==(const RunStyle&) const = default;
};

struct Run {
  // May hold a line feed or a tab that came from a DOCX break or tab.
  std::string text;
  std::string font_family = "Calibri";
  float size_pt = 11;
  bool bold = false;
  bool italic = false;
  bool underline = false;

  static Run plain(std::string text);
  static Run styled(std::string text, const RunStyle& style);
  RunStyle run_style() const { return {font_family, size_pt, bold, italic, underline}; }
  // Same face, size (floating-point equality) and emphasis.
  bool same_format(const Run& o) const {
    return bold == o.bold && italic == o.italic && underline == o.underline && size_pt == o.size_pt &&
           font_family == o.font_family;
  }

  bool operator==(const Run&) const = default;
};

struct Paragraph {
  std::vector<Run> runs;
  StyleId style = StyleId::Normal;
  // Absent: the style's alignment.
  std::optional<Alignment> alignment;
  // 0: not a list item; 1 and more: nesting depth.
  std::uint8_t list_level = 0;

  // One empty default run when there is none.
  void ensure_run();
  std::string plain_text() const;
  // Unicode scalar values over all runs.
  std::size_t char_len() const;

  bool operator==(const Paragraph&) const = default;
};

struct Document {
  // Never empty.
  std::vector<Paragraph> paragraphs;

  // An empty list gives one empty Normal paragraph.
  static Document from_paragraphs(std::vector<Paragraph> paragraphs);
  // The sample handbook the word processor shows off with (seven
  // paragraphs: title, headings, bold and italic runs).
  static Document sample_handbook();

  bool operator==(const Document&) const = default;
};

// Unicode scalar values in UTF-8 text. A character starts at the first
// byte and at every later byte that is not a continuation byte, so text
// that is not UTF-8 still has a length and no offset splits nothing.
std::size_t char_count(std::string_view text);
// The byte index where character `index` starts; the text's size when the
// text has no more characters.
std::size_t byte_at_char(std::string_view text, std::size_t index);

}  // namespace office::model
