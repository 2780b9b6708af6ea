// The notes editor: what each operation costs (undo step, ids, clock ticks,
// stamps) as one table, then the edits themselves.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "fixture.hpp"
#include "office/notes/blocks.hpp"
#include "office/notes/edit.hpp"
#include "office/notes/records.hpp"

namespace nm = office::notes::model;
using office::notes::edit::NotesEditor;

namespace {

// Drives NotesEditor directly: the tests set its public caret, selection and workspace fields, run
// operations and read the same fields back. One table of operations serves two tests, the first
// measuring what each row adds to the undo stack, the id counter, the clock and the stamps, the
// second taking the rows that cost a step through undo and redo. The other tests follow single
// edits on the fixture workspace, whose first page reads Hello, Title, Task, an empty divider, the
// chart Sales and añb. Ids and clock values come from running counters, so expected numbers depend
// on the calls made before them.
enum class Stamp { Nothing, Page, Notebook, PageAndNotebook };

// One operation and its price. The counts are differences across `run`, not totals.
struct CostCase {
  const char* op;
  // Runs before the counters are read, so what it costs is not charged to the operation.
  std::function<void(NotesEditor&)> setup;
  std::function<void(NotesEditor&)> run;
  // Steps added to the undo stack. Zero also covers calls that find nothing to do, such as
  // inserting empty text.
  int undo_steps;
  int ids;
  // How far the clock moves. This is independent of the steps: ending an object gesture ticks once
  // without a step, and beginning one takes a step without a tick.
  int ticks;
  // Which of the active page and its notebook carry the current clock as modified_at afterwards.
  Stamp stamped;
};

// Each call builds its own workspace, so cases cannot affect each other.
NotesEditor fresh_editor() { return NotesEditor::make(notes_fixture::small_workspace()); }

// Moves the anchor along with the caret, which leaves no selection. The position is not checked,
// and several cases pass one past the text or the body on purpose.
void caret_at(NotesEditor& e, std::uint64_t block, std::uint64_t offset) {
  e.anchor_block = e.caret_block = block;
  e.anchor_offset = e.caret_offset = offset;
}

// The brackets make empty blocks visible and tell a joined block from two neighbours: [HelloTitle]
// against [Hello][Title]. Needs an active page.
std::string body_texts(const NotesEditor& e) {
  std::string out;
  for (const auto& b : e.page()->body) out += "[" + b.plain_text() + "]";
  return out;
}

// Returns a reference into the page's own list, so it should be read before the next edit. An
// unknown id gives a default object instead, so a comparison can fail without a crash.
const nm::PageObject& object_of(const NotesEditor& e, std::string_view id) {
  for (const auto& o : e.page()->objects)
    if (o.meta.id == id) return o;
  // Static, because the reference returned has to outlive the call.
  static nm::PageObject none;
  return none;
}

// Every operation of the editor, from the state `setup` leaves.
std::vector<CostCase> operation_cases() {
  // For rows that start from the fixture as it is, with the caret at the start of the first block.
  const auto none = [](NotesEditor&) {};
  const auto select_shape = [](NotesEditor& e) { e.selected_objects = {"obj-2"}; };
  const auto pen = [](NotesEditor& e) { e.ink_mode = true; };
  // Puts the stroke straight into the page, which costs no id, step or tick, so the row measures
  // only the erasing. One of its points is (0, 0), exactly where the eraser is then applied.
  const auto eraser_over_stroke = [](NotesEditor& e) {
    e.ink_mode = true;
    e.workspace.active_page_mut()->ink.push_back(nm::InkStroke{"ink-9", nm::InkTool::Pen, "#000", 2, {{0, 0}, {1, 1}}});
    e.ink_tool = nm::InkTool::Eraser;
  };
  // The rows capture this chart and the tag by value, because the returned table is used after
  // these locals are gone.
  const auto chart = office::chart::model::ChartModel::sample_column("New");
  const nm::TagKind idea = nm::TagKind::of(nm::TagKind::Kind::Idea);
  // Some rows are less plain than others. Backspace at the body's start takes a step and a tick
  // though it changes nothing, so nothing is stamped. Media inserts take two ids, one for the
  // asset and one for the block, and a new notebook takes three because it brings a section and a
  // page. Starting a pen stroke uses an id before any step exists. The blank comment ends in
  // U+3000, a space outside ASCII, which must count as blank too.
  const std::vector<CostCase> cases = {
      {"select_page", none, [](NotesEditor& e) { e.select_page("nb-1", "sec-1", "page-4"); }, 0, 0, 0, Stamp::Nothing},
      {"add_notebook", none, [](NotesEditor& e) { e.add_notebook("N"); }, 1, 3, 1, Stamp::PageAndNotebook},
      {"add_section", none, [](NotesEditor& e) { e.add_section("S"); }, 1, 2, 1, Stamp::PageAndNotebook},
      {"add_section_group", none, [](NotesEditor& e) { e.add_section_group("G"); }, 1, 1, 1, Stamp::Notebook},
      {"toggle_section_group", none, [](NotesEditor& e) { e.toggle_section_group("sg-2"); }, 0, 0, 0, Stamp::Nothing},
      {"add_page", none, [](NotesEditor& e) { e.add_page("P", nm::TemplateKind::Meeting); }, 1, 1, 1, Stamp::PageAndNotebook},
      {"add_subpage", none, [](NotesEditor& e) { e.add_subpage("P"); }, 1, 1, 1, Stamp::PageAndNotebook},
      {"copy", none, [](NotesEditor& e) { e.copy(false); }, 0, 0, 0, Stamp::Nothing},
      {"cut", [](NotesEditor& e) { caret_at(e, 0, 3); }, [](NotesEditor& e) { e.copy(true); }, 1, 0, 1, Stamp::PageAndNotebook},
      {"paste", [](NotesEditor& e) { e.clipboard = "x"; }, [](NotesEditor& e) { e.paste(); }, 1, 0, 1, Stamp::PageAndNotebook},
      {"paste of empty text", [](NotesEditor& e) { e.clipboard = ""; }, [](NotesEditor& e) { e.paste(); }, 0, 0, 0, Stamp::Nothing},
      {"insert_text", none, [](NotesEditor& e) { e.insert_text("x"); }, 1, 0, 1, Stamp::PageAndNotebook},
      {"insert_text empty", none, [](NotesEditor& e) { e.insert_text(""); }, 0, 0, 0, Stamp::Nothing},
      {"insert_paragraph_break", none, [](NotesEditor& e) { e.insert_paragraph_break(); }, 1, 1, 1, Stamp::PageAndNotebook},
      {"backspace at body start", none, [](NotesEditor& e) { e.backspace(); }, 1, 0, 1, Stamp::Nothing},
      {"backspace", [](NotesEditor& e) { caret_at(e, 0, 2); }, [](NotesEditor& e) { e.backspace(); }, 1, 0, 1, Stamp::PageAndNotebook},
      {"make_heading", none, [](NotesEditor& e) { e.make_heading(1); }, 1, 0, 1, Stamp::Page},
      {"make_bullet", none, [](NotesEditor& e) { e.make_bullet(); }, 1, 0, 1, Stamp::Page},
      {"make_numbered", none, [](NotesEditor& e) { e.make_numbered(); }, 1, 0, 1, Stamp::Page},
      {"make_todo", none, [](NotesEditor& e) { e.make_todo(); }, 1, 0, 1, Stamp::Page},
      {"toggle_todo_at_caret", none, [](NotesEditor& e) { e.toggle_todo_at_caret(); }, 1, 0, 1, Stamp::Page},
      {"insert_block_after", none, [](NotesEditor& e) { e.insert_block_after(nm::Block::empty_paragraph("x")); }, 1, 0, 1, Stamp::PageAndNotebook},
      {"insert_table", none, [](NotesEditor& e) { e.insert_table(2, 2); }, 1, 1, 1, Stamp::PageAndNotebook},
      {"insert_divider", none, [](NotesEditor& e) { e.insert_divider(); }, 1, 1, 1, Stamp::PageAndNotebook},
      {"insert_equation", none, [](NotesEditor& e) { e.insert_equation("x"); }, 1, 1, 1, Stamp::PageAndNotebook},
      {"insert_page_link", none, [](NotesEditor& e) { e.insert_page_link("Second page"); }, 1, 1, 1, Stamp::PageAndNotebook},
      {"insert_chart_block", none, [=](NotesEditor& e) { e.insert_chart_block(chart); }, 1, 1, 1, Stamp::PageAndNotebook},
      {"insert_image_block", none, [](NotesEditor& e) { e.insert_image_block("image/png", "a.png", {1, 2}, "A"); }, 1, 2, 1, Stamp::PageAndNotebook},
      {"insert_audio", none, [](NotesEditor& e) { e.insert_audio("audio/ogg", "a.ogg", {1}, "L"); }, 1, 2, 1, Stamp::PageAndNotebook},
      {"insert_attachment", none, [](NotesEditor& e) { e.insert_attachment("text/plain", "a.txt", {1}); }, 1, 2, 1, Stamp::PageAndNotebook},
      {"resolve_links", none, [](NotesEditor& e) { e.resolve_links(); }, 0, 0, 0, Stamp::Nothing},
      {"caret_block_chart", none, [](NotesEditor& e) { (void)e.caret_block_chart(); }, 0, 0, 0, Stamp::Nothing},
      {"set_block_chart", none, [=](NotesEditor& e) { e.set_block_chart(4, chart); }, 1, 0, 1, Stamp::Page},
      {"insert_shape", none, [](NotesEditor& e) { e.insert_shape(); }, 1, 1, 1, Stamp::Page},
      {"insert_chart_object", none, [=](NotesEditor& e) { e.insert_chart_object(chart); }, 1, 1, 1, Stamp::Page},
      {"insert_text_container", none, [](NotesEditor& e) { e.insert_text_container(); }, 1, 1, 1, Stamp::PageAndNotebook},
      {"begin_object_gesture", none, [](NotesEditor& e) { e.begin_object_gesture(); }, 1, 0, 0, Stamp::Nothing},
      {"begin_object_gesture twice", [](NotesEditor& e) { e.begin_object_gesture(); },
       [](NotesEditor& e) { e.begin_object_gesture(); }, 0, 0, 0, Stamp::Nothing},
      {"set_object_rect", none, [](NotesEditor& e) { e.set_object_rect("obj-2", {1, 1, 30, 30}); }, 1, 0, 1, Stamp::Page},
      {"set_object_rect unknown id", none, [](NotesEditor& e) { e.set_object_rect("obj-9", {1, 1, 30, 30}); }, 1, 0, 1, Stamp::Nothing},
      {"drag_objects_by", select_shape, [](NotesEditor& e) { e.drag_objects_by(1, 1); }, 1, 0, 1, Stamp::Page},
      {"drag_objects_by without selection", none, [](NotesEditor& e) { e.drag_objects_by(1, 1); }, 0, 0, 0, Stamp::Nothing},
      {"end_object_gesture", none, [](NotesEditor& e) { e.end_object_gesture(); }, 0, 0, 1, Stamp::PageAndNotebook},
      {"bring_to_front", select_shape, [](NotesEditor& e) { e.bring_to_front(); }, 1, 0, 0, Stamp::Nothing},
      {"delete_selected_objects", select_shape, [](NotesEditor& e) { e.delete_selected_objects(); }, 1, 0, 1, Stamp::Page},
      {"delete_selected_objects without selection", none, [](NotesEditor& e) { e.delete_selected_objects(); }, 0, 0, 0, Stamp::Nothing},
      {"selected_chart", select_shape, [](NotesEditor& e) { (void)e.selected_chart(); }, 0, 0, 0, Stamp::Nothing},
      {"set_object_chart", none, [=](NotesEditor& e) { e.set_object_chart("obj-3", chart); }, 1, 0, 1, Stamp::Page},
      {"ink_begin pen", pen, [](NotesEditor& e) { e.ink_begin(1, 1); }, 0, 1, 0, Stamp::Nothing},
      {"ink_begin eraser", eraser_over_stroke, [](NotesEditor& e) { e.ink_begin(0, 0); }, 0, 0, 0, Stamp::Page},
      {"ink_move eraser", eraser_over_stroke, [](NotesEditor& e) { e.ink_move(0, 0); }, 0, 0, 0, Stamp::Page},
      {"ink_move drawing", [](NotesEditor& e) { e.ink_mode = true; e.ink_begin(0, 0); },
       [](NotesEditor& e) { e.ink_move(2, 2); }, 0, 0, 0, Stamp::Nothing},
      {"ink_end two points", [](NotesEditor& e) { e.ink_mode = true; e.ink_begin(0, 0); e.ink_move(2, 2); },
       [](NotesEditor& e) { e.ink_end(); }, 1, 0, 1, Stamp::Page},
      {"ink_end one point", [](NotesEditor& e) { e.ink_mode = true; e.ink_begin(0, 0); },
       [](NotesEditor& e) { e.ink_end(); }, 0, 0, 0, Stamp::Nothing},
      {"clear_ink", none, [](NotesEditor& e) { e.clear_ink(); }, 1, 0, 1, Stamp::Page},
      {"tag_current_block", none, [=](NotesEditor& e) { e.tag_current_block(idea); }, 1, 0, 1, Stamp::Page},
      {"tag_current_block past the body", [](NotesEditor& e) { caret_at(e, 99, 0); },
       [=](NotesEditor& e) { e.tag_current_block(idea); }, 1, 0, 1, Stamp::Nothing},
      {"tag_page", none, [=](NotesEditor& e) { e.tag_page(idea); }, 1, 0, 1, Stamp::Page},
      {"add_comment", none, [](NotesEditor& e) { e.add_comment("Looks good"); }, 1, 1, 1, Stamp::Page},
      {"add_comment blank", none, [](NotesEditor& e) { e.add_comment(" \t\xE3\x80\x80"); }, 0, 0, 0, Stamp::Nothing},
  };
  return cases;
}

// A reading of a workspace that shares nothing with it: the records' JSON.
// (Assets are left out: media is stored before its undo step, which keeps it.)
std::string deep_text(const nm::NotesWorkspace& ws) {
  // Caret, selection and counters are not part of this text, so it compares workspace content
  // alone.
  std::string out;
  for (const nm::Notebook& nb : ws.notebooks) out += nm::to_json(nb).dump();
  out += nm::to_json(ws.active).dump();
  for (const std::string& id : ws.open_ids) out += id + ",";
  return out;
}

}  // namespace

TEST(NotesEditor, CostOfEachOperation) {
  for (const auto& c : operation_cases()) {
    NotesEditor e = fresh_editor();
    c.setup(e);
    // Read after the setup, which may itself have taken steps, ids or ticks.
    const auto undo0 = e.undo_stack.size();
    const auto ids0 = e.id_counter;
    const auto clock0 = e.clock;
    c.run(e);
    // The difference is unsigned, so a stack that shrank would wrap to a huge number and fail as
    // well.
    EXPECT_EQ(e.undo_stack.size() - undo0, static_cast<std::size_t>(c.undo_steps)) << c.op;
    EXPECT_TRUE(e.redo_stack.empty()) << c.op;
    EXPECT_EQ(e.id_counter - ids0, static_cast<std::uint64_t>(c.ids)) << c.op;
    EXPECT_EQ(e.clock - clock0, static_cast<std::uint64_t>(c.ticks)) << c.op;
    // Looked up after the run because some operations move to another page; for add_page this is
    // the new page, not the one the row started on.
    const nm::Page* p = e.page();
    const nm::Notebook* nb = e.workspace.notebook(e.workspace.active.notebook_id);
    ASSERT_TRUE(p && nb) << c.op;
    // A stamp is recognised by equality with the clock as it now stands. A row without a tick can
    // still be stamped: the eraser writes the current clock value into the page.
    const bool page_stamped = p->modified_at == e.clock;
    const bool nb_stamped = nb->modified_at == e.clock;
    EXPECT_EQ(page_stamped, c.stamped == Stamp::Page || c.stamped == Stamp::PageAndNotebook) << c.op;
    EXPECT_EQ(nb_stamped, c.stamped == Stamp::Notebook || c.stamped == Stamp::PageAndNotebook) << c.op;
  }
}

TEST(NotesEditor, IdCounterFromTheWorkspace) {
  // The number is read from what follows the last dash, or from the whole id if there is none, and
  // that part must be a number to its end: page-7-p0 ends in p0 and counts for nothing, while +7
  // is read as 7. The largest value taken is 9223372036854775807; one more is ignored, not cut
  // down.
  struct Case {
    std::string id;
    std::uint64_t counter;
  } cases[] = {
      {"page-12", 12}, {"42", 42}, {"page-7-p0", 0}, {"page-", 0}, {"page-+", 0}, {"page-+7", 7}, {"x-1a", 0},
      {"x-18446744073709551615", 0}, {"x-9223372036854775808", 0}, {"x-9223372036854775807", 9223372036854775807ull},
      {"x-99999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    // Starts at zero for each id, so an expected 0 means that the id left the counter alone.
    std::uint64_t counter = 0;
    office::notes::edit::bump_id(c.id, counter);
    EXPECT_EQ(counter, c.counter) << c.id;
  }

  nm::NotesWorkspace ws = notes_fixture::small_workspace();
  // The highest number elsewhere in the fixture is 4, so the 9 expected below can only come from
  // this asset.
  ws.assets.insert("asset-9", "image/png", "a.png", {1});
  ws.notebooks[0].root[0].section()->pages[0].comments.push_back({"cmt-50", "t", std::nullopt, 1});
  NotesEditor e = NotesEditor::make(std::move(ws));
  EXPECT_EQ(e.id_counter, 9u);  // comment ids are not scanned
  e.add_notebook("Next");
  // One counter serves all the prefixes. From 9 it hands out 10 to the notebook, 11 to its section
  // and 12 to its page.
  EXPECT_EQ(e.workspace.active, (nm::ActivePath{"nb-10", "sec-11", "page-12"}));
  EXPECT_EQ(e.workspace.open_ids.back(), "nb-10");
}

TEST(NotesEditor, UndoRedoAndTheirLimit) {
  NotesEditor e = fresh_editor();
  caret_at(e, 0, 5);
  // One more edit than the 80 steps the history keeps, so the oldest step is dropped.
  for (int i = 0; i < 81; ++i) e.insert_text("x");
  EXPECT_EQ(e.undo_stack.size(), 80u);
  // Eighty undos use up the history and reach the state before the second edit, which still holds
  // the first x.
  for (int i = 0; i < 80; ++i) e.undo();
  EXPECT_EQ(e.undo_stack.size(), 0u);
  EXPECT_EQ(e.page()->body[0].plain_text(), "Hellox");  // the first edit fell off the history
  // An undo with nothing left must do nothing, so the redo stack stays at 80.
  e.undo();
  EXPECT_EQ(e.redo_stack.size(), 80u);

  // Undo then redo gives back workspace, caret, anchor and selection.
  NotesEditor f = fresh_editor();
  f.selected_objects = {"obj-2"};
  caret_at(f, 0, 2);
  f.insert_text("Z");
  // Taken after the edit, as the state that redo has to bring back whole.
  const nm::NotesWorkspace after = f.workspace;
  const auto caret = f.caret_offset;
  f.undo();
  EXPECT_EQ(f.page()->body[0].plain_text(), "Hello");
  EXPECT_EQ(f.caret_offset, 2u);
  // Cleared by hand, so that the selection expected after the redo can only come from the stored
  // step.
  f.selected_objects.clear();
  f.redo();
  EXPECT_EQ(f.workspace, after);
  EXPECT_EQ(f.caret_offset, caret);
  EXPECT_EQ(f.selected_objects, std::vector<std::string>{"obj-2"});
  // A new edit empties the redo stack; ids and stamps after an undo are new.
  f.undo();
  // Both counters are read after the undo, so the sums below charge the divider alone: one id and
  // one tick.
  const auto ids = f.id_counter;
  const auto clock = f.clock;
  f.insert_divider();
  EXPECT_TRUE(f.redo_stack.empty());
  EXPECT_EQ(f.id_counter, ids + 1);
  EXPECT_EQ(f.clock, clock + 1);
}

// An undo step shares with the workspace what the edit did not change, so
// a write that reached a shared piece would change the step too: every
// operation leaves its step as the workspace was, and undo and redo give
// back each side exactly.
TEST(NotesEditor, UndoStepsKeepWhatWasBeforeTheEdit) {
  for (const auto& c : operation_cases()) {
    // Such rows add no step of their own to inspect. The repeated begin_object_gesture does find
    // one on the stack, but its setup put it there.
    if (c.undo_steps == 0) continue;
    NotesEditor e = fresh_editor();
    c.setup(e);
    // Taken after the setup, because the operation's step must hold the state the operation found,
    // not the plain fixture.
    const std::string before = deep_text(e.workspace);
    c.run(e);
    const std::string after = deep_text(e.workspace);
    ASSERT_FALSE(e.undo_stack.empty()) << c.op;
    EXPECT_EQ(deep_text(e.undo_stack.back().workspace), before) << c.op;
    e.undo();
    EXPECT_EQ(deep_text(e.workspace), before) << c.op;
    // Undo moves the state it leaves onto the redo stack, and that copy must be exact as well.
    EXPECT_EQ(deep_text(e.redo_stack.back().workspace), after) << c.op;
    e.redo();
    EXPECT_EQ(deep_text(e.workspace), after) << c.op;
  }

  // A letter typed shares every page but its own, and in its page every
  // block but its own and the whole lists of objects and strokes.
  NotesEditor t = fresh_editor();
  // Gives the page a stroke, so that the ink list compared further down is not empty.
  t.workspace.active_page_mut()->ink.push_back(nm::InkStroke{"ink-9", nm::InkTool::Pen, "#000", 2, {{0, 0}, {1, 1}}});
  caret_at(t, 2, 1);
  t.insert_text("x");
  // A reference into the undo stack, valid as long as no further edit or undo follows.
  const nm::NotesWorkspace& was = t.undo_stack.back().workspace;
  const nm::NotesWorkspace& is = t.workspace;
  const auto& pages_now = nm::section(is.notebooks[0], "sec-1")->pages;
  const auto& pages_was = nm::section(was.notebooks[0], "sec-1")->pages;
  // `shares` asks whether both lists hold the very same piece at these positions, which equal
  // contents alone would not show. The first page was typed in and must be separate; the second
  // must not have been copied.
  EXPECT_FALSE(pages_now.shares(0, pages_was, 0));
  EXPECT_TRUE(pages_now.shares(1, pages_was, 1));
  const nm::Page& now = pages_now[0];
  const nm::Page& then = pages_was[0];
  // Expects sharing for each block except number 2, the one that was typed in.
  for (std::size_t i = 0; i < now.body.size(); ++i) EXPECT_EQ(now.body.shares(i, then.body, i), i != 2) << i;
  // Here the list itself must be the same one, not just its elements.
  EXPECT_TRUE(now.objects.same_list(then.objects));
  EXPECT_TRUE(now.ink.same_list(then.ink));
  // The step still reads Task, so the letter went into a copy of the block and not into the shared
  // one.
  EXPECT_EQ(then.body[2].plain_text(), "Task");
  EXPECT_EQ(now.body[2].plain_text(), "Txask");
}

TEST(NotesEditor, StructureOperations) {
  NotesEditor e = fresh_editor();
  caret_at(e, 2, 1);
  e.selected_objects = {"obj-2"};
  e.select_page("nb-9", "sec-1", "page-4");  // no such notebook: nothing changes
  // The refused call must leave caret and selection alone, not reset them first.
  EXPECT_EQ(e.caret_block, 2u);
  EXPECT_EQ(e.selected_objects.size(), 1u);
  // The notebook exists, so the location is taken even though the page does not: page() becomes
  // null and the caret returns to the start.
  e.select_page("nb-1", "sec-1", "page-77");
  EXPECT_EQ(e.page(), nullptr);
  EXPECT_EQ(e.caret_block, 0u);
  const nm::NotesWorkspace before = e.workspace;
  e.insert_text("x");  // no active page: no page changes
  EXPECT_EQ(e.workspace.notebooks[0].root, before.notebooks[0].root);

  // A section added where the notebook is gone leaves an identical snapshot.
  NotesEditor g = fresh_editor();
  // The operation still takes its step, though it finds no notebook to add to.
  g.workspace.active.notebook_id = "nb-gone";
  g.add_section("S");
  EXPECT_EQ(g.undo_stack.back().workspace, g.workspace);

  // Subpages go directly after their parent, levels saturate at 255.
  NotesEditor s = fresh_editor();
  s.add_subpage("Child A");
  // Goes back to page-1 so that the second child gets the same parent. Being placed directly after
  // the parent, it comes before the first child: page-1, Child B, Child A, page-4.
  s.select_page("nb-1", "sec-1", "page-1");
  s.add_subpage("Child B");
  const auto& pages = s.workspace.notebooks[0].root[0].section()->pages;
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[1].title, "Child B");
  EXPECT_EQ(pages[2].title, "Child A");
  EXPECT_EQ(pages[1].parent_id, std::optional<std::string>("page-1"));
  EXPECT_EQ(pages[1].level, 1);
  // Set by hand, since reaching this depth through add_subpage would take hundreds of calls.
  s.workspace.active_page_mut()->level = 255;
  s.add_subpage("Deep");
  EXPECT_EQ(s.page()->level, 255);

  NotesEditor t = fresh_editor();
  t.toggle_section_group("sg-2");
  EXPECT_TRUE(t.workspace.notebooks[0].root[1].group()->collapsed);
  // The template fills the new page with ten blocks, and the page remembers which template it was
  // made from.
  t.add_page("Meeting", nm::TemplateKind::Meeting);
  EXPECT_EQ(t.page()->body.size(), 10u);
  EXPECT_EQ(t.page()->template_kind, nm::TemplateKind::Meeting);
}

TEST(NotesEditor, CopyCutPasteCountCharacters) {
  NotesEditor e = fresh_editor();
  // With nothing selected, copy takes the text of the caret's whole block.
  e.copy(false);
  EXPECT_EQ(e.clipboard, std::optional<std::string>("Hello"));
  e.anchor_block = e.caret_block = 0;
  // Offsets count characters and the end is exclusive: 1 to 3 in Hello gives el.
  e.anchor_offset = 1;
  e.caret_offset = 3;
  e.copy(false);
  EXPECT_EQ(e.clipboard, std::optional<std::string>("el"));
  // A selection that spans two blocks is copied as empty text, which replaces the old content and
  // is not the same as having no clipboard.
  e.caret_block = 1;
  e.copy(false);
  EXPECT_EQ(e.clipboard, std::optional<std::string>(""));
  // Block 5 reads añb. The caret lies before the anchor, so the two ends must be put in order
  // first, and offsets 1 to 2 cover one character of two bytes.
  e.anchor_block = e.caret_block = 5;
  e.anchor_offset = 2;
  e.caret_offset = 1;  // reversed selection over "ñ"
  e.copy(true);
  EXPECT_EQ(e.clipboard, std::optional<std::string>("\xC3\xB1"));
  EXPECT_EQ(e.page()->body[5].plain_text(), "ab");
  e.paste();
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(e.page()->body[5].plain_text(), "a\xC3\xB1" "b");
  // The cut left the caret at 1 and pasting one character moves it to 2; counting bytes would give
  // 3.
  EXPECT_EQ(e.caret_offset, 2u);
}

TEST(NotesEditor, TypingEnterBackspace) {
  // An edit on the fixture page, with the body in the form body_texts writes and the caret
  // expected after it.
  struct Case {
    const char* what;
    std::function<void(NotesEditor&)> run;
    std::string body;
    std::uint64_t caret_block, caret_offset;
  };
  // Traces worth knowing: a caret at 10 in Hello is first cut to 5, so typing ! ends at 6. Typing
  // Y from offset 2 of block 0 to offset 1 of block 2 keeps He and ask, and drops the block
  // between. Joining leaves the caret at the seam, 5 for HelloTitle. Dividers are not joined from
  // either side, though backspace on one still moves the caret left. The emoji is four bytes but
  // one character, so the caret goes from 4 to 5.
  const std::vector<Case> cases = {
      {"type past the end", [](NotesEditor& e) { caret_at(e, 0, 10); e.insert_text("!"); },
       "[Hello!][Title][Task][][Sales][añb]", 0, 6},
      {"type over blocks 0..2", [](NotesEditor& e) { e.anchor_block = 0; e.anchor_offset = 2; e.caret_block = 2; e.caret_offset = 1; e.insert_text("Y"); },
       "[HeYask][][Sales][añb]", 0, 3},
      {"enter at 0", [](NotesEditor& e) { e.insert_paragraph_break(); },
       "[][Hello][Title][Task][][Sales][añb]", 1, 0},
      {"enter on divider", [](NotesEditor& e) { caret_at(e, 3, 0); e.insert_paragraph_break(); },
       "[Hello][Title][Task][][][Sales][añb]", 4, 0},
      {"backspace joins heading into paragraph", [](NotesEditor& e) { caret_at(e, 1, 0); e.backspace(); },
       "[HelloTitle][Task][][Sales][añb]", 0, 5},
      {"backspace after divider", [](NotesEditor& e) { caret_at(e, 4, 0); e.backspace(); },
       "[Hello][Title][Task][][Sales][añb]", 4, 0},
      {"backspace over ñ", [](NotesEditor& e) { caret_at(e, 5, 2); e.backspace(); },
       "[Hello][Title][Task][][Sales][ab]", 5, 1},
      {"backspace on a divider moves left", [](NotesEditor& e) { caret_at(e, 3, 2); e.backspace(); },
       "[Hello][Title][Task][][Sales][añb]", 3, 1},
      {"type emoji", [](NotesEditor& e) { caret_at(e, 2, 4); e.insert_text("\xF0\x9F\x99\x82"); },
       "[Hello][Title][Task🙂][][Sales][añb]", 2, 5},
      {"delete over ñ", [](NotesEditor& e) { caret_at(e, 5, 1); e.delete_forward(); },
       "[Hello][Title][Task][][Sales][ab]", 5, 1},
      {"delete at a block's end joins the next", [](NotesEditor& e) { caret_at(e, 0, 5); e.delete_forward(); },
       "[HelloTitle][Task][][Sales][añb]", 0, 5},
      {"delete before a divider", [](NotesEditor& e) { caret_at(e, 2, 4); e.delete_forward(); },
       "[Hello][Title][Task][][Sales][añb]", 2, 4},
      {"delete at the page's end", [](NotesEditor& e) { caret_at(e, 5, 3); e.delete_forward(); },
       "[Hello][Title][Task][][Sales][añb]", 5, 3},
      {"delete a selection", [](NotesEditor& e) { e.anchor_block = 0; e.anchor_offset = 1; e.caret_block = 0; e.caret_offset = 3; e.delete_forward(); },
       "[Hlo][Title][Task][][Sales][añb]", 0, 1},
  };
  for (const auto& c : cases) {
    NotesEditor e = fresh_editor();
    c.run(e);
    EXPECT_EQ(body_texts(e), c.body) << c.what;
    EXPECT_EQ(e.caret_block, c.caret_block) << c.what;
    EXPECT_EQ(e.caret_offset, c.caret_offset) << c.what;
    // After each of these edits the selection must be collapsed, also in the rows that began with
    // one.
    EXPECT_EQ(e.anchor_block, e.caret_block) << c.what;
    EXPECT_EQ(e.anchor_offset, e.caret_offset) << c.what;
  }

  // Text edits keep a block's mixed formatting: typed text joins the run
  // it follows, and deleting, splitting and joining keep the other runs.
  NotesEditor e = fresh_editor();
  // Used only to prepare the page; the checks after the first edit read through e.page() again.
  auto& body = e.workspace.active_page_mut()->body;
  // Splits Hello into a bold and an italic run, with the boundary at offset 3.
  body[0].runs = {nm::TextRun::plain("Hel"), nm::TextRun::plain("lo")};
  body[0].runs[0].bold = true;
  body[0].runs[1].italic = true;
  // The check mark and the tag serve the last part of this test, where this block is split in two.
  body[2].checked = true;
  body[2].tags.push_back({nm::TagKind::of(nm::TagKind::Kind::Idea), false});
  // Writes each run as its style letters and its text, such as b(Hel)i(lo). It holds the editor by
  // reference, so each call shows the current state.
  const auto runs_of = [&e](std::size_t block) {
    std::string out;
    for (const nm::TextRun& r : e.page()->body[block].runs)
      out += std::string(r.bold ? "b" : "") + (r.italic ? "i" : "") + "(" + r.text + ")";
    return out;
  };
  caret_at(e, 0, 5);
  e.insert_text("!");
  EXPECT_EQ(runs_of(0), "b(Hel)i(lo!)");
  // Offset 3 is the boundary between the runs; the letter must join the one that ends there, not
  // the one that starts.
  caret_at(e, 0, 3);
  e.insert_text("p");
  EXPECT_EQ(runs_of(0), "b(Help)i(lo!)");
  // No run comes before offset 0, so the first run takes the text.
  caret_at(e, 0, 0);
  e.insert_text(">");
  EXPECT_EQ(runs_of(0), "b(>Help)i(lo!)");
  // Offset 5 is again a boundary, after >Help, and deleting forward takes the first letter of the
  // following run.
  caret_at(e, 0, 5);
  e.delete_forward();
  EXPECT_EQ(runs_of(0), "b(>Help)i(o!)");
  // The caret is still at 5, so moving the anchor to 2 selects elp, which the backspace removes.
  e.anchor_offset = 2;
  e.backspace();
  EXPECT_EQ(runs_of(0), "b(>H)i(o!)");
  // The caret is at 2, exactly between the runs, so each block gets one run and no empty run is
  // left over.
  e.insert_paragraph_break();
  EXPECT_EQ(runs_of(0), "b(>H)");
  EXPECT_EQ(runs_of(1), "i(o!)");
  // The break left the caret at the start of the new block, so this backspace joins the halves
  // again, and the two runs stay separate.
  e.backspace();
  EXPECT_EQ(runs_of(0), "b(>H)i(o!)");
  // A run deleted whole leaves its style where the caret is.
  caret_at(e, 0, 0);
  e.anchor_offset = 2;
  e.backspace();
  EXPECT_EQ(runs_of(0), "i(o!)");
  // Selects the remaining two characters. Deleting them leaves one empty italic run, and that is
  // what makes the next typed letter italic.
  e.anchor_offset = 2;
  e.backspace();
  EXPECT_EQ(runs_of(0), "i()");
  e.insert_text("x");
  EXPECT_EQ(runs_of(0), "i(x)");
  caret_at(e, 2, 2);
  e.insert_paragraph_break();
  const auto& halves = e.page()->body;
  EXPECT_EQ(halves[2].plain_text(), "Ta");
  EXPECT_EQ(halves[3].plain_text(), "sk");
  EXPECT_TRUE(halves[2].checked && halves[3].checked);
  // Both halves keep the tags and the check mark, but the new half gets an id of its own, as the
  // next check shows.
  EXPECT_EQ(halves[3].tags, halves[2].tags);
  EXPECT_EQ(halves[3].id.substr(0, 4), "blk-");
}

TEST(NotesEditor, ConvertingAndInsertingBlocks) {
  NotesEditor e = fresh_editor();
  // Levels are held within 1 to 6: 0 becomes 1 with 18 point text, and 9 becomes 6 with 8 point
  // text.
  e.make_heading(0);
  EXPECT_EQ(e.page()->body[0].level, 1);
  EXPECT_EQ(e.page()->body[0].runs[0].font_size_pt, 18.0f);
  EXPECT_TRUE(e.page()->body[0].runs[0].bold);
  e.make_heading(9);
  EXPECT_EQ(e.page()->body[0].level, 6);
  EXPECT_EQ(e.page()->body[0].runs[0].font_size_pt, 8.0f);
  // Gives the block another tag first, to show that turning it into a to-do replaces the tags
  // instead of adding to them. The block's id stays the same.
  e.workspace.active_page_mut()->body[0].tags.push_back({nm::TagKind::of(nm::TagKind::Kind::Important), false});
  e.make_todo();
  const nm::Block& todo = e.page()->body[0];
  EXPECT_EQ(todo.kind, nm::BlockKind::Todo);
  EXPECT_EQ(todo.tags, (std::vector<nm::Tag>{{nm::TagKind::of(nm::TagKind::Kind::ToDo), false}}));
  EXPECT_EQ(todo.id, "page-1-a");

  // A size of zero is raised to one row and one column, so the table has a cell.
  e.insert_table(0, 0);
  const nm::Block& t = e.page()->body[1];
  EXPECT_EQ(t.table.cols, 1u);
  EXPECT_EQ(t.table.cells.size(), 1u);
  // A size past what a table may hold is cut to it, so the page reads back.
  for (auto [rows, cols, want_cols, want_cells] :
       std::vector<std::array<std::uint64_t, 4>>{{UINT64_MAX, UINT64_MAX, nm::kMaxTableColumns, nm::kMaxTableColumns},
                                                  {200000, 1, 1, nm::kMaxTableRows}}) {
    // The largest request ends with as many cells as columns, which is a single row. The 200000 by
    // 1 request keeps its one column and is cut to the row limit.
    NotesEditor big = fresh_editor();
    big.insert_table(rows, cols);
    const nm::Block& made = big.page()->body[1];
    EXPECT_EQ(made.table.cols, want_cols);
    EXPECT_EQ(made.table.cells.size(), want_cells);
  }
  // The caret moved to the first table, block 1, so this one becomes block 2.
  e.insert_table(3, 3);
  EXPECT_EQ(e.page()->body[2].table.cells.size(), 9u);
  caret_at(e, 2, 0);
  e.make_bullet();
  EXPECT_EQ(e.page()->body[2].kind, nm::BlockKind::Bullet);
  // Nine empty cells joined by single spaces leave eight spaces.
  EXPECT_EQ(e.page()->body[2].plain_text(), "        ");

  // A caret past the body must not leave a gap: the block is added at the end and the caret moves
  // to it.
  caret_at(e, 50, 0);
  e.insert_divider();
  EXPECT_EQ(e.page()->body.back().kind, nm::BlockKind::Divider);
  EXPECT_EQ(e.caret_block, e.page()->body.size() - 1);

  // The title is matched without regard to case or outer spaces, which finds page-4, but the link
  // keeps the text as it was typed.
  e.insert_page_link("  SECOND page ");
  EXPECT_EQ(e.page()->body.back().page_id, std::optional<std::string>("page-4"));
  EXPECT_EQ(e.page()->body.back().title, "  SECOND page ");
  // No page has this title yet, so the link is stored without a target.
  e.insert_page_link("Later");
  EXPECT_FALSE(e.page()->body.back().page_id);
  // Remembers where the link is, because the caret is reset by the page changes that follow. The
  // index stays right, as this page's body is not edited meanwhile.
  const auto later_at = e.caret_block;
  e.add_page("Later", nm::TemplateKind::Blank);
  e.select_page("nb-1", "sec-1", "page-1");
  // Looks the stored title up again and fills in the page that now exists.
  e.resolve_links();
  EXPECT_TRUE(e.page()->body[later_at].page_id.has_value());

  // Media: the asset is stored before the undo step, so undo keeps it.
  caret_at(e, 0, 0);
  e.insert_image_block("image/png", "a.png", {9, 9, 9}, "alt");
  // A copy of the id, since the undo below takes away the block that holds it.
  const std::string asset = e.page()->body[1].asset_id;
  ASSERT_NE(e.workspace.assets.get(asset), nullptr);
  EXPECT_EQ(e.workspace.assets.meta(asset)->size, 3u);
  e.undo();
  EXPECT_NE(e.page()->body[1].kind, nm::BlockKind::Image);
  EXPECT_NE(e.workspace.assets.get(asset), nullptr);

  caret_at(e, 4 + 2, 0);
  NotesEditor c = fresh_editor();
  caret_at(c, 4, 0);
  // Gives the block's index along with the chart; block 4 is the fixture's chart.
  auto found = c.caret_block_chart();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, 4u);
  // Block 0 is a paragraph, and setting a chart on it must not turn it into one.
  c.set_block_chart(0, office::chart::model::ChartModel::sample_column("Ignored"));
  EXPECT_EQ(c.page()->body[0].kind, nm::BlockKind::Paragraph);
}

TEST(NotesEditor, ObjectsGesturesInkTagsComments) {
  NotesEditor e = fresh_editor();
  e.insert_shape();
  // A new shape becomes the selection, which is how its id is found here.
  const std::string shape = e.selected_objects.at(0);
  EXPECT_EQ(object_of(e, shape).meta.rect, (nm::Rect{100, 200, 160, 100}));

  // Positions are kept from going below 0, x stops at 712, and sides are at least 24. A shape at x
  // 800 with sides of 30 therefore moves to 712 and keeps its size.
  struct RectCase {
    nm::Rect in, want;
  } rects[] = {{{-5, -5, 10, 10}, {0, 0, 24, 24}}, {{800, 1, 30, 30}, {712, 1, 30, 30}}};
  for (const auto& r : rects) {
    e.set_object_rect(shape, r.in);
    EXPECT_EQ(object_of(e, shape).meta.rect, r.want);
  }
  e.end_object_gesture();
  // The limits treat NaN differently: x stays NaN, while y falls to 0 and the width to 24.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  e.set_object_rect(shape, {nan, nan, nan, nan});
  const nm::Rect got = object_of(e, shape).meta.rect;
  EXPECT_TRUE(std::isnan(got.x));
  EXPECT_EQ(got.y, 0);
  EXPECT_EQ(got.w, 24);
  // The last gesture was ended above, so set_object_rect opened this one itself.
  EXPECT_TRUE(e.gesture_active);
  e.end_object_gesture();

  e.selected_objects = {"obj-2", shape};
  // Both directions run into the limits: x stops at 712 and y at 0.
  e.drag_objects_by(1000, -1000);
  EXPECT_EQ(object_of(e, "obj-2").meta.rect.x, 712);
  EXPECT_EQ(object_of(e, "obj-2").meta.rect.y, 0);
  e.end_object_gesture();

  // A drag of 50 moves is one undo step, undone to the places before it.
  e.selected_objects = {"obj-2"};
  // Places the object in a gesture of its own, so that the drag counted below starts from a known
  // rect and a new step.
  e.set_object_rect("obj-2", {10, 10, 50, 50});
  e.end_object_gesture();
  const auto steps = e.undo_stack.size();
  e.begin_object_gesture();
  for (int i = 0; i < 50; ++i) e.drag_objects_by(2, 3);
  e.end_object_gesture();
  EXPECT_EQ(e.undo_stack.size(), steps + 1);
  // Fifty moves of 2 add 100 to the starting 10.
  EXPECT_EQ(object_of(e, "obj-2").meta.rect.x, 110);
  e.undo();
  EXPECT_EQ(object_of(e, "obj-2").meta.rect, (nm::Rect{10, 10, 50, 50}));

  // Restacking: above every other object, saturating at the top.
  NotesEditor z = fresh_editor();
  // The heights become 0, 3 and -2. Both selected objects rise to 4, one above the unselected 3,
  // so the difference between them is lost.
  auto& objs = z.workspace.active_page_mut()->objects;
  objs[0].meta.z = 0;
  objs[1].meta.z = 3;
  nm::PageObject third = objs[0];
  third.meta.id = "obj-4";
  third.meta.z = -2;
  objs.push_back(third);
  z.selected_objects = {"obj-2", "obj-4"};
  z.bring_to_front();
  EXPECT_EQ(z.page()->objects[0].meta.z, 4);
  EXPECT_EQ(z.page()->objects[2].meta.z, 4);
  // Fetched again instead of written through `objs`, because the call before it took an undo step
  // that may share this data.
  z.workspace.active_page_mut()->objects[1].meta.z = std::numeric_limits<std::int32_t>::max();
  z.bring_to_front();
  EXPECT_EQ(z.page()->objects[0].meta.z, std::numeric_limits<std::int32_t>::max());

  NotesEditor ch = fresh_editor();
  // One of the two does hold a chart, but a chart is given only when it is the single object
  // selected.
  ch.selected_objects = {"obj-2", "obj-3"};
  EXPECT_FALSE(ch.selected_chart());
  ch.selected_objects = {"obj-3"};
  EXPECT_TRUE(ch.selected_chart());

  // Ink: taps leave nothing; the eraser's radius is max(width, 8).
  NotesEditor ink = fresh_editor();
  ink.ink_mode = true;
  ink.ink_begin(0, 0);
  ink.ink_end();
  EXPECT_TRUE(ink.page()->ink.empty());
  // The fixture's numbering ends at 4. The tap left no stroke, yet the id taken when it began is
  // not given back.
  EXPECT_EQ(ink.id_counter, 5u);
  ink.ink_begin(100, 100);
  // Leaving ink mode during a stroke does not drop it: the move and the end still apply to the
  // open stroke.
  ink.ink_mode = false;
  ink.ink_move(100, 108);
  ink.ink_end();
  ASSERT_EQ(ink.page()->ink.size(), 1u);
  ink.ink_begin(0, 0);  // ink mode off: nothing begins
  EXPECT_FALSE(ink.current_stroke);
  ink.ink_mode = true;
  ink.ink_begin(200, 200);
  ink.ink_move(200, 210);
  ink.ink_end();
  ink.ink_tool = nm::InkTool::Eraser;
  // The nearest point is (100, 108), and 116.01 is just outside the radius of 8.
  ink.ink_begin(100, 116.01f);  // 8.01 from the nearest point
  EXPECT_EQ(ink.page()->ink.size(), 2u);
  // At exactly 8 the stroke goes, so the limit itself belongs to the radius.
  ink.ink_begin(100, 116);
  EXPECT_EQ(ink.page()->ink.size(), 1u);
  ink.ink_width = 12;
  // With a width of 12 the radius is 12, and the second stroke's end at y 210 is exactly that far
  // away.
  ink.ink_move(200, 222);
  EXPECT_TRUE(ink.page()->ink.empty());
  ink.undo();  // erasing took no step: the last step was the second stroke
  EXPECT_EQ(ink.page()->ink.size(), 1u);

  NotesEditor tg = fresh_editor();
  caret_at(tg, 3, 0);
  tg.tag_current_block(nm::TagKind::of(nm::TagKind::Kind::Idea));
  // Block 3 is the divider, which takes no tag.
  EXPECT_TRUE(tg.page()->body[3].tags.empty());
  caret_at(tg, 0, 0);
  tg.tag_current_block(nm::TagKind::of(nm::TagKind::Kind::Idea));
  tg.tag_current_block(nm::TagKind::of(nm::TagKind::Kind::Idea));
  // Tagging adds without looking for an equal tag, so the same kind can be present twice.
  EXPECT_EQ(tg.page()->body[0].tags.size(), 2u);
  tg.add_comment("  padded ");
  // Outer spaces matter only when deciding whether a comment is blank; the text is stored as
  // given.
  EXPECT_EQ(tg.page()->comments.back().text, "  padded ");
  EXPECT_EQ(tg.page()->comments.back().block_id, std::optional<std::string>("page-1-a"));
  // Past the body there is no block to attach to, so the comment is kept for the page without a
  // block id.
  caret_at(tg, 40, 0);
  tg.add_comment("late");
  EXPECT_FALSE(tg.page()->comments.back().block_id);
  EXPECT_EQ(tg.page()->comments.back().created_at, tg.clock);
}
