#pragma once
// The repeated rows of a chart's settings pane: the kind buttons, the
// data-label buttons and one editor per series. Each control takes the copy
// of the model its row was built with, changes one thing and hands the whole
// model to `on_change`; the rows store nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "office/chart/model.hpp"

namespace office_ui::chrome::chart {

using ChartChange = ui_runtime::Callback<void(office::chart::model::ChartModel)>;

// The style of every text field of the settings pane: the theme's field
// colour and ink, which the page's own rule for inputs would otherwise set
// (dark ink kept on a white box, or light ink on it in the dark theme).
inline constexpr char kChartFieldStyle[] =
    "border-color: var(--of-ribbon-border); background: var(--of-formula-bg); color: var(--of-ink);";

// One button per kind, Column to Scatter; the model's kind is highlighted.
std::vector<ui_runtime::Element> kind_buttons(const office::chart::model::ChartModel& model, ChartChange on_change);
// One button per data-label mode, None to Percent.
std::vector<ui_runtime::Element> label_buttons(const office::chart::model::ChartModel& model, ChartChange on_change);
// One editor per series: name, values, colour, trend line and, with more
// than one series, a remove button.
std::vector<ui_runtime::Element> series_editors(const office::chart::model::ChartModel& model, ChartChange on_change);
// The editor of series i alone. A position past the model's series shows
// empty fields, and its controls send the model unchanged.
ui_runtime::Element series_editor(const office::chart::model::ChartModel& model, std::size_t i,
                                  ChartChange on_change);

// The values field's text: shortest decimal forms joined by ", ".
std::string values_text(const std::vector<double>& values);
// The values field read back: pieces split at ",", trimmed, and kept when
// the whole piece is a decimal number (or inf, infinity, nan).
std::vector<double> parse_values(std::string_view text);
// The categories field read back: pieces split at ",", trimmed, empty ones
// dropped, in input order.
std::vector<std::string> parse_categories(std::string_view text);
// The colour a colour picker can show: "#" and six characters, else "#1976d2".
std::string picker_color(std::string_view color);

}  // namespace office_ui::chrome::chart
