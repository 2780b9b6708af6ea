// Random laid-out lines through the word processor's span and table-row
// rendering and its caret position: every span's style attribute reads
// back, with a small declaration reader, as exactly the declarations a
// span is drawn with (the family as the string it was, whatever it holds),
// table rows are text cells only, and the caret x of any offset is finite
// and within the line's width.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "office/word/layout.hpp"
#include "office_ui/hosts/word/canvas.hpp"
#include "office_ui/numbers.hpp"

namespace {

namespace ol = office::layout;
namespace ow = office_ui::hosts::word;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::string text(std::size_t most) {
    const std::size_t n = std::min<std::size_t>(byte() % (most + 1), size - std::min(at, size));
    std::string s(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return s;
  }
  float number() {
    switch (byte() % 8) {
      case 0: return std::nanf("");
      case 1: return INFINITY;
      case 2: return -0.0f;
      case 3: return 1e30f;
      default: {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
        float f;
        static_assert(sizeof f == sizeof bits);
        __builtin_memcpy(&f, &bits, sizeof f);
        return f;
      }
    }
  }
};

[[noreturn]] void fail(const char* what) {
  __builtin_fprintf(stderr, "office_ui_word_lines: %s\n", what);
  std::abort();
}

// One declaration list as a CSS parser splits it: names and values, quoted
// strings with their escapes undone (a hex escape ends at one space).
std::optional<std::vector<std::pair<std::string, std::string>>> read_declarations(const std::string& css,
                                                                                  std::string* family) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < css.size() && css[i] == ' ') ++i;
  };
  while (true) {
    skip_space();
    if (i >= css.size()) return out;
    std::string name;
    while (i < css.size() && css[i] != ':' && css[i] != ';' && css[i] != '\'' && css[i] != '\\') name += css[i++];
    if (i >= css.size() || css[i] != ':') return std::nullopt;
    ++i;
    skip_space();
    std::string value;
    while (i < css.size() && css[i] != ';') {
      const char c = css[i];
      if (c == '\\') return std::nullopt;
      if (c != '\'') {
        value += c;
        ++i;
        continue;
      }
      // A string: up to the unescaped closing quote; a raw line break or
      // control character would end or break it.
      ++i;
      std::string s;
      bool closed = false;
      while (i < css.size()) {
        const char d = css[i];
        const auto ud = static_cast<unsigned char>(d);
        if (d == '\'') {
          closed = true;
          ++i;
          break;
        }
        if (ud < 0x20 || ud == 0x7F) return std::nullopt;
        if (d != '\\') {
          s += d;
          ++i;
          continue;
        }
        ++i;
        if (i >= css.size()) return std::nullopt;
        const auto is_hex = [](char h) { return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'); };
        if (is_hex(css[i])) {
          unsigned v = 0;
          int k = 0;
          while (i < css.size() && k < 6 && is_hex(css[i])) {
            const char h = css[i++];
            v = v * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            ++k;
          }
          if (i < css.size() && css[i] == ' ') ++i;
          if (v > 0x7F) return std::nullopt;  // the writer escapes only ASCII controls
          s += static_cast<char>(v);
        } else {
          s += css[i++];
        }
      }
      if (!closed) return std::nullopt;
      if (family) *family = s;
      value += "<string>";
    }
    while (!value.empty() && value.back() == ' ') value.pop_back();
    out.emplace_back(name, value);
    if (i < css.size()) ++i;  // the ';'
  }
}

void check_span(const ol::LaidOutSpan& span, bool selected) {
  const ui_runtime::Element e = ow::SpanView(ow::SpanViewProps{span, selected});
  std::string style;
  int styles = 0;
  for (const auto& a : e.attributes()) {
    if (a.name == "style") {
      style = std::string(a.value.view());
      ++styles;
    } else {
      fail("a span has an attribute besides its style");
    }
  }
  if (styles != 1) fail("a span has no style");
  std::string family;
  const auto decls = read_declarations(style, &family);
  if (!decls) fail("a span's style does not read back");
  std::vector<std::pair<std::string, std::string>> want = {
      {"font-family", "<string>, sans-serif"},
      {"font-size", office_ui::numbers::shortest_f32(span.size_pt) + "px"},
      {"font-weight", span.bold ? "bold" : "normal"},
      {"font-style", span.italic ? "italic" : "normal"},
      {"text-decoration", span.underline ? "underline" : "none"},
      {"white-space", "pre-wrap"}};
  if (selected) want.emplace_back("background", "var(--of-selection)");
  if (*decls != want) fail("a span's style holds other declarations");
  if (family != span.font_family) fail("a span's family does not read back as itself");
  if (e.children().size() != 1 || e.children()[0].text() != span.text) fail("a span's text is not its only child");
}

void check_table(const ol::LaidOutLine& line) {
  const ui_runtime::Element e = ow::TableLine(ow::TableLineProps{line});
  std::string joined;
  for (const auto& s : line.spans) joined += s.text;
  if (ow::is_table_marker(joined)) {
    if (e.tag() != "p" || e.children().size() != 1 || e.children()[0].text() != "Table") fail("the marker line");
    return;
  }
  if (e.tag() != "table" || e.children().size() != 1) fail("a table row is one row");
  const auto& row = e.children()[0];
  const std::vector<std::string> cells = ow::table_cells(joined);
  if (row.children().size() != cells.size()) fail("a cell per piece");
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& td = row.children()[i];
    if (td.tag() != "td" || td.children().size() != 1 || td.children()[0].text() != cells[i]) fail("a cell is text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  std::vector<ol::LaidOutSpan> spans;
  std::size_t start = in.byte() % 8;
  while (!in.done() && spans.size() < 24) {
    ol::LaidOutSpan s;
    s.text = in.text(40);
    s.font_family = in.text(24);
    s.size_pt = in.number();
    const std::uint8_t flags = in.byte();
    s.bold = flags & 1;
    s.italic = flags & 2;
    s.underline = flags & 4;
    s.start = start;
    // Widths as a layout makes them: finite and not negative.
    s.width = static_cast<float>(in.byte()) * 0.75f;
    start += office::model::char_count(s.text);
    check_span(s, flags & 8);
    spans.push_back(std::move(s));
  }
  ol::LaidOutLine line;
  line.spans = ol::SpanList(spans);
  check_table(line);
  float width = 0;
  for (const auto& s : spans) width += s.width;
  for (std::size_t offset = 0; offset <= start + 2; ++offset) {
    const float x = ow::caret_x_for_line(line, offset);
    if (!std::isfinite(x) || x < 0 || x > width * (1 + 1e-6f) + 1e-3f) fail("the caret leaves the line");
  }
  const float huge = ow::caret_x_for_line(line, static_cast<std::size_t>(-1));
  if (!(std::fabs(huge - width) <= width * 1e-6f + 1e-3f)) fail("a caret past the end is not at the line's end");
  return 0;
}
