#include "office/word/layout.hpp"

#include <unicode/uchar.h>

#include <algorithm>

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

// One paragraph's lines as its fragments arrive.
class LineFillerLy {
 public:
  LineFillerLy(std::vector<LaidOutPage>& pages, std::vector<LaidOutLine>& lines, std::vector<LaidOutSpan>& scratch,
               float& y, float content_width, float content_height, std::size_t paragraph, float style_size,
               Alignment alignment)
      : pages_(pages),
        lines_(lines),
        y_(y),
        content_width_(content_width),
        content_height_(content_height),
        paragraph_(paragraph),
        style_size_(style_size),
        alignment_(alignment),
        font_size_(style_size),
        spans_(scratch) {
    spans_.reserve(16);
  }

  // Where a fragment of this width goes: a new span at the line's end,
  // after closing the line when it does not fit; none when it is white
  // space at a break, which is dropped rather than carried over.
  LaidOutSpan* place(float width, float size_pt, bool white) {
    if (x_ + width > content_width_ && !spans_.empty()) {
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
    LaidOutLine line;
    // The line takes the list; the next one starts with room for as many
    // spans, so it rarely grows.
    const std::size_t count = spans_.size();
    line.spans = std::move(spans_);
    spans_ = {};
    spans_.reserve(count + 4);
    line.paragraph = paragraph_;
    line.height = font_size_ * kLineHeightFactor;
    line.font_size = font_size_;
    line.alignment = alignment_;
    LayoutEngine::push_line(pages_, lines_, y_, std::move(line), content_height_);
    x_ = 0;
    font_size_ = style_size_;
  }

  std::vector<LaidOutPage>& pages_;
  std::vector<LaidOutLine>& lines_;
  float& y_;
  float content_width_;
  float content_height_;
  std::size_t paragraph_;
  float style_size_;
  Alignment alignment_;
  float font_size_;
  float x_ = 0;
  std::vector<LaidOutSpan>& spans_;
};

void close_page_ly(std::vector<LaidOutPage>& pages, std::vector<LaidOutLine>& lines) {
  pages.push_back(LaidOutPage{std::move(lines)});
  lines = {};
}

}  // namespace

void LayoutEngine::push_line(std::vector<LaidOutPage>& pages, std::vector<LaidOutLine>& lines, float& y,
                             LaidOutLine line, float content_height) {
  if (y + line.height > content_height && !lines.empty()) {
    close_page_ly(pages, lines);
    y = 0;
  }
  y += line.height;
  lines.push_back(std::move(line));
}

LaidOutDocument LayoutEngine::layout(const model::Document& document) const {
  const float content_width = std::max(page.width - page.margin_left - page.margin_right, 1.0f);
  const float content_height = std::max(page.height - page.margin_top - page.margin_bottom, 1.0f);
  LaidOutDocument out;
  out.page = page;
  std::vector<LaidOutLine> lines;
  std::vector<LaidOutSpan> scratch;
  float y = 0;

  for (std::size_t p = 0; p < document.paragraphs.size(); ++p) {
    const model::Paragraph& para = document.paragraphs[p];
    const style::ParagraphStyle& ps = styles.get(para.style);
    const Alignment alignment = para.alignment.value_or(ps.alignment);

    if (y > 0) {
      if (y + ps.space_before > content_height && !lines.empty()) {
        close_page_ly(out.pages, lines);
        y = 0;
      }
      y += ps.space_before;
    }

    LineFillerLy filler(out.pages, lines, scratch, y, content_width, content_height, p, ps.size_pt, alignment);
    std::size_t offset = 0;
    for (const model::Run& run : para.runs) {
      const EffectiveFormatLy fmt = effective_format_ly(run, ps, para.style);
      const auto emit = [&](std::string_view text, std::size_t count, std::size_t start, bool white) {
        const float width = static_cast<float>(count) * fmt.size_pt * (white ? 0.25f : 0.5f);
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

    y += ps.space_after;
    if (y > content_height && !lines.empty()) {
      close_page_ly(out.pages, lines);
      y = 0;
    }
  }
  if (!lines.empty()) close_page_ly(out.pages, lines);
  if (out.pages.empty()) out.pages.emplace_back();
  return out;
}

std::size_t offset_at_x(const LaidOutLine& line, float x) {
  if (line.spans.empty()) return 0;
  float sum = 0;
  for (const LaidOutSpan& span : line.spans) {
    if (span.text.empty()) continue;
    std::size_t i = 0;
    const char32_t first = word_text::next_scalar(span.text, i);
    const float advance = span.size_pt * (is_white_space(first) ? 0.25f : 0.5f);
    const std::size_t n = model::char_count(span.text);
    for (std::size_t k = 0; k < n; ++k) {
      if (sum + advance / 2 >= x) return span.start + k;
      sum += advance;
    }
  }
  const LaidOutSpan& last = line.spans.back();
  return last.start + model::char_count(last.text);
}

}  // namespace office::layout
