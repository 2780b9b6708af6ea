// The editor's caret, typing, breaks, deletion, selection, clipboard and
// undo, each case as (document, caret, operation) → (paragraphs after
// coalescing, caret, undo and redo depths, typing style).
#include <gtest/gtest.h>

#include "office/word/edit.hpp"
#include "word_fixtures.hpp"

namespace oe = office::edit;
namespace om = office::model;
using word_fixture::bold;
using word_fixture::bold_style;
using word_fixture::caret;
using word_fixture::describe_doc;
using word_fixture::doc;
using word_fixture::EditCase;
using word_fixture::para;
using word_fixture::plain;
using word_fixture::StyleId;
using word_fixture::text_para;

namespace {

// Gives the Enter case a paragraph with a style, an alignment and a list level all away from their
// defaults, so a break that failed to copy any one of them to the second half would show. The text
// has no bullet character, so both halves are expected as plain text behind the L2 mark.
om::Paragraph styled_para_ed(std::string text) {
  om::Paragraph p = text_para(std::move(text), StyleId::Heading2);
  p.alignment = office::style::Alignment::Center;
  p.list_level = 2;
  return p;
}

}  // namespace

// Each row starts from its own document and caret. After the expected paragraphs and caret come
// the undo and redo depths, then the typing style set before the operation, then the typing style
// expected after it. In the paragraph strings a bar separates runs, stars mark bold, and a style
// name, L with a number, or an alignment tag stands in front.
TEST(WordEditor, TypingBreaksAndDeletion) {
  // The text is captured by value because the returned lambda runs later, when the parameter t is
  // gone.
  const auto type = [](std::string t) { return [t](oe::Editor& e) { e.insert_text(t); }; };
  const auto enter = [](oe::Editor& e) { e.insert_paragraph_break(); };
  const auto backspace = [](oe::Editor& e) { e.delete_backward(); };
  // Offset 2 is both the end of the bold run and the start of the plain one, so the caret position
  // alone doesn't say which run new text belongs to.
  const om::Document bold_plain = doc({para({bold("ab"), plain("cd")})});
  // Caret (0, 2) to (2, 3) leaves "He" of the first paragraph and "ld" of the last. The middle one
  // vanishes whole, and the joined paragraph keeps Heading1 from the first.
  const om::Document three = doc({text_para("Hello", StyleId::Heading1), text_para("Mid"), text_para("World")});
  // Offsets count characters, not bytes: the five bytes of "été" move the caret by 3. Each of the
  // two invalid bytes becomes one U+FFFD, so with the x the caret goes from 1 to 4. Operations
  // that change nothing, such as typing "" or Backspace at (0, 0), are still expected to leave an
  // undo depth of 1.
  word_fixture::run_edit_cases({
      {"bold typing at a run boundary extends the bold run", bold_plain, caret(0, 2, 0, 2), type("x"),
       {"*abx*|cd"}, caret(0, 3, 0, 3), 1, 0, bold_style()},
      {"typing at a run boundary takes the formatting before the caret", bold_plain, caret(0, 2, 0, 2), type("x"),
       {"*abx*|cd"}, caret(0, 3, 0, 3), 1, 0, std::nullopt, bold_style()},
      {"a plain typing style chosen there joins the plain run", bold_plain, caret(0, 2, 0, 2), type("x"),
       {"*ab*|xcd"}, caret(0, 3, 0, 3), 1, 0, om::RunStyle{}},
      {"typing in the typing style keeps one run", doc({text_para("abc")}), caret(0, 1, 0, 1), type("xy"),
       {"axybc"}, caret(0, 3, 0, 3), 1},
      {"another style splits a run in three", doc({text_para("abc")}), caret(0, 1, 0, 1), type("x"),
       {"a|*x*|bc"}, caret(0, 2, 0, 2), 1, 0, bold_style()},
      {"another style at the start gives two", doc({text_para("abc")}), caret(0, 0, 0, 0), type("x"),
       {"*x*|abc"}, caret(0, 1, 0, 1), 1, 0, bold_style()},
      {"another style at the end gives two", doc({text_para("abc")}), caret(0, 3, 0, 3), type("x"),
       {"abc|*x*"}, caret(0, 4, 0, 4), 1, 0, bold_style()},
      {"typing into an empty paragraph", doc({}), caret(0, 0, 0, 0), type("\xC3\xA9t\xC3\xA9"),
       {"\xC3\xA9t\xC3\xA9"}, caret(0, 3, 0, 3), 1},
      {"empty text still records a step", doc({text_para("ab")}), caret(0, 1, 0, 1), type(""), {"ab"},
       caret(0, 1, 0, 1), 1},
      {"bytes that are not UTF-8 go in as U+FFFD", doc({text_para("ab")}), caret(0, 1, 0, 1), type("\x88\x89x"),
       {"a\xEF\xBF\xBD\xEF\xBF\xBDxb"}, caret(0, 4, 0, 4), 1},
      {"a line feed stays inside the paragraph", doc({text_para("ab")}), caret(0, 1, 0, 1), type("x\ny"),
       {"ax\nyb"}, caret(0, 4, 0, 4), 1},
      {"typing replaces a selection", three, caret(0, 2, 2, 3), type("!"), {"Heading1: He!ld"},
       caret(0, 3, 0, 3), 1},
      {"a caret outside the document is clamped first", doc({text_para("ab")}), caret(7, 9, 7, 9), type("c"),
       {"abc"}, caret(0, 3, 0, 3), 1},
      {"Enter in the middle of a run keeps style, alignment and level", doc({styled_para_ed("Hello")}),
       caret(0, 2, 0, 2), enter, {"Heading2: L2 <center>He", "Heading2: L2 <center>llo"}, caret(1, 0, 1, 0), 1},
      // The new paragraph is typed in the formatting the break was made in.
      {"Enter at the end gives one empty default run", doc({para({bold("ab")})}), caret(0, 2, 0, 2), enter,
       {"*ab*", ""}, caret(1, 0, 1, 0), 1, 0, std::nullopt, bold_style()},
      {"Enter at offset 0", doc({para({bold("ab")})}), caret(0, 0, 0, 0), enter, {"", "*ab*"}, caret(1, 0, 1, 0),
       1, 0, std::nullopt, bold_style()},
      {"Enter at a run boundary", bold_plain, caret(0, 2, 0, 2), enter, {"*ab*", "cd"}, caret(1, 0, 1, 0), 1, 0,
       std::nullopt, bold_style()},
      {"Enter in an empty paragraph", doc({}), caret(0, 0, 0, 0), enter, {"", ""}, caret(1, 0, 1, 0), 1},
      {"Enter drops a bullet's text on the new item", doc({[] {
         // The bullet is three bytes but one character. With the space and "ab" the paragraph has
         // four characters, so the caret at offset 4 stands at its end and the break leaves no
         // text for the new item.
         om::Paragraph p = text_para("\xE2\x80\xA2 ab");
         // The level is stored apart from the bullet text, which is why the new item can be
         // expected as "L1 " with nothing after it.
         p.list_level = 1;
         return p;
       }()}),
       caret(0, 4, 0, 4), enter, {"L1 \xE2\x80\xA2 ab", "L1 "}, caret(1, 0, 1, 0), 1},
      {"Backspace at the start changes nothing", doc({text_para("ab")}), caret(0, 0, 0, 0), backspace, {"ab"},
       caret(0, 0, 0, 0), 1},
      {"Backspace deletes one character", doc({text_para("a\xF0\x9F\x98\x80" "b")}), caret(0, 2, 0, 2), backspace,
       {"ab"}, caret(0, 1, 0, 1), 1},
      {"Backspace at a paragraph start joins, keeping the first's style",
       doc({text_para("Head", StyleId::Heading1), para({bold("body")})}), caret(1, 0, 1, 0), backspace,
       {"Heading1: Head|*body*"}, caret(0, 4, 0, 4), 1},
      {"Backspace of the last character leaves one empty run", doc({para({bold("a")})}), caret(0, 1, 0, 1),
       backspace, {""}, caret(0, 0, 0, 0), 1},
      {"a selection over three paragraphs is deleted", three, caret(0, 2, 2, 3), backspace, {"Heading1: Held"},
       caret(0, 2, 0, 2), 1},
      {"a backward selection is deleted the same", three, caret(2, 3, 0, 2), backspace, {"Heading1: Held"},
       caret(0, 2, 0, 2), 1},
      {"a selection inside one paragraph", doc({para({plain("ab"), bold("cd"), plain("ef")})}), caret(0, 1, 0, 5),
       backspace, {"af"}, caret(0, 1, 0, 1), 1},
  });
}

// One editor runs through the whole test, so the clipboard and the undo stack carry over from
// block to block, and the stack sizes checked further down count the steps of the earlier blocks
// too.
TEST(WordEditor, CaretSelectionAndClipboard) {
  const om::Document three = doc({text_para("Hello"), text_para("Mid"), text_para("World")});
  oe::Editor ed(three);
  // Both parts are clamped: paragraph 99 becomes the last one, 2, and offset 99 becomes 5, the
  // length of "World". The return value is the offset really reached.
  EXPECT_EQ(ed.move_to(99, 99), 5u);
  EXPECT_EQ(ed.caret, caret(2, 5, 2, 5));
  EXPECT_EQ(ed.move_to(0, 3), 3u);
  EXPECT_EQ(ed.selected_text(), "");

  // The selection takes "llo" from offset 2 on, all of "Mid" and the first three characters of
  // "World", with a line feed for each paragraph end crossed.
  ed.caret = caret(0, 2, 2, 3);
  EXPECT_EQ(ed.selected_text(), "llo\nMid\nWor");
  // The anchor now lies after the other end. The text must come out in document order whichever
  // way the selection was made.
  ed.caret = caret(2, 3, 0, 2);
  EXPECT_EQ(ed.selected_text(), "llo\nMid\nWor");
  // Writing the field directly skips the clamping in move_to, so selected_text has to lower 99 to
  // the length of "Mid" itself.
  ed.caret = caret(1, 1, 1, 99);
  EXPECT_EQ(ed.selected_text(), "id");

  // Cut without a selection copies the paragraph and changes nothing.
  ed.move_to(1, 1);
  ed.copy(true);
  EXPECT_EQ(ed.clipboard, "Mid");
  EXPECT_TRUE(ed.undo_stack.empty());
  EXPECT_EQ(describe_doc(ed.document), describe_doc(three));

  // Two paragraphs' text pasted goes in as one paragraph with a line feed.
  ed.caret = caret(0, 3, 1, 2);
  // The selection covers "lo", one paragraph end and "Mi", five characters in all. Pasted after
  // "World" they move the caret from 5 to 10, and the paragraph count stays at three.
  ed.copy(false);
  EXPECT_EQ(ed.clipboard, "lo\nMi");
  EXPECT_TRUE(ed.undo_stack.empty());
  ed.move_to(2, 5);
  ed.paste();
  EXPECT_EQ(describe_doc(ed.document), (std::vector<std::string>{"Hello", "Mid", "Worldlo\nMi"}));
  EXPECT_EQ(ed.caret, caret(2, 10, 2, 10));
  // The cut without a selection and the plain copy recorded nothing, so the paste is the first
  // step on the stack.
  EXPECT_EQ(ed.undo_stack.size(), 1u);

  // Cutting a selection records one step and deletes it.
  ed.caret = caret(0, 1, 0, 4);
  ed.copy(true);
  EXPECT_EQ(ed.clipboard, "ell");
  EXPECT_EQ(ed.document.paragraphs[0].plain_text(), "Ho");
  // The paste is one step and the cut the second.
  EXPECT_EQ(ed.undo_stack.size(), 2u);

  // An empty clipboard text still records a step; no clipboard does nothing.
  oe::Editor fresh(three);
  fresh.paste();
  EXPECT_TRUE(fresh.undo_stack.empty());
  fresh.clipboard = "";
  fresh.paste();
  EXPECT_EQ(fresh.undo_stack.size(), 1u);
}

// A caret that touches a word on either side selects that word. With no word character next to it
// the caret stays collapsed, as between the two spaces of "a  b". In "foo-bar" offset 3 stands
// before the hyphen, so the word before it is taken, 0 to 3.
TEST(WordEditor, WordSelection) {
  struct Case {
    std::string text;
    std::size_t caret;
    std::size_t start, end;
  };
  const Case cases[] = {
      {"foo-bar", 5, 4, 7},
      {"foo-bar", 3, 0, 3},
      {"foo bar", 3, 0, 3},     // just after a word, on the space
      {"foo bar", 7, 4, 7},     // at the paragraph end
      {"a  b", 2, 2, 2},        // between two spaces
      {"x \xC3\xA9t\xC3\xA9 9", 3, 2, 5},  // letters of any script
      {"r2d2!", 0, 0, 4},       // digits are word characters
  };
  for (const auto& c : cases) {
    // The text sits in paragraph 1, so a selection that lost the paragraph index would fail the
    // comparison.
    oe::Editor ed(doc({text_para("first"), text_para(c.text)}));
    ed.move_to(1, c.caret);
    ed.select_word_at_caret();
    EXPECT_EQ(ed.caret, caret(1, c.start, 1, c.end)) << c.text << " at " << c.caret;
  }
  oe::Editor empty(doc({}));
  empty.select_word_at_caret();
  EXPECT_EQ(empty.caret, caret(0, 0, 0, 0));
}

// Undo restores whole states, with formatting and caret. Toggling bold on a selection records no
// step of its own, so the two insertions are the two steps on the stack, and the bold falls
// between them.
TEST(WordEditor, UndoAndRedoRestoreEachState) {
  oe::Editor ed(doc({text_para("xy")}));
  ed.move_to(0, 2);
  ed.insert_text("a");
  ed.caret = caret(0, 0, 0, 2);
  ed.toggle_bold();
  ed.move_to(0, 3);
  ed.insert_text("b");
  EXPECT_EQ(describe_doc(ed.document), (std::vector<std::string>{"*xy*|ab"}));

  // This takes back "b". The bold was applied before that insertion, so it belongs to the state
  // saved for it and stays.
  ASSERT_TRUE(ed.undo());
  EXPECT_EQ(describe_doc(ed.document), (std::vector<std::string>{"*xy*|a"}));
  EXPECT_EQ(ed.caret, caret(0, 3, 0, 3));
  ASSERT_TRUE(ed.undo());
  // The state saved before "a" was typed had no bold, so the bold goes together with the letter.
  EXPECT_EQ(describe_doc(ed.document), (std::vector<std::string>{"xy"}));
  EXPECT_EQ(ed.caret, caret(0, 2, 0, 2));
  EXPECT_FALSE(ed.undo());
  ASSERT_TRUE(ed.redo());
  ASSERT_TRUE(ed.redo());
  EXPECT_EQ(describe_doc(ed.document), (std::vector<std::string>{"*xy*|ab"}));
  EXPECT_EQ(ed.caret, caret(0, 4, 0, 4));
  EXPECT_FALSE(ed.redo());

  // A new step empties the redo stack, even one that changes nothing.
  ASSERT_TRUE(ed.undo());
  EXPECT_EQ(ed.redo_stack.size(), 1u);
  ed.move_to(0, 0);
  // Backspace at (0, 0) has nothing to delete, yet it records a step, and that is enough to
  // discard the undone "b".
  ed.delete_backward();
  EXPECT_TRUE(ed.redo_stack.empty());
  EXPECT_FALSE(ed.redo());
}

TEST(WordEditor, HistoryKeepsTheNewestHundredSteps) {
  // The two counts lie on either side of the limit: 100 steps all fit, while the 101st pushes out
  // the oldest.
  for (const int steps : {100, 101}) {
    oe::Editor ed(doc({}));
    for (int i = 0; i < steps; ++i) ed.insert_text("x");
    EXPECT_EQ(ed.undo_stack.size(), 100u);
    int undone = 0;
    while (ed.undo()) ++undone;
    EXPECT_EQ(undone, 100);
    // 101 steps lost the oldest: the first x stays.
    EXPECT_EQ(ed.document.paragraphs[0].plain_text(), steps == 100 ? "" : "x") << steps;
    // Each undo moves its step to the redo stack, so all 100 can be redone.
    EXPECT_EQ(ed.redo_stack.size(), 100u);
  }
}

// Ranges are half open and count characters across the run list. Deleting 2 to 4 from "abc" and
// "def" takes the c and the d, one from each run.
TEST(WordEditor, RunListFunctions) {
  struct Case {
    std::vector<om::Run> runs;
    std::size_t start, end;
    std::string after;
  };
  const Case cases[] = {
      {{plain("abc"), bold("def")}, 2, 4, "ab|*ef*"},
      {{plain("abc"), bold("def")}, 0, 6, ""},
      {{plain("abc"), bold("def"), plain("gh")}, 3, 6, "abcgh"},   // neighbours join
      {{plain("abc")}, 2, 99, "ab"},                               // end lowered to the length
      {{plain("abc")}, 3, 5, "abc"},                               // start at the length: nothing
      {{plain("abc")}, 2, 2, "abc"},
      {{plain("a\xC3\xA9" "b")}, 1, 2, "ab"},
  };
  for (const auto& c : cases) {
    // The deletion changes the list in place, so it works on a copy of the constant case.
    std::vector<om::Run> runs = c.runs;
    office::edit::delete_range_in_runs(runs, c.start, c.end);
    EXPECT_EQ(word_fixture::describe(runs), c.after) << c.start << ".." << c.end;
    // Even deleting 0 to 6, the whole text, must leave a run behind, as a paragraph emptied by
    // Backspace has one.
    EXPECT_FALSE(runs.empty());
  }
  // Empty runs join a neighbour of the same formatting and stay beside
  // another formatting.
  std::vector<om::Run> runs = {plain("a"), plain(""), bold(""), plain("b"), plain("c")};
  office::edit::coalesce_runs(runs);
  EXPECT_EQ(word_fixture::describe(runs), "a|**|bc");
}
