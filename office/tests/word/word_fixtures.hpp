#pragma once
// Small documents for the word-processing tests, written as a person
// would describe them: paragraphs of runs with their formatting.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "office/word/edit.hpp"
#include "office/word/model.hpp"

namespace word_fixture {

namespace om = office::model;
using office::style::StyleId;

inline om::Run plain(std::string text) { return om::Run::plain(std::move(text)); }
inline om::Run bold(std::string text) {
  om::Run r = om::Run::plain(std::move(text));
  r.bold = true;
  return r;
}
inline om::Run italic(std::string text) {
  om::Run r = om::Run::plain(std::move(text));
  r.italic = true;
  return r;
}
inline om::Run sized(std::string text, float size) {
  om::Run r = om::Run::plain(std::move(text));
  r.size_pt = size;
  return r;
}

inline om::Paragraph para(std::vector<om::Run> runs, StyleId style = StyleId::Normal) {
  om::Paragraph p;
  p.runs = std::move(runs);
  p.style = style;
  return p;
}
inline om::Paragraph text_para(std::string text, StyleId style = StyleId::Normal) {
  return para({plain(std::move(text))}, style);
}

inline om::Document doc(std::vector<om::Paragraph> paragraphs) {
  return om::Document::from_paragraphs(std::move(paragraphs));
}

// Each paragraph's plain text.
inline std::vector<std::string> texts(const om::Document& d) {
  std::vector<std::string> out;
  for (const auto& p : d.paragraphs) out.push_back(p.plain_text());
  return out;
}

// A run list as "text" with markers: *bold*, /italic/, _underline_, and
// the size when it is not 11, e.g. "ab|*cd*|ef@14".
inline std::string describe(const std::vector<om::Run>& runs) {
  std::string out;
  for (const auto& r : runs) {
    if (!out.empty()) out += '|';
    std::string t = r.text;
    if (r.bold) t = "*" + t + "*";
    if (r.italic) t = "/" + t + "/";
    if (r.underline) t = "_" + t + "_";
    out += t;
    if (r.size_pt != 11) out += "@" + std::to_string(static_cast<int>(r.size_pt));
    if (r.font_family != "Calibri") out += "[" + r.font_family + "]";
  }
  return out;
}

// A paragraph as "Style: L2 runs" with the style left out for Normal, the
// list level for 0 and "(none)" for a paragraph without runs; an own
// alignment is added as "<center>" or "<right>" or "<left>".
inline std::string describe_para(const om::Paragraph& p) {
  std::string out;
  if (p.style != StyleId::Normal) out += std::string(office::style::style_name(p.style)) + ": ";
  if (p.list_level) out += "L" + std::to_string(p.list_level) + " ";
  if (p.alignment) {
    using office::style::Alignment;
    out += *p.alignment == Alignment::Center ? "<center>" : *p.alignment == Alignment::Right ? "<right>" : "<left>";
  }
  out += p.runs.empty() ? "(none)" : describe(p.runs);
  return out;
}

inline std::vector<std::string> describe_doc(const om::Document& d) {
  std::vector<std::string> out;
  for (const auto& p : d.paragraphs) out.push_back(describe_para(p));
  return out;
}

inline office::edit::Caret caret(std::size_t ap, std::size_t ao, std::size_t fp, std::size_t fo) {
  return {{ap, ao}, {fp, fo}};
}

// One editor case: a document and a caret, an operation, and what the
// editor holds afterwards.
struct EditCase {
  const char* name;
  om::Document document;
  office::edit::Caret caret;
  std::function<void(office::edit::Editor&)> operation;
  std::vector<std::string> paragraphs;
  office::edit::Caret caret_after;
  std::size_t undo_depth = 0;
  std::size_t redo_depth = 0;
  std::optional<om::RunStyle> typing_before = std::nullopt;
  std::optional<om::RunStyle> typing_after = std::nullopt;
  std::vector<std::pair<std::size_t, std::string>> notes = {};
};

inline void run_edit_cases(const std::vector<EditCase>& cases) {
  for (const auto& c : cases) {
    office::edit::Editor ed(c.document);
    ed.caret = c.caret;
    if (c.typing_before) ed.set_typing_style(*c.typing_before);
    c.operation(ed);
    EXPECT_EQ(describe_doc(ed.document), c.paragraphs) << c.name;
    EXPECT_EQ(ed.caret, c.caret_after) << c.name << ": caret " << ed.caret.anchor.paragraph << ","
                                       << ed.caret.anchor.offset << " " << ed.caret.focus.paragraph << ","
                                       << ed.caret.focus.offset;
    EXPECT_EQ(ed.undo_stack.size(), c.undo_depth) << c.name;
    EXPECT_EQ(ed.redo_stack.size(), c.redo_depth) << c.name;
    EXPECT_EQ(ed.typing_style, c.typing_after.value_or(c.typing_before.value_or(om::RunStyle{}))) << c.name;
    EXPECT_EQ(ed.revision_notes, c.notes) << c.name;
    // Every run list stays coalesced after an edit.
    for (const auto& p : ed.document.paragraphs)
      for (std::size_t i = 1; i < p.runs.size(); ++i)
        EXPECT_FALSE(p.runs[i - 1].same_format(p.runs[i])) << c.name << ": runs not coalesced";
  }
}

inline om::RunStyle bold_style() {
  om::RunStyle s;
  s.bold = true;
  return s;
}

}  // namespace word_fixture
