#include "office_ui/hosts/word/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <limits>

#include <ui_runtime/task.hpp>

#include "office_ui/numbers.hpp"
#include "office_ui/typing_field.hpp"

namespace office_ui::hosts::word {

namespace {

namespace ol = office::layout;
using office::edit::Position;
using office_ui::numbers::append_shortest_f32;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

std::string px(float v) {
  std::string s;
  append_shortest_f32(s, v);
  s += "px";
  return s;
}

std::string joined_text(const ol::LaidOutLine& line) {
  std::string s;
  for (const ol::LaidOutSpan& span : line.spans) s += span.text;
  return s;
}

// Unicode white space, decoded leniently: a byte that starts no valid
// sequence counts as one non-space character.
std::size_t scalar_at(std::string_view s, std::size_t i, char32_t& out) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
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

std::string_view trim_white(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c = 0;
    const std::size_t n = scalar_at(s, begin, c);
    if (!ol::is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t c = 0;
    const std::size_t n = scalar_at(s, start, c);
    if (start + n != end) {
      // Not one whole character: a stray byte, which is not white space.
      break;
    }
    if (!ol::is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool same_style(const ol::LaidOutSpan& a, const ol::LaidOutSpan& b) {
  return a.size_pt == b.size_pt && a.bold == b.bold && a.italic == b.italic && a.underline == b.underline &&
         a.font_family == b.font_family;
}

Element span_element(const ol::LaidOutSpan& span, ui_runtime::AttrValue style) {
  Element e = h("span");
  e.attr("style", std::move(style)).text_child(span.text);
  return e;
}

float line_width(const ol::LaidOutLine& line) {
  float w = 0;
  for (const ol::LaidOutSpan& span : line.spans) w += span.width;
  return w;
}

// ---- one page ----

struct PageViewProps {
  // Shared with the layout: an unchanged page is told at once.
  ol::LineList lines;
  std::size_t number = 1;
  ol::PageSetup page;
  std::string header_text;
  std::string footer_text;
  // The line of this page that shows the caret, and its offset.
  std::optional<std::size_t> caret_line;
  std::size_t caret_offset = 0;
  // The selection where it touches this page; empty otherwise.
  Position start;
  Position end;
  ui_runtime::Callback<void(std::size_t, std::size_t, bool)> on_place_caret;
  // An input method's composition, on the page that shows the caret.
  std::optional<std::string> composition;
  friend bool operator==(const PageViewProps&, const PageViewProps&) = default;
};

// One line of a page, a component of its own: a key renders again only
// the line it changed (and those its paragraph moved).
struct LineViewProps {
  ol::LaidOutLine line;
  float content_width = 0;
  // The caret's offset when this line shows it.
  std::optional<std::size_t> caret;
  // The selection where it touches this line's paragraph; empty otherwise.
  Position start;
  Position end;
  ui_runtime::Callback<void(std::size_t, std::size_t, bool)> on_place_caret;
  // An input method's composition, on the line that shows the caret.
  std::optional<std::string> composition;
  friend bool operator==(const LineViewProps&, const LineViewProps&) = default;
};

Element text_line(const LineViewProps& p) {
  const ol::LaidOutLine& line = p.line;
  Element box = h("div");
  box.cls(StaticText("relative inline-flex max-w-full flex-wrap [&>span]:pointer-events-none"));
  // The spans let the pointer through: a press over the text lands here,
  // measured from where the first span begins.
  const auto place = p.on_place_caret;
  box.on("mousedown", [place, line](Event& e) {
    const ui_runtime::MouseData m = e.mouse();
    e.stop_propagation();
    place(line.paragraph, ol::offset_at_x(line, static_cast<float>(m.offset_x)), m.modifiers.shift);
  });
  // The spans are drawn by their line's component; a component for each
  // of a long document's words would cost more than it saves. A line's
  // words and spaces mostly share one style: it is written once and copied.
  const ol::LaidOutSpan* styled = nullptr;
  bool styled_selected = false;
  std::string style;
  for (const ol::LaidOutSpan& span : line.spans) {
    const bool selected = span_selected(span, line.paragraph, p.start, p.end);
    if (styled == nullptr || selected != styled_selected || !same_style(*styled, span)) {
      style = span_style(span, selected);
      styled = &span;
      styled_selected = selected;
    }
    box.child(span_element(span, ui_runtime::AttrValue::copy_of(style)));
  }
  if (line.spans.empty()) {
    Element spacer = h("span");
    spacer.cls(StaticText("inline-block")).attr("style", "height: " + px(line.height) + "; width: 1px;").text_child("");
    box.child(std::move(spacer));
  }
  if (p.caret) {
    const float x = caret_x_for_line(line, *p.caret);
    if (p.composition && !p.composition->empty()) {
      // What an input method is composing, underlined over the text after
      // the caret in the style of the text before it.
      const ol::LaidOutSpan* before = nullptr;
      for (const ol::LaidOutSpan& span : line.spans) {
        if (span.start < *p.caret || before == nullptr) before = &span;
      }
      std::string style = before ? span_style(*before, false) : std::string("white-space: pre-wrap; ");
      style += " white-space: pre; position: absolute; left: " + px(x) +
               "; top: 0; background: #fff; text-decoration: underline;";
      Element composing = h("span");
      composing.cls(StaticText("pointer-events-none"))
          .attr("data-composition", StaticText(""))
          .attr("style", std::move(style))
          .text_child(*p.composition);
      box.child(std::move(composing));
    }
    Element c = h("span");
    c.cls(StaticText("pointer-events-none absolute animate-pulse"))
        .attr("style", "left: " + px(x) + "; top: 0; bottom: 0; width: 1.5px; background: #000;");
    box.child(std::move(c));
  }
  return box;
}

Element LineView(const LineViewProps& p) {
  const ol::LaidOutLine& line = p.line;
  std::string style;
  switch (line.alignment) {
    case ol::Alignment::Center: style = "justify-content: center;"; break;
    case ol::Alignment::Right: style = "justify-content: flex-end;"; break;
    default: style = "justify-content: flex-start;"; break;
  }
  style += " min-height: " + px(line.height) + ";";
  Element row = h("div");
  row.cls(StaticText("flex w-full cursor-text")).attr("style", std::move(style));
  // A press beside the text (or on a table or picture line) is measured
  // from the line's edge; the text starts where the alignment puts it.
  const float indent = line_indent(line, p.content_width);
  const auto place = p.on_place_caret;
  row.on("mousedown", [place, line, indent](Event& e) {
    const ui_runtime::MouseData m = e.mouse();
    place(line.paragraph, ol::offset_at_x(line, static_cast<float>(m.offset_x) - indent), m.modifiers.shift);
  });
  const std::string_view first = line.spans.empty() ? std::string_view() : std::string_view(line.spans.front().text);
  if (first.starts_with("[[Image:")) {
    Element image = h("div");
    image.cls(StaticText("my-2 flex h-28 w-full items-center justify-center rounded border border-dashed text-sm"))
        .attr("style", StaticText("border-color: var(--of-ribbon-border); background: #f3f3f3; color: var(--of-muted);"))
        .text_child(joined_text(line));
    row.child(std::move(image));
  } else if (first.starts_with("|")) {
    row.child(ui_runtime::component(TableLine, TableLineProps{line}));
  } else {
    row.child(text_line(p));
  }
  return row;
}

Element PageView(const PageViewProps& p) {
  Element article = h("article");
  article.cls(StaticText("relative bg-white text-zv-ink shadow-xl"))
      .attr("style", "width: " + px(p.page.width) + "; min-height: " + px(p.page.height) + "; padding: " +
                         px(p.page.margin_top) + " " + px(p.page.margin_right) + " " + px(p.page.margin_bottom) + " " +
                         px(p.page.margin_left) + "; box-sizing: border-box;");
  Element header = h("div");
  header.cls(StaticText("absolute left-0 right-0 top-3 text-center text-[10px]"))
      .attr("style", StaticText("color: var(--of-muted);"))
      .text_child(p.header_text);
  article.child(std::move(header));
  const float content_width = std::max(p.page.width - p.page.margin_left - p.page.margin_right, 0.0f);
  const bool selecting = !(p.start == p.end);
  for (std::size_t i = 0; i < p.lines.size(); ++i) {
    const ol::LaidOutLine& line = p.lines[i];
    LineViewProps lp{line, content_width, std::nullopt, {}, {}, p.on_place_caret, std::nullopt};
    if (p.caret_line == i) {
      lp.caret = p.caret_offset;
      lp.composition = p.composition;
    }
    if (selecting && line.paragraph >= p.start.paragraph && line.paragraph <= p.end.paragraph) {
      lp.start = p.start;
      lp.end = p.end;
    }
    article.child(ui_runtime::component(LineView, std::move(lp)));
  }
  Element footer = h("div");
  // On the page, which is paper in both themes.
  footer.cls(StaticText("absolute bottom-3 left-0 right-0 flex justify-between px-8 text-[10px]"))
      .attr("style", StaticText("color: #54656f;"))
      .child(h("span").text_child(p.footer_text))
      .child(h("span").text_child(std::to_string(p.number)));
  article.child(std::move(footer));
  return article;
}

// Opening a long document draws the lines of its first pages in the first
// batch and those of the rest a few pages a batch after it: the document
// shows at once, every page keeps its size meanwhile, and a key typed while
// the rest fill in waits for one step at most.
constexpr std::size_t kPagesAtOpen = 3;
constexpr std::size_t kPagesPerStep = 6;
constexpr std::size_t kAllPages = std::numeric_limits<std::size_t>::max();

ui_runtime::Task<void> draw_more_pages(ui_runtime::Signal<std::size_t> drawn, std::size_t next) {
  drawn.set(next);
  co_return;
}

}  // namespace

// ---- spans and table rows ----

std::string css_string_body(std::string_view family) {
  std::string out;
  out.reserve(family.size());
  for (const char ch : family) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\'' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      // A hex escape ends at the space after it.
      static constexpr char kHex[] = "0123456789abcdef";
      out += '\\';
      if (c >= 0x10) out += kHex[c >> 4];
      out += kHex[c & 0xF];
      out += ' ';
    } else {
      out += ch;
    }
  }
  return out;
}

std::string span_style(const ol::LaidOutSpan& span, bool selected) {
  std::string s;
  s.reserve(180 + span.font_family.size());
  s += "font-family: '";
  s += css_string_body(span.font_family);
  s += "', sans-serif; font-size: ";
  append_shortest_f32(s, span.size_pt);
  s += "px; font-weight: ";
  s += span.bold ? "bold" : "normal";
  s += "; font-style: ";
  s += span.italic ? "italic" : "normal";
  s += "; text-decoration: ";
  s += span.underline ? "underline" : "none";
  s += "; white-space: pre-wrap; ";
  if (selected) s += "background: var(--of-selection);";
  return s;
}

Element SpanView(const SpanViewProps& p) { return span_element(p.span, span_style(p.span, p.selected)); }

bool is_table_marker(std::string_view joined) { return joined.starts_with("||TABLE||"); }

std::vector<std::string> table_cells(std::string_view joined) {
  std::string_view s = trim_white(joined);
  while (!s.empty() && s.front() == '|') s.remove_prefix(1);
  while (!s.empty() && s.back() == '|') s.remove_suffix(1);
  std::vector<std::string> cells;
  std::size_t from = 0;
  while (true) {
    const std::size_t bar = s.find('|', from);
    const std::string_view piece = s.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from);
    cells.emplace_back(trim_white(piece));
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  return cells;
}

Element TableLine(const TableLineProps& p) {
  const std::string joined = joined_text(p.line);
  if (is_table_marker(joined)) {
    Element label = h("p");
    label.cls(StaticText("text-[10px] font-semibold")).attr("style", StaticText("color: var(--of-accent);")).text_child("Table");
    return label;
  }
  Element row = h("tr");
  for (std::string& cell : table_cells(joined)) {
    Element td = h("td");
    td.cls(StaticText("border px-2 py-1")).attr("style", StaticText("border-color: var(--of-grid-line);")).text_child(std::move(cell));
    row.child(std::move(td));
  }
  Element table = h("table");
  table.cls(StaticText("my-1 w-full border-collapse text-sm")).child(std::move(row));
  return table;
}

// ---- the canvas ----

float caret_x_for_line(const ol::LaidOutLine& line, std::size_t offset) {
  float sum = 0;
  for (const ol::LaidOutSpan& span : line.spans) {
    const std::size_t n = office::model::char_count(span.text);
    if (offset <= span.start) return sum;
    if (offset < span.start + n) {
      const float part = static_cast<float>(offset - span.start) / static_cast<float>(std::max<std::size_t>(n, 1));
      return sum + part * span.width;
    }
    sum += span.width;
  }
  return sum;
}

std::pair<Position, Position> selection_bounds(Position anchor, Position focus) {
  if (anchor.paragraph < focus.paragraph || (anchor.paragraph == focus.paragraph && anchor.offset <= focus.offset))
    return {anchor, focus};
  return {focus, anchor};
}

bool span_selected(const ol::LaidOutSpan& span, std::size_t paragraph, Position start, Position end) {
  if (start == end) return false;
  if (paragraph < start.paragraph || paragraph > end.paragraph) return false;
  const std::size_t lo = paragraph == start.paragraph ? start.offset : 0;
  const bool bounded = paragraph == end.paragraph;
  const std::size_t n = office::model::char_count(span.text);
  return (!bounded || span.start < end.offset) && span.start + n > lo;
}

float line_indent(const ol::LaidOutLine& line, float content_width) {
  const float free = std::max(content_width - line_width(line), 0.0f);
  switch (line.alignment) {
    case ol::Alignment::Center: return free / 2;
    case ol::Alignment::Right: return free;
    default: return 0;
  }
}

bool line_holds_caret(const ol::LaidOutLine& line, std::size_t offset, std::optional<std::size_t> next_start) {
  const std::size_t begin = line.spans.empty() ? 0 : line.spans.front().start;
  if (offset < begin) return false;
  return !next_start || offset < *next_start;
}

Element PageCanvas(const PageCanvasProps& p) {
  const auto [start, end] = selection_bounds(p.anchor, p.focus);
  const ol::LaidOutDocument& doc = p.document;

  // The line that shows the caret: among the caret paragraph's lines, the
  // last one that begins at or before the offset.
  std::optional<std::pair<std::size_t, std::size_t>> caret_at;
  for (std::size_t pg = 0; pg < doc.pages.size(); ++pg) {
    const auto& lines = doc.pages[pg].lines;
    // Pages hold the paragraphs in order: only those holding the caret's
    // are looked through.
    if (lines.empty() || lines.back().paragraph < p.caret_paragraph) continue;
    if (lines.front().paragraph > p.caret_paragraph) break;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const ol::LaidOutLine& line = lines[i];
      if (line.paragraph != p.caret_paragraph) continue;
      const std::size_t begin = line.spans.empty() ? 0 : line.spans.front().start;
      if (!caret_at || begin <= p.caret_offset) caret_at = std::pair{pg, i};
      if (begin > p.caret_offset) break;
    }
  }

  // How many leading pages have their lines drawn; once all have, every
  // page the document grows to is drawn at once.
  const std::size_t page_count = doc.pages.size();
  const auto drawn = ui_runtime::use_signal_with([page_count] { return page_count <= kPagesAtOpen ? kAllPages : kPagesAtOpen; });
  const std::size_t drawn_pages = drawn.read();
  ui_runtime::use_effect(drawn_pages, [drawn, drawn_pages, page_count] {
    if (drawn_pages == kAllPages) return;
    const std::size_t next = drawn_pages + kPagesPerStep >= page_count ? kAllPages : drawn_pages + kPagesPerStep;
    // A task, so that the next pages go in a batch of their own.
    ui_runtime::spawn(draw_more_pages(drawn, next));
  });

  Element column = h("div");
  const float scale = static_cast<float>(p.zoom_percent) / 100.0f;
  std::string column_style = "transform: scale(";
  append_shortest_f32(column_style, scale);
  column_style += "); transform-origin: top center;";
  column.cls(StaticText("mx-auto flex flex-col items-center gap-6")).attr("style", std::move(column_style));
  for (std::size_t pg = 0; pg < doc.pages.size(); ++pg) {
    const auto& lines = doc.pages[pg].lines;
    PageViewProps page{{}, pg + 1, doc.page, p.header_text, p.footer_text, std::nullopt, 0, {}, {}, p.on_place_caret,
                       std::nullopt};
    bool shown = pg < drawn_pages;
    if (caret_at && caret_at->first == pg) {
      page.caret_line = caret_at->second;
      page.caret_offset = p.caret_offset;
      page.composition = p.composition;
      shown = true;
    }
    if (!(start == end) && !lines.empty() && start.paragraph <= lines.back().paragraph &&
        end.paragraph >= lines.front().paragraph) {
      page.start = start;
      page.end = end;
      shown = true;
    }
    // A page not drawn yet is blank, at its full size.
    if (shown) page.lines = lines;
    column.child(ui_runtime::component(PageView, std::move(page)));
  }

  Element root = h("div");
  root.cls(p.focused ? std::string("min-h-0 flex-1 overflow-auto p-4 outline-none ring-2 ring-offset-1")
                     : std::string("min-h-0 flex-1 overflow-auto p-4 outline-none "))
      .attr("style", StaticText("background: var(--of-desk); --tw-ring-color: var(--of-accent);"))
      .attr("tabindex", StaticText("0"));
  const auto on_focus = p.on_focus;
  const auto on_key = p.on_key;
  const auto on_dblclick = p.on_dblclick;
  // The keyboard goes to the hidden field whenever the canvas takes the
  // focus; its keys still come here as they bubble.
  const auto& field = ui_runtime::use_hook([] { return std::make_shared<office_ui::typing::FieldHandle>(); });
  root.child(ui_runtime::component(office_ui::typing::TypingField,
                                   office_ui::typing::TypingFieldProps{field, p.on_text, p.on_composition}));
  root.on("focus",
          [on_focus, field](Event&) {
            field->focus();
            on_focus();
          })
      .on("click",
          [on_focus, field](Event&) {
            field->focus();
            on_focus();
          })
      .on("keydown", [on_key](Event& e) { on_key(e); })
      .on("dblclick", [on_dblclick](Event&) { on_dblclick(); });
  // The scaled column keeps its layout width: the zoom box gives the
  // scaled pages the room to scroll to both edges.
  root.child(office_ui::numbers::ZoomBox(scale, doc.page.width, std::move(column)));
  Element hint = h("p");
  hint.cls(StaticText("mx-auto mt-2 max-w-xl text-center text-[11px]"))
      .attr("style", StaticText("color: var(--of-muted);"))
      .text_child(std::string(kCanvasHint));
  root.child(std::move(hint));
  return root;
}

}  // namespace office_ui::hosts::word
