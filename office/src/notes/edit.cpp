/*
 * Carries out the edits of a notes workspace: navigation, text and blocks, free objects, ink, tags
 * and comments. The usual order is that push_undo saves the state before the change, tick gives
 * the time of the edit, and the page is changed and stamped with it. Text edits act on the
 * selection between anchor and caret, each a block index and a character offset, and leave the
 * work inside a block to the blocks helpers. Undo and redo exchange whole snapshots, while the
 * counter behind new ids stays outside them.
 */
#include "office/notes/edit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "office/notes/blocks.hpp"
#include "office/notes/templates.hpp"

namespace office::notes::edit {

using model::Block;
using model::BlockKind;
using model::Page;
using model::PageObject;

namespace {

constexpr float kCanvasMaxX = 712.0f;
constexpr float kMinObjectSide = 24.0f;
constexpr std::uint64_t kIdSuffixLimit = std::uint64_t{1} << 63;

bool is_selected_id(const std::vector<std::string>& sel, const std::string& id) {
  return std::find(sel.begin(), sel.end(), id) != sel.end();
}

}  // namespace

// Raises `counter` to the number after the last dash if that is greater. "blk-12" gives 12, an id
// without a dash counts if the whole of it is a number, and one plus sign before the digits is
// skipped. An empty or non-numeric part leaves the counter alone.
void bump_id(std::string_view id, std::uint64_t& counter) {
  const auto dash = id.rfind('-');
  std::string_view part = dash == std::string_view::npos ? id : id.substr(dash + 1);
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Numbers from 2^63 on are ignored: a file could otherwise carry the
    // counter to its end, where the next id wraps and repeats old ones.
    if (value > (kIdSuffixLimit - 1 - d) / 10) return;
    value = value * 10 + d;
  }
  counter = std::max(counter, value);
}

// Groups, sections, pages, blocks, objects and strokes draw on one counter, so it has to reach the
// highest number among them before next_id is used.
void walk_nav(const std::vector<model::NavNode>& nodes, std::uint64_t& counter) {
  for (const auto& n : nodes) {
    bump_id(n.id(), counter);
    if (const auto* g = n.group()) {
      walk_nav(g->children, counter);
      continue;
    }
    for (const auto& p : n.section()->pages) {
      bump_id(p.id, counter);
      for (const auto& b : p.body) bump_id(b.id, counter);
      for (const auto& o : p.objects) bump_id(o.meta.id, counter);
      for (const auto& s : p.ink) bump_id(s.id, counter);
    }
  }
}

bool toggle_group_collapsed(std::vector<model::NavNode>& nodes, std::string_view group_id) {
  for (auto& n : nodes) {
    auto* g = n.group();
    if (!g) continue;
    if (g->id == group_id) {
      g->collapsed = !g->collapsed;
      return true;
    }
    if (toggle_group_collapsed(g->children, group_id)) return true;
  }
  return false;
}

// The ids are scanned before `ws` is moved into the editor. If "blk-40" has the highest number
// found, the next id ends in 41.
NotesEditor NotesEditor::make(model::NotesWorkspace ws) {
  NotesEditor e;
  std::uint64_t counter = 0;
  for (const auto& nb : ws.notebooks) {
    bump_id(nb.id, counter);
    walk_nav(nb.root, counter);
  }
  for (const auto& m : ws.assets.metas) bump_id(m.id, counter);
  e.workspace = std::move(ws);
  e.id_counter = counter;
  return e;
}

// The number makes the id unique, not the prefix. The counter is no part of a Snapshot, so an undo
// does not turn it back and the id of an undone edit is not given out again.
std::string NotesEditor::next_id(std::string_view prefix) {
  ++id_counter;
  std::string id(prefix);
  id += '-';
  id += std::to_string(id_counter);
  return id;
}

Snapshot NotesEditor::snapshot() const {
  return Snapshot{workspace, anchor_block, anchor_offset, caret_block, caret_offset, selected_objects};
}

// Puts back the fields snapshot() takes and no more: clock, id counter, clipboard, ink settings
// and a stroke in progress stay as they are.
void NotesEditor::restore(Snapshot s) {
  workspace = std::move(s.workspace);
  anchor_block = s.anchor_block;
  anchor_offset = s.anchor_offset;
  caret_block = s.caret_block;
  caret_offset = s.caret_offset;
  selected_objects = std::move(s.selected_objects);
}

// Call it before the change, since it saves the present state. Past kUndoLimit the oldest state
// goes. The redo states are dropped because they continue from a state that this edit leaves
// behind.
void NotesEditor::push_undo() {
  undo_stack.push_back(snapshot());
  if (undo_stack.size() > kUndoLimit) undo_stack.pop_front();
  redo_stack.clear();
}

void NotesEditor::undo() {
  if (undo_stack.empty()) return;
  Snapshot s = std::move(undo_stack.back());
  undo_stack.pop_back();
  redo_stack.push_back(snapshot());
  restore(std::move(s));
}

void NotesEditor::redo() {
  if (redo_stack.empty()) return;
  Snapshot s = std::move(redo_stack.back());
  redo_stack.pop_back();
  // Pushed directly: push_undo would clear the redo states still to come.
  undo_stack.push_back(snapshot());
  restore(std::move(s));
}

// Null without an active page or with the caret past the last block. The pointer goes into the
// body, so do not keep it across an insert or erase there.
model::Block* NotesEditor::caret_block_mut() {
  Page* p = page_mut();
  if (!p || caret_block >= p->body.size()) return nullptr;
  return &p->body[caret_block];
}

// Takes the clock as it stands; methods that want a new time call tick() first.
void NotesEditor::stamp_page() {
  if (Page* p = page_mut()) p->modified_at = clock;
}

// ---- structure ----

void NotesEditor::select_page(std::string_view notebook_id, std::string_view section_id, std::string_view page_id) {
  // The notebook alone is looked up; section and page ids are stored as given.
  if (!workspace.notebook(notebook_id)) return;
  workspace.active = model::ActivePath{std::string(notebook_id), std::string(section_id), std::string(page_id)};
  anchor_block = anchor_offset = caret_block = caret_offset = 0;
  selected_objects.clear();
  if (!is_selected_id(workspace.open_ids, workspace.active.notebook_id))
    workspace.open_ids.push_back(workspace.active.notebook_id);
}

void NotesEditor::add_notebook(std::string_view title) {
  push_undo();
  const std::uint64_t ts = tick();
  std::string nb_id = next_id("nb");
  std::string sec_id = next_id("sec");
  std::string page_id = next_id("page");
  model::Section sec;
  sec.id = sec_id;
  sec.title = "Section 1";
  sec.color = std::string(model::kDefaultSectionColor);
  sec.pages.push_back(Page::blank(page_id, "Untitled", ts));
  model::Notebook nb;
  nb.id = nb_id;
  nb.title = std::string(title);
  nb.color = std::string(model::kDefaultNotebookColor);
  nb.created_at = nb.modified_at = ts;
  nb.root.push_back(model::NavNode{std::move(sec)});
  workspace.notebooks.push_back(std::move(nb));
  workspace.open_ids.push_back(nb_id);
  workspace.active = model::ActivePath{std::move(nb_id), std::move(sec_id), std::move(page_id)};
}

void NotesEditor::add_section(std::string_view title) {
  push_undo();
  const std::uint64_t ts = tick();
  std::string sec_id = next_id("sec");
  std::string page_id = next_id("page");
  model::Section sec;
  sec.id = sec_id;
  sec.title = std::string(title);
  sec.color = "#ED7D31";
  sec.pages.push_back(Page::blank(page_id, "Untitled", ts));
  model::Notebook* nb = workspace.notebook_mut(workspace.active.notebook_id);
  if (!nb) return;
  // The section goes to the notebook's root, even when the active one lies in a group.
  nb->root.push_back(model::NavNode{std::move(sec)});
  nb->modified_at = ts;
  workspace.active.section_id = std::move(sec_id);
  workspace.active.page_id = std::move(page_id);
}

void NotesEditor::add_section_group(std::string_view title) {
  push_undo();
  const std::uint64_t ts = tick();
  std::string id = next_id("sg");
  model::Notebook* nb = workspace.notebook_mut(workspace.active.notebook_id);
  if (!nb) return;
  nb->root.push_back(model::NavNode{model::SectionGroup{std::move(id), std::string(title), {}, false}});
  nb->modified_at = ts;
}

// Takes no undo step and no new time. The folded state is part of the workspace, though, so
// undoing another edit also brings back the folding of that moment.
void NotesEditor::toggle_section_group(std::string_view group_id) {
  if (model::Notebook* nb = workspace.notebook_mut(workspace.active.notebook_id))
    toggle_group_collapsed(nb->root, group_id);
}

void NotesEditor::add_page(std::string_view title, model::TemplateKind kind) {
  push_undo();
  const std::uint64_t ts = tick();
  std::string page_id = next_id("page");
  Page p = Page::blank(page_id, std::string(title), ts);
  templates::apply_template(p, kind, page_id);
  model::Notebook* nb = workspace.notebook_mut(workspace.active.notebook_id);
  if (!nb) return;
  model::Section* sec = model::section_mut(*nb, workspace.active.section_id);
  if (!sec) return;
  sec->pages.push_back(std::move(p));
  nb->modified_at = ts;
  workspace.active.page_id = std::move(page_id);
  anchor_block = anchor_offset = caret_block = caret_offset = 0;
}

void NotesEditor::add_subpage(std::string_view title) {
  push_undo();
  const std::uint64_t ts = tick();
  std::string page_id = next_id("page");
  const std::string parent = workspace.active.page_id;
  // The level is worked out here because inserting below may move the pages `active` points into.
  // A parent at level 1 gives 2, one at 255 gives 255 so that it fits the byte, and without an
  // active page the level is 1.
  const Page* active = page();
  const std::uint8_t level = active ? static_cast<std::uint8_t>(std::min(active->level + 1, 255)) : 1;
  Page p = Page::blank(page_id, std::string(title), ts);
  p.parent_id = parent;
  p.level = level;
  model::Notebook* nb = workspace.notebook_mut(workspace.active.notebook_id);
  if (!nb) return;
  model::Section* sec = model::section_mut(*nb, workspace.active.section_id);
  if (!sec) return;
  auto it = std::find_if(sec->pages.begin(), sec->pages.end(), [&](const Page& q) { return q.id == parent; });
  // Right behind the parent, so a newer subpage stands before older ones; at the end if the
  // section does not hold the parent.
  if (it != sec->pages.end()) sec->pages.insert(it + 1, std::move(p));
  else sec->pages.push_back(std::move(p));
  nb->modified_at = ts;
  workspace.active.page_id = std::move(page_id);
}

void NotesEditor::copy(bool cut) {
  // Pairs compare by block and then by offset, so a selection made backwards, with anchor (2, 5)
  // and caret (2, 1), is put in document order.
  auto start = std::pair{anchor_block, anchor_offset};
  auto end = std::pair{caret_block, caret_offset};
  if (end < start) std::swap(start, end);
  std::string text;
  const Page* p = page();
  if (start == end) {
    if (p && caret_block < p->body.size()) text = p->body[caret_block].plain_text();
  } else if (start.first == end.first) {
    if (p && start.first < p->body.size()) {
      const std::string all = p->body[start.first].plain_text();
      // Offsets count characters, but substr counts bytes. In "héllo", 1 to 3 becomes bytes 1 to
      // 4, which is "él".
      const std::size_t a = blocks::byte_offset(all, start.second);
      const std::size_t b = std::max(a, blocks::byte_offset(all, end.second));
      text = all.substr(a, b - a);
    }
  }
  clipboard = std::move(text);
  if (cut) backspace();
}

void NotesEditor::paste() {
  if (!clipboard) return;
  const std::string text = *clipboard;
  insert_text(text);
}

// ---- blocks and text ----

void NotesEditor::insert_text(std::string_view text) {
  // Leaves before push_undo, so empty text makes no undo step.
  if (text.empty()) return;
  push_undo();
  tick();
  // Replacing a selection is a single undo step, as delete_selection_internal saves no state of
  // its own.
  if (anchor_block != caret_block || anchor_offset != caret_offset) delete_selection_internal();
  if (Block* b = caret_block_mut()) {
    const std::uint64_t at = blocks::insert_text(*b, caret_offset, text);
    stamp_page();
    anchor_block = caret_block;
    anchor_offset = caret_offset = at;
  }
  workspace.touch_active(clock);
}

// Callers save the undo state first. A selection across text blocks folds into the first: with
// start (1, 2) and end (3, 4), block 1 keeps two characters and takes block 3 from its fifth on,
// and blocks 2 and 3 are erased. The caret ends at the start of the selection.
void NotesEditor::delete_selection_internal() {
  auto start = std::pair{anchor_block, anchor_offset};
  auto end = std::pair{caret_block, caret_offset};
  if (end < start) std::swap(start, end);
  const auto [s, so] = start;
  const auto [e, eo] = end;
  if (Page* p = page_mut()) {
    auto& body = p->body;
    const auto& read = std::as_const(body);
    if (s == e) {
      if (s < body.size()) blocks::delete_range(body.mut(s), so, eo);
    } else {
      if (s < body.size() && read[s].is_text()) {
        Block head = read[s];
        blocks::delete_range(head, so, blocks::char_count(head.plain_text()));
        if (e < body.size()) {
          blocks::join_blocks(head, read[e], eo);
        }
        body.mut(s) = std::move(head);
      }
      if (s + 1 < body.size()) {
        const std::uint64_t last = std::min<std::uint64_t>(e, body.size() - 1);
        body.erase(body.begin() + static_cast<std::ptrdiff_t>(s + 1), body.begin() + static_cast<std::ptrdiff_t>(last + 1));
      }
    }
  }
  anchor_block = caret_block = s;
  anchor_offset = caret_offset = so;
}

void NotesEditor::insert_paragraph_break() {
  push_undo();
  tick();
  std::string id = next_id("blk");
  Page* p = page_mut();
  if (p && caret_block < p->body.size()) {
    auto& body = p->body;
    const auto at = static_cast<std::ptrdiff_t>(caret_block);
    // split_block gets a copy of the id, because for a block without text it returns nothing and
    // the else branch still needs the id for an empty paragraph. After a split the left half keeps
    // the old id.
    if (auto halves = blocks::split_block(std::as_const(body)[caret_block], caret_offset, id)) {
      body.mut(caret_block) = std::move(halves->first);
      body.insert(body.begin() + at + 1, std::move(halves->second));
    } else {
      body.insert(body.begin() + at + 1, Block::empty_paragraph(std::move(id)));
    }
    stamp_page();
    anchor_block = caret_block = caret_block + 1;
    anchor_offset = caret_offset = 0;
  }
  workspace.touch_active(clock);
}

// Three cases: a selection is removed; inside a block the character before the caret goes; at a
// block's start its text joins the block above, if both hold text. At the start of the first block
// there is nothing to remove.
void NotesEditor::backspace() {
  push_undo();
  tick();
  if (anchor_block != caret_block || anchor_offset != caret_offset) {
    delete_selection_internal();
    workspace.touch_active(clock);
    return;
  }
  if (caret_offset > 0) {
    if (Block* b = caret_block_mut()) {
      blocks::delete_range(*b, caret_offset - 1, caret_offset);
      stamp_page();
    }
    anchor_block = caret_block;
    anchor_offset = caret_offset = caret_offset - 1;
    workspace.touch_active(clock);
    return;
  }
  if (caret_block == 0) return;
  Page* p = page_mut();
  if (p && caret_block < p->body.size()) {
    auto& body = p->body;
    const Block& prev = std::as_const(body)[caret_block - 1];
    const Block& cur = std::as_const(body)[caret_block];
    if (prev.is_text() && cur.is_text()) {
      // Measured before the join, since that is where the caret belongs: "ab" and "cd" become
      // "abcd" with the caret at 2.
      const std::uint64_t joined_at = blocks::char_count(prev.plain_text());
      // A copy, because `prev` and `cur` refer into the body that the next steps change.
      Block joined = prev;
      blocks::join_blocks(joined, cur, 0);
      body.mut(caret_block - 1) = std::move(joined);
      body.erase(body.begin() + static_cast<std::ptrdiff_t>(caret_block));
      stamp_page();
      anchor_block = caret_block = caret_block - 1;
      anchor_offset = caret_offset = joined_at;
    }
  }
  workspace.touch_active(clock);
}

// The conditions are tested before push_undo, so a call with nothing to delete leaves no undo
// step. A selection is left to backspace, which saves its own undo state.
void NotesEditor::delete_forward() {
  if (anchor_block != caret_block || anchor_offset != caret_offset) {
    backspace();
    return;
  }
  Page* p = page_mut();
  if (!p || caret_block >= p->body.size()) return;
  auto& body = p->body;
  const Block& cur = std::as_const(body)[caret_block];
  const std::uint64_t len = cur.is_text() ? blocks::char_count(cur.plain_text()) : 0;
  if (caret_offset < len) {
    push_undo();
    tick();
    blocks::delete_range(body.mut(caret_block), caret_offset, caret_offset + 1);
    stamp_page();
    anchor_offset = caret_offset;
    workspace.touch_active(clock);
    return;
  }
  // At a text block's end the next text block joins it, as a backspace at
  // the next one's start would join them.
  if (caret_block + 1 >= body.size() || !cur.is_text() || !std::as_const(body)[caret_block + 1].is_text()) return;
  push_undo();
  tick();
  Block joined = cur;
  blocks::join_blocks(joined, std::as_const(body)[caret_block + 1], 0);
  body.mut(caret_block) = std::move(joined);
  body.erase(body.begin() + static_cast<std::ptrdiff_t>(caret_block + 1));
  stamp_page();
  anchor_block = caret_block;
  // The offset is at or past `len` here, so this gives `len`, the seam between the two texts.
  anchor_offset = caret_offset = std::min(caret_offset, len);
  workspace.touch_active(clock);
}

// Builds a fresh block and keeps just the id and the plain text: earlier runs become one run in
// typing_style, and tags and other fields fall back to their defaults. The id stays because page
// comments are anchored to it.
void NotesEditor::convert_caret_block(BlockKind kind, std::uint8_t level) {
  push_undo();
  tick();
  Block* b = caret_block_mut();
  if (!b) return;
  Block nb;
  nb.kind = kind;
  nb.id = b->id;
  model::TextRun run = typing_style;
  run.text = b->plain_text();
  if (kind == BlockKind::Heading) {
    nb.level = std::clamp<std::uint8_t>(level, 1, 6);
    run.bold = true;
    // Level 1 gives 18 pt, level 2 gives 16, and so on down to 8 pt at level 6; level 0 was raised
    // to 1 above.
    run.font_size_pt = static_cast<float>(18 - 2 * (nb.level - 1));
  }
  nb.runs.push_back(std::move(run));
  if (kind == BlockKind::Todo) nb.tags.push_back(model::Tag{model::TagKind::of(model::TagKind::Kind::ToDo), false});
  *b = std::move(nb);
  stamp_page();
}

void NotesEditor::make_heading(std::uint8_t level) { convert_caret_block(BlockKind::Heading, level); }
void NotesEditor::make_bullet() { convert_caret_block(BlockKind::Bullet, 0); }
void NotesEditor::make_numbered() { convert_caret_block(BlockKind::Numbered, 0); }
void NotesEditor::make_todo() { convert_caret_block(BlockKind::Todo, 0); }

void NotesEditor::toggle_todo_at_caret() {
  push_undo();
  tick();
  if (Block* b = caret_block_mut()) {
    if (b->kind == BlockKind::Todo) b->checked = !b->checked;
    stamp_page();
  }
}

// Shared last step of the methods that insert a finished block. The block must arrive with its id
// set, and the caret moves to its start.
void NotesEditor::insert_block_after(Block block) {
  push_undo();
  tick();
  if (Page* p = page_mut()) {
    // With the caret at block 2 the new one gets index 3; in an empty body the limit makes it 0.
    const std::uint64_t pos = std::min<std::uint64_t>(caret_block + 1, p->body.size());
    p->body.insert(p->body.begin() + static_cast<std::ptrdiff_t>(pos), std::move(block));
    stamp_page();
    anchor_block = caret_block = pos;
    anchor_offset = caret_offset = 0;
  }
  workspace.touch_active(clock);
}

void NotesEditor::insert_table(std::uint64_t rows, std::uint64_t cols) {
  Block b;
  b.kind = BlockKind::Table;
  b.id = next_id("tbl");
  // Within what a table may hold, so that the page saved reads back.
  const std::uint64_t r = std::clamp<std::uint64_t>(rows, 1, model::kMaxTableRows);
  const std::uint64_t c = std::clamp<std::uint64_t>(cols, 1, model::kMaxTableColumns);
  b.table.cols = c;
  // A table is made by a person clicking a size, not by a file: a size
  // past what memory holds is cut to one row.
  b.table.cells.assign(r > (std::uint64_t{1} << 24) / c ? c : r * c, std::string());
  insert_block_after(std::move(b));
}

void NotesEditor::insert_divider() {
  Block b;
  b.kind = BlockKind::Divider;
  b.id = next_id("div");
  insert_block_after(std::move(b));
}

void NotesEditor::insert_equation(std::string_view latex) {
  Block b;
  b.kind = BlockKind::Equation;
  b.id = next_id("eq");
  b.latex = std::string(latex);
  insert_block_after(std::move(b));
}

void NotesEditor::insert_page_link(std::string_view title) {
  Block b;
  b.kind = BlockKind::PageLink;
  b.id = next_id("lnk");
  b.title = std::string(title);
  b.page_id = blocks::resolve_page_title(workspace, title);
  insert_block_after(std::move(b));
}

// The asset is stored before insert_block_after saves the undo state, so an undo removes the block
// and leaves the asset. insert_audio and insert_attachment work in the same order. The block takes
// the id that insert returns rather than assuming the one passed in.
void NotesEditor::insert_image_block(std::string_view mime, std::string_view file_name, model::Bytes bytes,
                                     std::string_view alt) {
  std::string asset = next_id("asset");
  Block b;
  b.kind = BlockKind::Image;
  b.id = next_id("img");
  b.asset_id = workspace.assets.insert(asset, std::string(mime), std::string(file_name), std::move(bytes));
  b.alt = std::string(alt);
  insert_block_after(std::move(b));
}

void NotesEditor::insert_audio(std::string_view mime, std::string_view file_name, model::Bytes bytes,
                               std::string_view label) {
  std::string asset = next_id("asset");
  Block b;
  b.kind = BlockKind::Audio;
  b.id = next_id("aud");
  b.asset_id = workspace.assets.insert(asset, std::string(mime), std::string(file_name), std::move(bytes));
  b.label = std::string(label);
  insert_block_after(std::move(b));
}

void NotesEditor::insert_attachment(std::string_view mime, std::string_view file_name, model::Bytes bytes) {
  std::string asset = next_id("asset");
  Block b;
  b.kind = BlockKind::Attachment;
  b.id = next_id("att");
  b.asset_id = workspace.assets.insert(asset, std::string(mime), std::string(file_name), std::move(bytes));
  b.name = std::string(file_name);
  insert_block_after(std::move(b));
}

void NotesEditor::insert_chart_block(office::chart::model::ChartModel chart) {
  Block b;
  b.kind = BlockKind::Chart;
  b.id = next_id("cht");
  b.chart = std::move(chart);
  insert_block_after(std::move(b));
}

// Works in two passes: titles are looked up while the page is just read, then the results are
// written. `targets` has an item for each block, empty for other kinds, so one index serves both.
// A title that no longer matches clears the link's page_id. No undo step is taken.
void NotesEditor::resolve_links() {
  const Page* p = page();
  if (!p) return;
  std::vector<std::optional<std::string>> targets;
  for (const auto& b : p->body)
    targets.push_back(b.kind == BlockKind::PageLink ? blocks::resolve_page_title(workspace, b.title) : std::nullopt);
  Page* pm = page_mut();
  for (std::size_t i = 0; i < pm->body.size(); ++i)
    if (std::as_const(pm->body)[i].kind == BlockKind::PageLink) pm->body.mut(i).page_id = std::move(targets[i]);
}

std::optional<std::pair<std::uint64_t, office::chart::model::ChartModel>> NotesEditor::caret_block_chart() const {
  const Page* p = page();
  if (!p || caret_block >= p->body.size() || p->body[caret_block].kind != BlockKind::Chart) return std::nullopt;
  return std::pair{caret_block, p->body[caret_block].chart};
}

void NotesEditor::set_block_chart(std::uint64_t index, office::chart::model::ChartModel chart) {
  push_undo();
  tick();
  Page* p = page_mut();
  if (!p || index >= p->body.size() || std::as_const(p->body)[index].kind != BlockKind::Chart) return;
  p->body.mut(index).chart = std::move(chart);
  stamp_page();
}

// ---- free-form objects ----

void NotesEditor::insert_object(PageObject obj) {
  push_undo();
  tick();
  // Replaces whatever id the caller set, which is why the methods that build objects pass an empty
  // one.
  obj.meta.id = next_id("obj");
  std::string id = obj.meta.id;
  if (Page* p = page_mut()) {
    p->objects.push_back(std::move(obj));
    stamp_page();
  }
  selected_objects.assign(1, std::move(id));
}

void NotesEditor::insert_shape() {
  PageObject o;
  o.kind = model::ObjectKind::Shape;
  o.meta = model::ObjectMeta::make({}, "Shape", model::Rect{100, 200, 160, 100});
  insert_object(std::move(o));
}

void NotesEditor::insert_text_container() {
  PageObject o;
  o.kind = model::ObjectKind::TextContainer;
  o.meta = model::ObjectMeta::make({}, "Note", model::Rect{80, 120, 240, 120});
  o.text = "Note";
  o.font_size = 14.0f;
  insert_object(std::move(o));
  workspace.touch_active(clock);
}

void NotesEditor::insert_chart_object(office::chart::model::ChartModel chart) {
  PageObject o;
  o.kind = model::ObjectKind::Chart;
  o.meta = model::ObjectMeta::make({}, "Chart", model::Rect{60, 400, 360, 220});
  o.chart = std::move(chart);
  insert_object(std::move(o));
}

// Makes a drag one undo step: the first call saves the state, and later ones do nothing until
// end_object_gesture clears the flag. With fifty moves between begin and end, one undo brings the
// objects back. Without that closing call the next gesture gets no undo step of its own.
void NotesEditor::gesture_step() {
  if (gesture_active) return;
  push_undo();
  gesture_active = true;
}

void NotesEditor::begin_object_gesture() { gesture_step(); }

void NotesEditor::end_object_gesture() {
  gesture_active = false;
  tick();
  workspace.touch_active(clock);
}

// Opens a gesture itself if none is open, so end_object_gesture must follow. A rect at (-5, -3)
// sized 10 by 300 is stored at (0, 0) sized 24 by 300; y has no upper limit.
void NotesEditor::set_object_rect(std::string_view object_id, model::Rect rect) {
  gesture_step();
  tick();
  Page* p = page_mut();
  if (!p) return;
  auto it = std::find_if(p->objects.begin(), p->objects.end(), [&](const PageObject& o) { return o.meta.id == object_id; });
  if (it == p->objects.end()) return;
  model::Rect& r = p->objects.mut(p->objects.index_of(it)).meta.rect;
  r.x = std::isnan(rect.x) ? rect.x : std::clamp(rect.x, 0.0f, kCanvasMaxX);
  r.y = std::isnan(rect.y) || rect.y < 0 ? 0.0f : rect.y;
  r.w = std::isnan(rect.w) || rect.w < kMinObjectSide ? kMinObjectSide : rect.w;
  r.h = std::isnan(rect.h) || rect.h < kMinObjectSide ? kMinObjectSide : rect.h;
  stamp_page();
}

void NotesEditor::drag_objects_by(float dx, float dy) {
  if (selected_objects.empty()) return;
  gesture_step();
  tick();
  Page* p = page_mut();
  if (!p) return;
  for (std::size_t i = 0; i < p->objects.size(); ++i) {
    if (!is_selected_id(selected_objects, std::as_const(p->objects)[i].meta.id)) continue;
    PageObject& o = p->objects.mut(i);
    const float x = o.meta.rect.x + dx;
    const float y = o.meta.rect.y + dy;
    // The limits apply to each object by itself: with dx = 20 an object at x 700 stops at 712
    // while one at 100 goes to 120, so their distance can change.
    o.meta.rect.x = std::isnan(x) ? x : std::clamp(x, 0.0f, kCanvasMaxX);
    o.meta.rect.y = std::isnan(y) || y < 0 ? 0.0f : y;
  }
  stamp_page();
}

void NotesEditor::bring_to_front() {
  push_undo();
  Page* p = page_mut();
  if (!p || p->objects.empty() || selected_objects.empty()) return;
  // Starts at the lowest value so that negative levels count. Levels 0, 3 and 5 give 6, which the
  // whole selection then shares.
  std::int32_t top = std::numeric_limits<std::int32_t>::min();
  for (const auto& o : p->objects) top = std::max(top, o.meta.z);
  // At the top of the range the selection shares the highest level rather
  // than wrap to the bottom.
  const std::int32_t level = top == std::numeric_limits<std::int32_t>::max() ? top : top + 1;
  for (std::size_t i = 0; i < p->objects.size(); ++i)
    if (is_selected_id(selected_objects, std::as_const(p->objects)[i].meta.id)) p->objects.mut(i).meta.z = level;
}

void NotesEditor::delete_selected_objects() {
  if (selected_objects.empty()) return;
  push_undo();
  tick();
  if (Page* p = page_mut()) {
    p->objects.erase_if([&](const PageObject& o) { return is_selected_id(selected_objects, o.meta.id); });
    stamp_page();
  }
  selected_objects.clear();
}

std::optional<office::chart::model::ChartModel> NotesEditor::selected_chart() const {
  const Page* p = page();
  if (!p || selected_objects.empty()) return std::nullopt;
  for (const auto& o : p->objects)
    if (o.kind == model::ObjectKind::Chart && o.meta.id == selected_objects.front()) return o.chart;
  return std::nullopt;
}

void NotesEditor::set_object_chart(std::string_view object_id, office::chart::model::ChartModel chart) {
  push_undo();
  tick();
  Page* p = page_mut();
  if (!p) return;
  auto it = std::find_if(p->objects.begin(), p->objects.end(), [&](const PageObject& o) { return o.meta.id == object_id; });
  if (it == p->objects.end() || it->kind != model::ObjectKind::Chart) return;
  p->objects.mut(p->objects.index_of(it)).chart = std::move(chart);
  stamp_page();
}

// ---- ink ----

void NotesEditor::erase_at(float x, float y) {
  const Page* seen = page();
  if (!seen) return;
  // The reach is the ink width, but at least 8. Squares are compared, which saves a root: at reach
  // 8 a point 6 and 5 away is hit (61 <= 64), one 6 and 6 away is not (72). Recorded points are
  // tested, not the lines between them.
  const double r = std::fmax(ink_width, 8.0f);
  const auto hit = [&](const model::InkStroke& s) {
    for (const auto& pt : s.points) {
      const double ddx = static_cast<double>(pt.x) - x;
      const double ddy = static_cast<double>(pt.y) - y;
      if (ddx * ddx + ddy * ddy <= r * r) return true;
    }
    return false;
  };
  // Looked for first, so that a miss makes nothing this workspace's own.
  if (std::none_of(seen->ink.begin(), seen->ink.end(), hit)) return;
  Page* p = page_mut();
  if (p->ink.erase_if(hit) > 0) p->modified_at = clock;
}

void NotesEditor::ink_begin(float x, float y) {
  if (!ink_mode) return;
  if (ink_tool == model::InkTool::Eraser) {
    erase_at(x, y);
    return;
  }
  // The stroke stays outside the page until ink_end, so no undo step is taken here. Its id is used
  // up even if the stroke is dropped.
  current_stroke = model::InkStroke{next_id("ink"), ink_tool, ink_color, ink_width, {model::InkPoint{x, y}}};
}

void NotesEditor::ink_move(float x, float y) {
  if (ink_tool == model::InkTool::Eraser && ink_mode) {
    erase_at(x, y);
    return;
  }
  if (current_stroke) current_stroke->points.push_back(model::InkPoint{x, y});
}

void NotesEditor::ink_end() {
  if (!current_stroke) return;
  model::InkStroke stroke = std::move(*current_stroke);
  // A moved-from optional still holds a value; without the reset, later moves would add points to
  // what is left of this stroke.
  current_stroke.reset();
  // A stroke of one point is dropped, before an undo step is made.
  if (stroke.points.size() < 2) return;
  push_undo();
  tick();
  if (Page* p = page_mut()) {
    p->ink.push_back(std::move(stroke));
    stamp_page();
  }
}

void NotesEditor::clear_ink() {
  push_undo();
  tick();
  if (Page* p = page_mut()) {
    p->ink.clear();
    stamp_page();
  }
}

// ---- tags and comments ----

void NotesEditor::tag_current_block(model::TagKind kind) {
  push_undo();
  tick();
  if (Block* b = caret_block_mut()) {
    if (b->is_text()) b->tags.push_back(model::Tag{std::move(kind), false});
    stamp_page();
  }
}

void NotesEditor::tag_page(model::TagKind kind) {
  push_undo();
  tick();
  if (Page* p = page_mut()) {
    p->tags.push_back(model::Tag{std::move(kind), false});
    stamp_page();
  }
}

void NotesEditor::add_comment(std::string_view text) {
  // Text made of Unicode white space counts as empty and leaves no undo step; other text is stored
  // untrimmed.
  if (blocks::trim_unicode_space(text).empty()) return;
  push_undo();
  const std::uint64_t ts = tick();
  std::string id = next_id("cmt");
  Page* p = page_mut();
  if (!p) return;
  std::optional<std::string> anchor;
  // Anchored by block id, not index, so blocks inserted above do not shift it. With no block at
  // the caret the comment has no anchor.
  if (caret_block < p->body.size()) anchor = p->body[caret_block].id;
  p->comments.push_back(model::PageComment{std::move(id), std::string(text), std::move(anchor), ts});
  stamp_page();
}

}  // namespace office::notes::edit
