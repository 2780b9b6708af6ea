// The editor's formatting, lists, find, statistics, outline and
// placeholders.
#include <gtest/gtest.h>

#include <functional>

#include "office/word/edit.hpp"
#include "word_fixtures.hpp"

namespace oe = office::edit;
namespace om = office::model;
using office::style::Alignment;
using word_fixture::bold;
using word_fixture::bold_style;
using word_fixture::caret;
using word_fixture::describe_doc;
using word_fixture::doc;
using word_fixture::para;
using word_fixture::plain;
using word_fixture::StyleId;
using word_fixture::text_para;

namespace {

// Sets the level without touching the text, so callers write the bullet into the text themselves.
// One list case leaves it out on purpose, to have an item with a level but no bullet.
om::Paragraph item_fm(std::string text, std::uint8_t level) {
  om::Paragraph p = text_para(std::move(text));
  p.list_level = level;
  return p;
}

}  // namespace

// On a selection, a toggle clears the attribute when all of the selected text has it and sets it
// on the whole selection otherwise. With a collapsed caret it changes the typing style and leaves
// the text alone. Formatting adds no undo step.
TEST(WordFormat, CharacterFormatting) {
  const auto toggle_bold = [](oe::Editor& e) { e.toggle_bold(); };
  const om::Document abcdef = doc({text_para("abcdef")});
  // The typing style expected once Heading1 is applied at a collapsed caret: the caret takes on
  // the heading's face, size and bold, so text typed next matches it. Over a selection the typing
  // style is left as it was.
  om::RunStyle heading1;
  heading1.font_family = "Calibri Light";
  heading1.size_pt = 16;
  heading1.bold = true;
  om::RunStyle italic_typing;
  italic_typing.italic = true;
  // A patch changes the fields it sets and leaves the others, so {.bold = false} clears bold while
  // an unset bold keeps it. Character formatting works on the exact range, paragraph formatting on
  // each paragraph the selection reaches: from (3, 0) back to (1, 1) it changes paragraphs 1, 2
  // and 3, although nothing in 3 is selected.
  word_fixture::run_edit_cases({
      {"a toggle without a selection flips only the typing style", abcdef, caret(0, 3, 0, 3), toggle_bold,
       {"abcdef"}, caret(0, 3, 0, 3), 0, 0, std::nullopt, bold_style()},
      {"a toggle on a selection makes it bold", abcdef, caret(0, 2, 0, 4), toggle_bold, {"ab|*cd*|ef"},
       caret(0, 2, 0, 4)},
      {"a second toggle on the selection takes the bold off again", abcdef, caret(0, 4, 0, 2),
       [](oe::Editor& e) {
         // The first toggle finds "cd" plain and makes it bold. The second finds it all bold and
         // clears it, and the three runs join again. The caret runs backward from 4 to 2 and must
         // stay that way round.
         e.toggle_bold();
         e.toggle_bold();
       },
       {"abcdef"}, caret(0, 4, 0, 2)},
      {"bold on a selection partly bold makes it all bold", doc({para({plain("ab"), bold("cd"), plain("ef")})}),
       caret(0, 1, 0, 3), toggle_bold, {"a|*bcd*|ef"}, caret(0, 1, 0, 3)},
      {"bold on a selection all bold takes it off, over paragraphs too",
       doc({para({plain("a"), bold("bc")}), para({bold("de"), plain("f")})}), caret(0, 1, 1, 2), toggle_bold,
       {"abc", "def"}, caret(0, 1, 1, 2)},
      {"italic on a selection all italic takes it off", doc({para({word_fixture::italic("abc")})}), caret(0, 0, 0, 2),
       [](oe::Editor& e) { e.toggle_italic(); }, {"ab|/c/"}, caret(0, 0, 0, 2)},
      {"underline on a selection partly underlined underlines it all",
       doc({para({plain("a"), [] {
                    // The a is plain and the b already underlined, so the selection is mixed. The
                    // toggle must underline both, and the two runs then join into one.
                    om::Run r = plain("b");
                    r.underline = true;
                    return r;
                  }()})}),
       caret(0, 0, 0, 2), [](oe::Editor& e) { e.toggle_underline(); }, {"_ab_"}, caret(0, 0, 0, 2)},
      {"plain again joins the runs", doc({para({plain("ab"), bold("cd"), plain("ef")})}), caret(0, 2, 0, 4),
       [](oe::Editor& e) { e.apply_run_style({.bold = false}); }, {"abcdef"}, caret(0, 2, 0, 4)},
      {"a size over three paragraphs", doc({text_para("abcd"), text_para("efgh"), text_para("ijkl")}),
       caret(0, 2, 2, 2), [](oe::Editor& e) { e.set_font_size(14); }, {"ab|cd@14", "efgh@14", "ij@14|kl"},
       caret(0, 2, 2, 2)},
      {"a patch of face and underline", abcdef, caret(0, 0, 0, 1),
       [](oe::Editor& e) { e.apply_run_style({.font_family = "Arial", .underline = true}); },
       {"_a_[Arial]|bcdef"}, caret(0, 0, 0, 1)},
      {"italic typing style from the toggle", abcdef, caret(0, 1, 0, 1), [](oe::Editor& e) { e.toggle_italic(); },
       {"abcdef"}, caret(0, 1, 0, 1), 0, 0, std::nullopt, italic_typing},
      {"centre with a collapsed caret changes its paragraph",
       doc({text_para("a"), text_para("b"), text_para("c")}), caret(1, 0, 1, 0),
       [](oe::Editor& e) { e.set_alignment(Alignment::Center); }, {"a", "<center>b", "c"}, caret(1, 0, 1, 0)},
      {"right over paragraphs 2 to 4 even ending at offset 0",
       doc({text_para("a"), text_para("b"), text_para("c"), text_para("d"), text_para("e")}), caret(3, 0, 1, 1),
       [](oe::Editor& e) { e.set_alignment(Alignment::Right); }, {"a", "<right>b", "<right>c", "<right>d", "e"},
       caret(3, 0, 1, 1)},
      {"a paragraph style with a collapsed caret sets the typing style", doc({text_para("a"), text_para("b")}),
       caret(1, 1, 1, 1), [](oe::Editor& e) { e.apply_paragraph_style(StyleId::Heading1); },
       {"a", "Heading1: b"}, caret(1, 1, 1, 1), 0, 0, std::nullopt, heading1},
      {"a paragraph style over a selection keeps the typing style", doc({text_para("a"), text_para("b")}),
       caret(0, 0, 1, 1), [](oe::Editor& e) { e.apply_paragraph_style(StyleId::Title); },
       {"Title: a", "Title: b"}, caret(0, 0, 1, 1)},
  });

  // apply_style_range drops empty runs while it rebuilds.
  om::Paragraph p = para({plain("ab"), bold(""), plain("cd")});
  // Only the a turns italic. With the empty bold run gone, the rest of "ab" and "cd" become
  // neighbours of equal formatting and join as "bcd". coalesce_runs by itself would keep an empty
  // run of another formatting.
  oe::apply_style_range(p, 0, 1, {.italic = true});
  EXPECT_EQ(word_fixture::describe(p.runs), "/a/|bcd");
}

// The typing style follows the caret: typing inside a bold, underlined
// word types bold, underlined text; at a paragraph's start the first
// character's formatting; a toggle with a collapsed caret holds until the
// caret moves; typing over a selection takes its first character's.
TEST(WordFormat, TypingStyleFollowsTheCaret) {
  // With "ab " before it the word covers offsets 3 to 7. Offset 3 therefore follows a plain space,
  // offset 7 follows the bold d, and offsets 4 to 6 lie inside the word.
  om::Run bu = word_fixture::bold("bold");
  bu.underline = true;
  struct Case {
    const char* name;
    std::function<void(oe::Editor&)> act;
    std::string paragraph;
  };
  const Case cases[] = {
      {"inside a bold underlined word", [](oe::Editor& e) {
         e.move_to(0, 5);
         e.insert_text("X");
       },
       "ab |_*boXld*_| cd"},
      {"just after the word, the character before the caret", [](oe::Editor& e) {
         e.move_to(0, 7);
         e.insert_text("X");
       },
       "ab |_*boldX*_| cd"},
      {"just before the word, the plain character before the caret", [](oe::Editor& e) {
         // The space before the caret decides, not the b after it, so X joins the plain run.
         e.move_to(0, 3);
         e.insert_text("X");
       },
       "ab X|_*bold*_| cd"},
      {"a caret placed by the host, then typing", [](oe::Editor& e) {
         // The field is set without move_to, so insert_text has to notice by itself that the caret
         // has moved before it uses the typing style.
         e.caret = caret(0, 4, 0, 4);
         e.insert_text("X");
       },
       "ab |_*bXold*_| cd"},
      {"a toggle at the caret holds for the next text", [](oe::Editor& e) {
         // The typing style here is bold and underlined. The toggle takes off the bold and keeps
         // the underline, so X and Y form one underlined run that splits the word into "b" and
         // "old". Typing X moves the caret, and that must not bring the bold back for Y.
         e.move_to(0, 4);
         e.toggle_bold();
         e.insert_text("X");
         e.insert_text("Y");
       },
       "ab |_*b*_|_XY_|_*old*_| cd"},
      {"a toggle is forgotten once the caret moves", [](oe::Editor& e) {
         e.move_to(0, 5);
         e.toggle_bold();
         // Moving away drops the toggled style. At offset 1 the style is read afresh from the
         // plain a.
         e.move_to(0, 1);
         e.insert_text("X");
       },
       "aXb |_*bold*_| cd"},
      {"typing over a selection takes its first character's formatting", [](oe::Editor& e) {
         // The character before the selection is a plain space, so the collapsed caret rule would
         // give plain text. The formatting has to be taken from the b before the selection is
         // deleted.
         e.caret = caret(0, 3, 0, 7);
         e.insert_text("X");
       },
       "ab |_*X*_| cd"},
  };
  for (const auto& c : cases) {
    oe::Editor ed(doc({para({plain("ab "), bu, plain(" cd")})}));
    c.act(ed);
    EXPECT_EQ(word_fixture::describe(ed.document.paragraphs[0].runs), c.paragraph) << c.name;
  }
  // At a paragraph's start, the first character's formatting; the ribbon
  // reads it as soon as the caret is there.
  oe::Editor ed(doc({text_para("plain"), para({bu})}));
  // There is no character before the caret at offset 0, so the bold, underlined one after it
  // counts. The end of "plain" in the paragraph above has no say.
  ed.move_to(1, 0);
  EXPECT_TRUE(ed.typing_style.bold && ed.typing_style.underline);
  ed.move_to(0, 2);
  EXPECT_FALSE(ed.typing_style.bold);
  ed.caret = caret(1, 2, 1, 2);
  // A host that sets the caret field directly calls this to bring typing_style up to date before
  // reading it. Without typing or move_to nothing else here does so.
  ed.follow_caret();
  EXPECT_TRUE(ed.typing_style.bold);
}

// A list item has a level from 1 to 5 and a bullet at the start of its text. Adding or removing
// the bullet rewrites the paragraph as one plain run, so bold "Item" loses its bold, while text
// that already has the bullet keeps its runs. Each operation records one undo step, even an indent
// at level 5 that changes nothing.
TEST(WordFormat, Lists) {
  const auto indent = [](oe::Editor& e) { e.indent_list(); };
  const auto outdent = [](oe::Editor& e) { e.outdent_list(); };
  const auto bullet = [](oe::Editor& e) { e.toggle_bullet(); };
  // A bullet and a space: four bytes, but two characters when offsets are counted. "• Item" has
  // six, so a caret at 6 is lowered to 4 when outdenting removes the bullet. Adding one doesn't
  // shift the caret: in the last row it stays at 1.
  const std::string dot = "\xE2\x80\xA2 ";
  word_fixture::run_edit_cases({
      {"indent keeps level 5", doc({item_fm(dot + "x", 5)}), caret(0, 1, 0, 1), indent, {"L5 " + dot + "x"},
       caret(0, 1, 0, 1), 1},
      {"indent of a plain paragraph adds the bullet", doc({para({bold("Item")})}), caret(0, 0, 0, 0), indent,
       {"L1 " + dot + "Item"}, caret(0, 0, 0, 0), 1},
      {"indent of an item goes one deeper", doc({item_fm(dot + "x", 2)}), caret(0, 0, 0, 0), indent,
       {"L3 " + dot + "x"}, caret(0, 0, 0, 0), 1},
      {"outdent of level 1 removes the bullet", doc({item_fm(dot + "Item", 1)}), caret(0, 6, 0, 6), outdent,
       {"Item"}, caret(0, 4, 0, 4), 1},
      {"outdent of a deeper item goes one up", doc({item_fm(dot + "x", 3)}), caret(0, 0, 0, 0), outdent,
       {"L2 " + dot + "x"}, caret(0, 0, 0, 0), 1},
      {"outdent of a plain paragraph takes its formatting", doc({para({bold("ab"), plain("c")})}),
       caret(0, 0, 0, 0), outdent, {"abc"}, caret(0, 0, 0, 0), 1},
      {"a bullet on text that already has one keeps its runs", doc({para({bold(dot + "x")})}), caret(0, 0, 0, 0),
       bullet, {"L1 *" + dot + "x*"}, caret(0, 0, 0, 0), 1},
      {"a bullet toggled off", doc({item_fm(dot + "x", 2)}), caret(0, 0, 0, 0), bullet, {"x"}, caret(0, 0, 0, 0),
       1},
      {"a bullet toggled off an item without its text", doc({item_fm("x", 1)}), caret(0, 0, 0, 0), bullet, {"x"},
       caret(0, 0, 0, 0), 1},
      {"lists work on the caret's paragraph clamped", doc({text_para("a")}), caret(5, 5, 5, 5), bullet,
       {"L1 " + dot + "a"}, caret(0, 1, 0, 1), 1},
  });
}

// The search starts one character past the caret, goes on through the later paragraphs from their
// start, then wraps to the earlier ones. The part of the caret's own paragraph that lies before
// that point isn't searched: in "abc x" from offset 1, "abc" isn't found.
TEST(WordFormat, FindNext) {
  struct Case {
    const char* name;
    std::vector<std::string> paragraphs;
    std::string query;
    oe::Position from;
    std::optional<oe::Caret> found;
  };
  const Case cases[] = {
      {"first after the caret", {"aaa"}, "a", {0, 0}, caret(0, 1, 0, 2)},
      {"nothing from offset 3", {"aaa"}, "a", {0, 2}, std::nullopt},
      {"only before the caret in its paragraph", {"abc x"}, "abc", {0, 1}, std::nullopt},
      {"wraps to the start", {"x foo", "bar", "foo y"}, "foo", {2, 1}, caret(0, 2, 0, 5)},
      {"next paragraph from its start", {"foo", "", "a foo"}, "foo", {0, 0}, caret(2, 2, 2, 5)},
      {"case-sensitive", {"Foo foo"}, "foo", {0, 0}, caret(0, 4, 0, 7)},
      {"offsets in characters", {"\xC3\xA9\xC3\xA9 \xC3\xA9t\xC3\xA9"}, "t\xC3\xA9", {0, 0}, caret(0, 4, 0, 6)},
      {"an empty query", {"abc"}, "", {0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<om::Paragraph> ps;
    for (const auto& t : c.paragraphs) ps.push_back(text_para(t));
    oe::Editor ed(doc(ps));
    ed.find_query = c.query;
    ed.caret = {c.from, c.from};
    const bool hit = ed.find_next();
    EXPECT_EQ(hit, c.found.has_value()) << c.name;
    // A search that finds nothing must leave the caret where it was, so the starting caret is the
    // expected value then.
    EXPECT_EQ(ed.caret, c.found.value_or(oe::Caret{c.from, c.from})) << c.name;
    // Moving the caret to a match doesn't change the document and so records no step.
    EXPECT_TRUE(ed.undo_stack.empty());
  }
  // Searching again goes on one past the match's end, wrapping around.
  oe::Editor ed(doc({text_para("ab ab"), text_para("ab")}));
  ed.find_query = "ab";
  std::vector<oe::Position> starts;
  // The first search starts at offset 1 and finds the second "ab" at 3. The next goes to paragraph
  // 1, the third wraps to (0, 0), and the fourth starts at 3, one past the end of that match, and
  // finds (0, 3) again.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(ed.find_next());
    // After a hit the caret selects the match, with the anchor at its start.
    starts.push_back(ed.caret.anchor);
  }
  EXPECT_EQ(starts, (std::vector<oe::Position>{{0, 3}, {1, 0}, {0, 0}, {0, 3}}));
}

TEST(WordFormat, StatisticsAndOutline) {
  struct Case {
    std::vector<om::Paragraph> paragraphs;
    // The numbers are paragraphs, words and characters, in that order.
    oe::DocumentStats stats;
  };
  // An empty document still counts one paragraph. Paragraph ends aren't counted as characters, so
  // "a b" and "c" give 4, but white space is: the emoji with two spaces on each side gives 5.
  // Words end at white space, not at a run boundary, so "ab" and "cd" in two runs are one word.
  const Case cases[] = {
      {{}, {1, 0, 0}},
      {{text_para("a b"), text_para("c")}, {2, 3, 4}},
      {{para({plain("ab"), bold("cd")})}, {1, 1, 4}},          // a word across runs
      {{text_para("x\xE3\x80\x80y\u00a0z\tw")}, {1, 4, 7}},    // Unicode white space
      {{text_para("  \xF0\x9F\x98\x80  ")}, {1, 1, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(oe::Editor(doc(c.paragraphs)).stats(), c.stats);

  const oe::Editor ed(doc({text_para("T", StyleId::Title), text_para("a"), text_para("b"),
                           text_para("H", StyleId::Heading2), text_para("h3", StyleId::Heading3)}));
  // Titles and headings are listed in document order with their text, and body paragraphs are left
  // out.
  EXPECT_EQ(ed.table_of_contents(), (std::vector<std::pair<StyleId, std::string>>{
                                        {StyleId::Title, "T"}, {StyleId::Heading2, "H"}, {StyleId::Heading3, "h3"}}));
  oe::Editor beyond(doc({text_para("a"), text_para("b", StyleId::Heading1)}));
  // The anchor's paragraph 9 is clamped to the last one, which is the heading, although the other
  // end of the selection is in the body paragraph 0.
  beyond.caret = caret(9, 0, 0, 0);
  EXPECT_EQ(beyond.current_paragraph_style(), StyleId::Heading1);
}

// The statistics and the outline are kept from one call to the next and
// counted again only for changed paragraphs: after every kind of change
// they are what a fresh editor on the same document gives.
TEST(WordFormat, StatisticsAndOutlineFollowEveryChange) {
  oe::Editor ed(doc({text_para("T", StyleId::Title), text_para("one two"), text_para("H", StyleId::Heading2),
                     text_para("three"), text_para("four five six")}));
  // The fresh editor has nothing kept from earlier calls and has to count everything. Checking
  // after each step also makes ed keep its numbers for the current state, so the next change meets
  // counts that may have become stale.
  const auto check = [&](const char* step) {
    const oe::Editor fresh(ed.document);
    EXPECT_EQ(ed.stats(), fresh.stats()) << step;
    EXPECT_EQ(ed.table_of_contents(), fresh.table_of_contents()) << step;
  };
  check("at first");
  // The steps build on each other and depend on their order, since each one's positions refer to
  // the paragraphs left by those before it. The last one assigns the document field directly, so
  // the kept counts can't rely on an editing method to announce the change.
  const std::pair<const char*, void (*)(oe::Editor&)> steps[] = {
      {"typed", [](oe::Editor& e) { e.move_to(1, 3); e.insert_text(" x"); }},
      {"typed in a heading", [](oe::Editor& e) { e.move_to(2, 1); e.insert_text("ead"); }},
      {"a break", [](oe::Editor& e) { e.move_to(3, 2); e.insert_paragraph_break(); }},
      {"a join", [](oe::Editor& e) { e.move_to(4, 0); e.delete_backward(); }},
      {"a heading made", [](oe::Editor& e) { e.move_to(3, 0); e.apply_paragraph_style(StyleId::Heading1); }},
      {"a join into a heading", [](oe::Editor& e) { e.move_to(3, 0); e.delete_backward(); }},
      {"a selection across paragraphs deleted",
       [](oe::Editor& e) {
         // By now paragraph 2 is "Headthree", joined from two headings. The deletion takes "T",
         // the whole second paragraph and "He", and leaves "adthree" with the Title style, so the
         // outline changes in two entries at once.
         e.caret = caret(0, 0, 2, 2);
         e.delete_backward();
       }},
      {"undone", [](oe::Editor& e) { e.undo(); }},
      {"all undone", [](oe::Editor& e) { while (e.undo()) {} }},
      {"redone", [](oe::Editor& e) { e.redo(); }},
      {"a document put in", [](oe::Editor& e) { e.document = doc({text_para("a b", StyleId::Heading3)}); }},
  };
  for (const auto& [name, step] : steps) {
    step(ed);
    check(name);
  }
}

// Placeholders are ordinary text in new paragraphs, and whatever followed the caret ends up behind
// the last one. The caret stops between the two: at 21 after the table's last row, at 18 after
// "[[Image: cat.png]]". The last column lists the notes, each with the paragraph where the
// insertion ended.
TEST(WordFormat, Placeholders) {
  word_fixture::run_edit_cases({
      {"a table at the end of paragraph 0", doc({text_para("Intro"), text_para("after")}), caret(0, 5, 0, 5),
       [](oe::Editor& e) { e.insert_table_placeholder(); },
       {"Intro", "||TABLE||2||", "| Header A | Header B |", "| Cell A2 | Cell B2 |", "after"},
       caret(3, 21, 3, 21), 7, 0, std::nullopt, std::nullopt, {{3, "Inserted table"}}},
      {"a table mid-paragraph carries the tail", doc({text_para("abcd")}), caret(0, 2, 0, 2),
       [](oe::Editor& e) { e.insert_table_placeholder(); },
       {"ab", "||TABLE||2||", "| Header A | Header B |", "| Cell A2 | Cell B2 |cd"}, caret(3, 21, 3, 21), 7, 0,
       std::nullopt, std::nullopt, {{3, "Inserted table"}}},
      {"an image mid-paragraph", doc({text_para("abcd")}), caret(0, 2, 0, 2),
       [](oe::Editor& e) { e.insert_image_placeholder("cat.png"); }, {"ab", "[[Image: cat.png]]cd"},
       caret(1, 18, 1, 18), 3, 0, std::nullopt, std::nullopt, {{1, "Inserted image placeholder"}}},
      {"undoing a placeholder keeps its note", doc({text_para("ab")}), caret(0, 2, 0, 2),
       [](oe::Editor& e) {
         e.insert_image_placeholder("x");
         // One insertion takes several undo steps, so the loop runs until none is left, and all
         // three are then on the redo stack. Notes aren't part of the undo state: this one still
         // names paragraph 1, though just paragraph 0 remains.
         while (e.undo()) {
         }
       },
       {"ab"}, caret(0, 2, 0, 2), 0, 3, std::nullopt, std::nullopt, {{1, "Inserted image placeholder"}}},
  });
}

TEST(WordFormat, LayoutSnapshotUsesTheEditorsPage) {
  oe::Editor ed(doc({text_para(std::string(100, 'x') + " y")}));
  EXPECT_EQ(ed.layout_snapshot().pages[0].lines.size(), 1u);
  // The page settings live in the editor and are read when a snapshot is taken. The same text that
  // fitted on one line must break into two at this width, and the snapshot carries the page it was
  // laid out for.
  ed.layout.page.width = 400;
  const auto laid = ed.layout_snapshot();
  EXPECT_EQ(laid.page.width, 400);
  EXPECT_EQ(laid.pages[0].lines.size(), 2u);
}
