#include "office_ui/hosts/sheet/components.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <ui_runtime/events.hpp>

#include "office_ui/chrome/chart.hpp"

namespace office_ui::hosts::sheet {

namespace {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;
namespace ss = office::spreadsheet;

template <typename T>
std::string fixed_text(T v) {
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  std::string out(buf, r.ptr);
  if (out == "-0") return "0";
  return out;
}

// A width or height as a whole number: toward zero, the 32-bit limits for
// what lies beyond them, 0 for NaN.
std::int32_t truncated(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::string one_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  if (r.ec != std::errc()) return "NaN";
  return std::string(buf, r.ptr);
}

constexpr StaticText kSectionHeadingClass("mb-2 mt-4 font-semibold uppercase tracking-wide");
constexpr StaticText kMutedStyle("color: var(--of-muted);");

}  // namespace

std::string number_text(float v) { return fixed_text(v); }
std::string number_text(double v) { return fixed_text(v); }

std::string spark_points(const std::vector<double>& values) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (double v : values) {
    if (std::isnan(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const double diff = hi - lo;
  const double span = diff > 1e-9 ? diff : 1e-9;
  const std::size_t n = values.size();
  const double last = static_cast<double>(std::max<std::size_t>(n, 2) - 1);
  std::string out;
  out.reserve(n * 10);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / last * 48.0;
    const double y = 16.0 - (values[i] - lo) / span * 16.0;
    if (i > 0) out += ' ';
    out += one_decimal(x);
    out += ',';
    out += one_decimal(y);
  }
  return out;
}

std::string floating_caption(const ss::ChartObject& chart) {
  return "Floating at (" + number_text(chart.x) + ", " + number_text(chart.y) + ") \u00B7 " +
         std::to_string(truncated(chart.w)) + "\u00D7" + std::to_string(truncated(chart.h));
}

Element FormulaBar(const FormulaBarProps& props) {
  Element name_box = h("input");
  name_box.cls(StaticText("w-16 rounded border px-1 py-0.5 text-center text-xs font-semibold"))
      .attr("style", StaticText("border-color: var(--of-ribbon-border);"))
      .flag("readonly", true)
      .value(props.cell_ref);
  Element fx = h("span");
  fx.cls(StaticText("text-xs font-bold")).attr("style", StaticText("color: var(--of-accent);")).text_child("\u0192x");
  Element field = h("input");
  field.cls(StaticText("min-w-0 flex-1 rounded border px-2 py-1 text-sm"))
      .attr("style", StaticText("border-color: var(--of-ribbon-border); background: var(--of-surface);"))
      .value(props.edit_text)
      .on("input", [on_input = props.on_input](Event& e) { on_input(e.form().value); })
      .on("keydown", [on_commit = props.on_commit, on_cancel = props.on_cancel](Event& e) {
        const ui_runtime::KeyboardData k = e.keyboard();
        if (k.key == "Enter") {
          on_commit();
        } else if (k.key == "Escape") {
          on_cancel();
        }
      });
  if (props.on_field_mounted) {
    field.on("mounted", [on_mounted = props.on_field_mounted](Event& e) {
      if (auto m = e.mounted()) on_mounted(*m);
    });
  }
  Element bar = h("div");
  bar.cls(StaticText("flex shrink-0 items-center gap-2 border-b px-2 py-1"))
      .attr("style", StaticText("background: var(--of-formula-bg); border-color: var(--of-ribbon-border);"))
      .child(std::move(name_box))
      .child(std::move(fx))
      .child(std::move(field));
  return bar;
}

Element SheetTabs(const SheetTabsProps& props) {
  Element strip = h("div");
  strip.cls(StaticText("flex shrink-0 items-center gap-1 border-t px-2 py-1"))
      .attr("style", StaticText("background: var(--of-ribbon-bg); border-color: var(--of-ribbon-border);"));
  std::vector<Element> tabs;
  tabs.reserve(props.tab_names.size() + 1);
  for (const std::string& name : props.tab_names) {
    const bool active = name == props.active_sheet;
    Element tab = h("button");
    tab.cls(StaticText("rounded-t px-3 py-1 text-xs"))
        .attr("style", active ? StaticText("background: var(--of-tab-active); border: 1px solid "
                                           "var(--of-ribbon-border); border-bottom: none; font-weight: 600; color: "
                                           "var(--of-accent);")
                              : kMutedStyle)
        .on("click", [on_activate = props.on_activate, name](Event&) { on_activate(name); })
        .text_child(name);
    tabs.push_back(std::move(tab));
  }
  Element add = h("button");
  add.cls(StaticText("px-2 text-sm font-bold"))
      .attr("style", StaticText("color: var(--of-accent);"))
      .attr("title", StaticText("New sheet"))
      .on("click", [on_add = props.on_add_sheet](Event&) { on_add(); })
      .text_child("+");
  tabs.push_back(std::move(add));
  strip.take_children(tabs);
  return strip;
}

Element SidePanel(const SidePanelProps& props) {
  namespace oc = office_ui::chrome::chart;
  const Workbook workbook = props.workbook;
  const ss::SpreadsheetWorkbook& wb = workbook.read();
  Element aside = h("aside");
  aside.cls(StaticText("hidden w-64 shrink-0 overflow-y-auto border-l p-2 text-xs md:block"))
      .attr("style", StaticText("background: var(--of-surface); border-color: var(--of-ribbon-border);"));
  aside.child(h("p").cls(StaticText("mb-2 font-semibold uppercase tracking-wide")).attr("style", kMutedStyle).text_child("Charts"));
  for (const ss::ChartObject& stored : wb.charts) {
    ss::ChartObject chart = stored;
    wb.refresh_chart_model(chart);
    const std::string id = chart.id;
    Element card = h("div");
    card.cls(StaticText("mb-3 rounded border p-2")).attr("style", StaticText("border-color: var(--of-ribbon-border);"));
    card.child(ui_runtime::component(oc::ChartSvg, oc::ChartSvgProps{chart.model, "100%", "140"}));
    card.child(ui_runtime::component(
        oc::ChartInspector,
        oc::ChartInspectorProps{chart.model, oc::ChartChange([workbook, id](office::chart::model::ChartModel edited) {
                                  workbook.with_mut([&](ss::SpreadsheetWorkbook& w) {
                                    w.update_chart_model(id, std::move(edited));
                                  });
                                  workbook.with_mut([](ss::SpreadsheetWorkbook& w) { w.refresh_all_charts(); });
                                })}));
    aside.child(std::move(card));
  }
  if (!wb.charts.empty()) {
    aside.child(
        h("p").cls(StaticText("mb-1 text-[10px]")).attr("style", kMutedStyle).text_child(floating_caption(wb.charts.front())));
  }
  aside.child(h("p").cls(kSectionHeadingClass).attr("style", kMutedStyle).text_child("Named ranges"));
  Element names = h("ul");
  names.cls(StaticText("space-y-1"));
  for (const auto& [name, range] : wb.names)
    names.child(h("li").text_child(name + " \u2192 " + range.sheet + "!" + range.range.text()));
  aside.child(std::move(names));
  aside.child(h("p").cls(kSectionHeadingClass).attr("style", kMutedStyle).text_child("Pivots"));
  Element pivots = h("ul");
  pivots.cls(StaticText("space-y-1"));
  for (std::size_t i = 0; i < wb.pivots.size(); ++i) {
    const ss::PivotTable& p = wb.pivots[i];
    pivots.child(h("li").text_child("Pivot " + std::to_string(i + 1) + ": " + std::string(ss::pivot_agg_text(p.agg)) +
                                    " of " + p.value_field.name + " by " +
                                    (p.row_fields.empty() ? std::string("?") : p.row_fields.front().name)));
  }
  aside.child(std::move(pivots));
  return aside;
}

Element SparkSvg(const SparkSvgProps& props) {
  if (props.values.empty()) return h("span");
  Element line = h("polyline");
  line.attr("points", spark_points(props.values))
      .attr("fill", StaticText("none"))
      .attr("stroke", props.color)
      .attr("stroke-width", StaticText("1.5"));
  Element svg = h("svg");
  svg.attr("width", StaticText("48"))
      .attr("height", StaticText("16"))
      .attr("viewBox", StaticText("0 0 48 16"))
      .child(std::move(line));
  return svg;
}

}  // namespace office_ui::hosts::sheet
