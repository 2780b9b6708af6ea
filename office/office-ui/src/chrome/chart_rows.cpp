#include "office_ui/chrome/chart_rows.hpp"

#include <array>
#include <utility>

#include <formula_engine/value.hpp>
#include <ui_runtime/events.hpp>

namespace office_ui::chrome::chart {

namespace {

namespace cm = office::chart::model;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

constexpr StaticText kRowButtonClass("rounded border px-1.5 py-0.5");
constexpr StaticText kPlainBorder("border-color: var(--of-ribbon-border);");
constexpr StaticText kChosenLabel("border-color: var(--of-accent); background: var(--of-accent-soft);");
constexpr StaticText kChosenKind(
    "border-color: var(--of-accent); background: var(--of-accent-soft); color: var(--of-accent);");
constexpr StaticText kRemoveStyle("color: #a00;");

std::string_view trim_chart_piece(std::string_view s) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Runs `edit` on series i of the copy when it still has one; the copy goes
// to on_change either way.
template <typename F>
void edit_series(cm::ChartModel model, std::size_t i, const ChartChange& on_change, F edit) {
  if (i < model.series.size()) edit(model, model.series[i]);
  on_change(std::move(model));
}

// One button per choice, labelled with its text; the model's own choice in
// the chosen style. A click sets the field to the button's choice.
template <typename T, std::size_t N>
std::vector<Element> chart_choice_buttons(const cm::ChartModel& model, const ChartChange& on_change,
                                          const std::array<T, N>& choices, T cm::ChartModel::*field,
                                          std::string_view (*text)(T), StaticText chosen) {
  std::vector<Element> out;
  out.reserve(N);
  for (T choice : choices) {
    Element b = h("button");
    b.cls(kRowButtonClass)
        .attr("style", model.*field == choice ? chosen : kPlainBorder)
        .text_child(std::string(text(choice)))
        .on("click", [model, on_change, field, choice](Event&) {
          cm::ChartModel copy = model;
          copy.*field = choice;
          on_change(std::move(copy));
        });
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

std::string values_text(const std::vector<double>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    office::chart::append_shortest(out, values[i]);
  }
  return out;
}

std::vector<double> parse_values(std::string_view text) {
  std::vector<double> out;
  while (true) {
    const std::size_t comma = text.find(',');
    if (auto v = formula_engine::parse_decimal(trim_chart_piece(text.substr(0, comma)))) out.push_back(*v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<std::string> parse_categories(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim_chart_piece(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::string picker_color(std::string_view color) {
  if (color.size() >= 7 && color.front() == '#') return std::string(color.substr(0, 7));
  return std::string(cm::PALETTE[0]);
}

std::vector<Element> kind_buttons(const cm::ChartModel& model, ChartChange on_change) {
  return chart_choice_buttons(model, on_change, cm::kAllKinds, &cm::ChartModel::kind, cm::kind_text, kChosenKind);
}

std::vector<Element> label_buttons(const cm::ChartModel& model, ChartChange on_change) {
  return chart_choice_buttons(model, on_change, cm::kAllLabelModes, &cm::ChartModel::data_labels,
                              cm::label_mode_text, kChosenLabel);
}

Element series_editor(const cm::ChartModel& model, std::size_t i, ChartChange on_change) {
  static const cm::ChartSeries kNoSeries;
  const cm::ChartSeries& s = i < model.series.size() ? model.series[i] : kNoSeries;
  Element name = h("input");
  name.cls(StaticText("mb-1 w-full rounded border px-1 py-0.5"))
      .attr("style", StaticText(kChartFieldStyle))
      .value(s.name)
      .on("input", [model, on_change, i](Event& e) {
        edit_series(model, i, on_change, [&e](cm::ChartModel&, cm::ChartSeries& x) { x.name = e.form().value; });
      });
  Element values = h("input");
  values.cls(StaticText("mb-1 w-full rounded border px-1 py-0.5 font-mono"))
      .attr("style", StaticText(kChartFieldStyle))
      .value(values_text(s.values))
      .on("input", [model, on_change, i](Event& e) {
        edit_series(model, i, on_change,
                    [&e](cm::ChartModel&, cm::ChartSeries& x) { x.values = parse_values(e.form().value); });
      });
  Element color = h("input");
  color.attr("type", StaticText("color")).value(picker_color(s.color)).on("input", [model, on_change, i](Event& e) {
    edit_series(model, i, on_change, [&e](cm::ChartModel&, cm::ChartSeries& x) { x.color = e.form().value; });
  });
  Element box = h("input");
  box.attr("type", StaticText("checkbox")).checked(s.trendline).on("change", [model, on_change, i](Event&) {
    edit_series(model, i, on_change, [](cm::ChartModel&, cm::ChartSeries& x) { x.trendline = !x.trendline; });
  });
  Element trend = h("label");
  trend.cls(StaticText("flex items-center gap-1")).child(std::move(box)).text_child("Trendline");
  Element row = h("div");
  row.cls(StaticText("flex items-center gap-2")).child(std::move(color)).child(std::move(trend));
  if (model.series.size() > 1) {
    Element remove = h("button");
    remove.cls(StaticText("ml-auto text-[10px]"))
        .attr("style", kRemoveStyle)
        .text_child("Remove")
        .on("click", [model, on_change, i](Event&) {
          edit_series(model, i, on_change, [i](cm::ChartModel& m, cm::ChartSeries&) {
            m.series.erase(m.series.begin() + static_cast<std::ptrdiff_t>(i));
          });
        });
    row.child(std::move(remove));
  }
  Element editor = h("div");
  editor.cls(StaticText("rounded border p-1.5"))
      .attr("style", kPlainBorder)
      .child(std::move(name))
      .child(std::move(values))
      .child(std::move(row));
  return editor;
}

std::vector<Element> series_editors(const cm::ChartModel& model, ChartChange on_change) {
  std::vector<Element> out;
  out.reserve(model.series.size());
  for (std::size_t i = 0; i < model.series.size(); ++i) out.push_back(series_editor(model, i, on_change));
  return out;
}

}  // namespace office_ui::chrome::chart
