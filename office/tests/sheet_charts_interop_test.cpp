// The demo workbook and pivot summaries against the reference programs:
// LibreOffice recalculates the saved demo to our totals, openpyxl reads its
// pivot rows, and LibreOffice's conditional aggregates over an openpyxl
// workbook agree with every pivot cell.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "office/spreadsheet/sheet_io.hpp"
#include "oracle_session.hpp"

namespace sp = office::spreadsheet;
using sheet_oracle::ask_ok;
using sheet_oracle::request;
using support::Json;

namespace {

const Json* sheet_cell(const Json& answer, const std::string& sheet, std::uint32_t row, std::uint32_t col) {
  const Json* sheets = answer.find("sheets");
  const Json* cells = sheets ? sheets->find(sheet) : nullptr;
  return cells ? cells->find(fmt::format("{},{}", row, col)) : nullptr;
}

Json cell_entry(const std::string& sheet, std::uint32_t row, std::uint32_t col, Json value) {
  return Json::array({Json(sheet), Json(row), Json(col), std::move(value)});
}

}  // namespace

TEST(SheetChartsInterop, DemoWorkbookInLibreOfficeAndOpenpyxl) {
  REQUIRE_ORACLE();
  const sp::SpreadsheetWorkbook wb = sp::seed_sales_dashboard();
  auto bytes = wb.export_as(sp::ExportFormat::Xlsx);
  ASSERT_TRUE(bytes) << bytes.error().text();
  const auto file = sheet_oracle::save(*bytes, "demo-sales.xlsx");

  Json lo = ask_ok(request("lo_read", {{"path", Json(file.string())}}));
  for (std::uint32_t r = 2; r <= 8; ++r) {
    const Json* cell = sheet_cell(lo, "Sales", r, 7);
    ASSERT_TRUE(cell && cell->find("v")) << "G" << r << ": " << lo.dump().substr(0, 300);
    EXPECT_EQ(cell->find("v")->as_float(), *wb.as_number("Sales", r, 7)) << "G" << r;
    const std::string row = std::to_string(r);
    EXPECT_EQ(cell->find("f")->as_string(), r < 8 ? "=SUM(C" + row + ":F" + row + ")" : "=SUM(G2:G7)") << "G" << r;
  }

  Json py = ask_ok(request("openpyxl_read", {{"path", Json(file.string())}}));
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Region", "Sum Total"}, {"East", "93300"}, {"North", "47000"}, {"South", "29600"}, {"West", "96600"}};
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    const Json* key = sheet_cell(py, "Sales", 10 + i, 1);
    const Json* value = sheet_cell(py, "Sales", 10 + i, 2);
    ASSERT_TRUE(key && value && key->find("raw") && value->find("raw")) << "row " << 10 + i;
    EXPECT_EQ(key->find("raw")->as_string(), rows[i].first);
    const Json& v = *value->find("raw");
    if (i == 0) {
      EXPECT_EQ(v.as_string(), rows[i].second);
    } else {
      ASSERT_TRUE(v.is_number()) << "a pivot result is a number cell: " << v.dump();
      EXPECT_EQ(v.as_float(), std::stod(rows[i].second));
    }
  }
  const Json* summary = py.find("sheets")->find("Summary");
  EXPECT_TRUE(summary && summary->size() == 0);
}

TEST(SheetChartsInterop, PivotCellsMatchConditionalAggregates) {
  REQUIRE_ORACLE();
  // Keys differ beyond letter case and hold no wildcard, since the
  // reference program's criteria ignore case and honour * ? ~.
  std::vector<std::string> row_keys;
  const char* stems[] = {"East", "West", "North", "South", "Ünïon"};
  for (const char* stem : stems)
    for (int i = 0; i < 8; ++i) row_keys.push_back(fmt::format("{} {}", stem, i));
  const std::vector<std::string> col_keys = {"Q1", "Q2", "Q3", "Q4"};
  std::mt19937_64 rng(2055);
  constexpr std::uint32_t kRows = 2000;
  sp::CellMatrix block = {{"Key", "Quarter", "Amount"}};
  Json cells = Json::array();
  cells.push_back(cell_entry("Data", 1, 1, Json("Key")));
  cells.push_back(cell_entry("Data", 1, 2, Json("Quarter")));
  cells.push_back(cell_entry("Data", 1, 3, Json("Amount")));
  for (std::uint32_t i = 0; i < kRows; ++i) {
    const std::string& key = row_keys[rng() % row_keys.size()];
    const std::string& col = col_keys[rng() % col_keys.size()];
    const double amount = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / 100.0;
    block.push_back({key, col, formula_engine::number_text(amount)});
    cells.push_back(cell_entry("Data", i + 2, 1, Json(key)));
    cells.push_back(cell_entry("Data", i + 2, 2, Json(col)));
    cells.push_back(cell_entry("Data", i + 2, 3, Json(amount)));
  }

  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.write_matrix(1, 1, block));
  const sp::CellMatrix read = wb.read_matrix({{1, 1}, {kRows + 1, 3}});
  const std::vector<std::pair<sp::PivotAgg, const char*>> aggs = {{sp::PivotAgg::Sum, "SUMIFS"},
                                                                 {sp::PivotAgg::Count, "COUNTIFS"},
                                                                 {sp::PivotAgg::Average, "AVERAGEIFS"},
                                                                 {sp::PivotAgg::Min, "_xlfn.MINIFS"},
                                                                 {sp::PivotAgg::Max, "_xlfn.MAXIFS"}};
  std::vector<sp::PivotTable> tables;
  const std::string data = fmt::format("Data!$C$2:$C${}", kRows + 1);
  const std::string keys = fmt::format("Data!$A$2:$A${}", kRows + 1);
  const std::string quarters = fmt::format("Data!$B$2:$B${}", kRows + 1);
  for (std::size_t a = 0; a < aggs.size(); ++a) {
    sp::PivotTable p;
    p.row_fields = {{"Key", 0}};
    p.col_fields = {{"Quarter", 1}};
    p.value_field = {"Amount", 2};
    p.agg = aggs[a].first;
    ASSERT_TRUE(p.refresh_from_matrix(read));
    ASSERT_EQ(p.output.size(), row_keys.size() + 1);
    ASSERT_EQ(p.output[0].size(), col_keys.size() + 1);
    // The oracle's formulas in the same places as the pivot cells, one
    // block of rows per aggregation.
    for (std::size_t i = 1; i < p.output.size(); ++i)
      for (std::size_t j = 1; j < p.output[i].size(); ++j) {
        const std::string formula =
            fmt::format("={}({}{},\"{}\",{},\"{}\")", aggs[a].second,
                        aggs[a].first == sp::PivotAgg::Count ? "" : data + ",", keys, p.output[i][0], quarters,
                        p.output[0][j]);
        cells.push_back(cell_entry("Q", static_cast<std::uint32_t>(a * 100 + i), static_cast<std::uint32_t>(j),
                                   Json(formula)));
      }
    tables.push_back(std::move(p));
  }
  const auto file = sheet_oracle::out_dir() / "pivot-oracle.xlsx";
  ask_ok(request("openpyxl_write", {{"sheets", Json::array({Json("Data"), Json("Q")})},
                                    {"cells", std::move(cells)},
                                    {"out", Json(file.string())}}));
  Json lo = ask_ok(request("lo_read", {{"path", Json(file.string())}}));

  std::size_t compared = 0;
  for (std::size_t a = 0; a < tables.size(); ++a) {
    const auto& out = tables[a].output;
    for (std::size_t i = 1; i < out.size(); ++i)
      for (std::size_t j = 1; j < out[i].size(); ++j) {
        const Json* theirs =
            sheet_cell(lo, "Q", static_cast<std::uint32_t>(a * 100 + i), static_cast<std::uint32_t>(j));
        const std::string where = fmt::format("{} {} {}", aggs[a].second, out[i][0], out[0][j]);
        ASSERT_TRUE(theirs) << where;
        if (out[i][j].empty()) continue;  // no row of that pair: their aggregates give 0 or an error
        const Json* v = theirs->find("v");
        ASSERT_TRUE(v && v->is_number()) << where << ": " << theirs->dump();
        EXPECT_NEAR(std::stod(out[i][j]), v->as_float(), 0.005 + 1e-9) << where << ": ours " << out[i][j];
        ++compared;
      }
  }
  EXPECT_GT(compared, 700u);
}
