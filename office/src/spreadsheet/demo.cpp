// The sample sales workbook the spreadsheet opens with and the drive's demo
// folder keeps. Every step's result is dropped: a step that fails leaves its
// part out, and a workbook always comes back.
#include <array>
#include <string>

#include <formula_engine/formula.hpp>
#include <formula_engine/value.hpp>

#include "office/spreadsheet/workbook.hpp"

namespace office::spreadsheet {

namespace {

struct DemoSalesRow {
  const char* region;
  const char* rep;
  std::array<int, 4> quarters;
};

constexpr std::array<DemoSalesRow, 6> kDemoSalesRows = {{
    {"East", "Ana", {12000, 13500, 12800, 15000}},
    {"East", "Ben", {9000, 9800, 10200, 11000}},
    {"West", "Cleo", {15000, 14200, 16000, 17000}},
    {"West", "Dan", {8000, 8500, 8700, 9200}},
    {"North", "Eva", {11000, 11500, 12000, 12500}},
    {"South", "Finn", {7000, 7200, 7400, 8000}},
}};

constexpr std::array<double, 8> kDemoTrend = {10, 12, 9, 14, 13, 16, 15, 18};

}  // namespace

SpreadsheetWorkbook seed_sales_dashboard() {
  SpreadsheetWorkbook wb;
  const std::string sales = "Sales";
  (void)wb.rename_sheet(wb.active_sheet, sales);
  wb.active_sheet = sales;

  const char* headers[] = {"Region", "Rep", "Q1", "Q2", "Q3", "Q4", "Total"};
  CellStyle header_style;
  header_style.bold = true;
  header_style.font_color = "#FFFFFF";
  header_style.fill = "#1976d2";
  for (std::uint32_t c = 1; c <= 7; ++c) {
    (void)wb.set_text(sales, 1, c, headers[c - 1]);
    wb.styles[sales][CellAddr{1, c}] = header_style;
  }
  for (std::uint32_t i = 0; i < kDemoSalesRows.size(); ++i) {
    const auto& row = kDemoSalesRows[i];
    const std::uint32_t r = i + 2;
    (void)wb.set_text(sales, r, 1, row.region);
    (void)wb.set_text(sales, r, 2, row.rep);
    for (std::uint32_t q = 0; q < 4; ++q) (void)wb.set_text(sales, r, 3 + q, std::to_string(row.quarters[q]));
    (void)wb.set_text(sales, r, 7, "=SUM(C" + std::to_string(r) + ":F" + std::to_string(r) + ")");
  }
  (void)wb.set_text(sales, 8, 1, "Grand");
  (void)wb.set_text(sales, 8, 7, "=SUM(G2:G7)");
  CellStyle bold;
  bold.bold = true;
  wb.styles[sales][CellAddr{8, 1}] = bold;
  wb.styles[sales][CellAddr{8, 7}] = bold;

  (void)wb.set_text(sales, 1, 9, "Trend");
  for (std::uint32_t i = 0; i < kDemoTrend.size(); ++i)
    (void)wb.set_text(sales, 2, 9 + i, formula_engine::number_text(kDemoTrend[i]));
  wb.add_sparkline(RangeAddr{{2, 9}, {2, 16}}, 3, 9, false);
  wb.cond_rules.push_back(CondRule{sales, "#C6EFCE", RangeAddr{{2, 7}, {7, 7}}, 50000});

  wb.selection.anchor = CellAddr{1, 1};
  wb.selection.active = CellAddr{7, 2};
  wb.add_chart(chart::model::ChartKind::Column, "Sales by Rep (Q1)");
  if (!wb.charts.empty()) {
    auto& chart = wb.charts.back();
    chart.category_range = RangeAddr{{2, 2}, {7, 2}};
    chart.series_ranges = {RangeAddr{{2, 3}, {7, 3}}};
    chart.sheet = sales;
  }
  wb.refresh_all_charts();

  PivotTable pivot;
  pivot.source = RangeAddr{{1, 1}, {7, 7}};
  pivot.row_fields = {PivotField{"Region", 0}};
  pivot.value_field = PivotField{"Total", 6};
  pivot.agg = PivotAgg::Sum;
  pivot.target = CellAddr{10, 1};
  wb.pivots.push_back(std::move(pivot));

  (void)wb.add_sheet("Summary");
  (void)wb.activate_sheet(sales);
  (void)wb.recalculate();
  (void)wb.refresh_pivots();
  wb.freeze_rows = 1;
  wb.define_name("SalesData");
  wb.names["SalesData"] = NamedRange{sales, RangeAddr{{1, 1}, {7, 7}}, {}};
  (void)wb.engine.define_name("SalesData", std::nullopt, formula_engine::quote_sheet_name(sales) + "!$A$1:$G$7");
  return wb;
}

}  // namespace office::spreadsheet
