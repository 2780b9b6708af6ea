// The editor's character and paragraph formatting, bulleted lists, find,
// statistics, the heading outline, placeholders and the layout snapshot.
#include <algorithm>
#include <utility>

#include "office/word/edit.hpp"
#include "text_scan.hpp"

namespace office::edit {

namespace {

// The bullet is part of the paragraph's text, so caret offsets, find and the character count
// include it.
constexpr std::string_view kBulletFm = "\xE2\x80\xA2 ";
constexpr std::uint8_t kDeepestListFm = 5;

// Fields the patch leaves unset keep the run's own value, and the text is not touched.
void patch_run_fm(Run& r, const RunStylePatch& patch) {
  if (patch.font_family) r.font_family = *patch.font_family;
  if (patch.size_pt) r.size_pt = *patch.size_pt;
  if (patch.bold) r.bold = *patch.bold;
  if (patch.italic) r.italic = *patch.italic;
  if (patch.underline) r.underline = *patch.underline;
}

// The paragraph's text as one plain run, without a leading bullet.
void unbullet_fm(Paragraph& para) {
  // Working on the joined text finds a bullet even where its characters are spread over several
  // runs.
  std::string text = para.plain_text();
  if (text.starts_with(kBulletFm)) text.erase(0, kBulletFm.size());
  para.runs = {Run::plain(std::move(text))};
}

// A bullet before the text, unless it has one; a new bullet run loses the
// paragraph's run formatting.
void bullet_fm(Paragraph& para) {
  std::string text = para.plain_text();
  // A paragraph that already starts with a bullet keeps its runs and their formatting.
  if (text.starts_with(kBulletFm)) return;
  para.runs = {Run::plain(std::string(kBulletFm) + text)};
}

}  // namespace

// Rebuilds the runs one character at a time, with start and end counted over the whole paragraph.
// Bold over [1, 2) of a plain "abc" gives "a", a bold "b" and "c". An end past the text does no
// harm.
void apply_style_range(Paragraph& paragraph, std::size_t start, std::size_t end, const RunStylePatch& patch) {
  if (start >= end) return;
  std::vector<Run> out;
  std::size_t index = 0;
  for (const Run& r : paragraph.runs) {
    Run patched = r;
    patch_run_fm(patched, patch);
    const std::string_view text = r.text;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t from = i;
      word_text::next_scalar(text, i);
      const Run& format = index >= start && index < end ? patched : r;
      // Joining equal neighbours while building makes a later coalesce_runs needless. Empty runs
      // add nothing and so disappear.
      if (!out.empty() && out.back().same_format(format)) {
        out.back().text.append(text.substr(from, i - from));
      } else {
        Run piece = format;
        piece.text = std::string(text.substr(from, i - from));
        out.push_back(std::move(piece));
      }
      ++index;
    }
  }
  if (out.empty()) out.push_back(Run::plain({}));
  paragraph.runs = std::move(out);
}

// typing_at_ is the place typing_style was chosen for. While the caret stays there the style is
// kept, so bold switched on before typing is not lost; once it has moved, the style is read from
// the text again.
void Editor::follow_caret() {
  clamp_caret();
  if (!caret.collapsed() || typing_at_ == caret.focus) return;
  const Paragraph& para = std::as_const(document.paragraphs)[caret.focus.paragraph];
  typing_at_ = caret.focus;
  if (para.runs.empty()) return;
  // The run holding the character before the caret; at the start, the
  // first character's.
  std::size_t remaining = caret.focus.offset;
  for (const Run& r : para.runs) {
    const std::size_t n = model::char_count(r.text);
    // With runs "ab" and "cd", offsets 0 to 2 take the first run and 3 to 4 the second. At offset
    // 0 empty runs are passed over to reach the first character.
    if (remaining <= n && (remaining > 0 || n > 0)) {
      typing_style = r.run_style();
      return;
    }
    remaining -= std::min(remaining, n);
  }
  // Reached when the paragraph has runs but no text.
  typing_style = para.runs.front().run_style();
}

// Ties the style to the present caret, so follow_caret leaves it alone until the caret moves.
void Editor::set_typing_style(RunStyle style) {
  clamp_caret();
  typing_style = std::move(style);
  typing_at_ = caret.focus;
}

void Editor::apply_run_style(RunStylePatch patch) {
  clamp_caret();
  if (caret.collapsed()) {
    // Brings typing_style up to date first, so the fields the patch does not set come from the
    // text at the caret. The empty run below only carries the style through patch_run_fm; the
    // document does not change.
    follow_caret();
    Run typing = Run::styled({}, typing_style);
    patch_run_fm(typing, patch);
    set_typing_style(typing.run_style());
    return;
  }
  const auto [start, end] = caret.ordered();
  for (std::size_t p = start.paragraph; p <= end.paragraph; ++p) {
    Paragraph& para = document.paragraphs[p];
    // Paragraphs between the first and the last are covered whole; an empty one gives an empty
    // range, which apply_style_range ignores.
    const std::size_t from = p == start.paragraph ? start.offset : 0;
    const std::size_t to = p == end.paragraph ? end.offset : para.char_len();
    apply_style_range(para, from, to, patch);
  }
}

namespace {

// Whether every character of the selection has the emphasis.
bool selection_all_fm(const Document& document, const Caret& caret, bool Run::*flag) {
  const auto [start, end] = caret.ordered();
  for (std::size_t p = start.paragraph; p <= end.paragraph; ++p) {
    const Paragraph& para = document.paragraphs[p];
    const std::size_t from = p == start.paragraph ? start.offset : 0;
    const std::size_t to = p == end.paragraph ? end.offset : para.char_len();
    std::size_t at = 0;
    for (const Run& r : para.runs) {
      const std::size_t n = model::char_count(r.text);
      // Both ranges are half open, so a run that ends where the selection starts, or starts where
      // it ends, has no say.
      if (at < to && from < at + n && !(r.*flag)) return false;
      at += n;
    }
  }
  return true;
}

}  // namespace

// A partly bold selection becomes bold throughout; one that is bold already loses it. Without a
// selection the typing style is switched instead, and it must first be brought to the caret's
// place or an old style would decide.
void Editor::toggle_bold() {
  clamp_caret();
  if (caret.collapsed()) follow_caret();
  const bool all = caret.collapsed() ? typing_style.bold : selection_all_fm(document, caret, &Run::bold);
  apply_run_style({.bold = !all});
}
void Editor::toggle_italic() {
  clamp_caret();
  if (caret.collapsed()) follow_caret();
  const bool all = caret.collapsed() ? typing_style.italic : selection_all_fm(document, caret, &Run::italic);
  apply_run_style({.italic = !all});
}
void Editor::toggle_underline() {
  clamp_caret();
  if (caret.collapsed()) follow_caret();
  const bool all = caret.collapsed() ? typing_style.underline : selection_all_fm(document, caret, &Run::underline);
  apply_run_style({.underline = !all});
}
// Without a selection this sets the size for text typed next.
void Editor::set_font_size(float size_pt) { apply_run_style({.size_pt = size_pt}); }

void Editor::set_alignment(Alignment alignment) {
  clamp_caret();
  // minmax returns references, so lo and hi refer to the caret's own fields; the loop must not
  // move the caret.
  const auto [lo, hi] = std::minmax(caret.anchor.paragraph, caret.focus.paragraph);
  for (std::size_t p = lo; p <= hi; ++p) document.paragraphs[p].alignment = alignment;
}

void Editor::apply_paragraph_style(StyleId id) {
  clamp_caret();
  const auto [lo, hi] = std::minmax(caret.anchor.paragraph, caret.focus.paragraph);
  for (std::size_t p = lo; p <= hi; ++p) document.paragraphs[p].style = id;
  // The paragraphs' existing runs keep their own formatting. With no selection, text typed next
  // takes the fonts and emphasis of the style; with one, the typing style is left as it was.
  if (caret.collapsed()) {
    const style::ParagraphStyle& s = styles.get(id);
    set_typing_style(RunStyle{s.font_family, s.size_pt, s.bold, s.italic, s.underline});
  }
}

// Reads the anchor's paragraph and limits the index itself, since a const method cannot clamp the
// caret.
StyleId Editor::current_paragraph_style() const {
  if (document.paragraphs.empty()) return StyleId::Normal;
  return document.paragraphs[std::min(caret.anchor.paragraph, document.paragraphs.size() - 1)].style;
}

// Acts on the focus's paragraph alone, even when the selection spans several. Level 0 means not in
// a list, and level and bullet text are changed together.
void Editor::toggle_bullet() {
  clamp_caret();
  push_undo();
  Paragraph& para = document.paragraphs[caret.focus.paragraph];
  if (para.list_level > 0) {
    para.list_level = 0;
    unbullet_fm(para);
  } else {
    para.list_level = 1;
    bullet_fm(para);
  }
  // The paragraph's length may have changed under the caret.
  clamp_caret();
}

void Editor::indent_list() {
  clamp_caret();
  push_undo();
  Paragraph& para = document.paragraphs[caret.focus.paragraph];
  // The bullet is added on the step from level 0 to 1; further steps change the number alone, so 4
  // becomes 5 and 5 stays.
  if (para.list_level > 0) {
    // Deeper than the deepest level only when it came so from a file; it
    // stays there.
    if (para.list_level < kDeepestListFm) ++para.list_level;
  } else {
    para.list_level = 1;
    bullet_fm(para);
  }
  clamp_caret();
}

void Editor::outdent_list() {
  clamp_caret();
  push_undo();
  Paragraph& para = document.paragraphs[caret.focus.paragraph];
  // From level 2 to 1 the bullet stays. From level 1 it goes, and unbullet_fm turns the text into
  // one plain run.
  if (para.list_level > 1) {
    --para.list_level;
  } else {
    para.list_level = 0;
    unbullet_fm(para);
  }
  clamp_caret();
}

// Compares bytes exactly, so case matters, and searches one paragraph at a time, so a match cannot
// span a break. The caret selects the match, or stays where it was, apart from clamping, when
// there is none.
bool Editor::find_next() {
  if (find_query.empty()) return false;
  clamp_caret();
  const std::size_t n = document.paragraphs.size();
  const std::size_t first = caret.focus.paragraph;
  for (std::size_t step = 0; step < n; ++step) {
    // Wraps round the end of the document: with three paragraphs and the caret in 1, the order is
    // 1, 2, 0.
    const std::size_t p = (first + step) % n;
    const std::string text = std::as_const(document.paragraphs)[p].plain_text();
    std::size_t from = 0;
    if (step == 0) {
      const std::size_t start = caret.focus.offset + 1;
      if (start >= model::char_count(text)) continue;
      from = model::byte_at_char(text, start);
    } else if (text.empty()) {
      continue;
    }
    const std::size_t hit = text.find(find_query, from);
    if (hit == std::string::npos) continue;
    // find gives a byte position while the caret counts characters: after one two-byte letter,
    // byte 2 is character 1.
    const std::size_t at = model::char_count(std::string_view(text).substr(0, hit));
    caret.anchor = {p, at};
    caret.focus = {p, at + model::char_count(find_query)};
    return true;
  }
  return false;
}

namespace {

// Adds to the counters it is given. Runs "he" and "llo you" make 2 words and 9 characters, spaces
// included.
void count_paragraph_fm(const Paragraph& para, std::size_t& words, std::size_t& characters) {
  for (const auto& run : para.runs) characters += model::char_count(run.text);
  // Runs join into one text, so a word may cross a run boundary.
  bool in_word = false;
  for (const auto& run : para.runs) {
    const std::string_view t = run.text;
    for (std::size_t i = 0; i < t.size();) {
      // ASCII, most of a text, without decoding.
      const auto b = static_cast<unsigned char>(t[i]);
      const bool word = b < 0x80 ? !(b == ' ' || (b >= '\t' && b <= '\r'))
                                 : !layout::is_white_space(word_text::next_scalar(t, i));
      // next_scalar has already moved i past a character outside ASCII, so only the one-byte case
      // steps here.
      if (b < 0x80) ++i;
      if (word && !in_word) ++words;
      in_word = word;
    }
  }
}

}  // namespace

// Brings stats_ up to date by comparing paragraph blocks, not text, with those counted last time.
// Blocks equal from the front and from the back are skipped: with 10 paragraphs and the fourth
// changed, head is 3, tail is 6 and one paragraph is counted.
void Editor::summarise() const {
  const model::ParagraphList& paras = document.paragraphs;
  const std::size_t n = paras.size();
  const std::size_t had = summaries_.size();
  std::size_t head = 0;
  for (auto p = paras.begin(); head < n && head < had && p.same_block(summaries_[head].block); ++p) ++head;
  std::size_t tail = 0;
  // The limits n - head and had - head keep the two ends from claiming the same paragraph twice,
  // which could happen when neighbours share a block.
  for (auto p = paras.end(); tail < n - head && tail < had - head && std::prev(p).same_block(summaries_[had - 1 - tail].block);
       --p)
    ++tail;
  if (head == n && head == had) return;
  // The words and characters of the paragraphs that left, taken off; a
  // heading among them, or among those that came, makes the contents list
  // be built again.
  for (std::size_t i = head; i < had - tail; ++i) {
    stats_.words -= summaries_[i].words;
    stats_.characters -= summaries_[i].characters;
    contents_stale_ = contents_stale_ || summaries_[i].heading;
  }
  std::vector<Summary> made;
  made.reserve(n - tail - head);
  for (std::size_t i = head; i < n - tail; ++i) {
    Summary s{paras.shared(i)};
    count_paragraph_fm(*s.block, s.words, s.characters);
    s.heading = style::is_heading_or_title(s.block->style);
    stats_.words += s.words;
    stats_.characters += s.characters;
    // The mark is only ever set here, because stats() may run several times before the contents
    // list is asked for; shared_table_of_contents clears it.
    contents_stale_ = contents_stale_ || s.heading;
    made.push_back(std::move(s));
  }
  const auto at = summaries_.begin() + static_cast<std::ptrdiff_t>(head);
  if (made.size() == had - tail - head) {
    // A typed key: the one summary replaced in place.
    std::move(made.begin(), made.end(), at);
  } else {
    summaries_.erase(at, summaries_.begin() + static_cast<std::ptrdiff_t>(had - tail));
    // The position is worked out afresh, as the erase has made the old iterator invalid.
    summaries_.insert(summaries_.begin() + static_cast<std::ptrdiff_t>(head), std::make_move_iterator(made.begin()),
                      std::make_move_iterator(made.end()));
  }
  stats_.paragraphs = n;
}

DocumentStats Editor::stats() const {
  summarise();
  return stats_;
}

std::shared_ptr<const std::vector<std::pair<StyleId, std::string>>> Editor::shared_table_of_contents() const {
  summarise();
  // A document without headings never sets the mark, so the first call has to be told apart by the
  // missing list.
  if (contents_stale_ || !contents_) {
    std::vector<std::pair<StyleId, std::string>> out;
    for (const auto& para : document.paragraphs)
      if (style::is_heading_or_title(para.style)) out.emplace_back(para.style, para.plain_text());
    // A rebuild makes a new list instead of changing the old one, so a caller still holding the
    // earlier pointer sees no change.
    contents_ = std::make_shared<const std::vector<std::pair<StyleId, std::string>>>(std::move(out));
    contents_stale_ = false;
  }
  return contents_;
}

std::vector<std::pair<StyleId, std::string>> Editor::table_of_contents() const { return *shared_table_of_contents(); }

void Editor::insert_image_placeholder(std::string_view name) {
  push_undo();
  // The break replaces a selection, if there is one, and leaves the caret in a new paragraph, so
  // the placeholder text starts its own line.
  insert_paragraph_break();
  insert_text("[[Image: " + std::string(name) + "]]");
  revision_notes.emplace_back(caret.focus.paragraph, "Inserted image placeholder");
}

void Editor::insert_table_placeholder() {
  push_undo();
  // Each row becomes a paragraph of its own, and the note below records the index of the last one,
  // where the caret ends up.
  for (const char* row : {"||TABLE||2||", "| Header A | Header B |", "| Cell A2 | Cell B2 |"}) {
    insert_paragraph_break();
    insert_text(row);
  }
  revision_notes.emplace_back(caret.focus.paragraph, "Inserted table");
}

layout::LaidOutDocument Editor::layout_snapshot() const {
  // The engine is put together afresh from the present settings on each call. The cache compares
  // them with those it used last and starts over when they differ; otherwise it lays out just the
  // changed paragraphs.
  return layout_cache_.layout(layout::LayoutEngine{styles, layout.page, layout.measure, layout.break_slack}, document);
}

}  // namespace office::edit
