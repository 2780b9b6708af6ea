// The editor's caret, typing, paragraph breaks, deletion, selection text,
// clipboard and undo, and the run-list functions every text change rests on.
#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include <support/encoding.hpp>

#include "office/word/edit.hpp"
#include "text_scan.hpp"

namespace office::edit {

namespace {

// The run holding a character offset and the offset inside it: a place on
// the boundary of two runs belongs to the earlier one, at its end.
std::pair<std::size_t, std::size_t> run_at_ed(const std::vector<Run>& runs, std::size_t offset) {
  // With runs "ab" and "cd", offset 2 gives {0, 2} and offset 3 gives {1, 1}.
  std::size_t remaining = offset;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::size_t n = model::char_count(runs[i].text);
    if (n >= remaining) return {i, remaining};
    remaining -= n;
  }
  // An offset past the text lands at the end of the last run. The list must hold at least one run,
  // which is why insert_text calls ensure_run before it comes here.
  return {runs.size() - 1, model::char_count(runs.back().text)};
}

// Characters [from, to) of a text, in character offsets.
std::string chars_ed(std::string_view text, std::size_t from, std::size_t to) {
  const std::size_t b = model::byte_at_char(text, from);
  const std::size_t e = model::byte_at_char(text, to);
  // The sizes are unsigned, so e - b would wrap round for a reversed range; such a range gives an
  // empty string instead.
  return e > b ? std::string(text.substr(b, e - b)) : std::string();
}

// The paragraph is settled first because the limit for the offset is that paragraph's length. With
// two paragraphs, the last of 3 characters, {9, 9} becomes {1, 3}.
Position clamp_position_ed(const Document& doc, Position p) {
  if (doc.paragraphs.empty()) return {};
  p.paragraph = std::min(p.paragraph, doc.paragraphs.size() - 1);
  p.offset = std::min(p.offset, doc.paragraphs[p.paragraph].char_len());
  return p;
}

// Digits and other characters with a numeric value count as part of a word along with letters; an
// underscore does not, so select_word_at_caret stops at one.
bool is_word_char_ed(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_isUAlphabetic(u) || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

// The anchor is where the selection began and may lie after the focus: anchor {2, 1} with focus
// {1, 4} gives {1, 4}, {2, 1}. Code that cuts or walks a range needs the pair in this order.
std::pair<Position, Position> Caret::ordered() const {
  const bool forward =
      anchor.paragraph < focus.paragraph || (anchor.paragraph == focus.paragraph && focus.offset >= anchor.offset);
  return forward ? std::pair{anchor, focus} : std::pair{focus, anchor};
}

Editor::Editor(Document doc) : document(std::move(doc)) {
  // Clamping cannot mend a document without paragraphs, and the editing methods index
  // document.paragraphs straight after it.
  if (document.paragraphs.empty()) document = Document::from_paragraphs({});
}

void Editor::clamp_caret() {
  caret.anchor = clamp_position_ed(document, caret.anchor);
  caret.focus = clamp_position_ed(document, caret.focus);
}

void coalesce_runs(std::vector<Run>& runs) {
  std::vector<Run> out;
  out.reserve(runs.size());
  for (auto& r : runs) {
    // Neighbours of equal format become one run, the later text appended to the earlier. No run is
    // dropped for being empty, so an empty run of another format still keeps its neighbours apart.
    if (!out.empty() && out.back().same_format(r)) out.back().text += r.text;
    else out.push_back(std::move(r));
  }
  runs = std::move(out);
}

// Rebuilds the list from the runs outside [start, end) and the uncut ends of those it touches.
// Deleting [2, 4) from "abc", "def" leaves "ab", "ef".
void delete_range_in_runs(std::vector<Run>& runs, std::size_t start, std::size_t end) {
  if (start >= end) return;
  std::size_t len = 0;
  for (const auto& r : runs) len += model::char_count(r.text);
  if (start >= len) return;
  end = std::min(end, len);
  std::vector<Run> out;
  std::size_t o = 0;
  for (auto& r : runs) {
    const std::size_t n = model::char_count(r.text);
    // o is the offset at which this run begins. An empty run strictly inside the range passes this
    // test too and, having neither head nor tail, goes away.
    if (!(start < o + n && o < end)) {
      out.push_back(std::move(r));
    } else {
      if (o < start) {
        Run head = r;
        head.text = chars_ed(r.text, 0, start - o);
        out.push_back(std::move(head));
      }
      // The overlap test has shown that o < end, so the subtraction cannot wrap; end - o is the
      // first character of the run that stays.
      if (end - o < n) {
        Run tail = r;
        tail.text = chars_ed(r.text, end - o, n);
        if (!tail.text.empty()) out.push_back(std::move(tail));
      }
    }
    o += n;
  }
  // A paragraph emptied of its text keeps one plain run, so the formatting of what was deleted
  // goes with it.
  if (out.empty()) out.push_back(Run::plain({}));
  runs = std::move(out);
  // A cut inside one run leaves two pieces of the same format: "abcd" without [1, 3) is "a" and
  // "d" until they are joined here.
  coalesce_runs(runs);
}

// Returns the offset after clamping, so a caller that asked for too much learns where the caret
// landed.
std::size_t Editor::move_to(std::size_t paragraph, std::size_t offset) {
  const Position p = clamp_position_ed(document, {paragraph, offset});
  caret = {p, p};
  follow_caret();
  return p.offset;
}

void Editor::insert_text(std::string_view typed) {
  // Offsets count characters by their start bytes, so bytes that are not
  // UTF-8 would join a neighbour's character and move the caret past the
  // paragraph's end; they go in as U+FFFD.
  std::string mended;
  if (!support::is_valid_utf8(typed)) mended = support::lossy_utf8(typed);
  const std::string_view text = mended.empty() ? typed : std::string_view(mended);
  // The snapshot comes before the first change, so one undo brings back both the replaced
  // selection and the text around it.
  push_undo();
  clamp_caret();
  if (!caret.collapsed()) {
    // Typing over a selection takes the formatting of its first character.
    const Caret selection = caret;
    const Position start = caret.ordered().first;
    if (start.offset < document.paragraphs[start.paragraph].char_len()) {
      // follow_caret reads the run of the character before the caret, so the caret stands one
      // character past the start for the moment. A selection that starts at its paragraph's end
      // has no such character there, and the typing style stays as it is.
      const Position after_first{start.paragraph, start.offset + 1};
      caret = {after_first, after_first};
      follow_caret();
    }
    caret = selection;
    delete_selection();
    // Marks the style just picked as belonging to this place; otherwise the follow_caret below
    // would replace it with that of the text before the deleted part.
    typing_at_ = caret.focus;
  }
  follow_caret();
  const Position at = caret.focus;
  Paragraph& para = document.paragraphs[at.paragraph];
  para.ensure_run();
  // By now the selection is gone, so inserting empty text over a selection amounts to deleting it.
  if (text.empty()) return;
  const auto [index, local] = run_at_ed(para.runs, at.offset);
  Run& run = para.runs[index];
  if (run.run_style() == typing_style) {
    run.text.insert(model::byte_at_char(run.text, local), text);
  } else {
    // Text in another style splits the run: a bold "X" typed at offset 1 of a plain "ab" gives
    // "a", "X", "b". At either end of the run no empty piece is made.
    const std::size_t split = model::byte_at_char(run.text, local);
    std::vector<Run> pieces;
    if (split > 0) {
      Run head = run;
      head.text = run.text.substr(0, split);
      pieces.push_back(std::move(head));
    }
    pieces.push_back(Run::styled(std::string(text), typing_style));
    if (split < run.text.size()) {
      Run tail = run;
      tail.text = run.text.substr(split);
      pieces.push_back(std::move(tail));
    }
    // run refers into this list, so the pieces have to be complete before the erase.
    para.runs.erase(para.runs.begin() + static_cast<std::ptrdiff_t>(index));
    para.runs.insert(para.runs.begin() + static_cast<std::ptrdiff_t>(index), std::make_move_iterator(pieces.begin()),
                     std::make_move_iterator(pieces.end()));
  }
  // At a boundary run_at_ed picks the earlier run, so the new piece may match the format of the
  // run after it and is joined to that here.
  coalesce_runs(para.runs);
  const Position after{at.paragraph, at.offset + model::char_count(text)};
  caret = {after, after};
  typing_at_ = after;
}

// Splits the runs at the caret: those before it stay, the rest move to a new paragraph that takes
// over style, alignment and list level. A break at offset 1 of "abc" leaves "a" and "bc".
void Editor::insert_paragraph_break() {
  push_undo();
  clamp_caret();
  if (!caret.collapsed()) delete_selection();
  follow_caret();
  const auto [p, k] = caret.focus;
  Paragraph& para = document.paragraphs[p];
  para.ensure_run();
  std::vector<Run> left;
  std::vector<Run> right;
  bool passed = false;
  std::size_t remaining = k;
  for (auto& r : para.runs) {
    if (passed) {
      right.push_back(std::move(r));
      continue;
    }
    const std::size_t n = model::char_count(r.text);
    if (remaining < n) {
      const std::size_t split = model::byte_at_char(r.text, remaining);
      if (split > 0) {
        Run head = r;
        head.text = r.text.substr(0, split);
        left.push_back(std::move(head));
      }
      Run tail = std::move(r);
      tail.text = tail.text.substr(split);
      right.push_back(std::move(tail));
      passed = true;
    } else {
      // A caret at the very end of a run keeps that run whole on the left, and the runs after it
      // go right.
      passed = remaining == n;
      remaining -= n;
      left.push_back(std::move(r));
    }
  }
  // A break at the start or end of the text leaves one side without runs; it gets an empty plain
  // one.
  if (left.empty()) left.push_back(Run::plain({}));
  if (right.empty()) right.push_back(Run::plain({}));
  para.runs = std::move(left);
  Paragraph next;
  next.runs = std::move(right);
  next.style = para.style;
  next.alignment = para.alignment;
  next.list_level = para.list_level;
  document.paragraphs.insert(document.paragraphs.begin() + static_cast<std::ptrdiff_t>(p + 1), std::move(next));
  caret = {{p + 1, 0}, {p + 1, 0}};
  // The new paragraph is typed in the formatting the break was made in.
  typing_at_ = caret.focus;
}

void Editor::delete_backward() {
  push_undo();
  clamp_caret();
  if (!caret.collapsed()) {
    delete_selection();
    return;
  }
  const auto [p, k] = caret.focus;
  if (k > 0) {
    // Offsets count code points, so a letter followed by a combining mark takes two deletions.
    delete_range_in_runs(document.paragraphs[p].runs, k - 1, k);
    caret = {{p, k - 1}, {p, k - 1}};
  } else if (p > 0) {
    Paragraph& prev = document.paragraphs[p - 1];
    // Taken before the runs are appended, since this is where the caret belongs afterwards: "ab"
    // joined with "cd" puts it at 2. The joined paragraph keeps the earlier one's style and
    // alignment.
    const std::size_t joint = prev.char_len();
    auto& moved = document.paragraphs[p].runs;
    prev.runs.insert(prev.runs.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    document.paragraphs.erase(document.paragraphs.begin() + static_cast<std::ptrdiff_t>(p));
    coalesce_runs(document.paragraphs[p - 1].runs);
    caret = {{p - 1, joint}, {p - 1, joint}};
  }
}

// Takes no snapshot of its own; a caller calls push_undo before it, or the deletion could not be
// undone by itself.
void Editor::delete_selection() {
  // Its callers have clamped; a caret written from outside is clamped here
  // too so that no index leaves the document.
  clamp_caret();
  const auto [start, end] = caret.ordered();
  auto& paras = document.paragraphs;
  if (start.paragraph == end.paragraph) {
    delete_range_in_runs(paras[start.paragraph].runs, start.offset, end.offset);
  } else {
    Paragraph& first = paras[start.paragraph];
    // Trims the first and last paragraphs, then joins what is left. From {0, 1} to {2, 1} in
    // "abc", "def", "ghi" the result is "ahi".
    delete_range_in_runs(first.runs, start.offset, first.char_len());
    delete_range_in_runs(paras[end.paragraph].runs, 0, end.offset);
    std::vector<Run> rest = std::move(paras[end.paragraph].runs);
    // The last paragraph's remaining runs were moved out above because this erases it along with
    // those in between.
    paras.erase(paras.begin() + static_cast<std::ptrdiff_t>(start.paragraph + 1),
                paras.begin() + static_cast<std::ptrdiff_t>(end.paragraph + 1));
    Paragraph& merged = paras[start.paragraph];
    merged.runs.insert(merged.runs.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    coalesce_runs(merged.runs);
  }
  caret = {start, start};
}

// Being const, it cannot clamp the caret and limits each end by itself. Paragraph breaks become
// line feeds: {0, 1} to {1, 1} in "abc", "de" gives "bc\nd".
std::string Editor::selected_text() const {
  if (document.paragraphs.empty()) return {};
  auto [start, end] = caret.ordered();
  const std::size_t last = document.paragraphs.size() - 1;
  start.paragraph = std::min(start.paragraph, last);
  end.paragraph = std::min(end.paragraph, last);
  const auto text_of = [&](std::size_t p) { return document.paragraphs[p].plain_text(); };
  if (start.paragraph == end.paragraph) {
    const std::string t = text_of(start.paragraph);
    const std::size_t len = model::char_count(t);
    return chars_ed(t, std::min(start.offset, len), std::min(end.offset, len));
  }
  const std::string head = text_of(start.paragraph);
  std::string out = chars_ed(head, std::min(start.offset, model::char_count(head)), model::char_count(head));
  for (std::size_t p = start.paragraph + 1; p <= end.paragraph; ++p) {
    out += '\n';
    const std::string t = text_of(p);
    if (p < end.paragraph) out += t;
    else out += chars_ed(t, 0, std::min(end.offset, model::char_count(t)));
  }
  return out;
}

void Editor::select_word_at_caret() {
  clamp_caret();
  const std::string text = std::as_const(document.paragraphs)[caret.focus.paragraph].plain_text();
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) chars.push_back(word_text::next_scalar(text, i));
  if (chars.empty()) return;
  // At the end of the text the last character is used instead. In "hi there" a caret at 4 selects
  // [3, 8), and one at 2, on the space, selects the "hi" before it.
  const std::size_t i = std::min(caret.focus.offset, chars.size() - 1);
  std::size_t s = i;
  while (s > 0 && is_word_char_ed(chars[s - 1])) --s;
  std::size_t e = i;
  while (e < chars.size() && is_word_char_ed(chars[e])) ++e;
  caret.anchor = {caret.focus.paragraph, s};
  caret.focus.offset = e;
}

// Without a selection the whole paragraph is copied, and a cut then removes nothing.
void Editor::copy(bool cut) {
  clamp_caret();
  const bool selection = !caret.collapsed();
  clipboard = selection ? selected_text() : std::as_const(document.paragraphs)[caret.focus.paragraph].plain_text();
  if (cut && selection) {
    push_undo();
    delete_selection();
  }
}

void Editor::paste() {
  if (!clipboard) return;
  const std::string text = *clipboard;
  insert_text(text);
}

Snapshot Editor::snapshot() const {
  // The caret is kept inside the document it is saved with, so undo and
  // redo never restore one that a host wrote out of range.
  return {document, {clamp_position_ed(document, caret.anchor), clamp_position_ed(document, caret.focus)}};
}

// To be called before a change. A new change clears the redo stack, whose snapshots no longer
// follow from the document; past kUndoLimit the oldest snapshot is dropped.
void Editor::push_undo() {
  undo_stack.push_back(snapshot());
  if (undo_stack.size() > kUndoLimit) undo_stack.erase(undo_stack.begin());
  redo_stack.clear();
}

bool Editor::undo() {
  if (undo_stack.empty()) return false;
  Snapshot back = std::move(undo_stack.back());
  undo_stack.pop_back();
  // The present state is saved before it is overwritten, and not through push_undo, which would
  // clear the redo stack.
  redo_stack.push_back(snapshot());
  document = std::move(back.document);
  caret = back.caret;
  return true;
}

bool Editor::redo() {
  if (redo_stack.empty()) return false;
  Snapshot again = std::move(redo_stack.back());
  redo_stack.pop_back();
  // Pushed directly as well, so that the remaining redo steps survive.
  undo_stack.push_back(snapshot());
  document = std::move(again.document);
  caret = again.caret;
  return true;
}

}  // namespace office::edit
