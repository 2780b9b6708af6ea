// Page layout: fragments, line breaks, page breaks and offsets from x.
#include <gtest/gtest.h>

#include "office/word/edit.hpp"
#include "office/word/layout.hpp"
#include "word_fixtures.hpp"

namespace ol = office::layout;
namespace om = office::model;
using office::style::Alignment;
using word_fixture::bold;
using word_fixture::doc;
using word_fixture::para;
using word_fixture::plain;
using word_fixture::sized;
using word_fixture::StyleId;
using word_fixture::text_para;

namespace {

ol::LaidOutDocument lay_ly(const om::Document& d) { return ol::LayoutEngine{}.layout(d); }

// Each line's spans as "text@start" joined by "|".
std::vector<std::string> spans_ly(const ol::LaidOutDocument& laid) {
  std::vector<std::string> out;
  for (const auto& page : laid.pages)
    for (const auto& line : page.lines) {
      std::string s;
      for (const auto& span : line.spans) s += (s.empty() ? "" : "|") + span.text + "@" + std::to_string(span.start);
      out.push_back(s);
    }
  return out;
}

std::string words_ly(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i ? " word" : "word";
  return s;
}

}  // namespace

TEST(WordLayout, FragmentsAndMeasures) {
  struct Case {
    const char* name;
    om::Paragraph paragraph;
    std::vector<std::string> lines;
    std::vector<float> widths;
    float height;
  };
  const std::string long_word(300, 'w');
  const Case cases[] = {
      {"empty paragraph", para({}), {""}, {}, 14.85f},
      {"Hello world", text_para("Hello world"), {"Hello@0| @5|world@6"}, {27.5f, 2.75f, 27.5f}, 14.85f},
      {"heading measured in its style", text_para("ab", StyleId::Heading1), {"ab@0"}, {16}, 21.6f},
      {"a 300-letter word alone, overflowing", text_para(long_word), {long_word + "@0"}, {1650}, 14.85f},
      {"two runs of one word give two spans", para({bold("ab"), plain("cd")}), {"ab@0|cd@2"}, {11, 11}, 14.85f},
      {"a line feed is skipped inside a fragment", text_para("ab\ncd x"), {"abcd@0| @5|x@6"}, {22, 2.75f, 5.5f},
       14.85f},
      {"only line feeds", text_para("\n\n"), {""}, {}, 14.85f},
      {"the largest size sets the line", para({plain("a "), sized("B", 20)}), {"a@0| @1|B@2"}, {5.5f, 2.75f, 10},
       27},
      {"unicode white space separates", text_para("x\xE3\x80\x80y"), {"x@0|\xE3\x80\x80@1|y@2"}, {5.5f, 2.75f, 5.5f},
       14.85f},
  };
  for (const auto& c : cases) {
    const auto laid = lay_ly(doc({c.paragraph}));
    ASSERT_EQ(laid.pages.size(), 1u) << c.name;
    EXPECT_EQ(spans_ly(laid), c.lines) << c.name;
    const ol::LaidOutLine& line = laid.pages[0].lines[0];
    std::vector<float> widths;
    for (const auto& s : line.spans) widths.push_back(s.width);
    ASSERT_EQ(widths.size(), c.widths.size()) << c.name;
    for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_FLOAT_EQ(widths[i], c.widths[i]) << c.name;
    EXPECT_FLOAT_EQ(line.height, c.height) << c.name;
    EXPECT_EQ(line.alignment, Alignment::Left);
  }
}

TEST(WordLayout, EffectiveFormatting) {
  const auto laid = lay_ly(doc({text_para("h", StyleId::Heading3), para({sized("n", 20)}, StyleId::Normal)}));
  const ol::LaidOutSpan& h3 = laid.pages[0].lines[0].spans[0];
  EXPECT_EQ(h3.font_family, "Calibri");
  EXPECT_EQ(h3.size_pt, 12);
  EXPECT_TRUE(h3.bold);
  EXPECT_TRUE(h3.italic);
  EXPECT_FALSE(h3.underline);
  const ol::LaidOutSpan& normal = laid.pages[0].lines[1].spans[0];
  EXPECT_EQ(normal.size_pt, 20);
  EXPECT_FALSE(normal.bold);

  om::Paragraph centred = text_para("x", StyleId::Heading1);
  centred.alignment = Alignment::Center;
  om::Run u = plain("y");
  u.underline = true;
  u.font_family = "Arial";
  centred.runs.push_back(u);
  const auto h1 = lay_ly(doc({centred}));
  EXPECT_EQ(h1.pages[0].lines[0].alignment, Alignment::Center);
  EXPECT_EQ(h1.pages[0].lines[0].spans[1].font_family, "Calibri Light");
  EXPECT_TRUE(h1.pages[0].lines[0].spans[1].underline);
}

TEST(WordLayout, LineBreaks) {
  // 26 words at 11 pt, each 22 wide with spaces of 2.75: 25 words and 25
  // spaces take 618.75 of 624, and the 26th word no longer fits.
  const auto laid = lay_ly(doc({text_para(words_ly(26))}));
  const auto& lines = laid.pages[0].lines;
  ASSERT_EQ(lines.size(), 2u);
  // A space that still fits stays at the end of its line; the one at the
  // break is dropped.
  EXPECT_EQ(lines[0].spans.size(), 50u);
  EXPECT_EQ(lines[0].spans.back().text, " ");
  ASSERT_EQ(lines[1].spans.size(), 1u);
  EXPECT_EQ(lines[1].spans[0].text, "word");
  EXPECT_EQ(lines[1].spans[0].start, 25u * 5);

  // A paragraph whose last fragment is the dropped space ends with a line
  // without spans.
  // 113 letters take 621.5; the space after them would reach 624.25.
  std::string exact = std::string(113, 'x') + " ";
  const auto ends = lay_ly(doc({text_para(exact)}));
  ASSERT_EQ(ends.pages[0].lines.size(), 2u);
  EXPECT_TRUE(ends.pages[0].lines[1].spans.empty());
  EXPECT_FLOAT_EQ(ends.pages[0].lines[1].font_size, 11);
}

TEST(WordLayout, PageBreaksAndSpacing) {
  // 58 lines of 14.85 fill 861.3 of 864; the 59th starts page 2.
  const auto laid = lay_ly(doc({text_para(words_ly(25 * 59))}));
  ASSERT_EQ(laid.pages.size(), 2u);
  EXPECT_EQ(laid.pages[0].lines.size(), 58u);
  EXPECT_EQ(laid.pages[1].lines.size(), 1u);
  EXPECT_EQ(laid.page, ol::PageSetup{});

  // Normal's 8 after counts toward the page: 37 one-line paragraphs take
  // 37 × 22.85 = 845.45, the 38th line reaches 860.3 and its 8 after
  // passes 864, closing the page.
  std::vector<om::Paragraph> ps(40, text_para("x"));
  const auto spaced = lay_ly(doc(ps));
  ASSERT_EQ(spaced.pages.size(), 2u);
  EXPECT_EQ(spaced.pages[0].lines.size(), 38u);

  // Space before only below other text on the page: a heading first on a
  // page starts at the top, after text 18 down.
  std::vector<om::Paragraph> head_first = {text_para("H", StyleId::Heading1)};
  for (int i = 0; i < 36; ++i) head_first.push_back(text_para("x"));
  // 21.6 + 8 + 36 × 22.85 = 852.2, all on one page.
  EXPECT_EQ(lay_ly(doc(head_first)).pages.size(), 1u);
  std::vector<om::Paragraph> head_later(36, text_para("x"));
  head_later.push_back(text_para("H", StyleId::Heading1));
  // 36 × 22.85 = 822.6, then 18 before and 21.6 reach 862.2: still page 1;
  // one more Normal paragraph before it moves the heading over.
  EXPECT_EQ(lay_ly(doc(head_later)).pages.size(), 1u);
  head_later.insert(head_later.begin(), text_para("x"));
  const auto moved = lay_ly(doc(head_later));
  ASSERT_EQ(moved.pages.size(), 2u);
  EXPECT_EQ(moved.pages[1].lines[0].paragraph, 37u);

  // Degenerate pages still lay out, each line alone on its page.
  ol::LayoutEngine tiny;
  tiny.page = {10, 10, 20, 20, 20, 20};
  const auto small = tiny.layout(doc({text_para("ab cd")}));
  EXPECT_EQ(small.pages.size(), 2u);
}

TEST(WordLayout, OffsetAtX) {
  const auto laid = lay_ly(doc({text_para("Hello world")}));
  const ol::LaidOutLine& line = laid.pages[0].lines[0];
  const std::pair<float, std::size_t> cases[] = {{-5, 0}, {2.75f, 0}, {3, 1}, {28, 5}, {29, 6},
                                                 {55, 10}, {55.1f, 11}, {1e9f, 11}};
  for (const auto& [x, offset] : cases) EXPECT_EQ(ol::offset_at_x(line, x), offset) << x;
  EXPECT_EQ(ol::offset_at_x(ol::LaidOutLine{}, 40), 0u);
  const auto empty = lay_ly(doc({para({})}));
  EXPECT_EQ(ol::offset_at_x(empty.pages[0].lines[0], 99), 0u);
}

// The editor's snapshot reuses the lines of unchanged paragraphs; after
// every kind of edit it equals a layout made from nothing, including where
// paragraphs repeat (the unchanged ones are matched from both ends), when
// the page or the styles change, and in a copy of the editor edited apart.
TEST(WordLayout, ReusedLayoutEqualsAFreshOne) {
  std::vector<om::Paragraph> ps;
  for (int i = 0; i < 120; ++i) {
    if (i % 10 == 0) ps.push_back(text_para("Chapter " + std::to_string(i / 10), StyleId::Heading1));
    else if (i % 7 == 0) ps.push_back(text_para(words_ly(40)));  // repeated paragraphs
    else ps.push_back(para({plain(words_ly(i % 30) + " "), bold("b" + std::to_string(i)), sized(" tail\nend", 14)}));
  }
  office::edit::Editor ed(doc(std::move(ps)));
  const auto fresh = [](const office::edit::Editor& e) {
    return ol::LayoutEngine{e.styles, e.layout.page}.layout(e.document);
  };
  const std::vector<std::pair<const char*, std::function<void(office::edit::Editor&)>>> edits = {
      {"first layout", [](office::edit::Editor&) {}},
      {"typing mid-document", [](office::edit::Editor& e) { e.move_to(55, 3); e.insert_text("xyz "); }},
      {"typing that wraps a line", [](office::edit::Editor& e) { e.insert_text(words_ly(30)); }},
      {"the wrapped words deleted (later pages move back up)",
       [](office::edit::Editor& e) {
         e.caret.anchor = {55, 7};
         e.delete_backward();
       }},
      {"typing in the first paragraph", [](office::edit::Editor& e) { e.move_to(0, 0); e.insert_text("A"); }},
      {"typing in the last paragraph", [](office::edit::Editor& e) { e.move_to(119, 2); e.insert_text("Z"); }},
      {"a break", [](office::edit::Editor& e) { e.move_to(30, 4); e.insert_paragraph_break(); }},
      {"a join", [](office::edit::Editor& e) { e.move_to(31, 0); e.delete_backward(); }},
      {"a repeated paragraph deleted",
       [](office::edit::Editor& e) {
         e.move_to(42, 0);
         e.caret.anchor = {43, 0};
         e.delete_selection();
       }},
      {"a selection over pages cut and pasted",
       [](office::edit::Editor& e) {
         e.move_to(20, 2);
         e.caret.anchor = {60, 1};
         e.copy(true);
         e.move_to(5, 1);
         e.paste();
       }},
      {"a heading made (spacing moves page breaks)",
       [](office::edit::Editor& e) { e.move_to(12, 0); e.apply_paragraph_style(StyleId::Heading2); }},
      {"a larger size", [](office::edit::Editor& e) { e.move_to(13, 0); e.caret.anchor = {14, 5}; e.set_font_size(30); }},
      {"alignment", [](office::edit::Editor& e) { e.move_to(15, 0); e.set_alignment(Alignment::Right); }},
      {"undo", [](office::edit::Editor& e) { e.undo(); e.undo(); }},
      {"redo", [](office::edit::Editor& e) { e.redo(); }},
      {"narrower page", [](office::edit::Editor& e) { e.layout.page.width = 500; }},
      {"a style changed", [](office::edit::Editor& e) { e.styles.styles[0].size_pt = 13; }},
      {"everything selected and typed over",
       [](office::edit::Editor& e) {
         e.move_to(e.document.paragraphs.size() - 1, 1000);
         e.caret.anchor = {0, 0};
         e.insert_text("short");
       }},
  };
  for (const auto& [what, edit] : edits) {
    edit(ed);
    EXPECT_EQ(ed.layout_snapshot(), fresh(ed)) << what;
  }
  // The same edit again gives the same layout, and a copy keeps its own.
  EXPECT_EQ(ed.layout_snapshot(), fresh(ed));
  office::edit::Editor copy = ed;
  copy.insert_paragraph_break();
  copy.insert_text(words_ly(200));
  ed.insert_text("!");
  EXPECT_EQ(copy.layout_snapshot(), fresh(copy));
  EXPECT_EQ(ed.layout_snapshot(), fresh(ed));
}
