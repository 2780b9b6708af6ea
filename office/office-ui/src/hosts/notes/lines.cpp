/*
 * Breaks a block's styled text into laid-out lines and works out where the caret goes when a key
 * is pressed. A block's runs are cut into spans of words and white space, which are then gathered
 * into lines no wider than the block's text width where the words allow it. Caret offsets count
 * characters from the start of the block, not bytes, while x positions and widths are in pixels.
 * For the vertical keys, caret_after_key lays the block out, finds the caret's line, turns its
 * offset into an x and turns that x back into an offset on the target line.
 */
#include <algorithm>
#include <vector>

#include "office/notes/blocks.hpp"
#include "office_ui/hosts/notes/notes.hpp"
#include "office_ui/hosts/word/measure.hpp"

namespace office_ui::hosts::notes {

namespace {

namespace nm = office::notes::model;
namespace ol = office::layout;
using office::notes::edit::NotesEditor;

// The width the sheet's body gives a block's text: the sheet less its
// padding, less a list's indent and mark or a to-do's box.
constexpr float kBodyWidth = 720 - 48;

// Needs i < s.size(). The lead byte gives the length, and a broken sequence yields its first byte
// as one character, so the result is at least 1 and callers' loops move on. For bytes C3 A9, n is
// 2, c starts as C3 & 1F = 3, and (3 << 6) | 29 gives E9.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, which keeps the loop below from
  // reading past it.
  if (i + n > s.size()) n = 1;
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      out = b;
      return 1;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  out = c;
  return n;
}

std::vector<char32_t> chars_of(std::string_view s) {
  std::vector<char32_t> out;
  // Each character takes at least one byte, so the byte count is enough room.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    i += decode_at(s, i, c);
    out.push_back(c);
  }
  return out;
}

// The only line without spans that block_lines makes is that of a block with no text, so 0 is its
// true start.
std::size_t line_start(const ol::LaidOutLine& line) { return line.spans.empty() ? 0 : line.spans.front().start; }

// The offset just past the last character, counting any white space the line broke after.
std::size_t line_end(const ol::LaidOutLine& line) {
  if (line.spans.empty()) return 0;
  const ol::LaidOutSpan& last = line.spans.back();
  return last.start + office::notes::blocks::char_count(last.text);
}

// A block that isn't text has length 0, which leaves offset 0 as its only caret place.
std::uint64_t text_length(const nm::Block& b) {
  return b.is_text() ? office::notes::blocks::char_count(b.plain_text()) : 0;
}

}  // namespace

// Points are 1/72 inch and pixels 1/96, so 12 pt gives 16 px.
float text_size_px(float size_pt) { return size_pt * 4.0f / 3.0f; }

// A bullet at indent 2 gets 672 - 32 - 16 = 624 pixels. From indent 39 on the sum would fall below
// 40, so the floor of 40 holds.
float block_text_width(const nm::Block& b) {
  switch (b.kind) {
    case nm::BlockKind::Bullet:
    case nm::BlockKind::Numbered: return std::max(kBodyWidth - 16.0f * static_cast<float>(b.indent) - 16.0f, 40.0f);
    case nm::BlockKind::Todo: return kBodyWidth - 24.0f;
    default: return kBodyWidth;
  }
}

// Returns at least one line, even for a block without text; the caret code indexes the result
// without checking for an empty list.
std::vector<ol::LaidOutLine> block_lines(const nm::Block& b) {
  const std::shared_ptr<const ol::TextMeasure> measure = office_ui::hosts::word::page_text_measure();
  // Spans keep their runs' point sizes, as the page styles them; the
  // measure and the line heights take pixels.
  float size = b.runs.empty() ? nm::kDefaultFontSize : b.runs.front().font_size_pt;
  // The block's text as words and stretches of white space, each in the
  // face of its run.
  std::vector<ol::LaidOutSpan> spans;
  // Runs on across all runs and is not reset, so a span's start counts from the block, not from
  // its run or line.
  std::size_t offset = 0;
  for (const nm::TextRun& r : b.runs) {
    const float px = text_size_px(r.font_size_pt);
    size = std::max(size, r.font_size_pt);
    const ol::FaceRef face{r.font_family, px, r.bold, r.italic};
    std::string_view text = r.text;
    std::size_t i = 0;
    // "Hi  you" becomes "Hi", two spaces and "you", starting at 0, 2 and 4. A stretch also ends
    // with its run, so each span has a single style.
    while (i < text.size()) {
      char32_t c = 0;
      std::size_t n = decode_at(text, i, c);
      const bool white = ol::is_white_space(c);
      std::size_t end = i + n, chars = 1;
      while (end < text.size()) {
        char32_t d = 0;
        const std::size_t m = decode_at(text, end, d);
        if (ol::is_white_space(d) != white) break;
        end += m;
        ++chars;
      }
      ol::LaidOutSpan span;
      span.text = std::string(text.substr(i, end - i));
      span.font_family = r.font_family;
      span.size_pt = r.font_size_pt;
      span.bold = r.bold;
      span.italic = r.italic;
      span.underline = r.underline;
      span.start = offset;
      // Without a measure, a character counts as half its pixel size: 5 characters at 16 px make
      // 40.
      span.width = measure ? measure->width(span.text, chars, white, face) : static_cast<float>(chars) * px / 2;
      offset += chars;
      spans.push_back(std::move(span));
      i = end;
    }
  }
  // Lines break after white space only, so a word styled in two runs
  // stays whole; a word wider than the line has a line of its own.
  const float width = block_text_width(b);
  std::vector<ol::LaidOutLine> lines;
  std::vector<ol::LaidOutSpan> cur;
  float cur_width = 0;
  std::size_t break_at = 0;  // spans of `cur` before the last break opportunity
  // The tallest span sets the line's height: 12 pt gives 16 * 1.35 = 21.6 pixels. A line without
  // spans takes the block's largest run size instead, so an empty block still has height.
  const auto close = [&](std::vector<ol::LaidOutSpan> line_spans) {
    ol::LaidOutLine line;
    float line_size = size;
    if (!line_spans.empty()) {
      line_size = 0;
      for (const ol::LaidOutSpan& s : line_spans) line_size = std::max(line_size, s.size_pt);
    }
    line.spans = ol::SpanList(std::move(line_spans));
    line.font_size = line_size;
    line.height = text_size_px(line_size) * 1.35f;
    lines.push_back(std::move(line));
  };
  for (ol::LaidOutSpan& span : spans) {
    // A span is all white space or has none, so its first character decides.
    const bool white = !span.text.empty() && [&] {
      char32_t c = 0;
      decode_at(span.text, 0, c);
      return ol::is_white_space(c);
    }();
    // White space may hang past the width and doesn't start a new line. With width 100 and spans
    // of 60, 5 (white) and 50, the last would reach 115, so the line closes after the white space.
    // While break_at is 0 there is nowhere to break, and the word goes on past the width.
    if (!white && break_at > 0 && cur_width + span.width > width) {
      // Pieces of the unfinished word move to the next line with the piece that overflowed. They
      // must be taken out before the resize below drops them.
      std::vector<ol::LaidOutSpan> rest(std::make_move_iterator(cur.begin() + static_cast<std::ptrdiff_t>(break_at)),
                                        std::make_move_iterator(cur.end()));
      cur.resize(break_at);
      close(std::move(cur));
      cur = std::move(rest);
      cur_width = 0;
      for (const ol::LaidOutSpan& s : cur) cur_width += s.width;
      // What was carried over holds no white space, so the new line has no break opportunity yet.
      break_at = 0;
    }
    cur_width += span.width;
    cur.push_back(std::move(span));
    if (white) break_at = cur.size();
  }
  close(std::move(cur));
  return lines;
}

namespace {

// The width of the first `chars` characters of a span, measured as drawn.
float prefix_width(const ol::LaidOutSpan& span, std::size_t chars) {
  const std::size_t n = office::notes::blocks::char_count(span.text);
  // The two ends need no measuring, and the full width matches the one used in the layout. Past
  // these tests n is above 0, so the division below is sound.
  if (chars == 0) return 0;
  if (chars >= n) return span.width;
  const std::shared_ptr<const ol::TextMeasure> measure = office_ui::hosts::word::page_text_measure();
  if (!measure) return span.width * static_cast<float>(chars) / static_cast<float>(n);
  const std::string_view prefix =
      std::string_view(span.text).substr(0, office::notes::blocks::byte_offset(span.text, chars));
  char32_t c = 0;
  decode_at(span.text, 0, c);
  const ol::FaceRef face{span.font_family, text_size_px(span.size_pt), span.bold, span.italic};
  return measure->width(prefix, chars, ol::is_white_space(c), face);
}

}  // namespace

// With spans "Hi" (20 wide), a space (5) and "you" starting at 3, offset 3 gives 25. An offset
// before the line gives 0, one after it the full width.
float caret_x(const ol::LaidOutLine& line, std::uint64_t offset) {
  float sum = 0;
  for (const ol::LaidOutSpan& span : line.spans) {
    const std::size_t n = office::notes::blocks::char_count(span.text);
    if (offset <= span.start) return sum;
    if (offset < span.start + n) return sum + prefix_width(span, static_cast<std::size_t>(offset - span.start));
    sum += span.width;
  }
  return sum;
}

// The reverse of caret_x: a character's midpoint decides which side is taken. For a span starting
// at 4 with characters 10 wide, x = 14 is past 5 but short of 15, so the offset is 5. An x beyond
// the line gives its end.
std::uint64_t offset_at(const ol::LaidOutLine& line, float x) {
  float left = 0;
  for (const ol::LaidOutSpan& span : line.spans) {
    if (x < left + span.width) {
      // The nearest boundary between the characters of the span hit.
      const std::size_t n = office::notes::blocks::char_count(span.text);
      float before = 0;
      for (std::size_t k = 1; k <= n; ++k) {
        const float after = prefix_width(span, k);
        if (x < left + (before + after) / 2) return span.start + k - 1;
        before = after;
      }
      return span.start + n;
    }
    left += span.width;
  }
  return line_end(line);
}

std::size_t caret_line_index(const std::vector<ol::LaidOutLine>& lines, std::uint64_t offset) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && line_start(lines[i]) <= offset && !lines[i].spans.empty()) at = i;
  }
  return at;
}

// Only computes the new place; the editor is left as it is. Nothing is returned for a page without
// blocks or a key not handled here.
std::optional<CaretPlace> caret_after_key(const NotesEditor& e, const ui_runtime::KeyboardData& key) {
  const nm::Page* page = e.page();
  if (!page || page->body.empty()) return std::nullopt;
  const auto& body = page->body;
  const std::uint64_t count = body.size();
  // The stored caret may lie beyond the present text, so block and offset are both clamped before
  // use.
  std::uint64_t block = std::min<std::uint64_t>(e.caret_block, count - 1);
  std::uint64_t offset = std::min(e.caret_offset, text_length(body[block]));
  const std::string& k = key.key;
  const bool by_word = key.modifiers.ctrl || key.modifiers.alt;
  if (k == "ArrowLeft" || k == "ArrowRight") {
    const bool forward = k == "ArrowRight";
    const std::uint64_t len = text_length(body[block]);
    // At a block's edge the arrows step into the neighbour, by word or not, and stay put at either
    // end of the page.
    if (forward && offset >= len) {
      if (block + 1 < count) return CaretPlace{block + 1, 0};
      return CaretPlace{block, len};
    }
    if (!forward && offset == 0) {
      if (block > 0) return CaretPlace{block - 1, text_length(body[block - 1])};
      return CaretPlace{block, 0};
    }
    if (!by_word) return CaretPlace{block, forward ? offset + 1 : offset - 1};
    // By word: forward over the rest of the word and the white space after
    // it, back over white space and the word before it.
    const std::vector<char32_t> chars = chars_of(body[block].plain_text());
    // In "foo  bar", forward from 1 stops at 5, and back from 5 stops at 0. Each loop tests the
    // bound before it reads a character.
    std::uint64_t o = offset;
    const auto white = [&](std::uint64_t i) { return ol::is_white_space(chars[static_cast<std::size_t>(i)]); };
    if (forward) {
      while (o < chars.size() && !white(o)) ++o;
      while (o < chars.size() && white(o)) ++o;
    } else {
      while (o > 0 && white(o - 1)) --o;
      while (o > 0 && !white(o - 1)) --o;
    }
    return CaretPlace{block, o};
  }
  if (k == "Home" || k == "End" || k == "ArrowUp" || k == "ArrowDown") {
    if (!body[block].is_text()) {
      if (k == "ArrowUp" && block > 0) return CaretPlace{block - 1, 0};
      if (k == "ArrowDown" && block + 1 < count) return CaretPlace{block + 1, 0};
      return CaretPlace{block, 0};
    }
    const std::vector<ol::LaidOutLine> lines = block_lines(body[block]);
    const std::size_t li = caret_line_index(lines, offset);
    const ol::LaidOutLine& line = lines[li];
    if (k == "Home") return CaretPlace{block, line_start(line)};
    if (k == "End") {
      // The end of a wrapped line is before the white space it broke after,
      // so the caret stays on it.
      std::size_t end = line_end(line);
      // The offset after that white space is also the next line's start, where caret_line_index
      // would put the caret. The second test ensures there is a last span to look at.
      if (li + 1 < lines.size() && end > line_start(line)) {
        const ol::LaidOutSpan& last = line.spans.back();
        char32_t c = 0;
        decode_at(last.text, 0, c);
        if (ol::is_white_space(c)) end = last.start;
      }
      return CaretPlace{block, end};
    }
    const float x = caret_x(line, offset);
    // The offset at x on line t, kept on it: a wrapped line's end is before
    // the white space it broke after, not the next line's start.
    const auto at_x = [x](const std::vector<ol::LaidOutLine>& ls, std::size_t t) -> std::uint64_t {
      std::uint64_t o = offset_at(ls[t], x);
      // If the next line starts at 10, an o of 10 becomes 9. The test against 0 keeps the unsigned
      // subtraction from wrapping.
      if (t + 1 < ls.size() && o >= line_start(ls[t + 1]) && line_start(ls[t + 1]) > 0) o = line_start(ls[t + 1]) - 1;
      return o;
    };
    const bool up = k == "ArrowUp";
    if (up ? li > 0 : li + 1 < lines.size()) return CaretPlace{block, at_x(lines, up ? li - 1 : li + 1)};
    // Going up from block 0 yields count, which the next test reads as no neighbour; the caret
    // then goes to the start of the text, or to its end when going down.
    const std::uint64_t next = up ? (block > 0 ? block - 1 : count) : block + 1;
    if (next >= count) return CaretPlace{block, up ? 0 : text_length(body[block])};
    if (!body[next].is_text()) return CaretPlace{next, 0};
    const std::vector<ol::LaidOutLine> other = block_lines(body[next]);
    // Going up enters the block above at its last line, going down enters the one below at its
    // first, both at the same x.
    return CaretPlace{next, at_x(other, up ? other.size() - 1 : 0)};
  }
  return std::nullopt;
}

}  // namespace office_ui::hosts::notes
