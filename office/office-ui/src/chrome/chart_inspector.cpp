#include "office_ui/chrome/chart.hpp"

#include <string_view>
#include <utility>

#include <ui_runtime/events.hpp>

namespace office_ui::chrome::chart {

namespace {

namespace cm = office::chart::model;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

constexpr StaticText kInspectorInputClass("w-full rounded border px-1 py-0.5");
constexpr StaticText kInspectorBorder("border-color: var(--of-ribbon-border);");

Element field_label(std::string text) {
  Element l = h("label");
  l.cls(StaticText("font-semibold")).text_child(std::move(text));
  return l;
}

// A labelled text field whose input sends the copy with `set` applied.
template <typename F>
Element inspector_text_field(std::string label, std::string shown, const cm::ChartModel& model,
                             const ChartChange& on_change, F set) {
  Element input = h("input");
  input.cls(kInspectorInputClass)
      .attr("style", StaticText(kChartFieldStyle))
      .value(std::move(shown))
      .on("input", [model, on_change, set](Event& e) {
        cm::ChartModel copy = model;
        set(copy, e.form().value);
        on_change(std::move(copy));
      });
  Element box = h("div");
  box.child(field_label(std::move(label))).child(std::move(input));
  return box;
}

std::string categories_text(const std::vector<std::string>& categories) {
  std::string out;
  for (std::size_t i = 0; i < categories.size(); ++i) {
    if (i > 0) out += ", ";
    out += categories[i];
  }
  return out;
}

}  // namespace

Element ChartInspector(const ChartInspectorProps& props) {
  const cm::ChartModel& model = props.model;
  const ChartChange& on_change = props.on_change;
  Element pane = h("div");
  pane.cls(StaticText("flex flex-col gap-2 text-xs"));

  pane.child(inspector_text_field("Title", model.title, model, on_change,
                                  [](cm::ChartModel& m, const std::string& v) { m.title = v; }));

  Element kinds = h("div");
  kinds.cls(StaticText("flex flex-wrap gap-1")).children(kind_buttons(model, on_change));
  Element type = h("div");
  type.child(field_label("Type")).child(std::move(kinds));
  pane.child(std::move(type));

  Element legend_box = h("input");
  legend_box.attr("type", StaticText("checkbox")).checked(model.legend).on("change", [model, on_change](Event&) {
    cm::ChartModel copy = model;
    copy.legend = !copy.legend;
    on_change(std::move(copy));
  });
  Element legend = h("label");
  legend.cls(StaticText("flex items-center gap-1")).child(std::move(legend_box)).text_child("Legend");
  pane.child(std::move(legend));

  Element modes = h("div");
  modes.cls(StaticText("flex gap-1")).children(label_buttons(model, on_change));
  Element labels = h("div");
  labels.child(field_label("Data labels")).child(std::move(modes));
  pane.child(std::move(labels));

  pane.child(inspector_text_field("Y axis title", model.y_axis.title, model, on_change,
                                  [](cm::ChartModel& m, const std::string& v) { m.y_axis.title = v; }));
  pane.child(inspector_text_field(
      "Categories (comma)", categories_text(model.categories), model, on_change,
      [](cm::ChartModel& m, const std::string& v) { m.categories = parse_categories(v); }));

  Element heading = h("span");
  heading.cls(StaticText("font-semibold")).text_child("Series");
  Element add = h("button");
  add.cls(StaticText("rounded border px-1.5 py-0.5"))
      .attr("style", kInspectorBorder)
      .text_child("+ Add")
      .on("click", [model, on_change](Event&) {
        cm::ChartModel copy = model;
        copy.add_series("Series " + std::to_string(copy.series.size() + 1));
        on_change(std::move(copy));
      });
  Element series_row = h("div");
  series_row.cls(StaticText("flex items-center justify-between")).child(std::move(heading)).child(std::move(add));
  pane.child(std::move(series_row));
  pane.children(series_editors(model, on_change));

  pane.child(ui_runtime::component(ChartSvg, ChartSvgProps{model, "100%", "120"}));
  return pane;
}

}  // namespace office_ui::chrome::chart
