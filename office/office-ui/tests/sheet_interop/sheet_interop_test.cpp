// What the spreadsheet host saves, read by the reference programs: a
// workbook LibreOffice typed, opened in the host, edited through its formula
// bar, keys and sheet tabs and saved as XLSX, is recalculated by LibreOffice
// and read by openpyxl; its CSV and JSON saves read in LibreOffice and
// Python.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../sheet/sheet_kit.hpp"
#include "oracle_session.hpp"

namespace sheet_test {
namespace {

using support::Json;
using sheet_oracle::ask_ok;
using sheet_oracle::request;

// Reads the whole file as bytes. Binary mode keeps the XLSX archive's bytes unchanged on platforms
// that translate line ends. A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Looks up one cell of a read answer. The key is row and column counted from 1, so "5,2" is B5. A
// missing sheet or cell gives null, which field and number below accept.
const Json* cell_of(const Json& answer, const std::string& sheet, const std::string& at) {
  const Json* sheets = answer.find("sheets");
  if (sheets == nullptr) return nullptr;
  const Json* s = sheets->find(sheet);
  return s == nullptr ? nullptr : s->find(at);
}

std::string field(const Json* cell, const std::string& key) {
  if (cell == nullptr || cell->find(key) == nullptr) return "<none>";
  const Json& v = *cell->find(key);
  return v.is_string() ? v.as_string() : v.dump();
}

// Gives -1 for a missing cell, a missing key or a value that is not a number. The figures expected
// in these tests are all positive, so -1 cannot pass for one of them.
double number(const Json* cell, const std::string& key) {
  if (cell == nullptr || cell->find(key) == nullptr || !cell->find(key)->is_number()) return -1;
  return cell->find(key)->as_float();
}

class SheetHostInterop : public ::testing::Test {
 protected:
  // Shared with the props handed to the host, so the test can read what was saved after the host's
  // callbacks ran.
  std::shared_ptr<HostLog> log_ = std::make_shared<HostLog>();
  // Types the text into the formula bar at the cell and commits it.
  static void enter(TestApp& app, const std::string& cell_xpath, const std::string& text) {
    // The click comes first because the formula bar edits the active cell. Without it the text
    // would land in whichever cell was active before.
    app.click(cell_xpath);
    app.input(kField, text);
    app.dispatch(kField, "keydown", chord("Enter", false));
  }
};

TEST_F(SheetHostInterop, EditedXlsxRecalculatesInLibreOfficeAndReadsInOpenpyxl) {
  REQUIRE_ORACLE();
  const auto made = sheet_oracle::out_dir() / "host-interop-source.xlsx";
  Json cells = Json::array();
  // Appends one [sheet, row, column, value] entry, with row and column counted from 1.
  auto put = [&](const char* sheet, int r, int c, Json v) {
    Json row = Json::array();
    row.push_back(Json(sheet));
    row.push_back(Json(r));
    row.push_back(Json(c));
    row.push_back(std::move(v));
    cells.push_back(std::move(row));
  };
  put("Budget", 1, 1, Json("Item"));
  put("Budget", 1, 2, Json("Cost"));
  put("Budget", 2, 1, Json("Rent"));
  put("Budget", 2, 2, Json(1200));
  put("Budget", 3, 1, Json("Food"));
  put("Budget", 3, 2, Json(350.5));
  put("Budget", 4, 1, Json("Caf\u00e9 \u00fcn\u00ef"));
  put("Budget", 4, 2, Json("=B2*0.1"));
  put("Notes", 1, 1, Json("<b>hi</b> & \"you\""));
  Json sheets = Json::array();
  sheets.push_back(Json("Budget"));
  sheets.push_back(Json("Notes"));
  ask_ok(request("lo_make", {{"sheets", sheets}, {"cells", cells}, {"out", Json(made.string())}}));

  auto p = host_props(log_);
  p.initial_xlsx = read_file(made);
  p.file_name = "budget.xlsx";
  TestApp app(os::SpreadsheetAppHost, p);
  // B4 holds =B2*0.1, so 1200 * 0.1 shows as 120.
  EXPECT_EQ(app.text(cell(4, 2)), "120");
  enter(app, cell(5, 2), "=SUM(B2:B4)");
  // 1200 + 350.5 + 120 = 1670.5, so the sum takes in B4's computed value.
  EXPECT_EQ(app.text(cell(5, 2)), "1670.5");
  app.click(cell(2, 1));
  // Copy and paste go through the grid's keys, with a click before each to move the active cell:
  // A2 is the source and A6 the target.
  app.dispatch(kGrid, "keydown", chord("c", true));
  app.click(cell(6, 1));
  app.dispatch(kGrid, "keydown", chord("v", true));
  EXPECT_EQ(app.text(cell(6, 1)), "Rent");
  app.click(kTabs + "/button[@title='New sheet']");
  enter(app, cell(1, 1), "=Budget!B5*2");
  // The formula on the new sheet reads across to Budget: 1670.5 * 2 = 3341.
  EXPECT_EQ(app.text(cell(1, 1)), "3341");
  app.click("//button[@title='Save']");
  ASSERT_EQ(log_->saves.size(), 1u);
  // Several edits report dirty once, and the save then reports false.
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true, false}));
  const auto saved = sheet_oracle::save(log_->saves.back(), "host-interop.xlsx");

  const Json lo = ask_ok(request("lo_read", {{"path", Json(saved.string())}}));
  EXPECT_EQ(number(cell_of(lo, "Budget", "5,2"), "v"), 1670.5) << lo.dump();
  EXPECT_EQ(field(cell_of(lo, "Budget", "5,2"), "f"), "=SUM(B2:B4)");
  EXPECT_EQ(field(cell_of(lo, "Budget", "4,2"), "f"), "=B2*0.1");
  EXPECT_EQ(field(cell_of(lo, "Budget", "6,1"), "s"), "Rent");
  EXPECT_EQ(field(cell_of(lo, "Budget", "4,1"), "s"), "Caf\u00e9 \u00fcn\u00ef");
  EXPECT_EQ(field(cell_of(lo, "Notes", "1,1"), "s"), "<b>hi</b> & \"you\"");
  // The added sheet is the third in the workbook and is named Sheet3.
  EXPECT_EQ(number(cell_of(lo, "Sheet3", "1,1"), "v"), 3341.0);

  const Json py = ask_ok(request("openpyxl_read", {{"path", Json(saved.string())}}));
  // In openpyxl's answer "raw" holds the formula text and "value" the result stored in the file,
  // so both must have been written by the save.
  EXPECT_EQ(field(cell_of(py, "Budget", "5,2"), "raw"), "=SUM(B2:B4)") << py.dump();
  EXPECT_EQ(number(cell_of(py, "Budget", "5,2"), "value"), 1670.5);
  EXPECT_EQ(field(cell_of(py, "Sheet3", "1,1"), "raw"), "=Budget!B5*2");
  EXPECT_EQ(field(cell_of(py, "Notes", "1,1"), "raw"), "<b>hi</b> & \"you\"");
}

TEST_F(SheetHostInterop, CsvAndJsonSavesReadInLibreOfficeAndPython) {
  REQUIRE_ORACLE();
  for (const std::string name : {"totals.csv", "totals.json"}) {
    // Both passes share the fixture's log, so it is emptied for the count of one save below to
    // hold.
    log_->saves.clear();
    auto p = host_props(log_);
    p.initial_csv = "a,b\n1,2\n";
    // The input is the same in both passes. Just the file name differs, and its extension picks
    // the format of the save.
    p.file_name = name;
    TestApp app(os::SpreadsheetAppHost, p);
    // C2 lies outside the two columns of the CSV, so the edit also widens the sheet's extent to
    // three columns.
    enter(app, cell(2, 3), "=A2+B2");
    app.dispatch(kGrid, "keydown", chord("s", true));
    ASSERT_EQ(log_->saves.size(), 1u) << name;
    const auto saved = sheet_oracle::save(log_->saves.back(), "host-" + name);
    if (name.ends_with(".csv")) {
      const Json rows = ask_ok(request("py_csv", {{"path", Json(saved.string())}}));
      ASSERT_TRUE(rows.find("rows") && rows.find("rows")->items().size() >= 2) << rows.dump();
      // Row 2, column 3 holds the result 1 + 2 = 3, since the CSV save writes values and not
      // formulas.
      EXPECT_EQ(rows.find("rows")->items()[1].items()[2].as_string(), "3") << rows.dump();
      const Json lo = ask_ok(request("lo_read", {{"path", Json(saved.string())}}));
      // Takes the first sheet whatever its name, because the name given to an opened CSV is not
      // what is tested here.
      const Json& first = lo.find("sheets")->members().front().second;
      EXPECT_EQ(number(first.find("2,3"), "v"), 3.0) << lo.dump();
    } else {
      const Json doc = ask_ok(request("py_json", {{"path", Json(saved.string())}}));
      // The sheet's own extent, its numbers as JSON numbers.
      EXPECT_EQ(doc.find("doc")->dump(), "{\"Sheet1\":[[\"a\",\"b\",\"\"],[1,2,3]]}") << doc.dump();
    }
  }
}

}  // namespace
}  // namespace sheet_test
