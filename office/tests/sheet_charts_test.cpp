// Workbook charts, pivot tables, sparklines and the demo sales workbook.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "office/spreadsheet/sheet_io.hpp"
#include "office/spreadsheet/workbook.hpp"

namespace sp = office::spreadsheet;
namespace cm = office::chart::model;

namespace {

void select(sp::SpreadsheetWorkbook& wb, sp::CellAddr from, sp::CellAddr to) {
  wb.selection.anchor = from;
  wb.selection.active = to;
}

sp::PivotTable pivot(std::optional<std::size_t> row, std::optional<std::size_t> col, std::size_t value,
                     sp::PivotAgg agg, std::string value_name = "V") {
  sp::PivotTable p;
  if (row) p.row_fields.push_back({"R", *row});
  if (col) p.col_fields.push_back({"C", *col});
  p.value_field = {std::move(value_name), value};
  p.agg = agg;
  return p;
}

}  // namespace

TEST(SheetDemo, SalesDashboard) {
  sp::SpreadsheetWorkbook wb = sp::seed_sales_dashboard();
  EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"Sales", "Summary"}));
  EXPECT_EQ(wb.active_sheet, "Sales");
  EXPECT_EQ(wb.engine.used_extent("Summary"), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  const char* totals[] = {"53300", "40000", "62200", "34400", "47000", "29600", "266500"};
  for (std::uint32_t r = 2; r <= 8; ++r) EXPECT_EQ(wb.raw_value_string("Sales", r, 7), totals[r - 2]) << r;
  EXPECT_EQ(wb.formula_text(3, 7), "=SUM(C3:F3)");
  for (std::uint32_t r = 2; r <= 7; ++r)
    EXPECT_EQ(wb.conditional_fill(r, 7).has_value(), r == 2 || r == 4) << r;
  EXPECT_EQ(wb.cell_style(1, 3).fill, "#1976d2");
  EXPECT_TRUE(wb.cell_style(1, 7).bold && wb.cell_style(8, 7).bold && wb.cell_style(8, 1).bold);
  EXPECT_FALSE(wb.cell_style(2, 1).bold);

  ASSERT_EQ(wb.charts.size(), 1u);
  const auto& chart = wb.charts[0];
  EXPECT_EQ(chart.model.title, "Sales by Rep (Q1)");
  EXPECT_EQ(chart.model.categories, (std::vector<std::string>{"Ana", "Ben", "Cleo", "Dan", "Eva", "Finn"}));
  ASSERT_EQ(chart.model.series.size(), 1u);
  EXPECT_EQ(chart.model.series[0].values, (std::vector<double>{12000, 9000, 15000, 8000, 11000, 7000}));
  EXPECT_EQ(chart.sheet, "Sales");

  const sp::Sparkline* spark = wb.sparklines["Sales"].at(3, 9);
  ASSERT_TRUE(spark);
  EXPECT_EQ(spark->color, "#1976d2");
  EXPECT_FALSE(spark->is_column);
  EXPECT_EQ(wb.sparkline_values(*spark), (std::vector<double>{10, 12, 9, 14, 13, 16, 15, 18}));
  EXPECT_EQ(wb.raw_value_string("Sales", 2, 9), "10");

  const std::vector<std::vector<std::string>> pivot_rows = {
      {"Region", "Sum Total"}, {"East", "93300"}, {"North", "47000"}, {"South", "29600"}, {"West", "96600"}};
  EXPECT_EQ(wb.read_matrix({{10, 1}, {14, 2}}), pivot_rows);
  ASSERT_EQ(wb.pivots.size(), 1u);
  EXPECT_EQ(wb.pivots[0].output[1], (std::vector<std::string>{"East", "93300.00"}));
  for (std::uint32_t r = 11; r <= 14; ++r)
    EXPECT_EQ(wb.engine.get_value("Sales", r, 2)->kind(), formula_engine::ValueKind::Number) << r;

  EXPECT_EQ(wb.freeze_rows, 1u);
  EXPECT_EQ(wb.freeze_cols, 0u);
  ASSERT_TRUE(wb.names.contains("SalesData"));
  EXPECT_EQ(wb.names["SalesData"].sheet, "Sales");
  EXPECT_EQ(wb.names["SalesData"].range, (sp::RangeAddr{{1, 1}, {7, 7}}));

  auto csv = wb.export_as(sp::ExportFormat::Csv);
  ASSERT_TRUE(csv);
  const std::string text(csv->begin(), csv->end());
  EXPECT_EQ(text.substr(0, text.find('\n')), "Region,Rep,Q1,Q2,Q3,Q4,Total,,Trend" + std::string(7, ','));
  EXPECT_NE(text.find("\nEast,93300"), std::string::npos) << "the pivot output is part of the export";
}

TEST(SheetDemo, ChartEditedOnTheDemo) {
  sp::SpreadsheetWorkbook wb = sp::seed_sales_dashboard();
  select(wb, {1, 2}, {7, 6});
  wb.add_chart(cm::ChartKind::Column, "Chart");
  ASSERT_EQ(wb.charts.size(), 2u);
  sp::ChartObject& chart = wb.charts[1];
  EXPECT_EQ(chart.id, "chart-2");
  ASSERT_EQ(chart.model.series.size(), 4u);
  cm::ChartModel edited = chart.model;
  edited.kind = cm::ChartKind::Line;
  edited.title = "Quarters";
  edited.legend = false;
  edited.series[1].name = "Second quarter";
  edited.series[1].trendline = true;
  wb.update_chart_model(chart.id, edited);
  wb.refresh_all_charts();
  wb.select_cell(3, 3);
  ASSERT_TRUE(wb.commit_edit("9500"));
  wb.refresh_all_charts();
  const cm::ChartModel& m = wb.charts[1].model;
  EXPECT_EQ(m.series[0].values[2], 9500);
  EXPECT_EQ(m.categories[2], "Ben");
  EXPECT_EQ(m.kind, cm::ChartKind::Line);
  EXPECT_EQ(m.title, "Quarters");
  EXPECT_FALSE(m.legend);
  EXPECT_EQ(m.series[1].name, "Second quarter");
  EXPECT_TRUE(m.series[1].trendline);
  EXPECT_EQ(m.series[0].name, "Series 1");
  EXPECT_EQ(wb.raw_value_string("Sales", 3, 7), "40500");
  wb.set_chart_rect("chart-2", 10, 20, 50, 500);
  EXPECT_EQ(wb.charts[1].w, 80);
  EXPECT_EQ(wb.charts[1].h, 500);
}

TEST(SheetCharts, ChartsFromTheSelection) {
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.write_matrix(
      1, 1, {{"Name", "Q1", "7"}, {"a", "12", "12 kg"}, {"b", "", "=1/0"}, {"c", "=TRUE()", "2.5"}}));
  select(wb, {1, 1}, {4, 3});
  wb.add_chart(cm::ChartKind::Column, "Chart");
  ASSERT_EQ(wb.charts.size(), 1u);
  const auto& c = wb.charts[0];
  EXPECT_EQ(c.id, "chart-1");
  EXPECT_EQ(c.category_range, (sp::RangeAddr{{1, 1}, {4, 1}}));
  EXPECT_EQ(c.series_ranges, (std::vector<sp::RangeAddr>{{{1, 2}, {4, 2}}, {{1, 3}, {4, 3}}}));
  EXPECT_EQ(c.sheet, "Sheet1");
  EXPECT_EQ(std::vector<float>({c.x, c.y, c.w, c.h}), (std::vector<float>{40, 280, 360, 220}));
  EXPECT_EQ(c.model.categories, (std::vector<std::string>{"Name", "a", "b", "c"}));
  ASSERT_EQ(c.model.series.size(), 2u);
  // A heading that is no number, 12 kg, an empty cell and an error give 0; TRUE gives 1.
  EXPECT_EQ(c.model.series[0].values, (std::vector<double>{0, 12, 0, 1}));
  EXPECT_EQ(c.model.series[1].values, (std::vector<double>{7, 0, 0, 2.5}));
  EXPECT_EQ(c.model.series[1].name, "Series 2");
  EXPECT_EQ(c.model.series[1].color, "#5B9BD5");
  EXPECT_EQ(c.model.kind, cm::ChartKind::Column);

  // One cell selected: its column for categories, the next for the series.
  select(wb, {2, 2}, {2, 2});
  wb.add_chart(cm::ChartKind::Pie, "P");
  EXPECT_EQ(wb.charts[1].category_range, (sp::RangeAddr{{2, 2}, {2, 2}}));
  EXPECT_EQ(wb.charts[1].series_ranges, (std::vector<sp::RangeAddr>{{{2, 3}, {2, 3}}}));
  EXPECT_EQ(wb.charts[1].model.kind, cm::ChartKind::Pie);
  wb.add_chart(cm::ChartKind::Line, "L");
  EXPECT_EQ(wb.charts[2].id, "chart-3");
  EXPECT_EQ(std::vector<float>({wb.charts[2].x, wb.charts[2].y}), (std::vector<float>{72, 304}));

  // Series are cut to the categories, never padded.
  sp::ChartObject cut = wb.charts[0];
  cut.category_range = {{1, 1}, {3, 1}};
  cut.series_ranges = {{{1, 2}, {5, 2}}, {{1, 3}, {2, 3}}};
  wb.refresh_chart_model(cut);
  EXPECT_EQ(cut.model.series[0].values.size(), 3u);
  EXPECT_EQ(cut.model.series[1].values.size(), 2u);
  cut.series_ranges.clear();
  cut.model = cm::ChartModel::sample_column("x");
  wb.refresh_chart_model(cut);
  ASSERT_EQ(cut.model.series.size(), 1u);
  EXPECT_EQ(cut.model.series[0], cm::ChartSeries::make("Series 1", {0}, "#1976d2"));
  // A chart whose sheet is gone reads empty texts and zeros.
  cut.sheet = "Gone";
  cut.series_ranges = {{{1, 2}, {2, 2}}};
  wb.refresh_chart_model(cut);
  EXPECT_EQ(cut.model.categories, (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(cut.model.series[0].values, (std::vector<double>{0, 0}));

  wb.set_chart_rect("chart-1", 5, 6, 50, 500);
  EXPECT_EQ(std::vector<float>({wb.charts[0].x, wb.charts[0].y, wb.charts[0].w, wb.charts[0].h}),
            (std::vector<float>{5, 6, 80, 500}));
  wb.set_chart_rect("chart-1", 1, 1, std::nanf(""), std::nanf(""));
  EXPECT_EQ(std::vector<float>({wb.charts[0].w, wb.charts[0].h}), (std::vector<float>{80, 60}));
  wb.set_chart_rect("chart-9", 0, 0, 500, 500);
  EXPECT_EQ(wb.charts[0].w, 80);
}

TEST(SheetCharts, CellValuesAsChartAndSparklineNumbers) {
  // What one cell gives a chart series (0 when it is no number) and a
  // sparkline (nothing then).
  struct Case {
    const char* entry;  // as stored by set_text; "typed:" entries go through commit_edit
    double chart;
    std::optional<double> spark;
  };
  const std::vector<Case> cases = {
      {"12", 12, 12},         {"2.5", 2.5, 2.5},       {"12 kg", 0, {}},         {"", 0, {}},
      {"=1/0", 0, {}},        {"typed:TRUE", 1, 1},    {"=FALSE()", 0, 0},       {"=\"4.5\"", 4.5, 4.5},
      {"abc", 0, {}},         {" 8", 0, {}},           {"=DATE(2024,1,1)", 0, {}}, {"-0", 0, 0},
      {"1e308", 1e308, 1e308}, {"TRUE", 0, {}},
  };
  sp::SpreadsheetWorkbook wb;
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    const std::string entry = cases[i].entry;
    ASSERT_TRUE(wb.set_text("Sheet1", i + 1, 1, "c" + std::to_string(i)));
    if (entry.starts_with("typed:")) {
      wb.select_cell(i + 1, 2);
      ASSERT_TRUE(wb.commit_edit(entry.substr(6)));
    } else if (!entry.empty()) {
      ASSERT_TRUE(wb.set_text("Sheet1", i + 1, 2, entry));
    }
  }
  ASSERT_TRUE(wb.recalculate());
  const auto n = static_cast<std::uint32_t>(cases.size());
  select(wb, {1, 1}, {n, 1});
  wb.add_chart(cm::ChartKind::Column, "Chart");
  const auto& values = wb.charts[0].model.series[0].values;
  ASSERT_EQ(values.size(), cases.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(values[i], cases[i].chart) << cases[i].entry;
    const std::vector<double> spark =
        wb.sparkline_values(sp::Sparkline{"#000", {{i + 1, 2}, {i + 1, 2}}, {1, 1}, false});
    EXPECT_EQ(spark, cases[i].spark ? std::vector<double>{*cases[i].spark} : std::vector<double>{}) << cases[i].entry;
  }
}

TEST(SheetCharts, SettingsSurviveRefreshes) {
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.write_matrix(1, 1, {{"a", "1", "2"}, {"b", "3", "4"}}));
  select(wb, {1, 1}, {2, 3});
  wb.add_chart(cm::ChartKind::Column, "Chart");
  cm::ChartModel edited = wb.charts[0].model;
  edited.kind = cm::ChartKind::Line;
  edited.title = "Edited";
  edited.legend = false;
  edited.data_labels = cm::DataLabelMode::Value;
  edited.y_axis.max = 10;
  edited.categories = {"ignored"};
  edited.series[0].name = "Mine";
  edited.series[0].color = "#ED7D31";
  edited.series[0].trendline = true;
  edited.series[0].values = {99};
  edited.add_series("Series 3");
  edited.add_series("Series 4");
  wb.update_chart_model("chart-1", edited);
  wb.update_chart_model("chart-7", cm::ChartModel::sample_column("nobody"));
  const auto check = [&](const char* when) {
    const auto& m = wb.charts[0].model;
    EXPECT_EQ(m.kind, cm::ChartKind::Line) << when;
    EXPECT_EQ(m.title, "Edited") << when;
    EXPECT_FALSE(m.legend) << when;
    EXPECT_EQ(m.data_labels, cm::DataLabelMode::Value) << when;
    EXPECT_EQ(m.y_axis.max, 10.0) << when;
    EXPECT_EQ(m.categories, (std::vector<std::string>{"a", "b"})) << when;
    ASSERT_EQ(m.series.size(), 2u) << when;  // the extra series of the edit add nothing
    EXPECT_EQ(m.series[0].name, "Mine") << when;
    EXPECT_EQ(m.series[0].color, "#ED7D31") << when;
    EXPECT_TRUE(m.series[0].trendline) << when;
    EXPECT_EQ(m.series[1].name, "Series 2") << when;
  };
  check("after the update");
  EXPECT_EQ(wb.charts[0].model.series[0].values, (std::vector<double>{1, 3}));
  ASSERT_TRUE(wb.set_text("Sheet1", 2, 2, "30"));
  wb.refresh_all_charts();
  check("after a refresh");
  EXPECT_EQ(wb.charts[0].model.series[0].values, (std::vector<double>{1, 30}));
  // A range added later takes the defaults at its new position.
  wb.charts[0].series_ranges.push_back({{1, 1}, {2, 1}});
  wb.refresh_all_charts();
  ASSERT_EQ(wb.charts[0].model.series.size(), 3u);
  EXPECT_EQ(wb.charts[0].model.series[2], cm::ChartSeries::make("Series 3", {0, 0}, "#ED7D31"));
}

TEST(SheetPivots, EdgeCases) {
  using M = sp::CellMatrix;
  struct Case {
    const char* what;
    sp::PivotTable def;
    M block;
    M want;
  };
  const std::vector<Case> cases = {
      {"header only", pivot(0, {}, 1, sp::PivotAgg::Sum), {{"K", "V"}}, {}},
      {"blank rows first, keys by bytes",
       pivot(0, {}, 1, sp::PivotAgg::Count),
       {{"K", "V"}, {"North", "1"}, {"", ""}, {"south", "1"}, {"South", "2"}, {"", ""}, {"north", "1"}},
       {{"K", "Count V"}, {"", "2"}, {"North", "1"}, {"South", "1"}, {"north", "1"}, {"south", "1"}}},
      {"blank group sums to 0", pivot(0, {}, 1, sp::PivotAgg::Sum), {{"K", "V"}, {"", ""}},
       {{"K", "Sum V"}, {"", "0.00"}}},
      {"texts count but read 0",
       pivot(0, {}, 1, sp::PivotAgg::Count),
       {{"K", "V"}, {"a", "abc"}, {"a", ""}, {"a", " 7"}},
       {{"K", "Count V"}, {"a", "3"}}},
      {"texts sum to 0", pivot(0, {}, 1, sp::PivotAgg::Sum), {{"K", "V"}, {"a", "abc"}, {"a", "1,000"}, {"a", "$5"}},
       {{"K", "Sum V"}, {"a", "0.00"}}},
      {"average of texts", pivot(0, {}, 1, sp::PivotAgg::Average), {{"K", "V"}, {"a", "abc"}, {"a", " 7"}},
       {{"K", "Average V"}, {"a", "0.00"}}},
      {"min of texts", pivot(0, {}, 1, sp::PivotAgg::Min), {{"K", "V"}, {"a", "abc"}, {"a", " 7"}},
       {{"K", "Min V"}, {"a", "0.00"}}},
      {"NaN passed over by Min", pivot(0, {}, 1, sp::PivotAgg::Min), {{"K", "V"}, {"a", "NaN"}, {"a", "5"}},
       {{"K", "Min V"}, {"a", "5.00"}}},
      {"NaN spreads in Sum", pivot(0, {}, 1, sp::PivotAgg::Sum), {{"K", "V"}, {"a", "NaN"}, {"a", "5"}},
       {{"K", "Sum V"}, {"a", "NaN"}}},
      {"only NaN: Max from minus infinity", pivot(0, {}, 1, sp::PivotAgg::Max), {{"K", "V"}, {"a", "nan"}},
       {{"K", "Max V"}, {"a", "-inf"}}},
      {"infinities and negative zero", pivot(0, {}, 1, sp::PivotAgg::Sum),
       {{"K", "V"}, {"a", "inf"}, {"b", "-0"}, {"b", "-0.0"}, {"c", "-Infinity"}, {"c", "1e308"}},
       {{"K", "Sum V"}, {"a", "inf"}, {"b", "-0.00"}, {"c", "-inf"}}},
      {"booleans read 0", pivot(0, {}, 1, sp::PivotAgg::Sum), {{"K", "V"}, {"a", "TRUE"}},
       {{"K", "Sum V"}, {"a", "0.00"}}},
      {"numeric keys by bytes", pivot(0, {}, 1, sp::PivotAgg::Sum), {{"K", "V"}, {"9", "1"}, {"100", "2"}, {"10", "3"}},
       {{"K", "Sum V"}, {"10", "3.00"}, {"100", "2.00"}, {"9", "1.00"}}},
      {"fixed two decimals, ties to even", pivot(0, {}, 1, sp::PivotAgg::Average),
       {{"K", "V"}, {"a", "12.5"}, {"b", "1"}, {"b", "0"}, {"b", "0"}, {"c", "0.125"}},
       {{"K", "Average V"}, {"a", "12.50"}, {"b", "0.33"}, {"c", "0.12"}}},
      {"column field with a missing pair",
       pivot(0, 1, 2, sp::PivotAgg::Sum),
       {{"K", "Q", "V"}, {"x", "Q2", "1"}, {"y", "Q1", "2"}, {"x", "Q1", "3"}},
       {{"K", "Q1", "Q2"}, {"x", "3.00", "1.00"}, {"y", "2.00", ""}}},
      {"column field past the width", pivot(0, 9, 1, sp::PivotAgg::Sum), {{"K", "V"}, {"x", "1"}, {"x", "2"}},
       {{"K", "(All)"}, {"x", "3.00"}}},
      {"value field past the width", pivot(0, {}, 9, sp::PivotAgg::Sum), {{"K", "V"}, {"x", "1"}},
       {{"K", "Sum V"}, {"x", "0.00"}}},
      {"row field past the width", pivot(9, {}, 1, sp::PivotAgg::Count), {{"K", "V"}, {"x", "1"}, {"y", "1"}},
       {{"Row", "Count V"}, {"", "2"}}},
      {"no row field: first column", pivot({}, {}, 1, sp::PivotAgg::Count, "Units"),
       {{"Region", "U"}, {"East", "1"}, {"East", "1"}, {"East", "x"}},
       {{"Region", "Count Units"}, {"East", "3"}}},
      {"short rows: empty key and (All)", pivot(0, 1, 2, sp::PivotAgg::Count), {{"K", "Q", "V"}, {"x", "Q1", "1"}, {}},
       {{"K", "(All)", "Q1"}, {"", "1", ""}, {"x", "", "1"}}},
      {"short header: Row", pivot(1, {}, 0, sp::PivotAgg::Count), {{"K"}, {"a", "b"}},
       {{"Row", "Count V"}, {"b", "1"}}},
  };
  for (const auto& c : cases) {
    sp::PivotTable p = c.def;
    EXPECT_TRUE(p.refresh_from_matrix(c.block)) << c.what;
    EXPECT_EQ(p.output, c.want) << c.what;
  }

  // Many distinct row keys under many distinct column keys are refused.
  sp::CellMatrix wide = {{"K", "C", "V"}};
  for (int i = 0; i < 3000; ++i) wide.push_back({std::to_string(i), std::to_string(i), "1"});
  sp::PivotTable big = pivot(0, 1, 2, sp::PivotAgg::Sum);
  big.output = {{"old"}};
  EXPECT_FALSE(big.refresh_from_matrix(wide));
  EXPECT_TRUE(big.output.empty());
}

TEST(SheetPivots, LargeImportedBlocks) {
  // A million rows of 100,000 distinct keys, among them a key of a megabyte
  // and the texts an import may bring: one group per key, in byte order.
  sp::CellMatrix block = {{"K", "V"}};
  block.reserve(1000001);
  const char* odd[] = {"nan", "inf", "-0", "1e308", "x"};
  for (int i = 0; i < 1000000; ++i) block.push_back({"k" + std::to_string(i % 100000), odd[i % 5]});
  block[7][0] = std::string(1 << 20, 'z');
  sp::PivotTable p = pivot(0, {}, 1, sp::PivotAgg::Count);
  ASSERT_TRUE(p.refresh_from_matrix(block));
  ASSERT_EQ(p.output.size(), 100002u);
  EXPECT_EQ(p.output[1], (std::vector<std::string>{"k0", "10"}));
  EXPECT_EQ(p.output.back()[0].size(), std::size_t{1} << 20);
  p.agg = sp::PivotAgg::Max;
  ASSERT_TRUE(p.refresh_from_matrix(block));
  EXPECT_EQ(p.output[1][1], "-inf") << "k0 holds nan only";
  EXPECT_EQ(p.output[2], (std::vector<std::string>{"k1", "inf"}));
}

TEST(SheetPivots, RefreshWritesTheActiveSheet) {
  sp::SpreadsheetWorkbook wb;
  EXPECT_TRUE(wb.refresh_pivots()) << "an empty list changes nothing";
  ASSERT_TRUE(wb.write_matrix(1, 1, {{"K", "V"}, {"a", "1"}, {"b", "2"}, {"a", "3"}}));
  sp::PivotTable first = pivot(0, {}, 1, sp::PivotAgg::Sum);
  first.source = {{1, 1}, {4, 2}};
  first.target = {1, 4};
  sp::PivotTable second = pivot(0, {}, 1, sp::PivotAgg::Count);
  second.source = {{1, 1}, {4, 2}};
  second.target = {2, 5};  // overlaps the first
  wb.pivots = {first, second};
  ASSERT_TRUE(wb.refresh_pivots());
  EXPECT_EQ(wb.read_matrix({{1, 4}, {3, 6}}),
            (sp::CellMatrix{{"K", "Sum V", ""}, {"a", "K", "Count V"}, {"b", "a", "2"}}));
  EXPECT_EQ(wb.pivots.size(), 2u);
  EXPECT_EQ(wb.pivots[1].output.size(), 3u);

  // A later, smaller result leaves the old cells outside it.
  wb.pivots = {first};
  wb.pivots[0].source = {{1, 1}, {2, 2}};
  ASSERT_TRUE(wb.refresh_pivots());
  EXPECT_EQ(wb.read_matrix({{1, 4}, {3, 5}}), (sp::CellMatrix{{"K", "Sum V"}, {"a", "1"}, {"b", "a"}}));

  // A write the engine refuses comes back as the error, the list kept whole.
  sp::PivotTable off_sheet = first;
  off_sheet.target = {1, 20000};  // past the last column
  wb.pivots = {off_sheet, second};
  auto failed = wb.refresh_pivots();
  EXPECT_FALSE(failed);
  EXPECT_EQ(wb.pivots.size(), 2u);
  EXPECT_FALSE(wb.pivots[0].output.empty()) << "the failing definition keeps its new output";

  sp::CellMatrix wide = {{"K", "C", "V"}};
  for (int i = 0; i < 3000; ++i) wide.push_back({std::to_string(i), std::to_string(i), "1"});
  ASSERT_TRUE(wb.write_matrix(1, 1, wide));
  sp::PivotTable big = pivot(0, 1, 2, sp::PivotAgg::Sum);
  big.source = {{1, 1}, {3001, 3}};
  big.target = {1, 10};
  wb.pivots = {big};
  auto refused = wb.refresh_pivots();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("pivot table too large"), std::string::npos);
  EXPECT_EQ(wb.pivots.size(), 1u);
}

TEST(SheetSparklines, ValuesAndLookup) {
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.set_text("Sheet1", 1, 1, "3"));
  ASSERT_TRUE(wb.set_text("Sheet1", 1, 3, "=\"4.5\""));
  ASSERT_TRUE(wb.set_text("Sheet1", 1, 4, "abc"));
  ASSERT_TRUE(wb.set_text("Sheet1", 1, 5, "=TRUE()"));
  ASSERT_TRUE(wb.set_text("Sheet1", 1, 6, "=1/0"));
  ASSERT_TRUE(wb.set_text("Sheet1", 1, 7, " 8"));
  ASSERT_TRUE(wb.recalculate());
  wb.add_sparkline({{1, 1}, {1, 7}}, 1, 8, false);
  wb.add_sparkline({{1, 7}, {1, 1}}, 1, 8, true);  // corners swapped, same anchor
  const auto& group = wb.sparklines["Sheet1"];
  ASSERT_EQ(group.items.size(), 2u);
  EXPECT_EQ(group.at(1, 8), &group.items[0]);
  EXPECT_EQ(group.at(8, 1), nullptr);
  EXPECT_TRUE(group.items[1].is_column);
  EXPECT_EQ(wb.sparkline_values(group.items[0]), (std::vector<double>{3, 4.5, 1}));
  EXPECT_EQ(wb.sparkline_values(group.items[1]), (std::vector<double>{3, 4.5, 1}));
  // An anchor inside its own source adds its own value.
  wb.add_sparkline({{1, 1}, {1, 2}}, 1, 2, false);
  ASSERT_TRUE(wb.set_text("Sheet1", 1, 2, "7"));
  EXPECT_EQ(wb.sparkline_values(wb.sparklines["Sheet1"].items[2]), (std::vector<double>{3, 7}));
  // The active sheet's cells are read, whatever sheet it was added on.
  ASSERT_TRUE(wb.add_sheet("B"));
  EXPECT_FALSE(wb.sparklines.contains("B"));
  EXPECT_TRUE(wb.sparkline_values(wb.sparklines["Sheet1"].items[0]).empty());
  // A range over whole columns costs what the data does.
  ASSERT_TRUE(wb.set_text("B", 2, 1, "1e308"));
  EXPECT_EQ(wb.sparkline_values(sp::Sparkline{"#000", {{1, 1}, {1048576, 16384}}, {1, 1}, false}),
            (std::vector<double>{1e308}));
}
