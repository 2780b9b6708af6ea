#pragma once
// Page layout of a word-processing document: pages of lines of styled
// fragments (words and stretches of white space), measured with a fixed
// advance per character from the font size unless the engine is given the
// widths the page draws, and the way back from a horizontal position on a
// line to a character offset.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "office/word/model.hpp"
#include "office/word/style.hpp"

namespace office::layout {

using style::Alignment;

// Page pixels at 96 per inch.
struct PageSetup {
  float width = 816;
  float height = 1056;
  float margin_left = 96;
  float margin_right = 96;
  float margin_top = 96;
  float margin_bottom = 96;

  bool operator==(const PageSetup&) const = default;
};

struct LaidOutSpan {
  // A word or a stretch of white space; never a line feed.
  std::string text;
  std::string font_family;
  float size_pt = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  // Offset of the first character in its paragraph, line feeds counted.
  std::size_t start = 0;
  float width = 0;

  bool operator==(const LaidOutSpan&) const = default;
};

// The spans of one line, left to right: an immutable list. The lines of a
// paragraph share one block of spans, and a copy of a layout, or a layout
// that reuses a paragraph's lines, shares the blocks too, so copying lines
// copies no spans. Compared span by span.
class SpanList {
 public:
  SpanList() = default;
  explicit SpanList(std::vector<LaidOutSpan> spans);
  // Spans [begin, end) of a block.
  SpanList(std::shared_ptr<const std::vector<LaidOutSpan>> block, std::size_t begin, std::size_t end);

  const LaidOutSpan* begin() const { return first_; }
  const LaidOutSpan* end() const { return first_ + count_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const LaidOutSpan& operator[](std::size_t i) const { return first_[i]; }
  const LaidOutSpan& front() const { return first_[0]; }
  const LaidOutSpan& back() const { return first_[count_ - 1]; }

  friend bool operator==(const SpanList& a, const SpanList& b) {
    // Lines that share their spans (a reused paragraph) are equal at once.
    if (a.first_ == b.first_ && a.count_ == b.count_) return true;
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::shared_ptr<const std::vector<LaidOutSpan>> block_;
  const LaidOutSpan* first_ = nullptr;
  std::size_t count_ = 0;
};

struct LaidOutLine {
  SpanList spans;
  std::size_t paragraph = 0;
  // font_size × 1.35.
  float height = 0;
  // The largest size on the line, at least the paragraph style's.
  float font_size = 0;
  Alignment alignment = Alignment::Left;

  bool operator==(const LaidOutLine&) const = default;
};

// The lines of one page, top to bottom: an immutable list that copies of a
// layout, and a layout that keeps a page it laid out before, share, so a
// page is copied and found unchanged without a look at its lines.
class LineList {
 public:
  LineList() = default;
  LineList(std::vector<LaidOutLine> lines);  // NOLINT: stands for the vector it holds

  const LaidOutLine* begin() const { return block_ ? block_->data() : nullptr; }
  const LaidOutLine* end() const { return block_ ? block_->data() + block_->size() : nullptr; }
  std::size_t size() const { return block_ ? block_->size() : 0; }
  bool empty() const { return size() == 0; }
  const LaidOutLine& operator[](std::size_t i) const { return (*block_)[i]; }
  const LaidOutLine& front() const { return block_->front(); }
  const LaidOutLine& back() const { return block_->back(); }

  friend bool operator==(const LineList& a, const LineList& b) {
    if (a.block_ == b.block_) return true;
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::shared_ptr<const std::vector<LaidOutLine>> block_;
};

struct LaidOutPage {
  LineList lines;

  bool operator==(const LaidOutPage&) const = default;
};

struct LaidOutDocument {
  // Never empty.
  std::vector<LaidOutPage> pages;
  PageSetup page;

  bool operator==(const LaidOutDocument&) const = default;
};

// The face a fragment is drawn in.
struct FaceRef {
  std::string_view family;
  float size_pt = 0;
  bool bold = false;
  bool italic = false;
};

// How wide a fragment is drawn, for a layout that must match what a screen
// shows. Called for every fragment of every laid-out paragraph, so an
// implementation caches; used from the layout's one thread.
class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // `chars`: the fragment's Unicode scalar values; `white`: it is white
  // space.
  virtual float width(std::string_view text, std::size_t chars, bool white, const FaceRef& face) const = 0;
};

struct LayoutEngine {
  LayoutEngine() = default;
  LayoutEngine(style::StyleSheet styles_in, PageSetup page_in, std::shared_ptr<const TextMeasure> measure_in = nullptr,
               float break_slack_in = 0)
      : styles(std::move(styles_in)), page(page_in), measure(std::move(measure_in)), break_slack(break_slack_in) {}

  style::StyleSheet styles = style::StyleSheet::builtin();
  PageSetup page;
  // None: half the size per character, a quarter for white space.
  std::shared_ptr<const TextMeasure> measure;
  // Lines break this much short of the content width, so measured widths
  // that round differently on the screen never wrap there.
  float break_slack = 0;

  LaidOutDocument layout(const model::Document& document) const;
  // One paragraph's lines, before they are placed on pages; `index` is
  // their `paragraph`. A line's content never depends on where it lands.
  std::vector<LaidOutLine> layout_paragraph(const model::Paragraph& paragraph, std::size_t index) const;

  // Closes a line onto the current page, starting a new page first when
  // the line does not fit below `y` and the page already has lines.
  static void push_line(std::vector<LaidOutPage>& pages, std::vector<LaidOutLine>& lines, float& y,
                        LaidOutLine line, float content_height);
};

// Lays a document out as LayoutEngine::layout does, giving an equal
// result, but reuses the lines of every paragraph equal to one laid out by
// the previous call (same styles and page; matched from the start and from
// the end of the document, so a typed key, a break or a joined paragraph
// lays out only the paragraphs it touched). For an editor that lays out on
// every key; one owner, one thread.
class LayoutCache {
 public:
  LaidOutDocument layout(const LayoutEngine& engine, const model::Document& document);

 private:
  struct Entry {
    // The document's own block: while the cache holds it the document
    // copies the paragraph before changing it.
    std::shared_ptr<const model::Paragraph> paragraph;
    std::vector<LaidOutLine> lines;
  };
  bool valid_ = false;
  style::StyleSheet styles_;
  PageSetup page_;
  std::shared_ptr<const TextMeasure> measure_;
  float break_slack_ = 0;
  std::vector<Entry> entries_;
  // The last layout's pages, and where each of its paragraphs started
  // (page, lines on it before, height taken).
  struct Start {
    std::size_t page = 0;
    std::size_t line = 0;
    float y = 0;
  };
  std::vector<LaidOutPage> pages_;
  std::vector<Start> starts_;
};

// The character offset in the line's paragraph nearest to `x`, measured
// from where the line's first span begins, each character of a span taking
// an equal share of its width: a position left of a character's middle is
// before it.
std::size_t offset_at_x(const LaidOutLine& line, float x);

// Unicode White_Space.
bool is_white_space(char32_t c);

}  // namespace office::layout
