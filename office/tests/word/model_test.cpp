// The document model, the style sheet and plain-text lines into a document.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "office/word/docx.hpp"
#include "office/word/model.hpp"
#include "office/word/style.hpp"
#include "word_fixtures.hpp"

namespace om = office::model;
namespace os = office::style;
using word_fixture::bold;
using word_fixture::para;
using word_fixture::plain;
using word_fixture::StyleId;

// A document holds at least one paragraph even when built from nothing, so a caller may read
// paragraphs[0] unasked. That paragraph has an empty run list, which is not the same as one run
// with empty text.
TEST(WordModel, EmptyListGivesOneEmptyNormalParagraph) {
  const om::Document d = om::Document::from_paragraphs({});
  ASSERT_EQ(d.paragraphs.size(), 1u);
  EXPECT_TRUE(d.paragraphs[0].runs.empty());
  EXPECT_EQ(d.paragraphs[0].style, StyleId::Normal);
  EXPECT_FALSE(d.paragraphs[0].alignment);
  EXPECT_EQ(d.paragraphs[0].list_level, 0);
  EXPECT_EQ(d.paragraphs[0].plain_text(), "");
  EXPECT_EQ(d.paragraphs[0].char_len(), 0u);
}

// plain_text joins the runs without a separator and char_len adds up their scalar values, not
// bytes: the emoji with x takes five bytes but counts 2, and a combining accent counts apart from
// its letter.
TEST(WordModel, TextAndLengthCountScalarValues) {
  struct Case {
    std::vector<std::string> runs;
    std::string text;
    std::size_t len;
  };
  const Case cases[] = {
      {{"ab", "c"}, "abc", 3},
      {{"\xC3\xA9"}, "\xC3\xA9", 1},                 // é: two bytes, one scalar value
      {{"e\xCC\x81"}, "e\xCC\x81", 2},               // e and a combining accent
      {{"\xF0\x9F\x98\x80", "x"}, "\xF0\x9F\x98\x80x", 2},  // an emoji and x
      {{"", ""}, "", 0},
      {{"a\nb\t"}, "a\nb\t", 4},
  };
  for (const auto& c : cases) {
    om::Paragraph p;
    for (const auto& t : c.runs) p.runs.push_back(plain(t));
    EXPECT_EQ(p.plain_text(), c.text);
    EXPECT_EQ(p.char_len(), c.len) << c.text;
  }
}

// The literal is cut before a and b because a hex escape swallows every hex digit after it;
// "\x80a" would be read as one escape.
TEST(WordModel, OffsetsInTextThatIsNotUtf8StayInside) {
  // Stray continuation bytes and a cut sequence: every byte is in one
  // character, and an offset never lands past the text.
  const std::string bad = "\x80\x80" "a\xE2\x82" "b\xFF";
  EXPECT_EQ(om::char_count(bad), 5u);
  // The seven bytes split as 80 80, a, E2 82, b and FF. Stray bytes at the start form one
  // character together, and a cut sequence keeps its lead byte. The last entry, 7, is the end of
  // the text, one past the fifth character.
  const std::size_t starts[] = {0, 2, 3, 5, 6, 7};
  for (std::size_t k = 0; k < std::size(starts); ++k) EXPECT_EQ(om::byte_at_char(bad, k), starts[k]) << k;
  // A character index beyond the end is clamped to the byte length, here 7, so the result can
  // still be used as a position in the string.
  EXPECT_EQ(om::byte_at_char(bad, 99), bad.size());
}

// ensure_run looks at the run list, not at the text: no runs gets one plain empty run in Calibri
// 11, while runs that hold no text are left alone.
TEST(WordModel, EnsureRunAddsOnlyToAnEmptyParagraph) {
  om::Paragraph empty;
  empty.ensure_run();
  ASSERT_EQ(empty.runs.size(), 1u);
  EXPECT_EQ(empty.runs[0], om::Run::plain(""));
  EXPECT_EQ(empty.runs[0].font_family, "Calibri");
  EXPECT_EQ(empty.runs[0].size_pt, 11);

  // The first blank run is bold, so comparing with the saved paragraph would also show a run that
  // was replaced or lost its format, not just one that was added.
  om::Paragraph blanks = para({bold(""), plain("")});
  const om::Paragraph before = blanks;
  blanks.ensure_run();
  EXPECT_EQ(blanks, before);
}

// A document's copy shares its paragraphs; a change through any way of
// reaching one (index, back, iterator, insert, erase) changes only the copy
// it was made on, and a paragraph not reached for change stays shared.
TEST(WordModel, CopiedDocumentChangesAloneAndSharesTheRest) {
  const om::Document original = om::Document::from_paragraphs({para({plain("one")}), para({plain("two")}),
                                                               para({plain("three")})});
  // Reading goes through a const reference, so collecting the texts does not itself count as
  // reaching a paragraph for change.
  const auto texts = [](const om::Document& d) {
    std::vector<std::string> out;
    for (const auto& p : d.paragraphs) out.push_back(p.plain_text());
    return out;
  };
  const std::vector<std::string> before = texts(original);
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing: each change depends
    // only on the document it is handed.
    void (*change)(om::Document&);
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"index", [](om::Document& d) { d.paragraphs[1].runs[0].text = "2"; }, {"one", "2", "three"}},
      {"back", [](om::Document& d) { d.paragraphs.back().style = StyleId::Title; }, {"one", "two", "three"}},
      {"iterator", [](om::Document& d) { for (auto& p : d.paragraphs) p.runs[0].text += "!"; }, {"one!", "two!", "three!"}},
      {"insert", [](om::Document& d) { d.paragraphs.insert(d.paragraphs.begin() + 1, para({plain("new")})); },
       {"one", "new", "two", "three"}},
      {"erase", [](om::Document& d) { d.paragraphs.erase(d.paragraphs.begin()); }, {"two", "three"}},
  };
  for (const auto& c : cases) {
    // Every case starts from a new copy of the same original, so a change that leaked into shared
    // paragraphs would show in the original's texts here and in the cases after it.
    om::Document copy = original;
    EXPECT_EQ(copy, original) << c.name;
    c.change(copy);
    EXPECT_EQ(texts(copy), c.after) << c.name;
    EXPECT_EQ(texts(original), before) << c.name;
    // The "back" case changes only a style, which the texts cannot show, so the original's last
    // style is checked on its own.
    EXPECT_EQ(original.paragraphs.back().style, StyleId::Normal) << c.name;
  }
  om::Document copy = original;
  copy.paragraphs[0].list_level = 1;
  // same_block asks whether both lists hold the very same stored paragraph, not an equal one.
  // Writing list_level gave the copy its own paragraph 0, while paragraph 2 was never touched and
  // is still the original's.
  EXPECT_FALSE(copy.paragraphs.same_block(0, original.paragraphs.shared(0)));
  EXPECT_TRUE(copy.paragraphs.same_block(2, original.paragraphs.shared(2)));
  EXPECT_NE(copy, original);
  // Equal paragraphs in blocks of their own are equal.
  EXPECT_EQ(om::Document::from_paragraphs({para({plain("one")})}), om::Document::from_paragraphs({para({plain("one")})}));
}

// A long list (many runs of paragraphs) changed by inserts and erases at
// its start, middle and end, across runs and within one, reads as a plain
// vector changed alike; copies taken on the way keep what they held.
TEST(WordModel, LongParagraphListMatchesAVector) {
  std::vector<om::Paragraph> mirror;
  for (int i = 0; i < 200; ++i) mirror.push_back(para({plain("p" + std::to_string(i))}));
  om::ParagraphList list(mirror);
  // The parameter is generic so that one body reads both the vector and the ParagraphList, and any
  // difference comes from the containers.
  const auto texts = [](const auto& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.plain_text());
    return out;
  };
  // Each list copy is kept beside the texts it had when taken. They are compared only after the
  // last step, so a later write into shared storage cannot go unnoticed.
  std::vector<std::pair<om::ParagraphList, std::vector<std::string>>> copies;
  // The counter runs on across steps, so every inserted paragraph has its own text and a misplaced
  // one shows up.
  int made = 0;
  // Paragraphs go in one at a time at at + k, which keeps their order: insert_at(0, 3) puts n0, n1
  // and n2 at 0, 1 and 2. begin() is asked for again each time because an insert may invalidate
  // earlier iterators.
  const auto insert_at = [&](std::size_t at, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      om::Paragraph p = para({plain("n" + std::to_string(made++))});
      mirror.insert(mirror.begin() + static_cast<std::ptrdiff_t>(at + k), p);
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(at + k), p);
    }
  };
  // The range is half open: erase_range(10, 12) removes paragraphs 10 and 11.
  const auto erase_range = [&](std::size_t from, std::size_t to) {
    mirror.erase(mirror.begin() + static_cast<std::ptrdiff_t>(from), mirror.begin() + static_cast<std::ptrdiff_t>(to));
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from), list.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // The order matters, since each step works on what the last one left. The sizes go from 200 to
  // 203, 293, 333, 331, 186 and 179, stay there for the two changes in place, then drop to 1 and
  // end at 71. The captures are references, so mirror.size() is read when a step runs, not when
  // the table is built.
  const std::function<void()> steps[] = {
      [&] { insert_at(0, 3); },
      [&] { insert_at(100, 90); },  // splits a run
      [&] { insert_at(mirror.size(), 40); },
      [&] { erase_range(10, 12); },
      [&] { erase_range(5, 150); },  // whole runs and parts of two
      [&] { erase_range(mirror.size() - 7, mirror.size()); },
      [&] { list[3].runs[0].text = mirror[3].runs[0].text = "changed"; },
      [&] { list.back().style = mirror.back().style = StyleId::Heading1; },
      [&] { erase_range(0, mirror.size() - 1); },
      [&] { insert_at(1, 70); },
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    copies.emplace_back(list, texts(list));
    steps[i]();
    ASSERT_EQ(list.size(), mirror.size()) << i;
    EXPECT_EQ(texts(list), texts(mirror)) << i;
    // The right side is built afresh from the vector, so equality has to hold however the edits
    // have divided the list into runs.
    EXPECT_EQ(list, om::ParagraphList(mirror)) << i;
    EXPECT_EQ(list.back().style, mirror.back().style) << i;
    // Backwards and by index alike.
    std::vector<std::string> back;
    // end() has no paragraph behind it, so the iterator steps back before it is read, and the loop
    // ends once begin() has been read.
    for (auto it = list.end(); it != list.begin();) back.push_back((--it)->plain_text());
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, texts(mirror)) << i;
    for (std::size_t k = 0; k < mirror.size(); k += 17) EXPECT_EQ(list[k].plain_text(), mirror[k].plain_text()) << i;
  }
  for (const auto& [copy, was] : copies) EXPECT_EQ(texts(copy), was);
}

TEST(WordModel, BuiltinSheetHasEveryStyle) {
  const os::StyleSheet sheet = os::StyleSheet::builtin();
  ASSERT_EQ(sheet.styles.size(), 5u);
  struct Row {
    StyleId id;
    const char* face;
    float size;
    bool bold, italic;
    float before, after;
  };
  // The layout tests count on these numbers: Normal's 8 after and Heading1's size of 16 with 18
  // before and 8 after go into their page sums, so a change here moves their page breaks.
  const Row rows[] = {
      {StyleId::Normal, "Calibri", 11, false, false, 0, 8},
      {StyleId::Title, "Calibri Light", 28, true, false, 0, 12},
      {StyleId::Heading1, "Calibri Light", 16, true, false, 18, 8},
      {StyleId::Heading2, "Calibri Light", 13, true, false, 12, 6},
      {StyleId::Heading3, "Calibri", 12, true, true, 10, 4},
  };
  // The sheet is checked both by position and through get, so the order of the rows is part of
  // what is tested.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(sheet.styles[i].id, r.id);
    const os::ParagraphStyle& s = sheet.get(r.id);
    EXPECT_EQ(s.id, r.id);
    EXPECT_EQ(s.font_family, r.face) << os::style_name(r.id);
    EXPECT_EQ(s.size_pt, r.size);
    EXPECT_EQ(s.bold, r.bold);
    EXPECT_EQ(s.italic, r.italic);
    EXPECT_FALSE(s.underline);
    EXPECT_EQ(s.space_before, r.before);
    EXPECT_EQ(s.space_after, r.after);
    EXPECT_EQ(s.alignment, os::Alignment::Left);
  }
  EXPECT_EQ(os::style_name(StyleId::Heading2), "Heading2");
}

// Heading3 is the last built-in style, so pop_back removes exactly that one. get then ends the
// process with a message rather than falling back to another style; EXPECT_DEATH runs it in a
// child process, so the other tests go on.
TEST(WordModel, StyleSheetWithoutTheStyleStops) {
  os::StyleSheet sheet = os::StyleSheet::builtin();
  sheet.styles.pop_back();
  EXPECT_DEATH(sheet.get(StyleId::Heading3), "built-in style missing");
}

// One or two hashes followed by a space make a heading, and a repeated marker is stripped too; any
// other start leaves the line as Normal text, hashes included. A line feed ends a line and takes a
// carriage return before it along, and one at the very end adds no paragraph: "a\r\nb\n" gives
// two.
TEST(WordPlainLines, LinesBecomeParagraphs) {
  struct Case {
    const char* name;
    // std::string carries its length, which the NUL case needs: a char pointer would end at the
    // NUL and lose the b.
    std::string text;
    std::vector<std::pair<StyleId, std::string>> paragraphs;
  };
  const Case cases[] = {
      {"repeated markers", "# # Title", {{StyleId::Heading1, "Title"}}},
      {"no space", "##x", {{StyleId::Normal, "##x"}}},
      {"three hashes", "###  x", {{StyleId::Normal, "###  x"}}},
      {"lone hash", "#", {{StyleId::Normal, "#"}}},
      {"marker alone", "# ", {{StyleId::Heading1, ""}}},
      {"second level", "## ## Sub", {{StyleId::Heading2, "Sub"}}},
      {"CRLF and a last line feed", "a\r\nb\n", {{StyleId::Normal, "a"}, {StyleId::Normal, "b"}}},
      {"CR alone stays in its line", "a\rb", {{StyleId::Normal, "a\rb"}}},
      {"empty lines", "\n\nx", {{StyleId::Normal, ""}, {StyleId::Normal, ""}, {StyleId::Normal, "x"}}},
      {"unicode", "\xC3\xA9" "e\xCC\x81\xF0\x9F\x98\x80", {{StyleId::Normal, "\xC3\xA9" "e\xCC\x81\xF0\x9F\x98\x80"}}},
      {"NUL kept", std::string("a\0b", 3), {{StyleId::Normal, std::string("a\0b", 3)}}},
      {"bytes that are not UTF-8", "a\x80\xC3z", {{StyleId::Normal, "a\xEF\xBF\xBD\xEF\xBF\xBDz"}}},
  };
  for (const auto& c : cases) {
    const om::Document d = office::docx::import_plain_lines(c.text);
    ASSERT_EQ(d.paragraphs.size(), c.paragraphs.size()) << c.name;
    for (std::size_t i = 0; i < d.paragraphs.size(); ++i) {
      const om::Paragraph& p = d.paragraphs[i];
      EXPECT_EQ(p.style, c.paragraphs[i].first) << c.name;
      // Each line gives exactly one run, even when no text is left, as with "# ". The run stays
      // plain in headings too, because their look comes from the paragraph style.
      ASSERT_EQ(p.runs.size(), 1u) << c.name;
      EXPECT_EQ(p.runs[0], om::Run::plain(c.paragraphs[i].second)) << c.name;
      EXPECT_FALSE(p.alignment);
      EXPECT_EQ(p.list_level, 0);
    }
  }
  // Empty input has no lines at all, so the result is the single paragraph without runs, unlike an
  // empty line inside a text, which has one empty run.
  const om::Document none = office::docx::import_plain_lines("");
  ASSERT_EQ(none.paragraphs.size(), 1u);
  EXPECT_TRUE(none.paragraphs[0].runs.empty());
  // The letter and its combining accent stay two scalar values; the import does not compose them
  // into one.
  EXPECT_EQ(office::docx::import_plain_lines("e\xCC\x81").paragraphs[0].char_len(), 2u);
}
