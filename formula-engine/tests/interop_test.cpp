// The reference cases against LibreOffice itself: it types the same sheet
// and formulas, calculates them and saves the file, and reads it back; each
// of its results must be the engine's.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "../../office/tests/oracle_session.hpp"
#include "formula_engine/workbook.hpp"
#include "reference_cases.hpp"

namespace fe = formula_engine;
namespace rc = reference_cases;
using support::Json;

TEST(ReferenceCasesInterop, LibreOfficeGivesWhatTheEngineGives) {
  REQUIRE_ORACLE();
  fe::Workbook wb;
  ASSERT_TRUE(wb.add_sheet("S"));
  auto cells = Json::array();
  auto add = [&](std::uint32_t row, std::uint32_t col, Json v) {
    auto c = Json::array();
    c.push_back(Json("S"));
    c.push_back(Json(row));
    c.push_back(Json(col));
    c.push_back(std::move(v));
    cells.push_back(std::move(c));
  };
  for (const auto& c : rc::fixture()) {
    if (c.kind == rc::FixtureCell::Formula) {
      ASSERT_TRUE(wb.set_formula("S", c.row, c.col, c.text));
      add(c.row, c.col, Json(c.text));
    } else if (c.kind == rc::FixtureCell::Text) {
      ASSERT_TRUE(wb.set_value("S", c.row, c.col, fe::Value(c.text)));
      add(c.row, c.col, Json(c.text));
    } else {
      ASSERT_TRUE(wb.set_value("S", c.row, c.col, fe::Value(c.number)));
      add(c.row, c.col, Json(c.number));
    }
  }
  const auto cases = rc::cases();
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(wb.set_formula("S", i + 1, rc::kCaseColumn, cases[i].formula));
    add(i + 1, rc::kCaseColumn, Json(cases[i].formula));
  }
  ASSERT_TRUE(wb.evaluate_all());
  auto sheets = Json::array();
  sheets.push_back(Json("S"));
  const auto file = sheet_oracle::out_dir() / "formula_reference_cases.xlsx";
  sheet_oracle::ask_ok(
      sheet_oracle::request("lo_make", {{"sheets", sheets}, {"cells", cells}, {"out", Json(file.string())}}));
  const Json answer = sheet_oracle::ask_ok(sheet_oracle::request("lo_read", {{"path", Json(file.string())}}));
  const Json* theirs = answer.find("sheets") ? answer.find("sheets")->find("S") : nullptr;
  ASSERT_TRUE(theirs) << answer.dump();
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    std::string why;
    const Json* cell = theirs->find(fmt::format("{},{}", i + 1, rc::kCaseColumn));
    EXPECT_TRUE(sheet_oracle::agrees(*wb.get_value("S", i + 1, rc::kCaseColumn), cell, why))
        << cases[i].formula << ": " << why;
  }
}
