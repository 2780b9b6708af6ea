// Charts bound to cells, and sparklines drawn in them.
#include <cmath>
#include <utility>

#include "office/spreadsheet/workbook.hpp"

namespace office::spreadsheet {

namespace wbchart = chart::model;

namespace {

// The series a refresh writes at position d: the settings of the series the
// model already has there (a name, colour or trend line set in the chart's
// settings pane must survive the refresh that follows it), else the defaults.
wbchart::ChartSeries refreshed_series(const std::vector<wbchart::ChartSeries>& old, std::size_t d,
                                      std::vector<double> values) {
  if (d < old.size()) {
    wbchart::ChartSeries s = wbchart::ChartSeries::make(old[d].name, std::move(values), old[d].color);
    s.trendline = old[d].trendline;
    return s;
  }
  return wbchart::ChartSeries::make("Series " + std::to_string(d + 1), std::move(values),
                               std::string(wbchart::palette_color(d)));
}

}  // namespace

void SpreadsheetWorkbook::add_chart(wbchart::ChartKind kind, std::string_view title) {
  const RangeAddr sel = selection.range();
  const std::uint32_t r0 = sel.top(), r1 = sel.bottom(), c0 = sel.left(), c1 = sel.right();
  ChartObject c;
  for (std::uint32_t col = c0 + 1; col <= std::max(c1, c0 + 1); ++col)
    c.series_ranges.push_back({{r0, col}, {r1, col}});
  c.category_range = {{r0, c0}, {r1, c0}};
  const auto k = static_cast<float>(charts.size());
  c.id = "chart-" + std::to_string(charts.size() + 1);
  c.model = wbchart::ChartModel::sample_column(std::string(title));
  c.model.kind = kind;
  c.sheet = active_sheet;
  c.x = 40 + 16 * k;
  c.y = 280 + 12 * k;
  c.w = 360;
  c.h = 220;
  refresh_chart_model(c);
  charts.push_back(std::move(c));
}

void SpreadsheetWorkbook::refresh_chart_model(ChartObject& c) const {
  const auto cell_count = [](const RangeAddr& r) {
    return static_cast<std::size_t>(r.bottom() - r.top() + 1) * static_cast<std::size_t>(r.right() - r.left() + 1);
  };
  std::vector<std::string> categories;
  categories.reserve(cell_count(c.category_range));
  for (CellAddr a : c.category_range.cells()) categories.push_back(raw_value_string(c.sheet, a.row, a.col));
  std::vector<wbchart::ChartSeries> old = std::move(c.model.series);
  c.model.series.clear();
  c.model.series.reserve(std::max<std::size_t>(c.series_ranges.size(), 1));
  for (std::size_t d = 0; d < c.series_ranges.size(); ++d) {
    std::vector<double> values;
    values.reserve(std::min(cell_count(c.series_ranges[d]), categories.size()));
    for (CellAddr a : c.series_ranges[d].cells()) {
      if (values.size() == categories.size()) break;  // values past the categories are dropped
      values.push_back(as_number(c.sheet, a.row, a.col).value_or(0.0));
    }
    c.model.series.push_back(refreshed_series(old, d, std::move(values)));
  }
  if (c.series_ranges.empty()) c.model.series.push_back(refreshed_series(old, 0, {0.0}));
  c.model.categories = std::move(categories);
}

void SpreadsheetWorkbook::set_chart_rect(std::string_view id, float x, float y, float w, float h) {
  for (auto& c : charts) {
    if (c.id != id) continue;
    c.x = x;
    c.y = y;
    c.w = std::isnan(w) ? 80.0f : std::max(w, 80.0f);
    c.h = std::isnan(h) ? 60.0f : std::max(h, 60.0f);
    return;
  }
}

void SpreadsheetWorkbook::update_chart_model(std::string_view id, wbchart::ChartModel model) {
  for (auto& c : charts) {
    if (c.id != id) continue;
    c.model.kind = model.kind;
    c.model.title = std::move(model.title);
    c.model.legend = model.legend;
    c.model.data_labels = model.data_labels;
    c.model.x_axis = std::move(model.x_axis);
    c.model.y_axis = std::move(model.y_axis);
    const std::size_t both = std::min(c.model.series.size(), model.series.size());
    for (std::size_t i = 0; i < both; ++i) {
      c.model.series[i].name = std::move(model.series[i].name);
      c.model.series[i].color = std::move(model.series[i].color);
      c.model.series[i].trendline = model.series[i].trendline;
    }
    return;
  }
}

void SpreadsheetWorkbook::refresh_all_charts() {
  for (auto& c : charts) refresh_chart_model(c);
}

const Sparkline* SparklineGroup::at(std::uint32_t row, std::uint32_t col) const {
  for (const auto& s : items)
    if (s.target.row == row && s.target.col == col) return &s;
  return nullptr;
}

void SpreadsheetWorkbook::add_sparkline(const RangeAddr& source, std::uint32_t row, std::uint32_t col, bool is_column) {
  sparklines[active_sheet].items.push_back(Sparkline{"#1976d2", source, CellAddr{row, col}, is_column});
}

std::vector<double> SpreadsheetWorkbook::sparkline_values(const Sparkline& s) const {
  std::vector<double> out;
  // Cells past the sheet's used extent hold nothing and add nothing, so a
  // range over whole columns costs what the data does.
  const auto [used_rows, used_cols] = engine.used_extent(active_sheet);
  const RangeAddr r = s.source.normalized();
  const std::uint32_t last_row = std::min(r.bottom(), used_rows);
  const std::uint32_t last_col = std::min(r.right(), used_cols);
  for (std::uint32_t row = r.top(); row <= last_row; ++row)
    for (std::uint32_t col = r.left(); col <= last_col; ++col)
      if (auto n = as_number(active_sheet, row, col)) out.push_back(*n);
  return out;
}

}  // namespace office::spreadsheet
