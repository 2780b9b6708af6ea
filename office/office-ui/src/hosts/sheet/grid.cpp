#include "office_ui/hosts/sheet/grid.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "office_ui/chrome/chart.hpp"

namespace office_ui::hosts::sheet {

namespace {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;
namespace ss = office::spreadsheet;

constexpr std::uint32_t kLastAddress = std::numeric_limits<std::uint32_t>::max();

// The first index of a window of `size` that starts at `first` (0 read as
// 1) and must hold `at`.
std::uint32_t follow(std::uint32_t first, std::uint32_t at, std::uint32_t size) {
  std::uint32_t start = first == 0 ? 1 : first;
  if (start > kLastAddress - (size - 1)) start = kLastAddress - (size - 1);
  if (at < start) {
    start = at == 0 ? 1 : at;
  } else if (at - start >= size) {
    start = at - (size - 1);
  }
  return start;
}

std::string_view align_text(ss::HAlign a, const std::string& display) {
  switch (a) {
    case ss::HAlign::Left: return "left";
    case ss::HAlign::Center: return "center";
    case ss::HAlign::Right: return "right";
    case ss::HAlign::General: break;
  }
  return looks_numeric(display) ? "right" : "left";
}

bool digit(char c) { return c >= '0' && c <= '9'; }

bool equals_lower(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != word[i]) return false;
  }
  return true;
}

// A pointer position as the pane stores it, or none when it is not a
// finite single-precision number (a chart moved there could not be drawn
// or brought back).
std::optional<std::pair<float, float>> pointer(const ui_runtime::MouseData& m) {
  const auto x = static_cast<float>(m.client_x);
  const auto y = static_cast<float>(m.client_y);
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return std::pair{x, y};
}

bool finite_rect(float x, float y, float w, float hgt) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(hgt);
}

}  // namespace

bool looks_numeric(std::string_view t) {
  if (equals_lower(t, "inf") || equals_lower(t, "infinity") || equals_lower(t, "nan")) return true;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < t.size() && digit(t[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == t.size();
}

namespace {

// The row header's width and the column header's height, and the padding
// around the table, in unscaled pixels.
constexpr float kRowHeaderWidth = 40;
constexpr float kColumnHeaderHeight = 22;
constexpr float kTablePadding = 16;

// The first index from which `active` still lies in the part of the window
// that `room` pixels show, never before `origin`: the window follows the
// active cell within what fits, not within the cells it draws.
std::uint32_t fit_origin(std::uint32_t origin, std::uint32_t active, float room,
                         const std::function<float(std::uint32_t)>& size) {
  if (room <= 0 || active < origin) return origin;
  float used = 0;
  std::uint32_t first = active;
  for (std::uint32_t i = active;; --i) {
    used += size(i);
    if (used > room) break;
    first = i;
    if (i == origin) break;
  }
  return std::max(origin, first);
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> window_origin(const ss::SpreadsheetWorkbook& wb) {
  std::uint32_t row = follow(wb.top_row, wb.selection.active.row, kWindowRows);
  std::uint32_t col = follow(wb.left_col, wb.selection.active.col, kWindowCols);
  const float scale = wb.zoom == 0 ? 1.0f : static_cast<float>(wb.zoom) / 100.0f;
  const ss::SheetMeta& meta = wb.active_meta();
  if (wb.view_width > 0) {
    col = fit_origin(col, wb.selection.active.col, wb.view_width / scale - kRowHeaderWidth - kTablePadding,
                     [&meta](std::uint32_t c) { return static_cast<float>(meta.col_width(c)); });
  }
  if (wb.view_height > 0) {
    row = fit_origin(row, wb.selection.active.row, wb.view_height / scale - kColumnHeaderHeight - kTablePadding,
                     [&meta](std::uint32_t r) { return static_cast<float>(meta.row_height(r)); });
  }
  return {row, col};
}

void follow_active(ss::SpreadsheetWorkbook& wb) {
  const auto [row, col] = window_origin(wb);
  wb.top_row = row;
  wb.left_col = col;
}

std::string cell_css(const ss::SpreadsheetWorkbook& wb, std::uint32_t r, std::uint32_t c) {
  const ss::CellStyle s = wb.cell_style(r, c);
  const ss::SheetMeta& meta = wb.active_meta();
  std::string background;
  if (auto cond = wb.conditional_fill(r, c)) {
    background = std::move(*cond);
  } else if (s.fill) {
    background = *s.fill;
  } else if (wb.freeze_rows > 0 && r <= wb.freeze_rows) {
    // The grid is paper in both themes, as the cell colours expect: frozen
    // rows are its light grey, the others white.
    background = "#f0f2f5";
  } else {
    background = "#ffffff";
  }
  const std::string display = s.align == ss::HAlign::General ? wb.display_value(r, c) : std::string();
  std::string css;
  css.reserve(320);
  css += "border-color: var(--of-grid-line); background: ";
  css += background;
  css += "; font-weight: ";
  css += s.bold ? "700" : "400";
  css += "; color: ";
  css += s.font_color;
  css += "; text-align: ";
  css += align_text(s.align, display);
  css += "; min-width: ";
  css += number_text(meta.col_width(c));
  css += "px; height: ";
  css += number_text(meta.row_height(r));
  css += "px; font-family: '";
  css += s.font_family;
  css += "', sans-serif; font-size: ";
  css += number_text(s.font_size);
  css += "px; ";
  const std::pair<const ss::BorderSide*, const char*> sides[] = {{&s.border_top, "border-top: 1px solid "},
                                                                 {&s.border_bottom, "border-bottom: 1px solid "},
                                                                 {&s.border_left, "border-left: 1px solid "},
                                                                 {&s.border_right, "border-right: 1px solid "}};
  for (const auto& [side, text] : sides) {
    if (side->on == 0) continue;
    css += text;
    css += side->color;
    css += ';';
  }
  if (wb.selection.range().contains(r, c)) css += " outline: 1px solid var(--of-selection-border); background-blend-mode: multiply;";
  if (wb.selection.active == ss::CellAddr{r, c}) css += " outline: 2px solid var(--of-selection-border); z-index: 1;";
  return css;
}

ui_runtime::Task<void> measure_view(ui_runtime::MountedElement pane, Workbook workbook) {
  auto r = co_await pane.client_rect();
  if (!r || !std::isfinite(r->width) || !std::isfinite(r->height) || r->width <= 0 || r->height <= 0) co_return;
  const float w = static_cast<float>(r->width), hgt = static_cast<float>(r->height);
  if (workbook.peek().view_width == w && workbook.peek().view_height == hgt) co_return;
  workbook.with_mut([&](ss::SpreadsheetWorkbook& wb) {
    wb.view_width = w;
    wb.view_height = hgt;
    follow_active(wb);
  });
}

Element GridPane(const GridPaneProps& props) {
  namespace oc = office_ui::chrome::chart;
  const auto dragging = ui_runtime::use_signal(false);
  const auto chart_drag = ui_runtime::use_signal(std::optional<ChartDrag>());
  const auto pane = ui_runtime::use_signal(std::optional<ui_runtime::MountedElement>());
  const Workbook workbook = props.workbook;
  const ss::SpreadsheetWorkbook& wb = workbook.read();
  const auto [r0, c0] = window_origin(wb);
  const ss::SheetMeta& meta = wb.active_meta();
  const auto groups = wb.sparklines.find(wb.active_sheet);
  const ss::SparklineGroup* group = groups == wb.sparklines.end() ? nullptr : &groups->second;

  std::vector<Element> buffer;
  buffer.reserve(kWindowCols + 1);
  Element corner = h("th");
  corner.cls(StaticText("sticky left-0 z-20 w-10 border p-0"))
      .attr("style", StaticText("background: var(--of-header-bg); border-color: var(--of-grid-line);"));
  buffer.push_back(std::move(corner));
  for (std::uint32_t i = 0; i < kWindowCols; ++i) {
    const std::uint32_t c = c0 + i;
    Element th = h("th");
    th.cls(StaticText("border px-1 py-0.5 text-center font-semibold"))
        .attr("style", "background: var(--of-header-bg); border-color: var(--of-grid-line); min-width: " +
                           number_text(meta.col_width(c)) + "px; color: var(--of-muted);")
        .text_child(ss::CellAddr::col_letters(c));
    buffer.push_back(std::move(th));
  }
  Element head_row = h("tr");
  head_row.take_children(buffer);
  Element thead = h("thead");
  thead.child(std::move(head_row));

  const auto on_select = props.on_select;
  std::vector<Element> rows;
  rows.reserve(kWindowRows);
  for (std::uint32_t i = 0; i < kWindowRows; ++i) {
    const std::uint32_t r = r0 + i;
    Element row_head = h("th");
    row_head.cls(StaticText("sticky left-0 z-10 border px-1 text-center font-semibold"))
        .attr("style", "background: var(--of-header-bg); border-color: var(--of-grid-line); height: " +
                           number_text(meta.row_height(r)) + "px; color: var(--of-muted);")
        .text_child(std::to_string(r));
    buffer.push_back(std::move(row_head));
    for (std::uint32_t j = 0; j < kWindowCols; ++j) {
      const std::uint32_t c = c0 + j;
      Element td = h("td");
      td.cls(StaticText("relative border px-1"))
          .attr("style", cell_css(wb, r, c))
          .on("mousedown",
              [dragging, on_select, r, c](Event&) {
                dragging.set(true);
                on_select(r, c);
              })
          .on("mouseenter",
              [dragging, workbook, r, c](Event&) {
                if (!dragging.peek()) return;
                workbook.with_mut([&](ss::SpreadsheetWorkbook& w) {
                  w.selection.active = ss::CellAddr{r, c};
                  follow_active(w);
                });
              })
          .on("click", [on_select, r, c](Event&) { on_select(r, c); });
      const ss::Sparkline* spark = group != nullptr ? group->at(r, c) : nullptr;
      if (spark != nullptr) {
        td.child(ui_runtime::component(SparkSvg, SparkSvgProps{wb.sparkline_values(*spark), spark->color}));
      } else {
        td.child(h("span").text_child(wb.display_value(r, c)));
      }
      if (wb.comments.get(wb.active_sheet, r, c)) {
        td.child(h("span").cls(StaticText(
            "absolute right-0 top-0 h-0 w-0 border-l-4 border-t-4 border-l-transparent border-t-red-500")));
      }
      buffer.push_back(std::move(td));
    }
    Element tr = h("tr");
    tr.take_children(buffer);
    rows.push_back(std::move(tr));
  }
  Element tbody = h("tbody");
  tbody.take_children(rows);

  Element table = h("table");
  table.cls(StaticText("of-paper border-collapse bg-white text-xs shadow"))
      .attr("style", StaticText("border: 1px solid var(--of-grid-line);"))
      .child(std::move(thead))
      .child(std::move(tbody));

  Element inner = h("div");
  inner.cls(StaticText("relative inline-block min-w-full p-2"))
      .attr("style", "transform-origin: top left; transform: scale(" +
                         number_text(static_cast<float>(wb.zoom) / 100.0f) + ");")
      .child(std::move(table));

  for (const ss::ChartObject& stored : wb.charts) {
    ss::ChartObject chart = stored;
    wb.refresh_chart_model(chart);
    const std::string id = chart.id;
    const float bx = chart.x, by = chart.y;
    Element handle = h("div");
    handle.cls(StaticText("absolute bottom-0 right-0 h-3 w-3 cursor-se-resize bg-blue-700/40"))
        .on("mousedown",
            [chart_drag, id](Event& e) {
              e.stop_propagation();
              const auto at = pointer(e.mouse());
              if (!at) return;
              chart_drag.set(ChartDrag{"resize:" + id, at->first, at->second});
            })
        .on("mousemove", [chart_drag, workbook](Event& e) {
          const std::optional<ChartDrag> drag = chart_drag.peek();
          if (!drag || drag->key.size() < 7 || drag->key.compare(0, 7, "resize:") != 0) return;
          const auto at = pointer(e.mouse());
          if (!at) return;
          const std::string target = drag->key.substr(7);
          std::optional<ss::ChartObject> found;
          for (const ss::ChartObject& ch : workbook.peek().charts) {
            if (ch.id == target) {
              found = ch;
              break;
            }
          }
          if (!found) return;
          const float w = found->w + (at->first - drag->x);
          const float hgt = found->h + (at->second - drag->y);
          if (!finite_rect(found->x, found->y, w, hgt)) return;
          workbook.with_mut([&](ss::SpreadsheetWorkbook& wbm) { wbm.set_chart_rect(target, found->x, found->y, w, hgt); });
          chart_drag.set(ChartDrag{drag->key, at->first, at->second});
        });
    Element box = h("div");
    box.cls(StaticText("absolute z-30 cursor-move rounded border bg-white shadow-md"))
        .attr("style", "left: " + number_text(chart.x) + "px; top: " + number_text(chart.y) +
                           "px; width: " + number_text(chart.w) + "px; height: " + number_text(chart.h) +
                           "px; border-color: var(--of-ribbon-border);")
        .on("mousedown",
            [chart_drag, id, bx, by](Event& e) {
              e.stop_propagation();
              const auto at = pointer(e.mouse());
              if (!at) return;
              chart_drag.set(ChartDrag{id, at->first - bx, at->second - by});
            })
        .on("mousemove",
            [chart_drag, workbook](Event& e) {
              const std::optional<ChartDrag> drag = chart_drag.peek();
              if (!drag) return;
              const auto at = pointer(e.mouse());
              if (!at) return;
              std::optional<std::pair<float, float>> size;
              for (const ss::ChartObject& ch : workbook.peek().charts) {
                if (ch.id == drag->key) {
                  size = std::pair{ch.w, ch.h};
                  break;
                }
              }
              if (!size) return;
              const float x = at->first - drag->x, y = at->second - drag->y;
              if (!finite_rect(x, y, size->first, size->second)) return;
              workbook.with_mut(
                  [&](ss::SpreadsheetWorkbook& wbm) { wbm.set_chart_rect(drag->key, x, y, size->first, size->second); });
            })
        .child(ui_runtime::component(oc::ChartSvg, oc::ChartSvgProps{std::move(chart.model), "100%", "100%"}))
        .child(std::move(handle));
    inner.child(std::move(box).key(id));
  }

  Element outer = h("div");
  outer.cls(StaticText("relative min-h-0 flex-1 overflow-auto outline-none"))
      .attr("style", StaticText("background: var(--of-desk);"))
      .attr("tabindex", StaticText("0"))
      .on("keydown", [on_key = props.on_key](Event& e) { on_key(e); })
      .on("mouseup", [dragging, chart_drag](Event&) {
        if (dragging.peek()) dragging.set(false);
        if (chart_drag.peek()) chart_drag.set(std::nullopt);
      });
  // What fits of the grid is measured when it is placed and each time it
  // is resized, so the active cell is kept where the user sees it.
  outer.on("mounted", [on_mounted = props.on_mounted, pane, workbook](Event& e) {
    auto m = e.mounted();
    if (!m) return;
    pane.set(*m);
    ui_runtime::spawn(measure_view(*m, workbook));
    if (on_mounted) on_mounted(*m);
  });
  outer.on("resize", [pane, workbook](Event&) {
    if (const auto& m = pane.peek()) ui_runtime::spawn(measure_view(*m, workbook));
  });
  outer.child(std::move(inner));
  return outer;
}

}  // namespace office_ui::hosts::sheet
