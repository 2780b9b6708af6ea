// The word processor's pieces in the in-memory DOM over an editor the test
// builds: the keyboard, the page canvas (selection, caret, presses, zoom,
// page style, placeholders), the span and table-row rendering, every ribbon
// control and the side panes.
#include <cmath>
#include <cstring>
#include <cstdint>
#include <string>

#include "word_kit.hpp"

namespace word_test {
namespace {

using office::style::StyleId;

// Tests hand `mount()` a function that builds the editor, and `slot_` is the state shared between
// the test and the mounted `Harness`. Until `mount()` has run, `app_` is null, so `key()`,
// `click_title()` and `set_caret()` need it first. `HarnessProps` gets a copy of the shared
// pointer, so the slot stays alive for both sides.
class WordPieces : public ::testing::Test {
 protected:
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
  std::unique_ptr<TestApp> app_;
  // The factory is stored before the app is built and started. A second call builds a new app and
  // destroys the previous one before `start()`, while `slot_` stays the same object. Anything
  // recorded in the slot therefore carries over between mounts, and a test that mounts in a loop
  // must compare against an earlier count.
  void mount(std::function<oe::Editor()> make) {
    slot_->make = std::move(make);
    app_ = std::make_unique<TestApp>(Harness, HarnessProps{slot_});
    app_->start();
  }
  // Returns a reference to the current editor, not a snapshot. A test that wants to compare with
  // an earlier state has to copy it first, as is done with the document before the .docx export.
  const oe::Editor& ed() { return slot_->editor->peek(); }
  // The returned flag is what the keyboard table compares with `prevented`: true means the canvas
  // answered the key, so the browser's own action is suppressed.
  bool key(ui_runtime::KeyboardData k) { return app_->dispatch(kCanvas, "keydown", std::move(k)); }
  void click_title(const std::string& title) { app_->click("//button[@title='" + title + "']"); }
  // Writes the caret straight into the editor with no range check, which is how tests place it
  // beyond the end of the document. `settle()` then brings the DOM up to date before anything is
  // read from it.
  void set_caret(oe::Position anchor, oe::Position focus) {
    slot_->editor->with_mut([&](oe::Editor& e) { e.caret = {anchor, focus}; });
    app_->settle();
  }
};

// ---- keyboard ----

TEST_F(WordPieces, KeysEditMoveAndAnswerOnlyTheSaveShortcut) {
  struct Case {
    const char* name;
    ui_runtime::KeyboardData key;
    oe::Position caret;  // before the key (collapsed)
    // The expected result of `key()`.
    bool prevented;
    // The expected newest entry in `saves`: true just for the save shortcuts. It is compared only
    // for rows where the handler is expected to report, see the condition in the loop.
    bool save;
    std::string first;  // paragraph 0 afterwards
    // Both ends of the caret must equal this, so a row also proves that the caret is still
    // collapsed.
    oe::Position after;
  };
  const Case cases[] = {
      {"letter", chord("x", false), {0, 2}, true, false, "abxc", {0, 3}},
      {"space", chord(" ", false), {0, 0}, true, false, " abc", {0, 1}},
      {"non-ASCII", chord("\u00E9", false), {0, 3}, true, false, "abc\u00E9", {0, 4}},
      {"CJK", chord("\u65E5", false), {0, 1}, true, false, "a\u65E5bc", {0, 2}},
      {"control character", chord("\x01", false), {0, 1}, false, false, "abc", {0, 1}},
      {"C1 control", chord("\u0085", false), {0, 1}, false, false, "abc", {0, 1}},
      {"DEL", chord("\x7F", false), {0, 1}, false, false, "abc", {0, 1}},
      {"Ctrl+S", chord("s", true), {0, 1}, true, true, "abc", {0, 1}},
      {"Cmd+S", chord("s", false, false, true), {0, 1}, true, true, "abc", {0, 1}},
      {"Ctrl+Q", chord("q", true), {0, 1}, true, false, "abc", {0, 1}},
      {"Ctrl+A", chord("a", true), {0, 1}, true, false, "abc", {0, 1}},
      {"Enter", chord("Enter", false), {0, 1}, true, false, "a", {1, 0}},
      {"Backspace", chord("Backspace", false), {0, 1}, true, false, "bc", {0, 0}},
      {"Backspace joins", chord("Backspace", false), {1, 0}, true, false, "abcde", {0, 3}},
      {"ArrowLeft at the start", chord("ArrowLeft", false), {0, 0}, true, false, "abc", {0, 0}},
      {"ArrowLeft across paragraphs", chord("ArrowLeft", false), {1, 0}, true, false, "abc", {0, 3}},
      {"ArrowRight across paragraphs", chord("ArrowRight", false), {0, 3}, true, false, "abc", {1, 0}},
      {"ArrowRight at the end", chord("ArrowRight", false), {1, 2}, true, false, "abc", {1, 2}},
      {"ArrowUp", chord("ArrowUp", false), {0, 1}, false, false, "abc", {0, 1}},
      {"Home", chord("Home", false), {0, 1}, false, false, "abc", {0, 1}},
      {"Delete", chord("Delete", false), {0, 1}, false, false, "abc", {0, 1}},
      {"Escape", chord("Escape", false), {0, 1}, false, false, "abc", {0, 1}},
      {"lone Shift", chord("Shift", false, true), {0, 1}, false, false, "abc", {0, 1}},
      {"F5", chord("F5", false), {0, 1}, false, false, "abc", {0, 1}},
      {"Alt+letter types", [] { auto k = chord("x", false); k.modifiers.alt = true; return k; }(), {0, 0}, true,
       false, "xabc", {0, 1}},
  };
  for (const Case& c : cases) {
    // A fresh editor for each row, so an edit made by one key cannot change the text or caret the
    // next row starts from.
    mount([] { return editor_of({"abc", "de"}); });
    set_caret(c.caret, c.caret);
    // `saves` lives in the slot and keeps growing over the mounts, so the row checks for one more
    // entry rather than for a total.
    const std::size_t before = slot_->saves.size();
    EXPECT_EQ(key(c.key), c.prevented) << c.name;
    // ArrowUp is the odd one: it is not prevented, yet one report with false is expected. The
    // other unprevented keys have no check on `saves`. Wrapping the literal in `std::string`
    // compares the characters; comparing two `const char*` values would compare addresses.
    if (c.prevented || c.name == std::string("ArrowUp")) {
      // Fatal on purpose: `back()` on the next line needs the entry to be there.
      ASSERT_EQ(slot_->saves.size(), before + 1) << c.name;
      EXPECT_EQ(slot_->saves.back(), c.save) << c.name;
    }
    EXPECT_EQ(ed().document.paragraphs[0].plain_text(), c.first) << c.name;
    EXPECT_EQ(ed().caret.focus, c.after) << c.name;
    EXPECT_EQ(ed().caret.anchor, c.after) << c.name;
  }
}

TEST_F(WordPieces, ChordsFormatCopyAndUndoWithTheirStatus) {
  mount([] { return editor_of({"one two", "three"}); });
  // Ctrl+Shift+B is Ctrl+B; Cmd counts as Ctrl.
  EXPECT_TRUE(key(chord("B", true, true)));
  // The caret is collapsed, so there is no text to format and the flag goes to `typing_style`. The
  // chord sends an upper-case "B", so the match cannot depend on the letter's case.
  EXPECT_TRUE(ed().typing_style.bold);
  EXPECT_TRUE(key(chord("i", false, false, true)));
  EXPECT_TRUE(ed().typing_style.italic);
  EXPECT_TRUE(key(chord("u", true)));
  EXPECT_TRUE(ed().typing_style.underline);
  // Undo and redo with empty stacks leave the status alone.
  EXPECT_TRUE(key(chord("z", true)));
  EXPECT_TRUE(key(chord("y", true)));
  EXPECT_EQ(slot_->status->peek(), "Ready");
  // Copy with no selection takes the paragraph; cut of a selection deletes it.
  EXPECT_TRUE(key(chord("c", true)));
  EXPECT_EQ(ed().clipboard.value_or(""), "one two");
  // Characters 0 to 4 are "one " with its trailing space, which is why the cut leaves "two" and
  // the paste restores the exact original text.
  set_caret({0, 0}, {0, 4});
  EXPECT_TRUE(key(chord("x", true)));
  EXPECT_EQ(ed().document.paragraphs[0].plain_text(), "two");
  EXPECT_EQ(ed().clipboard.value_or(""), "one ");
  EXPECT_TRUE(key(chord("v", true)));
  EXPECT_EQ(ed().document.paragraphs[0].plain_text(), "one two");
  // Cmd+Z and Ctrl+Shift+Z undo; Ctrl+Y redoes; each says so.
  EXPECT_TRUE(key(chord("z", false, false, true)));
  // The latest step is the paste, so the first undo takes back only that and returns to the state
  // just after the cut.
  EXPECT_EQ(ed().document.paragraphs[0].plain_text(), "two");
  EXPECT_EQ(slot_->status->peek(), "Undo");
  slot_->status->set("Ready");
  // With Shift held this is a second undo, not a redo: it takes back the cut, so "two" becomes
  // "one two" again. The single Ctrl+Y below then repeats the cut and gives "two".
  EXPECT_TRUE(key(chord("Z", true, true)));
  EXPECT_EQ(ed().document.paragraphs[0].plain_text(), "one two");
  EXPECT_TRUE(key(chord("y", true)));
  EXPECT_EQ(slot_->status->peek(), "Redo");
  EXPECT_EQ(ed().document.paragraphs[0].plain_text(), "two");
}

TEST_F(WordPieces, ShiftArrowCollapsesAndTabMovesListLevels) {
  mount([] { return editor_of({"abcdef", "x"}); });
  set_caret({0, 1}, {0, 4});
  // Shift does not extend the selection here. The move starts from the focus and drops the anchor:
  // from {1, 4} the result is a collapsed caret at 5, and in the mirrored case below at 3.
  EXPECT_TRUE(key(chord("ArrowRight", false, true)));
  EXPECT_EQ(ed().caret.focus, (oe::Position{0, 5}));
  EXPECT_TRUE(ed().caret.collapsed());
  set_caret({0, 1}, {0, 4});
  EXPECT_TRUE(key(chord("ArrowLeft", false, true)));
  EXPECT_EQ(ed().caret.focus, (oe::Position{0, 3}));
  EXPECT_TRUE(ed().caret.collapsed());
  // Seven presses against a limit of five levels: the last two must still be answered but change
  // nothing. Shift+Tab then goes from 5 to 4, which shows that the extra presses were not stored
  // up.
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(key(chord("Tab", false)));
  EXPECT_EQ(ed().document.paragraphs[0].list_level, 5);
  EXPECT_TRUE(key(chord("Tab", false, true)));
  EXPECT_EQ(ed().document.paragraphs[0].list_level, 4);
  // A caret left beyond the last paragraph is brought back, not followed.
  set_caret({9, 9}, {9, 9});
  // The position is first clamped to the end of the document, {1, 1} after "x", and then moved, so
  // ArrowLeft lands on {1, 0}. ArrowRight from the same place has nowhere to go and stays at {1,
  // 1}.
  EXPECT_TRUE(key(chord("ArrowLeft", false)));
  EXPECT_EQ(ed().caret.focus, (oe::Position{1, 0}));
  set_caret({9, 9}, {9, 9});
  EXPECT_TRUE(key(chord("ArrowRight", false)));
  EXPECT_EQ(ed().caret.focus, (oe::Position{1, 1}));
}

// ---- canvas ----

ol::LaidOutSpan span_of(std::string text, std::size_t start, float width) {
  // Builds a span by hand with a width the caller picks instead of a measured one, so the expected
  // caret positions are simple fractions. `start` is the offset of the span's first character
  // within its paragraph, not within the line.
  ol::LaidOutSpan s;
  s.text = std::move(text);
  s.font_family = "Calibri";
  s.size_pt = 11;
  s.start = start;
  s.width = width;
  return s;
}

TEST(WordCanvas, CaretXWalksTheSpans) {
  ol::LaidOutLine line;
  // Inside a span the width is shared equally among its characters. "Hello" has 25 / 5 = 5 a
  // character, so offset 11 is at 5. The last span has 30 / 5 = 6, the two-byte letter counting
  // once, so offset 18 is at 25 + 3 + 2 * 6 = 40. Offsets before the first span give 0, and those
  // past the end give the full 58.
  line.spans = ol::SpanList({span_of("Hello", 10, 25), span_of(" ", 15, 3), span_of("w\u00F6rld", 16, 30)});
  const struct {
    std::size_t offset;
    float x;
  } cases[] = {{0, 0}, {10, 0}, {11, 5}, {14, 20}, {15, 25}, {16, 28}, {18, 40}, {21, 58}, {500, 58}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(ow::caret_x_for_line(line, c.offset), c.x) << c.offset;
  EXPECT_EQ(ow::caret_x_for_line(ol::LaidOutLine{}, 7), 0.0f);
  // An empty span holds no offset: its width is passed over.
  ol::LaidOutLine odd;
  // The empty span adds its 4, then offset 1 is halfway through the 10 of "ab": 4 + 5 = 9.
  // Dividing a width by the character count would have no meaning for the empty one.
  odd.spans = ol::SpanList({span_of("", 0, 4), span_of("ab", 0, 10)});
  EXPECT_FLOAT_EQ(ow::caret_x_for_line(odd, 1), 9.0f);
}

TEST(WordCanvas, SelectionOrderAndWholeSpanHighlight) {
  // The two ends may come in either order, as when a selection is dragged backwards. Paragraphs
  // are compared first and offsets only within the same paragraph.
  EXPECT_EQ(ow::selection_bounds({2, 5}, {1, 3}), (std::pair<oe::Position, oe::Position>{{1, 3}, {2, 5}}));
  EXPECT_EQ(ow::selection_bounds({1, 3}, {1, 7}), (std::pair<oe::Position, oe::Position>{{1, 3}, {1, 7}}));
  EXPECT_EQ(ow::selection_bounds({1, 7}, {1, 3}), (std::pair<oe::Position, oe::Position>{{1, 3}, {1, 7}}));
  const ol::LaidOutSpan word = span_of("word", 4, 20);  // characters 4..8
  // Both the span and the selection are half-open ranges. A selection starting at 8 or ending at 4
  // merely touches the word and does not select it, while one that covers only character 7
  // highlights all of it. In a paragraph strictly between the two ends the offsets do not matter,
  // and an empty range selects nothing.
  const struct {
    std::size_t para;
    oe::Position start, end;
    bool selected;
  } cases[] = {
      {1, {1, 0}, {1, 5}, true},   {1, {1, 7}, {1, 9}, true},   {1, {1, 8}, {1, 9}, false},
      {1, {1, 0}, {1, 4}, false},  {1, {1, 5}, {1, 5}, false},  {1, {0, 2}, {2, 0}, true},
      {0, {1, 0}, {2, 0}, false},  {3, {1, 0}, {2, 0}, false},  {2, {1, 0}, {2, 5}, true},
      {1, {1, 6}, {3, 0}, true},   {2, {1, 6}, {2, 4}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ow::span_selected(word, c.para, c.start, c.end), c.selected)
        << c.para << " " << c.start.offset << ".." << c.end.offset;
}

TEST_F(WordPieces, CanvasDrawsPagesLinesCaretAndSelection) {
  mount([] {
    auto e = editor_of({"Hello world", "", "second line"});
    e.document.paragraphs[2].alignment = office::style::Alignment::Center;
    e.title = "Head";
    return e;
  });
  TestApp& app = *app_;
  EXPECT_EQ(attr(app, kColumn, "style"), "transform: scale(1); transform-origin: top center;");
  // At the 96 CSS pixels of an inch this is a page of 8.5 by 11 inches with margins of one inch.
  // That leaves 816 - 2 * 96 = 624 px for the text, the width the tests of centred lines reckon
  // with.
  EXPECT_EQ(attr(app, kColumn + "/article", "style"),
            "width: 816px; min-height: 1056px; padding: 96px 96px 96px 96px; box-sizing: border-box;");
  EXPECT_EQ(attr(app, kCanvas, "class"), "min-h-0 flex-1 overflow-auto p-4 outline-none ");
  EXPECT_EQ(attr(app, kCanvas, "style"), "background: var(--of-desk); --tw-ring-color: var(--of-accent);");
  EXPECT_EQ(app.text(kColumn + "/article/div[1]"), "Head");
  EXPECT_EQ(app.text(kColumn + "/article/div[last()]/span[1]"), "Page");
  EXPECT_EQ(app.text(kColumn + "/article/div[last()]/span[2]"), "1");
  EXPECT_EQ(app.text("//p[contains(@class,'max-w-xl')]"), std::string(ow::kCanvasHint));
  // Lines: justification and height; the empty paragraph's spacer.
  EXPECT_EQ(attr(app, line_at(1, 1), "style"), "justify-content: flex-start; min-height: 14.85px;");
  EXPECT_EQ(attr(app, line_at(1, 3), "style"), "justify-content: center; min-height: 14.85px;");
  EXPECT_EQ(attr(app, text_box(1, 2) + "/span", "style"), "height: 14.85px; width: 1px;");
  EXPECT_EQ(attr(app, text_box(1, 2) + "/span", "class"), "inline-block");
  // The caret at (0, 0), drawn on the first line at 0.
  ASSERT_EQ(app.find(kCaret).size(), 1u);
  EXPECT_EQ(attr(app, text_box(1, 1) + "/span[contains(@class,'animate-pulse')]", "style"),
            "left: 0px; top: 0; bottom: 0; width: 1.5px; background: #000;");
  // After the last character: the line's full width (5.5 px a letter,
  // 2.75 a space at 11 pt).
  set_caret({0, 11}, {0, 11});
  // Ten letters and one space: 10 * 5.5 + 2.75 = 57.75.
  EXPECT_EQ(attr(app, kCaret, "style"), "left: 57.75px; top: 0; bottom: 0; width: 1.5px; background: #000;");
  // From the middle of "Hello" to the middle of "world": the three spans
  // are highlighted whole.
  set_caret({0, 2}, {0, 8});
  EXPECT_EQ(app.find("//span[contains(@style,'--of-selection')]").size(), 3u);
  // Collapsing the caret inside "world" must clear the highlight again, although the focus has not
  // moved.
  set_caret({0, 8}, {0, 8});
  EXPECT_TRUE(app.find("//span[contains(@style,'--of-selection')]").empty());
  // Zoom texts.
  for (const auto& [zoom, scale] : {std::pair{150u, "1.5"}, std::pair{50u, "0.5"}, std::pair{200u, "2"}}) {
    // Zoom is a percentage and the scale is written without trailing zeros. The last value of the
    // loop, 200, is still set when the zoom box is checked below, so its expected width is 2 * 816
    // = 1632 px.
    slot_->editor->with_mut([zoom](oe::Editor& e) { e.zoom = zoom; });
    app.settle();
    EXPECT_EQ(attr(app, kColumn, "style"), std::string("transform: scale(") + scale + "); transform-origin: top center;");
  }
  // The zoom box leaves room for both edges of the scaled page.
  EXPECT_EQ(attr(app, "//div[@data-zoom-box]", "style").substr(0, 14), "width: 1632px;");
}

TEST_F(WordPieces, ALongDocumentDrawsItsFirstPagesAtOnceAndTheRestInSteps) {
  std::vector<std::string> texts;
  for (int i = 0; i < 700; ++i) texts.push_back("paragraph " + std::to_string(i));
  slot_->make = [texts] {
    auto e = editor_of(texts);
    // Puts the caret far down the document, so its page is a separate one from the three that are
    // drawn first anyway.
    e.caret = {{500, 0}, {500, 0}};
    return e;
  };
  // A local app instead of `mount()`: recording has to be switched on between construction and
  // `start()`, or the first batch would be missed.
  TestApp app(Harness, HarnessProps{slot_});
  app.keep_batches();
  app.start();
  const auto laid = ed().layout_snapshot();
  const std::size_t pages = laid.pages.size();
  // With fewer pages there would be little left to draw in steps. At ten pages the bound below
  // asks for at least 2 + 7 / 6 = 3 batches, in integer division.
  ASSERT_GE(pages, 10u);
  std::size_t caret_page = 0;
  for (std::size_t pg = 0; pg < pages; ++pg)
    for (const auto& l : laid.pages[pg].lines)
      if (l.paragraph == 500) caret_page = pg;
  // Counts the text lines on each page of whichever DOM it is given, so the same check serves the
  // replayed first batch and the live page. XPath positions start at 1, hence the loop from 1 to
  // `pages`, while the result is indexed from 0.
  const auto drawn_lines = [&](ui_runtime::testing::TestDom& dom) {
    std::vector<std::size_t> n;
    for (std::size_t pg = 1; pg <= pages; ++pg)
      n.push_back(dom.query(kColumn + "/article[" + std::to_string(pg) + "]/div[contains(@class,'cursor-text')]").size());
    return n;
  };
  // The first batch: the first three pages and the caret's, every page at
  // its size with its header and footer.
  ui_runtime::testing::TestDom first;
  // Replays only the first batch into an empty DOM. The app's own DOM has already received the
  // later batches and can no longer show what was there at opening.
  ASSERT_TRUE(first.apply(app.batches().at(0)));
  const auto at_open = drawn_lines(first);
  for (std::size_t pg = 0; pg < pages; ++pg) {
    const bool shown = pg < 3 || pg == caret_page;
    // A page that is still waiting has no text lines at all, rather than some of them. Its footer
    // number is there already, as the next check requires.
    EXPECT_EQ(at_open[pg], shown ? laid.pages[pg].lines.size() : 0u) << "page " << pg + 1;
    EXPECT_EQ(first.query(kColumn + "/article[" + std::to_string(pg + 1) + "]/div[last()]/span[2]").size(), 1u);
  }
  // The rest followed, a few pages a batch, and the page holds them all.
  EXPECT_GE(app.batches().size(), 2u + (pages - 3) / 6);
  const auto settled = drawn_lines(app.dom());
  for (std::size_t pg = 0; pg < pages; ++pg) EXPECT_EQ(settled[pg], laid.pages[pg].lines.size()) << "page " << pg + 1;
  // Pages the document grows to later are drawn at once.
  slot_->editor->with_mut([](oe::Editor& e) {
    for (int i = 0; i < 200; ++i) e.document.paragraphs.push_back(e.document.paragraphs[0]);
  });
  // Drops the batches of the opening, so the count below covers only the growth. Exactly one batch
  // shows that the new pages did not go through the stepwise drawing again.
  app.batches().clear();
  app.settle();
  EXPECT_EQ(app.batches().size(), 1u);
  const auto grown = ed().layout_snapshot();
  ASSERT_GT(grown.pages.size(), pages);
  // Compares totals over all pages: old and new lines together must match the new layout, so
  // neither missing nor doubled lines pass.
  EXPECT_EQ(app.find(kColumn + "/article/div[contains(@class,'cursor-text')]").size(), [&] {
    std::size_t n = 0;
    for (const auto& pg : grown.pages) n += pg.lines.size();
    return n;
  }());
}

TEST_F(WordPieces, PressesPlaceTheCaretFromWhereTheTextBegins) {
  mount([] {
    auto e = editor_of({"Hello world", "", "centred"});
    e.document.paragraphs[2].alignment = office::style::Alignment::Center;
    return e;
  });
  TestApp& app = *app_;
  // Over the text: measured from the first span (5.5 px a letter).
  app.dispatch(text_box(1, 1), "mousedown", press_at(12));
  // A recorded place is paragraph, offset and whether the press extends the selection. 12 / 5.5 is
  // about 2.2, which gives offset 2.
  EXPECT_EQ(slot_->places.back(), (std::tuple<std::size_t, std::size_t, bool>{0, 2, false}));
  // Shift+press extends from the old anchor; a plain press collapses.
  app.dispatch(text_box(1, 1), "mousedown", press_at(28, true));
  // The anchor is where the previous press left it. 28 / 5.5 is about 5.1, so the focus goes to
  // offset 5, just after "Hello".
  EXPECT_EQ(ed().caret.anchor, (oe::Position{0, 2}));
  EXPECT_EQ(ed().caret.focus, (oe::Position{0, 5}));
  app.dispatch(text_box(1, 1), "mousedown", press_at(3));
  // A press goes to the nearest gap between letters, not to the left edge of the letter under it:
  // 3 px is past the middle of the first 5.5 px letter, so the caret lands at 1 and not at 0.
  EXPECT_EQ(ed().caret.anchor, (oe::Position{0, 1}));
  EXPECT_TRUE(ed().caret.collapsed());
  // Beside the text of a centred line, the press is measured from the line
  // edge: the text (38.5 px) begins at (624 - 38.5) / 2.
  const float indent = (624.0f - 38.5f) / 2;
  // "centred" has seven letters, 7 * 5.5 = 38.5 px, so its text runs from 292.75 to 331.25 on the
  // line. 12 px into it is offset 2 again. The presses at 600 and at 2 fall outside that range and
  // go to the nearer end, 7 and 0.
  app.dispatch(line_at(1, 3), "mousedown", press_at(indent + 12));
  EXPECT_EQ(slot_->places.back(), (std::tuple<std::size_t, std::size_t, bool>{2, 2, false}));
  app.dispatch(line_at(1, 3), "mousedown", press_at(600));
  EXPECT_EQ(slot_->places.back(), (std::tuple<std::size_t, std::size_t, bool>{2, 7, false}));
  app.dispatch(line_at(1, 3), "mousedown", press_at(2));
  EXPECT_EQ(slot_->places.back(), (std::tuple<std::size_t, std::size_t, bool>{2, 0, false}));
  // The caret on the centred line is drawn from its first span too.
  set_caret({2, 7}, {2, 7});
  // The position is relative to the text box and not to the line, so the indent of 292.75 px must
  // not be added here.
  EXPECT_EQ(attr(app, kCaret, "style"), "left: 38.5px; top: 0; bottom: 0; width: 1.5px; background: #000;");
  // The empty paragraph: offset 0.
  app.dispatch(line_at(1, 2), "mousedown", press_at(100));
  EXPECT_EQ(slot_->places.back(), (std::tuple<std::size_t, std::size_t, bool>{1, 0, false}));
  // The root reports focus, clicks and double clicks.
  app.dispatch(kCanvas, "focus", ui_runtime::FocusData{}, false);
  app.click(kCanvas);
  app.dispatch(kCanvas, "dblclick", press_at(0));
  // The focus event and the click add one each; the double click has its own counter.
  EXPECT_EQ(slot_->focuses, 2);
  EXPECT_EQ(slot_->dblclicks, 1);
}

TEST_F(WordPieces, AWrappedParagraphShowsTheCaretOnTheLineHoldingIt) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
  mount([text] { return editor_of({text}); });
  const auto doc = ed().layout_snapshot();
  ASSERT_GE(doc.pages[0].lines.size(), 2u);
  // The paragraph offset at which the second line begins, taken from the layout so that the test
  // does not depend on where the text happens to wrap.
  const std::size_t wrap = doc.pages[0].lines[1].spans.front().start;
  TestApp& app = *app_;
  // Finds the line by the blinking bar inside its text box, counting from 1; 0 means that no line
  // has the caret. The layout taken above stays usable because the steps below move only the
  // caret.
  const auto caret_line = [&] {
    for (int n = 1; n <= static_cast<int>(doc.pages[0].lines.size()); ++n)
      if (!app.find(text_box(1, n) + "/span[contains(@class,'animate-pulse')]").empty()) return n;
    return 0;
  };
  set_caret({0, wrap - 1}, {0, wrap - 1});
  EXPECT_EQ(caret_line(), 1);
  set_caret({0, wrap}, {0, wrap});
  EXPECT_EQ(caret_line(), 2);
  EXPECT_EQ(attr(app, kCaret, "style"), "left: 0px; top: 0; bottom: 0; width: 1.5px; background: #000;");
  set_caret({0, 100000}, {0, 100000});
  // An offset past the end of the paragraph is shown on its last line.
  EXPECT_EQ(caret_line(), static_cast<int>(doc.pages[0].lines.size()));
  // A caret in no paragraph of the document draws nothing.
  set_caret({7, 0}, {7, 0});
  EXPECT_TRUE(app.find(kCaret).empty());
}

TEST_F(WordPieces, EachSpanOfAMixedLineHasItsOwnStyle) {
  // Runs of other faces, sizes and flags inside one line, partly selected:
  // every span is drawn in its own style and selection.
  mount([] {
    om::Paragraph para;
    // Appends one run to `para`, captured by reference, with family, size, bold, italic and
    // underline set one by one.
    const auto run = [&para](std::string text, const char* family, float size, bool b, bool i, bool u) {
      om::Run r = om::Run::plain(std::move(text));
      r.font_family = family;
      r.size_pt = size;
      r.bold = b;
      r.italic = i;
      r.underline = u;
      para.runs.push_back(std::move(r));
    };
    run("plain words ", "Calibri", 11, false, false, false);
    run("bold words ", "Calibri", 11, true, false, false);
    run("bigger ", "Calibri", 14, true, false, false);
    run("serif ", "Times New Roman", 14, true, false, false);
    run("slanted ", "Times New Roman", 14, true, true, false);
    run("under", "Times New Roman", 14, true, true, true);
    run(" plain again", "Calibri", 11, false, false, false);
    return oe::Editor(om::Document::from_paragraphs({para}));
  });
  // The runs begin at 0, 12, 23 and 30. The selection starts inside "words" of the first run and
  // ends exactly where "serif" begins, so "serif" must stay unselected: the end is exclusive.
  set_caret({0, 8}, {0, 30});
  const auto laid = ed().layout_snapshot();
  ASSERT_FALSE(laid.pages.empty());
  ASSERT_FALSE(laid.pages[0].lines.empty());
  const auto& line = laid.pages[0].lines[0];
  // The caret is itself a span inside the same text box, so it is left out to keep the DOM spans
  // lined up one to one with those of the layout.
  const auto spans = app_->find(text_box(1, 1) + "/span[not(contains(@class,'animate-pulse'))]");
  ASSERT_EQ(spans.size(), line.spans.size());
  std::size_t selected = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto& span = line.spans[i];
    // The expected value comes from the same helpers, so this checks that each span is given its
    // own data. The exact output of the helpers is pinned down separately by the tests under
    // `WordCanvas` and `WordSpans`.
    const bool on = ow::span_selected(span, 0, {0, 8}, {0, 30});
    selected += on;
    EXPECT_EQ(app_->dom().attribute(spans[i], "style"), ow::span_style(span, on)) << i << " " << span.text;
    EXPECT_EQ(app_->dom().text_content(spans[i]), span.text);
  }
  // Guards against a loop that proves too little: both selected and unselected spans must have
  // occurred.
  EXPECT_GT(selected, 2u);
  EXPECT_LT(selected, spans.size());
}

TEST_F(WordPieces, TableAndImageLines) {
  mount([] {
    auto e = editor_of({"x"});
    e.move_to(0, 1);
    e.insert_table_placeholder();
    e.insert_image_placeholder("Photo");
    return e;
  });
  TestApp& app = *app_;
  EXPECT_EQ(app.text("//p[contains(@class,'text-[10px] font-semibold')]"), "Table");
  EXPECT_EQ(attr(app, "//p[contains(@class,'text-[10px] font-semibold')]", "style"), "color: var(--of-accent);");
  // Each table line is drawn as a table of its own with a single row. That is why the header cell
  // is looked up in the first table and "Cell B2" in the second one, not in a second row.
  ASSERT_EQ(app.find("//table/tr").size(), 2u);
  EXPECT_EQ(app.text("(//table)[1]/tr/td[1]"), "Header A");
  EXPECT_EQ(app.text("(//table)[2]/tr/td[2]"), "Cell B2");
  EXPECT_EQ(attr(app, "(//table)[1]", "class"), "my-1 w-full border-collapse text-sm");
  EXPECT_EQ(attr(app, "(//table)[1]/tr/td[1]", "class"), "border px-2 py-1");
  EXPECT_EQ(attr(app, "(//table)[1]/tr/td[1]", "style"), "border-color: var(--of-grid-line);");
  const std::string image = "//div[contains(@class,'border-dashed')]";
  EXPECT_TRUE(app.text(image).starts_with("[[Image: Photo]]")) << app.text(image);
  EXPECT_EQ(attr(app, image, "style"),
            "border-color: var(--of-ribbon-border); background: #f3f3f3; color: var(--of-muted);");
  app.dispatch(image + "/..", "mousedown", press_at(5));
  // The image was inserted last, so its paragraph is the last one. A press on the line around it
  // must still report that paragraph although the line shows a box instead of ordinary text.
  EXPECT_EQ(std::get<0>(slot_->places.back()), ed().document.paragraphs.size() - 1);
}

TEST(WordSpans, TableLineCells) {
  // The pipes at both ends are dropped, however many there are, then the rest is split and each
  // cell trimmed: "|a||b|" becomes "a||b" and gives "a", an empty cell and "b". Trimming covers
  // wide and no-break spaces too, and a byte that is not valid UTF-8 is kept as it is. With
  // nothing left there is still one empty cell.
  const struct {
    const char* line;
    std::vector<std::string> cells;
  } cases[] = {
      {"| Name | Qty |", {"Name", "Qty"}},
      {"|a||b|", {"a", "", "b"}},
      {"||", {""}},
      {"||TABLE|", {"TABLE"}},
      {" ||TABLE||2||", {"TABLE", "", "2"}},
      {"|\u3000x\u00A0| y |", {"x", "y"}},
      {"| \xff |", {"\xff"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    // A marker has to match from the first character to the last. "||TABLE|" lacks one pipe and "
    // ||TABLE||2||" begins with a space, so both count as ordinary rows.
    EXPECT_FALSE(ow::is_table_marker(c.line)) << c.line;
    EXPECT_EQ(ow::table_cells(c.line), c.cells) << c.line;
  }
  EXPECT_TRUE(ow::is_table_marker("||TABLE||2||"));
  EXPECT_TRUE(ow::is_table_marker("||TABLE||"));
  // 10 000 pipes in a row: one empty cell, quickly.
  EXPECT_EQ(ow::table_cells(std::string(10000, '|')), (std::vector<std::string>{""}));
  // A cell of 1,048,576 characters must come back whole, without being cut short.
  EXPECT_EQ(ow::table_cells("|" + std::string(1 << 20, 'a') + "|").front().size(), 1u << 20);
}

TEST(WordSpans, SpanStylesAreExactAndFamiliesStayText) {
  ol::LaidOutSpan s = span_of("Hi", 0, 10);
  s.bold = true;
  // The point size is written with the same number in px: 11 pt becomes 11px. The string ends in a
  // space even when nothing follows, and the selected form simply adds the background after it.
  EXPECT_EQ(ow::span_style(s, false),
            "font-family: 'Calibri', sans-serif; font-size: 11px; font-weight: bold; font-style: normal; "
            "text-decoration: none; white-space: pre-wrap; ");
  s.bold = false;
  s.italic = true;
  s.underline = true;
  s.size_pt = 10.5f;
  s.font_family = "";
  EXPECT_EQ(ow::span_style(s, true),
            "font-family: '', sans-serif; font-size: 10.5px; font-weight: normal; font-style: italic; "
            "text-decoration: underline; white-space: pre-wrap; background: var(--of-selection);");
  // Families are written inside a quoted CSS string, so quotes and backslashes get a backslash,
  // and control characters become a hex escape followed by a space. That space ends the escape:
  // without it, the newline before "b" would read as the single escape `\ab`. Characters with no
  // special meaning in a CSS string, such as those of "</style>", stay unchanged.
  const struct {
    const char* family;
    const char* written;
  } families[] = {
      {"Times New Roman", "Times New Roman"},
      {"Calibri Light", "Calibri Light"},
      {"\u5B8B\u4F53", "\u5B8B\u4F53"},
      {"x'; position:fixed; inset:0", "x\\'; position:fixed; inset:0"},
      {"back\\slash", "back\\\\slash"},
      {"a\nb", "a\\a b"},
      {"a\r\x1f\x7f", "a\\d \\1f \\7f "},
      {"</style><script>", "</style><script>"},
  };
  for (const auto& f : families) {
    s.font_family = f.family;
    // 14 is the length of `font-family: '` and 15 that of `', sans-serif; `, so the comparison
    // covers exactly the family part. Its length is taken from the escaped form, which can be
    // longer than the name.
    EXPECT_EQ(ow::span_style(s, false).substr(0, 14 + std::strlen(f.written) + 15),
              std::string("font-family: '") + f.written + "', sans-serif; ")
        << f.family;
  }
}

TEST_F(WordPieces, HostileTextAndFamiliesShowAsText) {
  mount([] {
    om::Paragraph p;
    om::Run r = om::Run::plain("<b>not bold</b> & \"q\"");
    r.font_family = "x'; position:fixed; inset:0";
    p.runs.push_back(r);
    om::Run big = om::Run::plain(std::string(1 << 20, 'w'));
    big.font_family = "</style>";
    om::Paragraph q;
    q.runs.push_back(big);
    om::Paragraph pipes;
    pipes.runs.push_back(om::Run::plain(std::string(10000, '|')));
    return oe::Editor(om::Document::from_paragraphs({p, q, pipes}));
  });
  TestApp& app = *app_;
  // The text is split into spans at spaces, so the first one ends after "<b>not". The tag shows up
  // as characters, and the next check confirms that no `b` element came of it.
  EXPECT_EQ(app.text(text_box(1, 1) + "/span[1]"), "<b>not");
  EXPECT_TRUE(app.find("//b").empty());
  // The first 45 characters reach just past the closing quote and comma, so the whole name,
  // semicolons included, is seen to stay within one quoted string.
  EXPECT_EQ(attr(app, text_box(1, 1) + "/span[1]", "style").substr(0, 45), "font-family: 'x\\'; position:fixed; inset:0', ");
  EXPECT_FALSE(app.find("//span[text()='" + std::string(1 << 20, 'w') + "']").empty());
  // The 10000 pipes are drawn as a table row with one empty cell instead of thousands of cells.
  EXPECT_EQ(app.find("//table/tr/td").size(), 1u);
}

// ---- ribbon ----

TEST_F(WordPieces, HomeTabControls) {
  mount([] { return editor_of({"alpha beta", "gamma"}); });
  TestApp& app = *app_;
  const std::string ribbon = "//div[@id='ribbon']";
  std::vector<std::string> labels;
  for (auto id : app.find(ribbon + "//span[contains(@class,'text-center text-[10px]')]")) labels.push_back(app.dom().text_content(id));
  EXPECT_EQ(labels, (std::vector<std::string>{"Clipboard", "Font", "Paragraph", "Styles", "Editing"}));
  std::vector<std::string> titles;
  for (auto id : app.find(ribbon + "//button")) titles.push_back(*app.dom().attribute(id, "title"));
  EXPECT_EQ(titles, (std::vector<std::string>{"Cut", "Copy", "Paste", "Bold", "Italic", "Underline", "Bullets",
                                              "Align left", "Center", "Align right", "Normal", "Title", "Heading 1",
                                              "Heading 2", "Heading 3", "Undo", "Redo", "Find next"}));
  // The selects: families and sizes in order, the current one selected.
  std::vector<std::string> families, sizes;
  // In XPath `//select[1]` means the first select within its parent, not within the page. This and
  // `//select[2]` find one list each only as long as both selects stay siblings.
  for (auto id : app.find(ribbon + "//select[1]/option")) families.push_back(app.dom().text_content(id));
  for (auto id : app.find(ribbon + "//select[2]/option")) sizes.push_back(app.dom().text_content(id));
  EXPECT_EQ(families, (std::vector<std::string>{"Calibri", "Calibri Light", "Georgia", "Consolas", "Arial"}));
  EXPECT_EQ(sizes, (std::vector<std::string>{"10", "11", "12", "14", "16", "18", "24", "28", "36"}));
  EXPECT_EQ(prop(app, ribbon + "//select[1]/option[1]", "selected"), "true");
  EXPECT_EQ(prop(app, ribbon + "//select[2]/option[2]", "selected"), "true");
  EXPECT_EQ(prop(app, ribbon + "//select[2]", "value"), "11");
  EXPECT_EQ(attr(app, ribbon + "//select[2]", "class"), "w-14 rounded border px-1 py-0.5 text-xs");
  EXPECT_EQ(attr(app, ribbon + "//input", "placeholder"), "Find\u2026");
  // 11.5 pt and Times New Roman select nothing.
  slot_->editor->with_mut([](oe::Editor& e) {
    // Neither value is in its list, so no option may be marked, not even the nearest size. Both
    // the attribute and the property are checked, while the value of the select still shows the
    // real 11.5.
    e.typing_style.size_pt = 11.5f;
    e.typing_style.font_family = "Times New Roman";
  });
  app.settle();
  EXPECT_TRUE(app.find(ribbon + "//option[@selected='true']").empty());
  for (auto id : app.find(ribbon + "//option"))
    EXPECT_EQ(app.dom().property(id, "selected").value_or("false"), "false");
  EXPECT_EQ(prop(app, ribbon + "//select[2]", "value"), "11.5");
  // Choosing a size and a family.
  app.dispatch(ribbon + "//select[2]", "change", ui_runtime::testing::form_value("12"));
  EXPECT_EQ(ed().typing_style.size_pt, 12.0f);
  // Text that is not a number is ignored, and the size keeps the 12 chosen just before.
  app.dispatch(ribbon + "//select[2]", "change", ui_runtime::testing::form_value("twelve"));
  EXPECT_EQ(ed().typing_style.size_pt, 12.0f);
  app.dispatch(ribbon + "//select[1]", "change", ui_runtime::testing::form_value("Georgia"));
  EXPECT_EQ(ed().typing_style.font_family, "Georgia");
  // Toggles follow the typing style.
  click_title("Bold");
  EXPECT_TRUE(ed().typing_style.bold);
  EXPECT_NE(attr(app, "//button[@title='Bold']", "style").find("var(--of-accent-soft)"), std::string::npos);
  click_title("Italic");
  click_title("Underline");
  EXPECT_TRUE(ed().typing_style.italic && ed().typing_style.underline);
  // Paragraph and styles.
  click_title("Bullets");
  EXPECT_EQ(ed().document.paragraphs[0].list_level, 1);
  click_title("Center");
  EXPECT_EQ(ed().document.paragraphs[0].alignment, office::style::Alignment::Center);
  click_title("Align right");
  EXPECT_EQ(ed().document.paragraphs[0].alignment, office::style::Alignment::Right);
  click_title("Align left");
  EXPECT_EQ(ed().document.paragraphs[0].alignment, office::style::Alignment::Left);
  // The hidden marker follows only the button of the current paragraph style. The toggles switched
  // on above do not get one, so a single marker is expected in the whole ribbon.
  EXPECT_EQ(app.find(ribbon + "//span[@class='sr-only']").size(), 1u);
  EXPECT_FALSE(app.find(ribbon + "//button[@title='Normal']/following-sibling::*[1][self::span[@class='sr-only']]").empty());
  click_title("Heading 2");
  EXPECT_EQ(ed().current_paragraph_style(), StyleId::Heading2);
  EXPECT_FALSE(app.find(ribbon + "//button[@title='Heading 2']/following-sibling::*[1][self::span[text()='active']]").empty());
  click_title("Undo");
  // One step back undoes only the heading; the alignment and list level set earlier are steps of
  // their own.
  EXPECT_EQ(ed().current_paragraph_style(), StyleId::Normal);
  click_title("Redo");
  EXPECT_EQ(ed().current_paragraph_style(), StyleId::Heading2);
  // Clipboard: cut without a selection copies the paragraph and deletes nothing.
  const std::string first = ed().document.paragraphs[0].plain_text();
  click_title("Cut");
  EXPECT_EQ(ed().clipboard.value_or(""), first);
  EXPECT_EQ(ed().document.paragraphs[0].plain_text(), first);
  click_title("Copy");
  click_title("Paste");
  // Copy also takes the whole paragraph when nothing is selected, so pasting it into the same
  // paragraph doubles the text.
  EXPECT_EQ(ed().document.paragraphs[0].plain_text(), first + first);
}

TEST_F(WordPieces, FindNextStoresTheQueryThenSearches) {
  mount([] { return editor_of({"alpha beta", "beta"}); });
  TestApp& app = *app_;
  app.input("//div[@id='ribbon']//input", "beta");
  EXPECT_EQ(slot_->find_text->peek(), "beta");
  // Typing changes only `find_text` in the slot. The editor's own query stays empty until the
  // button is pressed.
  EXPECT_EQ(ed().find_query, "");
  // The box keeps its text over a tab switch; the query waits for Find next.
  slot_->tab->set(1);
  app.settle();
  slot_->tab->set(0);
  app.settle();
  EXPECT_EQ(prop(app, "//div[@id='ribbon']//input", "value"), "beta");
  EXPECT_EQ(ed().find_query, "");
  const int runs = slot_->editor_runs;
  click_title("Find next");
  EXPECT_EQ(ed().find_query, "beta");
  // "beta" begins after "alpha " at offset 6 and ends at 10. `ordered()` makes the check
  // independent of which end is the anchor. The second press goes on from this match and finds the
  // one in the next paragraph.
  EXPECT_EQ(ed().caret.ordered(), (std::pair<oe::Position, oe::Position>{{0, 6}, {0, 10}}));
  EXPECT_EQ(slot_->status->peek(), "Found");
  EXPECT_GE(slot_->editor_runs, runs + 1);
  click_title("Find next");
  EXPECT_EQ(ed().caret.ordered(), (std::pair<oe::Position, oe::Position>{{1, 0}, {1, 4}}));
  app.input("//div[@id='ribbon']//input", "zzz");
  click_title("Find next");
  EXPECT_EQ(slot_->status->peek(), "Not found");
  // An empty box is stored as the query too.
  app.input("//div[@id='ribbon']//input", "");
  click_title("Find next");
  // The empty text must replace "zzz" and not be skipped as if there were nothing to store.
  EXPECT_EQ(ed().find_query, "");
}

TEST_F(WordPieces, OtherTabsControls) {
  mount([] {
    auto e = editor_of({"A", "B", "C", "D", "body"});
    e.document.paragraphs[0].style = StyleId::Title;
    e.document.paragraphs[1].style = StyleId::Heading1;
    e.document.paragraphs[2].style = StyleId::Heading2;
    e.document.paragraphs[3].style = StyleId::Heading3;
    // The caret goes to the end of "body", so the image and table inserted below come after it and
    // "body" is still paragraph 4 when the table of contents is added.
    e.move_to(4, 4);
    return e;
  });
  TestApp& app = *app_;
  const auto groups = [&] {
    std::vector<std::string> labels;
    for (auto id : app.find("//div[@id='ribbon']//span[contains(@class,'text-center text-[10px]')]"))
      labels.push_back(app.dom().text_content(id));
    return labels;
  };
  const auto show = [&](std::size_t t) {
    slot_->tab->set(t);
    app.settle();
  };
  show(1);
  EXPECT_EQ(groups(), (std::vector<std::string>{"Tables", "Header & Footer"}));
  click_title("Set header");
  // The second press must leave the same title, showing that the button sets the text and does not
  // append to it.
  click_title("Set header");
  EXPECT_EQ(ed().title, "Document Header");
  EXPECT_EQ(slot_->status->peek(), "Header set");
  click_title("Set footer");
  EXPECT_EQ(ed().footer, "Page \u00B7 office");
  EXPECT_EQ(slot_->status->peek(), "Footer set");
  click_title("Insert image placeholder");
  EXPECT_EQ(ed().revision_notes.back().second, "Inserted image placeholder");
  click_title("Insert table");
  EXPECT_EQ(ed().revision_notes.back().second, "Inserted table");
  // Tabs 9 and 6 have no controls of their own and show the same group as tab 2, so an index out
  // of range still gives a usable ribbon.
  for (std::size_t t : {2u, 9u, 6u}) {
    show(t);
    EXPECT_EQ(groups(), (std::vector<std::string>{"Page Setup"})) << t;
  }
  // A copy of the layout, compared after the press: the button reports its margins in the status
  // but changes nothing on the pages.
  const auto before = ed().layout_snapshot();
  click_title("Normal margins");
  EXPECT_EQ(slot_->status->peek(), "Margins: Normal (1\")");
  EXPECT_EQ(ed().layout_snapshot(), before);
  show(3);
  EXPECT_EQ(groups(), (std::vector<std::string>{"Table of Contents"}));
  slot_->editor->with_mut([](oe::Editor& e) { e.move_to(4, 0); });
  click_title("Insert TOC at caret");
  // The list is inserted as text with line breaks into paragraph 4, just before "body". Title and
  // Heading 1 have no indent, Heading 2 has two spaces and Heading 3 four. Without any headings,
  // the line below expects only the first line.
  EXPECT_EQ(ed().document.paragraphs[4].plain_text(), "Table of Contents\nA\nB\n  C\n    D\nbody");
  EXPECT_EQ(ow::table_of_contents_text({}), "Table of Contents\n");
  show(4);
  EXPECT_EQ(groups(), (std::vector<std::string>{"Comments", "Tracking"}));
  slot_->status->set("Ready");
  click_title("Add revision note");
  EXPECT_EQ(slot_->status->peek(), "Ready");
  EXPECT_EQ(ed().revision_notes.back(), (std::pair<std::size_t, std::string>{ed().caret.focus.paragraph, "Edited"}));
  click_title("Comment");
  EXPECT_EQ(slot_->status->peek(), "Comment added");
  EXPECT_EQ(ed().comments.back().second, "Please review this section.");
  show(5);
  EXPECT_EQ(groups(), (std::vector<std::string>{"Zoom", "File"}));
  std::vector<std::uint32_t> zooms;
  // Steps of 10 from 100. The next three presses reach the floor of 50 and stay there. Twenty
  // presses up would give 250, but the limit holds at 200.
  for (int i = 0; i < 4; ++i) {
    click_title("Zoom out");
    zooms.push_back(ed().zoom);
  }
  EXPECT_EQ(zooms, (std::vector<std::uint32_t>{90, 80, 70, 60}));
  for (int i = 0; i < 3; ++i) click_title("Zoom out");
  EXPECT_EQ(ed().zoom, 50u);
  for (int i = 0; i < 20; ++i) click_title("Zoom in");
  EXPECT_EQ(ed().zoom, 200u);
  // A copy taken before the export, to show at the end that exporting leaves the document
  // unchanged.
  const auto doc = ed().document;
  click_title("Export .docx");
  const std::string st = slot_->status->peek();
  // Fatal because `std::stoul` throws when there is no number. The number starts after the five
  // characters of "DOCX ", and parsing stops at the space that follows it.
  ASSERT_TRUE(st.starts_with("DOCX ") && st.ends_with(" bytes ready")) << st;
  EXPECT_GT(std::stoul(st.substr(5)), 0u);
  EXPECT_EQ(ed().document, doc);
}

// ---- panes ----

TEST_F(WordPieces, PanesShowRulerHeadingsNotesAndFormat) {
  mount([] {
    auto e = editor_of({"T", "H3", "x"});
    e.document.paragraphs[0].style = StyleId::Title;
    e.document.paragraphs[1].style = StyleId::Heading3;
    e.comments.emplace_back(0, "check");
    e.revision_notes.emplace_back(2, "Edited");
    e.typing_style.size_pt = 12;
    e.typing_style.italic = true;
    return e;
  });
  TestApp& app = *app_;
  const std::string ruler = "//div[contains(@class,'gap-0 border-b px-8')]";
  // An inch is 96 px times the zoom, with the fraction cut off: 110 % is 105.6 and gives 105.
  // There are nine marks, for 0 to 8 inches, and a zoom of 0 keeps all of them at width 0.
  for (const auto& [zoom, width] : {std::pair{0u, 0}, std::pair{100u, 96}, std::pair{110u, 105}, std::pair{200u, 192},
                                    std::pair{50u, 48}}) {
    slot_->editor->with_mut([zoom](oe::Editor& e) { e.zoom = zoom; });
    app.settle();
    ASSERT_EQ(app.find(ruler + "/div").size(), 9u);
    EXPECT_EQ(attr(app, ruler + "/div[3]", "style"),
              "width: " + std::to_string(width) + "px; height: 14px; border-left: 1px solid var(--of-muted);");
  }
  // 96 % of this zoom is about 4.1 thousand million, too large for a 32-bit `int`, so the result
  // stops at its maximum instead of wrapping to a negative width.
  EXPECT_EQ(ow::ruler_inch_px(4294967295u), 2147483647);
  EXPECT_EQ(app.text(ruler + "/div[1]/span"), "0\"");
  EXPECT_EQ(app.text(ruler + "/div[9]/span"), "8\"");
  const std::string nav = "//aside[contains(@class,'border-r')]";
  EXPECT_EQ(app.text(nav + "/p[1]"), "Navigation");
  // The indent grows with the heading level, and the title is bold as well. The number shown in
  // the notes below is the paragraph's index counted from 0.
  EXPECT_EQ(attr(app, nav + "/ul[1]/li[1]", "class"), "pl-1 font-semibold");
  EXPECT_EQ(attr(app, nav + "/ul[1]/li[2]", "class"), "pl-5");
  EXPECT_EQ(app.text(nav + "/ul[2]/li"), "\u00B60: check");
  EXPECT_EQ(app.text(nav + "/ul[3]/li"), "\u00B62: Edited");
  const std::string fmt = "//aside[contains(@class,'border-l')]";
  EXPECT_EQ(app.text(fmt + "/p[1]"), "Format");
  // The style comes from the paragraph holding the caret, here the first one, whereas font, size
  // and flags come from `typing_style`, which the setup changed without touching the text.
  EXPECT_EQ(app.text(fmt + "/p[2]"), "Style: Title");
  EXPECT_EQ(app.text(fmt + "/p[3]"), "Font: Calibri");
  EXPECT_EQ(app.text(fmt + "/p[4]"), "Size: 12 pt");
  EXPECT_EQ(app.text(fmt + "/p[5]"), "Bold: false \u00B7 Italic: true");
  // The indent buttons act like Tab and Shift+Tab.
  app.click(fmt + "//button[@title='Tab']");
  app.click(fmt + "//button[@title='Tab']");
  EXPECT_EQ(ed().document.paragraphs[0].list_level, 2);
  app.click(fmt + "//button[@title='Shift+Tab']");
  EXPECT_EQ(ed().document.paragraphs[0].list_level, 1);
}

TEST_F(WordPieces, EmptyListsKeepTheirHeadings) {
  mount([] { return editor_of({"x"}); });
  TestApp& app = *app_;
  const std::string nav = "//aside[contains(@class,'border-r')]";
  // The three headings and their lists are present even with no entries. The tests find the lists
  // by position, as in `ul[2]` for comments, so leaving out an empty one would shift the rest.
  EXPECT_EQ(app.find(nav + "/p").size(), 3u);
  EXPECT_EQ(app.find(nav + "/ul").size(), 3u);
  EXPECT_TRUE(app.find(nav + "/ul/li").empty());
  EXPECT_EQ(app.text(nav + "/p[3]"), "Revisions");
}

}  // namespace
}  // namespace word_test
