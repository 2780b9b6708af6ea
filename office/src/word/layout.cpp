#include "office/word/layout.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "support/memory.hpp"
#include "text_scan.hpp"

namespace office::layout {

namespace {

constexpr bool ascii_white_ly(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool is_white_space(char32_t c) {
  if (c < 0x80) return ascii_white_ly(static_cast<unsigned char>(c));
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

namespace {

constexpr float kLineHeightFactor = 1.35f;
// The most line starts the per-thread list keeps room for between
// paragraphs (a long paragraph has a few hundred lines).
constexpr std::size_t kKeptScratchLines = 16384;

// The effective formatting of a run in its paragraph: headings and the
// title take the style's face and size and add its emphasis.
struct EffectiveFormatLy {
  const std::string* font_family;
  float size_pt;
  bool bold;
  bool italic;
  bool underline;
};

EffectiveFormatLy effective_format_ly(const model::Run& run, const style::ParagraphStyle& ps, style::StyleId id) {
  if (!style::is_heading_or_title(id))
    return {&run.font_family, run.size_pt, run.bold, run.italic, run.underline};
  return {&ps.font_family, ps.size_pt, ps.bold || run.bold, ps.italic || run.italic, run.underline};
}

// One paragraph's lines as its fragments arrive: the spans go into one
// list for the whole paragraph, each line remembering where it starts.
class LineFillerLy {
 public:
  struct Line {
    std::size_t begin;
    float font_size;
  };

  LineFillerLy(std::vector<LaidOutSpan>& spans, std::vector<Line>& lines, float content_width, float style_size)
      : spans_(spans), lines_(lines), content_width_(content_width), style_size_(style_size), font_size_(style_size) {
    spans_.clear();
    lines_.clear();
  }

  // Where a fragment of this width goes: a new span at the line's end,
  // after closing the line when it does not fit; none when it is white
  // space at a break, which is dropped rather than carried over.
  LaidOutSpan* place(float width, float size_pt, bool white) {
    if (x_ + width > content_width_ && spans_.size() > line_begin_) {
      close_line();
      if (white) return nullptr;
    }
    x_ += width;
    font_size_ = std::max(font_size_, size_pt);
    return &spans_.emplace_back();
  }

  void finish() { close_line(); }

 private:
  void close_line() {
    lines_.push_back(Line{line_begin_, font_size_});
    line_begin_ = spans_.size();
    x_ = 0;
    font_size_ = style_size_;
  }

  std::vector<LaidOutSpan>& spans_;
  std::vector<Line>& lines_;
  float content_width_;
  float style_size_;
  float font_size_;
  std::size_t line_begin_ = 0;
  float x_ = 0;
};

void close_page_ly(std::vector<LaidOutPage>& pages, std::vector<LaidOutLine>& lines) {
  pages.push_back(LaidOutPage{std::move(lines)});
  lines = {};
}

float content_width_ly(const PageSetup& page) {
  return std::max(page.width - page.margin_left - page.margin_right, 1.0f);
}

// Places the paragraphs' lines on pages in order, with the spacing between
// paragraphs deciding where pages break.
class PaginatorLy {
 public:
  explicit PaginatorLy(const LayoutEngine& engine)
      : styles_(engine.styles),
        content_height_(std::max(engine.page.height - engine.page.margin_top - engine.page.margin_bottom, 1.0f)) {
    out_.page = engine.page;
  }

  // `take` gives each line, moved or copied, with its `paragraph` set.
  template <typename Take>
  void paragraph(const model::Paragraph& para, std::size_t count, Take take) {
    const style::ParagraphStyle& ps = styles_.get(para.style);
    if (y_ > 0) {
      if (y_ + ps.space_before > content_height_ && !lines_.empty()) {
        close_page_ly(out_.pages, lines_);
        y_ = 0;
      }
      y_ += ps.space_before;
    }
    for (std::size_t i = 0; i < count; ++i) LayoutEngine::push_line(out_.pages, lines_, y_, take(i), content_height_);
    y_ += ps.space_after;
    if (y_ > content_height_ && !lines_.empty()) {
      close_page_ly(out_.pages, lines_);
      y_ = 0;
    }
  }

  // Where the next paragraph starts: the page, the lines already on it and
  // the height they take. Paragraphs from an equal state on are placed
  // alike.
  struct State {
    std::size_t page = 0;
    std::size_t line = 0;
    float y = 0;
    bool operator==(const State&) const = default;
  };
  State state() const { return {out_.pages.size(), lines_.size(), y_}; }

  // Starts where an earlier layout stood at `at`: its pages before, and the
  // lines of the page it was filling, taken over. False when that layout
  // has no such page.
  bool resume(const std::vector<LaidOutPage>& earlier, State at) {
    if (at.page >= earlier.size() || at.line > earlier[at.page].lines.size()) return false;
    out_.pages.assign(earlier.begin(), earlier.begin() + static_cast<std::ptrdiff_t>(at.page));
    const LineList& filling = earlier[at.page].lines;
    lines_.assign(filling.begin(), filling.begin() + at.line);
    y_ = at.y;
    return true;
  }

  // From a state the earlier layout passed through with the same
  // paragraphs after it, the rest is that layout's: the lines left of the
  // page being filled, then its later pages as they are.
  void adopt_rest(const std::vector<LaidOutPage>& earlier, State at) {
    const LineList& filling = earlier[at.page].lines;
    lines_.insert(lines_.end(), filling.begin() + at.line, filling.end());
    if (!lines_.empty()) close_page_ly(out_.pages, lines_);
    out_.pages.insert(out_.pages.end(), earlier.begin() + static_cast<std::ptrdiff_t>(at.page) + 1, earlier.end());
  }

  LaidOutDocument finish() {
    if (!lines_.empty()) close_page_ly(out_.pages, lines_);
    if (out_.pages.empty()) out_.pages.emplace_back();
    return std::move(out_);
  }

 private:
  const style::StyleSheet& styles_;
  float content_height_;
  LaidOutDocument out_;
  std::vector<LaidOutLine> lines_;
  float y_ = 0;
};

}  // namespace

SpanList::SpanList(std::vector<LaidOutSpan> spans) {
  if (spans.empty()) return;
  auto block = std::make_shared<const std::vector<LaidOutSpan>>(std::move(spans));
  first_ = block->data();
  count_ = block->size();
  block_ = std::move(block);
}

SpanList::SpanList(std::shared_ptr<const std::vector<LaidOutSpan>> block, std::size_t begin, std::size_t end)
    : block_(std::move(block)) {
  if (!block_ || begin >= end || end > block_->size()) {
    block_.reset();
    return;
  }
  first_ = block_->data() + begin;
  count_ = end - begin;
}

LineList::LineList(std::vector<LaidOutLine> lines) {
  if (!lines.empty()) block_ = std::make_shared<const std::vector<LaidOutLine>>(std::move(lines));
}

void LayoutEngine::push_line(std::vector<LaidOutPage>& pages, std::vector<LaidOutLine>& lines, float& y,
                             LaidOutLine line, float content_height) {
  if (y + line.height > content_height && !lines.empty()) {
    close_page_ly(pages, lines);
    y = 0;
  }
  y += line.height;
  lines.push_back(std::move(line));
}

std::vector<LaidOutLine> LayoutEngine::layout_paragraph(const model::Paragraph& para, std::size_t index) const {
  // A long document's layout is tens of megabytes of spans: kept in the
  // heap when a layout is dropped, the next one does not fault them in
  // afresh.
  support::keep_freed_memory();
  const style::ParagraphStyle& ps = styles.get(para.style);
  const Alignment alignment = para.alignment.value_or(ps.alignment);
  // The spans are written straight into the paragraph's block, reserved
  // from the spans per byte of text the last paragraph on this thread had
  // (paragraphs of one document are alike), so they are rarely moved.
  thread_local double spans_per_byte = 0.5;
  thread_local std::vector<LineFillerLy::Line> line_starts;
  std::size_t bytes = 0;
  for (const model::Run& run : para.runs) bytes += run.text.size();
  std::vector<LaidOutSpan> spans;
  spans.reserve(static_cast<std::size_t>(static_cast<double>(bytes) * spans_per_byte * 1.1) + 4);
  LineFillerLy filler(spans, line_starts, std::max(content_width_ly(page) - std::max(break_slack, 0.0f), 1.0f),
                      ps.size_pt);
  const TextMeasure* const measured = measure.get();
  std::size_t offset = 0;
  for (const model::Run& run : para.runs) {
    const EffectiveFormatLy fmt = effective_format_ly(run, ps, para.style);
    const auto emit = [&](std::string_view text, std::size_t count, std::size_t start, bool white) {
      const float width =
          measured ? measured->width(text, count, white, FaceRef{*fmt.font_family, fmt.size_pt, fmt.bold, fmt.italic})
                   : static_cast<float>(count) * fmt.size_pt * (white ? 0.25f : 0.5f);
      LaidOutSpan* span = filler.place(width, fmt.size_pt, white);
      if (!span) return;
      span->text = text;
      span->font_family = *fmt.font_family;
      span->size_pt = fmt.size_pt;
      span->bold = fmt.bold;
      span->italic = fmt.italic;
      span->underline = fmt.underline;
      span->start = start;
      span->width = width;
    };
    const std::string_view text = run.text;
    if (text.find('\n') == std::string_view::npos) {
      // Without line feeds a fragment is one stretch of the text.
      std::size_t i = 0;
      while (i < text.size()) {
        const std::size_t from = i;
        std::size_t k = i;
        const bool white = is_white_space(word_text::next_scalar(text, k));
        std::size_t count = 1;
        i = k;
        while (i < text.size()) {
          const auto b = static_cast<unsigned char>(text[i]);
          if (b < 0x80) {
            if (ascii_white_ly(b) != white) break;
            ++i;
          } else {
            k = i;
            if (is_white_space(word_text::next_scalar(text, k)) != white) break;
            i = k;
          }
          ++count;
        }
        emit(text.substr(from, i - from), count, offset, white);
        offset += count;
      }
      continue;
    }
    // A line feed is skipped: not drawn, ending no fragment and changing
    // no class.
    std::string buffer;
    std::size_t count = 0;
    std::size_t start = 0;
    bool white = false;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t from = i;
      const char32_t c = word_text::next_scalar(text, i);
      if (c == U'\n') {
        ++offset;
        continue;
      }
      const bool ws = is_white_space(c);
      if (count > 0 && ws != white) {
        emit(buffer, count, start, white);
        buffer.clear();
        count = 0;
      }
      if (count == 0) start = offset;
      white = ws;
      buffer.append(text.substr(from, i - from));
      ++count;
      ++offset;
    }
    if (count > 0) emit(buffer, count, start, white);
  }
  filler.finish();

  if (bytes > 0) spans_per_byte = std::min(1.0, static_cast<double>(spans.size()) / static_cast<double>(bytes));
  const std::size_t span_count = spans.size();
  std::shared_ptr<const std::vector<LaidOutSpan>> block;
  if (span_count > 0) {
    // A block much larger than its spans is copied down to their number.
    if (span_count < spans.capacity() / 2) spans = std::vector<LaidOutSpan>(std::make_move_iterator(spans.begin()),
                                                                           std::make_move_iterator(spans.end()));
    block = std::make_shared<const std::vector<LaidOutSpan>>(std::move(spans));
  }
  std::vector<LaidOutLine> lines;
  lines.reserve(line_starts.size());
  for (std::size_t l = 0; l < line_starts.size(); ++l) {
    const std::size_t end = l + 1 < line_starts.size() ? line_starts[l + 1].begin : span_count;
    LaidOutLine line;
    line.spans = SpanList(block, line_starts[l].begin, end);
    line.paragraph = index;
    line.height = line_starts[l].font_size * kLineHeightFactor;
    line.font_size = line_starts[l].font_size;
    line.alignment = alignment;
    lines.push_back(std::move(line));
  }
  // A giant paragraph (one run of a million characters) leaves no giant
  // list behind.
  if (line_starts.capacity() > kKeptScratchLines) std::vector<LineFillerLy::Line>().swap(line_starts);
  return lines;
}

LaidOutDocument LayoutEngine::layout(const model::Document& document) const {
  PaginatorLy pages(*this);
  for (std::size_t p = 0; p < document.paragraphs.size(); ++p) {
    const model::Paragraph& para = document.paragraphs[p];
    std::vector<LaidOutLine> lines = layout_paragraph(para, p);
    pages.paragraph(para, lines.size(), [&lines](std::size_t i) { return std::move(lines[i]); });
  }
  return pages.finish();
}

LaidOutDocument LayoutCache::layout(const LayoutEngine& engine, const model::Document& document) {
  if (!valid_ || !(styles_ == engine.styles) || !(page_ == engine.page) || measure_ != engine.measure ||
      break_slack_ != engine.break_slack) {
    entries_.clear();
    pages_.clear();
    starts_.clear();
    styles_ = engine.styles;
    page_ = engine.page;
    measure_ = engine.measure;
    break_slack_ = engine.break_slack;
    valid_ = true;
  }
  const model::ParagraphList& paras = document.paragraphs;
  // A paragraph held in the block laid out last time is unchanged without
  // a look at its text; another one may still be equal (a document built
  // afresh).
  bool by_text = false;
  const auto same = [&by_text](const Entry& e, model::ParagraphList::const_iterator p) {
    if (p.same_block(e.paragraph)) return true;
    const bool equal = *e.paragraph == *p;
    by_text = by_text || equal;
    return equal;
  };
  // The unchanged paragraphs at the start and, after them, at the end.
  std::size_t head = 0;
  for (auto p = paras.begin(); head < paras.size() && head < entries_.size() && same(entries_[head], p); ++p) ++head;
  std::size_t tail = 0;
  for (auto p = paras.end(); tail < paras.size() - head && tail < entries_.size() - head &&
                             same(entries_[entries_.size() - 1 - tail], std::prev(p));
       --p)
    ++tail;

  const std::size_t n = paras.size();
  const std::size_t had = entries_.size();
  const auto at = entries_.begin() + static_cast<std::ptrdiff_t>(head);
  if (n - tail - head == had - tail - head) {
    // A typed key: the changed paragraphs' entries replaced in place.
    for (std::size_t p = head; p < n - tail; ++p) entries_[p] = Entry{paras.shared(p), engine.layout_paragraph(paras[p], p)};
  } else {
    std::vector<Entry> made;
    made.reserve(n - tail - head);
    for (std::size_t p = head; p < n - tail; ++p) made.push_back(Entry{paras.shared(p), engine.layout_paragraph(paras[p], p)});
    entries_.erase(at, entries_.begin() + static_cast<std::ptrdiff_t>(had - tail));
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(head), std::make_move_iterator(made.begin()),
                    std::make_move_iterator(made.end()));
    // The paragraphs after moved up or down.
    for (std::size_t p = n - tail; p < n; ++p)
      for (LaidOutLine& line : entries_[p].lines) line.paragraph = p;
  }
  // Paragraphs matched by their text take the document's blocks.
  if (by_text) {
    std::size_t p = 0;
    for (auto it = paras.begin(); it != paras.end(); ++it, ++p)
      if ((p < head || p >= n - tail) && !it.same_block(entries_[p].paragraph)) entries_[p].paragraph = paras.shared(p);
  }

  // The pages: those before the first changed paragraph are kept, and once
  // the unchanged paragraphs after it start where they started before (the
  // paragraphs' count unchanged, so their lines are the same), so is every
  // page from there.
  using State = PaginatorLy::State;
  const auto state_of = [](const Start& s) { return State{s.page, s.line, s.y}; };
  PaginatorLy pages(engine);
  const bool earlier = starts_.size() == had && had > 0;
  if (earlier && head == n && n == had) return LaidOutDocument{pages_, engine.page};
  std::size_t from = 0;
  if (earlier && head > 0) {
    const std::size_t r = std::min(head, had - 1);
    if (pages.resume(pages_, state_of(starts_[r]))) from = r;
  }
  starts_.resize(n);
  for (std::size_t p = from; p < n; ++p) {
    const State now = pages.state();
    if (earlier && n == had && p >= n - tail && now == state_of(starts_[p])) {
      pages.adopt_rest(pages_, now);
      break;
    }
    starts_[p] = Start{now.page, now.line, now.y};
    const std::vector<LaidOutLine>& lines = entries_[p].lines;
    pages.paragraph(paras[p], lines.size(), [&lines](std::size_t i) { return lines[i]; });
  }
  LaidOutDocument out = pages.finish();
  pages_ = out.pages;
  return out;
}

std::size_t offset_at_x(const LaidOutLine& line, float x) {
  if (line.spans.empty()) return 0;
  float sum = 0;
  for (const LaidOutSpan& span : line.spans) {
    if (span.text.empty()) continue;
    const std::size_t n = model::char_count(span.text);
    const float advance = span.width / static_cast<float>(n);
    for (std::size_t k = 0; k < n; ++k) {
      if (sum + advance / 2 >= x) return span.start + k;
      sum += advance;
    }
  }
  const LaidOutSpan& last = line.spans.back();
  return last.start + model::char_count(last.text);
}

}  // namespace office::layout
