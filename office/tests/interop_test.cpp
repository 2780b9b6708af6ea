// Our workbooks against the reference programs: LibreOffice recalculates
// what we save, openpyxl and gnumeric read it, and we read what they write.
// One helper process (and so one LibreOffice) serves the whole program;
// formulas go to it in few workbooks of many cells.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "office/spreadsheet/sheet_io.hpp"
#include "oracle_session.hpp"

namespace sp = office::spreadsheet;
namespace fe = formula_engine;
namespace fs = std::filesystem;
using support::Json;

namespace {

using sheet_oracle::ask_ok;
using sheet_oracle::request;
using sheet_oracle::save;

// Builds the key under which the helper's answers hold a cell: row first, both counted from 1, so
// B4 is "4,2".
std::string cell_key(std::uint32_t row, std::uint32_t col) { return fmt::format("{},{}", row, col); }

// Every formula cell of the workbook against LibreOffice's reading of the
// saved file; the mismatches, described.
std::vector<std::string> lo_disagreements(const sp::SpreadsheetWorkbook& wb, const fs::path& file) {
  // The file must be a save of this same workbook, since the answer is compared with the values
  // the workbook holds in memory.
  Json answer = ask_ok(request("lo_read", {{"path", Json(file.string())}}));
  std::vector<std::string> out;
  const Json* sheets = answer.find("sheets");
  // An answer without sheets counts as one disagreement; an empty list would let the caller pass
  // with nothing compared.
  if (!sheets) return {"no answer"};
  for (const auto& name : wb.sheet_names()) {
    const Json* cells = sheets->find(name);
    // The extent is the last used row and column, so the loops include both ends and also visit
    // empty cells in between.
    auto [rows, cols] = wb.engine.used_extent(name);
    for (std::uint32_t r = 1; r <= rows; ++r) {
      for (std::uint32_t c = 1; c <= cols; ++c) {
        auto f = wb.engine.get_formula(name, r, c);
        if (!f) continue;
        // A sheet or cell absent from the answer becomes a null pointer, and agrees decides what
        // that means for our value.
        const Json* theirs = cells ? cells->find(cell_key(r, c)) : nullptr;
        std::string why;
        // The dereference relies on a formula cell holding a value by now, be it a number, a text
        // or an error.
        if (!sheet_oracle::agrees(*wb.engine.get_value(name, r, c), theirs, why))
          out.push_back(fmt::format("{}!{} ={}: {}", name, sp::CellAddr{r, c}.text(), *f, why));
      }
    }
  }
  return out;
}

// openpyxl's reading of one cell as our value text would show it.
std::string openpyxl_text(const Json& v) {
  if (v.is_string()) return v.as_string();
  if (v.is_integer()) return fmt::format("{}", v.as_int());
  if (v.is_float()) return fe::number_text(v.as_float());
  if (v.is_object()) {
    // Booleans and durations arrive wrapped in an object, which keeps them apart from plain
    // numbers. A duration of 90 seconds, for instance, becomes "PT90S".
    if (const auto* b = v.find("bool")) return b->as_bool() ? "TRUE" : "FALSE";
    if (const auto* s = v.find("seconds")) return fmt::format("PT{}S", fe::number_text(s->as_float()));
  }
  // Anything else is shown as raw JSON, so an unforeseen kind fails the comparison with its
  // content visible.
  return v.dump();
}

// Our value text of a cell next to openpyxl's data_only reading: dates
// come as ISO texts, with a time of 00:00:00 for a plain date.
bool same_as_openpyxl(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return true;
  // Only midnight is forgiven: "2024-05-13" equals "2024-05-13T00:00:00", but another time of day
  // is a difference.
  if (theirs == ours + "T00:00:00" || theirs == ours + " 00:00:00") return true;
  auto a = fe::parse_decimal(ours);
  auto b = fe::parse_decimal(theirs);
  // The tolerance is relative: around 16.5 the two may differ by about 1.65e-11. The "<=" lets two
  // zeros pass, where the allowance is itself zero. If either side is not a number, only the text
  // comparisons above could have matched.
  return a && b && std::fabs(*a - *b) <= 1e-12 * std::max(std::fabs(*a), std::fabs(*b));
}

// The two-sheet workbook of the main road, typed as a person would.
sp::SpreadsheetWorkbook main_road_workbook() {
  sp::SpreadsheetWorkbook wb;
  EXPECT_TRUE(wb.rename_sheet("Sheet1", "Main"));
  EXPECT_TRUE(wb.add_sheet("Prices"));
  EXPECT_TRUE(wb.write_matrix(1, 1, {{"Item", "Price"}, {"apple", "1.25"}, {"pear", "2.5"}, {"plum", "0.75"}}));
  // add_sheet left Prices active, which is where the matrix went. The edits below name no sheet,
  // so Main must be made active before them.
  EXPECT_TRUE(wb.activate_sheet("Main"));
  // B4 adds the prices 1.25, 2.5 and 0.75 to B1's 12 and gives 16.5. B5 looks for "PEAR" in
  // capitals to show that the lookup ignores case. B7 and B8 refer to each other and form a loop.
  // B9 is 1 May 2024 plus 12 days, and B12 counts the 133 days from 1 January to it.
  const std::vector<std::pair<sp::CellAddr, std::string>> typed = {
      {{1, 1}, "Quantity"}, {{1, 2}, "12"},        {{2, 1}, "Ratio"},      {{2, 2}, "0.1"},
      {{3, 1}, "Done"},     {{3, 2}, "TRUE"},      {{4, 1}, "Total"},      {{4, 2}, "=SUM(Prices!B2:B4)+B1"},
      {{5, 1}, "Pear"},     {{5, 2}, "=VLOOKUP(\"PEAR\",Prices!A2:B4,2,FALSE)"},
      {{6, 1}, "Broken"},   {{6, 2}, "=B1/0"},     {{7, 1}, "Loop"},       {{7, 2}, "=B8+1"},
      {{8, 2}, "=B7*2"},    {{9, 1}, "Day"},       {{9, 2}, "=DATE(2024,5,1)+B1"},
      {{10, 1}, "Text"},    {{10, 2}, "=CONCATENATE(A1,\" \",B1)"}, {{11, 2}, "=IF(B3,B2+0.2,0)"},
      {{12, 2}, "=B9-DATE(2024,1,1)"}, {{13, 2}, "=AND(B3,B1>10)"},
  };
  for (const auto& [at, text] : typed) {
    // commit_edit writes to the selected cell, so the selection has to come first on each round.
    wb.select_cell(at.row, at.col);
    EXPECT_TRUE(wb.commit_edit(text)) << text;
  }
  // The quotes and commas force escaping in the CSV export, and the next text has characters of
  // two and four UTF-8 bytes. Both are checked again through Python's readers.
  EXPECT_TRUE(wb.set_text("Main", 14, 1, "say \"hi\", then, go"));
  EXPECT_TRUE(wb.set_text("Main", 15, 1, "é😀 ünïcode"));
  EXPECT_TRUE(wb.recalculate());
  return wb;
}

}  // namespace

TEST(SheetInterop, MainRoad) {
  REQUIRE_ORACLE();
  sp::SpreadsheetWorkbook wb = main_road_workbook();
  EXPECT_EQ(wb.raw_value_string("Main", 4, 2), "16.5");
  EXPECT_EQ(wb.raw_value_string("Main", 7, 2), "#CIRC!");
  // A date is held as a serial number: 1 May 2024 is 45413, and 12 more days make 45425.
  EXPECT_EQ(wb.raw_value_string("Main", 9, 2), "45425");
  auto bytes = wb.export_as(sp::ExportFormat::Xlsx);
  ASSERT_TRUE(bytes);
  const fs::path file = save(*bytes, "main_road.xlsx");

  // LibreOffice recalculates every formula to our value.
  for (const auto& d : lo_disagreements(wb, file)) ADD_FAILURE() << d;

  // openpyxl reads our formulas and our cached results.
  Json read = ask_ok(request("openpyxl_read", {{"path", Json(file.string())}}));
  const Json* sheets = read.find("sheets");
  ASSERT_TRUE(sheets);
  for (const auto& name : wb.sheet_names()) {
    auto [rows, cols] = wb.engine.used_extent(name);
    for (std::uint32_t r = 1; r <= rows; ++r) {
      for (std::uint32_t c = 1; c <= cols; ++c) {
        const Json* cell = sheets->find(name) ? sheets->find(name)->find(cell_key(r, c)) : nullptr;
        const std::string ours = wb.raw_value_string(name, r, c);
        auto formula = wb.engine.get_formula(name, r, c);
        if (formula) {
          // The assertion must stop the test here, as the next line follows both pointers.
          ASSERT_TRUE(cell && cell->find("raw")) << name << r << c;
          // The engine keeps a formula without its "=", while the file's reader shows it with one,
          // so it is put back before comparing.
          EXPECT_EQ(cell->find("raw")->as_string(), "=" + *formula);
        }
        const Json* value = cell ? cell->find("value") : nullptr;
        // #CIRC! is our own code and not an XLSX error value, so the saved cell carries a formula
        // without a result. Skipping the rest keeps the value assertion below from failing on it.
        if (ours == "#CIRC!") {
          EXPECT_FALSE(value) << "no cached value for our own error codes";
          continue;
        }
        // Empty positions inside the extent have nothing to compare, and openpyxl may have no
        // entry for them.
        if (ours.empty()) continue;
        ASSERT_TRUE(value) << name << "!" << sp::CellAddr{r, c}.text();
        EXPECT_TRUE(same_as_openpyxl(ours, openpyxl_text(*value)))
            << name << "!" << sp::CellAddr{r, c}.text() << ": " << ours << " vs " << value->dump();
      }
    }
  }

  // gnumeric opens it.
  Json gn = ask_ok(request("ssconvert", {{"in", Json(file.string())},
                                         {"out", Json((sheet_oracle::out_dir() / "main_road.gnumeric.csv").string())}}));
  EXPECT_EQ(gn.find("status")->as_int(), 0) << gn.dump();

  // LibreOffice's own XLSX copy reads back to the same value texts.
  const fs::path copy = sheet_oracle::out_dir() / "main_road.lo.xlsx";
  // The answer itself is not needed, but the call must have succeeded before the copy is opened
  // below.
  ask_ok(request("lo_convert", {{"path", Json(file.string())}, {"out", Json(copy.string())}}));
  std::ifstream in(copy, std::ios::binary);
  std::vector<std::uint8_t> lo_bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  sp::SpreadsheetWorkbook from_lo;
  ASSERT_TRUE(from_lo.import_xlsx(lo_bytes));
  EXPECT_EQ(from_lo.sheet_names(), wb.sheet_names());
  for (const auto& name : wb.sheet_names()) {
    // Our extent sets the range, so a cell the copy might hold beyond it is not looked at. Formula
    // texts are not compared here, only values; the reopened save below checks both.
    auto [rows, cols] = wb.engine.used_extent(name);
    for (std::uint32_t r = 1; r <= rows; ++r)
      for (std::uint32_t c = 1; c <= cols; ++c)
        EXPECT_EQ(from_lo.raw_value_string(name, r, c), wb.raw_value_string(name, r, c))
            << name << "!" << sp::CellAddr{r, c}.text();
  }

  // Our own save, reopened, is the same workbook to LibreOffice.
  sp::SpreadsheetWorkbook reopened;
  // This reads the bytes still in memory, the same ones that were saved for the other programs.
  ASSERT_TRUE(reopened.import_xlsx(*bytes));
  for (const auto& name : wb.sheet_names()) {
    auto [rows, cols] = wb.engine.used_extent(name);
    for (std::uint32_t r = 1; r <= rows; ++r)
      for (std::uint32_t c = 1; c <= cols; ++c) {
        EXPECT_EQ(reopened.raw_value_string(name, r, c), wb.raw_value_string(name, r, c));
        // Both sides are optional, so this also catches a plain value that came back as a formula,
        // or the reverse.
        EXPECT_EQ(reopened.engine.get_formula(name, r, c), wb.engine.get_formula(name, r, c));
      }
  }
  // Saving the reopened workbook tests what import and export do one after the other: something
  // lost on reading would show up as a disagreement here.
  const fs::path again = save(*reopened.export_as(sp::ExportFormat::Xlsx), "main_road.reopened.xlsx");
  for (const auto& d : lo_disagreements(reopened, again)) ADD_FAILURE() << "reopened: " << d;

  // Python's csv and json read the text exports.
  auto csv_bytes = wb.export_as(sp::ExportFormat::Csv);
  // The CSV holds one sheet, the active Main, and the read_matrix call below reads that same
  // sheet.
  const fs::path csv_file = save(*csv_bytes, "main_road.csv");
  Json rows = ask_ok(request("py_csv", {{"path", Json(csv_file.string())}}));
  // The sheet's own extent: 15 rows of two fields.
  const sp::CellMatrix expected = wb.read_matrix({{1, 1}, {15, 2}});
  // The row count is asserted first, because the loops index the parsed rows by our own matrix.
  // Python's csv returns strings, so the fields are compared as text.
  ASSERT_EQ(rows.find("rows")->items().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    for (std::size_t j = 0; j < expected[i].size(); ++j)
      EXPECT_EQ(rows.find("rows")->items()[i].items()[j].as_string(), expected[i][j]);
  const fs::path json_file = save(*wb.export_as(sp::ExportFormat::Json), "main_road.json");
  Json doc = ask_ok(request("py_json", {{"path", Json(json_file.string())}}));
  // JSON rows and fields count from 0, so items 3 and 1 are cell B4, and items 2 and 1 are B3.
  // Unlike the CSV, this file holds both sheets.
  EXPECT_EQ(doc.find("doc")->find("Main")->items()[3].items()[1].as_float(), 16.5);
  EXPECT_EQ(doc.find("doc")->find("Main")->items()[2].items()[1].as_bool(), true);
  EXPECT_EQ(doc.find("doc")->find("Prices")->items().size(), 4u);
}

namespace {

// The fixture the formula cases read, on the sheet Data; its empty texts
// are cells left empty.
void write_fixture(sp::SpreadsheetWorkbook& wb) {
  EXPECT_TRUE(wb.rename_sheet("Sheet1", "Data"));
  const sp::CellMatrix rows = {{"1", "10", "3", "apple", "1", "", "=1/0", "=DATE(2024,5,1)", "1", "=K2+1"},
                               {"2.5", "20", "", "Banana", "2", "", "=VLOOKUP(\"zz\",D1:E3,2,FALSE)", "", "3", "=K1"},
                               {"x", "30", "", "cherry", "3", "", "", "", "5"},
                               {"", "", "", "b", "", "", "", "", "7"},
                               {"-3", "", "", "", "", "", "", "", "9"}};
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (std::uint32_t c = 0; c < rows[r].size(); ++c) {
      // Writing an empty text could leave a cell that is not blank. Cases such as ISBLANK(Data!F1)
      // and COUNTA(Data!A1:A5,Data!F1) need F1 to have no content at all.
      if (!rows[r][c].empty()) {
        EXPECT_TRUE(wb.set_text("Data", r + 1, c + 1, rows[r][c]));
      }
    }
  EXPECT_TRUE(wb.recalculate());
  // A4 was left empty by the table and is now typed as TRUE through the edit path. It gives column
  // A a boolean, which cases such as ISNUMBER(Data!A4) and COUNTIF(Data!A1:A4,TRUE) depend on.
  wb.select_cell(4, 1);
  EXPECT_TRUE(wb.commit_edit("TRUE"));
}

// Returns formulas only, with no expected results: LibreOffice's answer is the expectation, so a
// new case needs just its text. References name the sheet Data because the formulas are placed on
// another sheet. Hand-picked edge cases come first, followed by products of functions and
// arguments.
std::vector<std::string> formula_table() {
  std::vector<std::string> t = {
      // precedence and coercions
      "=1+2*3", "=(1+2)*3", "=-2^2", "=2^-1", "=2^3^2", "=0.1+0.2", "=0.1+0.2=0.3", "=0.3-0.1-0.2", "=1-0.9-0.1",
      "=10/3-3.33333333333333", "=\"3\"+1", "=\" 3 \"+1", "=\"1e3\"+1", "=\"50%\"+1", "=\"x\"+1", "=\"\"+1",
      "=TRUE+TRUE", "=TRUE=1", "=1=TRUE", "=Data!F1+1", "=Data!F1&\"a\"", "=1/0", "=5%", "=50%*4", "=-Data!A1",
      "=\"a\"=\"A\"", "=\"a\"<\"B\"", "=1<\"a\"", "=\"z\"<TRUE", "=\"abc\">\"abd\"", "=2<>2", "=3>=3", "=1&0.1",
      "=1/3&\"\"", "=1E+20&\"\"", "=1E-15&\"\"", "=1.5E-10&\"\"", "=123456789012345&\"\"", "=2/3*1E+20&\"\"",
      "=TRUE&\"\"", "=\"a\"&TRUE", "=Data!A2&Data!A3", "=#N/A+1", "=1+#REF!", "=#DIV/0!", "=Data!G1*0",
      "=Data!A1:A3", "=FOO(1)", "=foo", "=0^0", "=0^-1", "=(-8)^(1/3)", "=(-2)^0.5", "=1E+308*10", "=2^1024",
      "=Data!K1", "=Data!K1+1", "=Data!H1+1", "=Data!H1&\"\"",
      // logic
      "=IF(1,\"y\",\"n\")", "=IF(0,1)", "=IF(1,,2)", "=IF(0,1,)", "=IF(\"x\",1,2)", "=IF(\"TRUE\",1,2)",
      "=IF(Data!A3,1,2)", "=IF(Data!F1,1,2)", "=IF(1/0,1,2)", "=IF(Data!A4,Data!B1,Data!B2)",
      "=IFERROR(1/0,\"z\")", "=IFERROR(5,1)", "=IFERROR(Data!F9,1)", "=IFERROR(#N/A,\"z\")", "=IFERROR(Data!G2,0)",
      "=AND(1,1)", "=AND(1,0)", "=AND(\"x\")", "=AND(Data!F1:F3)", "=AND(Data!A1:A4)", "=AND(TRUE,1/0)",
      "=OR(0,FALSE)", "=OR(1,1/0)", "=OR(Data!A3)", "=OR(Data!A1:A5)", "=NOT(0)", "=NOT(2)", "=NOT(\"x\")",
      "=NOT(Data!F1)", "=ISBLANK(Data!F1)", "=ISBLANK(Data!C1)", "=ISBLANK(\"\")", "=ISNUMBER(Data!A1)",
      "=ISNUMBER(Data!A4)", "=ISNUMBER(Data!C1)", "=ISNUMBER(Data!H1)", "=ISTEXT(Data!C1)", "=ISTEXT(Data!A4)",
      "=ISTEXT(1)", "=ISERROR(1/0)", "=ISERROR(Data!G2)", "=ISERROR(1)", "=ISERROR(Data!K1)",
      // lookups
      "=VLOOKUP(\"banana\",Data!D1:E3,2,FALSE)", "=VLOOKUP(\"b*\",Data!D1:E3,2,0)", "=VLOOKUP(\"?herry\",Data!D1:E3,2,0)",
      "=VLOOKUP(\"kiwi\",Data!D1:E3,2,FALSE)", "=VLOOKUP(25,Data!B1:B3,1)", "=VLOOKUP(5,Data!B1:B3,1)",
      "=VLOOKUP(6,Data!I1:I5,1,TRUE)", "=VLOOKUP(100,Data!I1:I5,1)", "=VLOOKUP(\"apple\",Data!D1:E3,3,0)",
      "=VLOOKUP(\"apple\",Data!D1:E3,0,0)", "=VLOOKUP(2,Data!A1:B4,2,0)", "=VLOOKUP(\"x\",Data!A1:B4,2,0)",
      "=VLOOKUP(\"2\",Data!E1:E3,1,0)", "=VLOOKUP(TRUE,Data!A1:B4,2,0)", "=VLOOKUP(1/0,Data!D1:E3,2,0)",
      "=HLOOKUP(10,Data!B1:C1,1,FALSE)", "=HLOOKUP(\"Banana\",Data!D2:E2,2,FALSE)", "=HLOOKUP(3,Data!A1:E2,2,0)",
      "=INDEX(Data!B1:B3,2)", "=INDEX(Data!D1:E3,3,2)", "=INDEX(Data!D1:E3,2,1)", "=INDEX({1,2,3},2)",
      "=INDEX(Data!B1:D1,3)", "=MATCH(30,Data!B1:B3,0)", "=MATCH(25,Data!B1:B3)", "=MATCH(\"CHERRY\",Data!D1:D3,0)",
      "=MATCH(1,Data!B1:B3,0)", "=MATCH(\"b*\",Data!D1:D3,0)", "=MATCH(TRUE,Data!A1:A4,0)", "=MATCH(6,Data!I1:I5,1)",
      "=MATCH(\"2\",Data!A1:A4,0)", "=MATCH(2,Data!A1:A4,1)",
      // dates
      "=DATE(2024,5,1)", "=DATE(2024,13,1)", "=DATE(2024,0,1)", "=DATE(2024,3,0)", "=DATE(2024,2,30)",
      "=DATE(20,1,1)", "=DATE(99,1,1)", "=DATE(1899,12,31)", "=DATE(1583,1,1)", "=DATE(2024.7,1.9,1.9)",
      "=DATE(2024,5,1)+1", "=DATE(2024,5,1)-DATE(2024,1,1)", "=TIME(12,30,15)", "=TIME(25,0,0)", "=TIME(1,90,0)",
      "=TIME(0,0,-1)", "=YEAR(DATE(2024,5,1))", "=MONTH(45413)", "=DAY(\"2024-05-09\")", "=YEAR(-1)", "=MONTH(0)",
      "=DAY(0.9)", "=YEAR(\"x\")", "=YEAR(Data!H1)", "=DAY(Data!F1)",
      // text
      "=LEN(\"é😀\")", "=LEN(1/3)", "=LEN(TRUE)", "=LEN(123)", "=LEN(Data!F1)", "=LEFT(\"héllo\",2)",
      "=LEFT(12345,2)", "=LEFT(\"abc\",-1)", "=LEFT(\"abc\")", "=RIGHT(\"abc\")", "=RIGHT(\"abc\",10)",
      "=MID(\"abcdef\",2,3)", "=MID(\"abc\",5,1)", "=MID(\"abc\",0,1)", "=MID(\"abc\",1,-1)", "=UPPER(\"straße\")",
      "=UPPER(\"ǆ\")", "=LOWER(\"ÀB\")", "=UPPER(Data!D1)", "=TRIM(\"  a   b  \")", "=TRIM(\" a \")",
      "=CONCATENATE(\"a\",1,TRUE)", "=CONCATENATE()", "=CONCATENATE(1.5,\"x\")", "=CONCATENATE(Data!D1,Data!A2)",
      "=VALUE(\" 12.5 \")", "=VALUE(\"x\")", "=VALUE(\"50%\")", "=VALUE(TRUE)", "=VALUE(\"\")", "=VALUE(\"1,000\")",
      "=VALUE(\"1,2\")", "=VALUE(\" $1,234.5 \")", "=VALUE(\"12:30\")", "=VALUE(\"2024-05-01\")", "=VALUE(\"1e3\")",
      // math
      "=ABS(-3)", "=ABS(\"-3\")", "=ROUND(2.5,0)", "=ROUND(2.5)", "=ROUND(-2.5,0)", "=ROUND(0.125,2)",
      "=ROUND(2.675,2)", "=ROUND(1.005,2)", "=ROUND(0.285,2)", "=ROUND(-0.5,0)", "=ROUND(1234.5,-2)",
      "=ROUND(123.456,10)", "=ROUNDUP(1.21,1)", "=ROUNDUP(-1.21,1)", "=ROUNDDOWN(-1.29,1)", "=ROUNDDOWN(1.99,1)",
      "=INT(-1.5)", "=INT(1E+20)", "=MOD(-7,3)", "=MOD(7,-3)", "=MOD(5.5,2)", "=MOD(-5.5,2)", "=MOD(1,0)",
      "=MOD(1E+20,3)", "=POWER(2,10)", "=POWER(0,0)", "=POWER(-8,1/3)", "=POWER(-2,3)", "=SQRT(16)", "=SQRT(2)",
      "=SQRT(-1)",
      // aggregates
      "=SUM(Data!A1:A5)", "=SUM(Data!A1:B4,10)", "=SUM(1,TRUE)", "=SUM(1,\"2\",TRUE)", "=SUM(Data!C1)",
      "=SUM(\"x\")", "=SUM()", "=SUM(Data!A1:XFD1048576)", "=SUM({1,2;3,4})", "=SUM(Data!A1:A2,#N/A)",
      "=SUM(Data!G1:G2)", "=SUM(1E+308,1E+308)", "=PRODUCT(Data!B1:B3)", "=PRODUCT(Data!F1:F3)", "=PRODUCT(2,\"3\")",
      "=AVERAGE(Data!A1:A5)", "=AVERAGE(Data!F1:F9)", "=AVERAGE(TRUE,3)", "=MIN(Data!B1:B3,5)", "=MIN(Data!F1:F3)",
      "=MIN(\"1\",2)", "=MAX(Data!A1:B3)", "=MAX(TRUE,2)", "=MAX(Data!A1:A5)", "=COUNT(Data!A1:A5)",
      "=COUNT(1,\"2\",\"x\",TRUE)", "=COUNT(Data!G1:G2)", "=COUNTA(Data!A1:A5,Data!F1)", "=COUNTA(\"\",Data!F1)",
      "=COUNTA(Data!G1:G2)", "=COUNTBLANK(Data!A1:A6)", "=COUNTBLANK(Data!F1)",
      // criteria
      "=SUMIF(Data!B1:B3,\">15\")", "=SUMIF(Data!D1:D3,\"b*\",Data!E1:E3)", "=SUMIF(Data!A1:A5,\">0\")",
      "=SUMIF(Data!A1:A5,\"<>2.5\")", "=SUMIF(Data!D1:D4,\"b\",Data!E1:E4)", "=COUNTIF(Data!D1:D3,\"?anana\")",
      "=COUNTIF(Data!B1:B3,20)", "=COUNTIF(Data!B1:B3,\"20\")", "=COUNTIF(Data!B1:B3,\"<>20\")",
      "=COUNTIF(Data!B1:B3,\">1E1\")", "=COUNTIF(Data!C1,3)", "=COUNTIF(Data!C1,\"3\")", "=COUNTIF(Data!A1:A4,TRUE)",
      "=COUNTIF(Data!A1:A4,1)", "=COUNTIF(Data!D1:D3,\"<c\")", "=COUNTIF(Data!D1:D3,\">=b\")",
      "=COUNTIF(Data!F1:F5,\"\")", "=COUNTIF(Data!A1:A4,\"<>\")", "=COUNTIF(Data!D1:D3,\"=apple\")",
      "=COUNTIF(Data!D1:D4,\"*\")", "=COUNTIF(Data!D1:D4,\"b?\")", "=COUNTIF(Data!D1:D4,\"~*\")",
      "=AVERAGEIF(Data!B1:B3,\">=20\")", "=AVERAGEIF(Data!B1:B3,\">99\")", "=AVERAGEIF(Data!D1:D3,\"*e*\",Data!E1:E3)",
  };
  // Every one-argument function with every kind of argument.
  const char* unary[] = {"ABS", "INT", "SQRT", "LEN", "UPPER", "LOWER", "TRIM", "ISBLANK", "ISNUMBER", "ISTEXT",
                         "ISERROR", "NOT", "VALUE", "YEAR", "MONTH", "DAY"};
  const char* unary_args[] = {"Data!A1", "Data!A2", "Data!A3", "Data!A4", "Data!F1", "Data!G1", "\"2.5\"", "-3.7",
                              "\"abc\"", "TRUE", "Data!A5"};
  // Crosses 16 functions with 11 arguments for 176 formulas, from =ABS(Data!A1) to =DAY(Data!A5).
  // Many make no sense on purpose, since the resulting error has to agree as well.
  for (const char* f : unary)
    for (const char* a : unary_args) t.push_back(fmt::format("={}({})", f, a));
  const char* binary[] = {"ROUND", "ROUNDUP", "ROUNDDOWN", "MOD", "POWER", "LEFT", "RIGHT"};
  // One string holds both arguments with their comma, so "2.567,1" becomes =ROUND(2.567,1). Seven
  // functions by nine pairs add 63 formulas.
  const char* binary_args[] = {"2.567,1", "-2.5,0", "1234.5,-2", "Data!A3,1", "Data!A4,2", "Data!F1,1",
                               "Data!G1,1", "7,Data!A2", "\"9\",2"};
  for (const char* f : binary)
    for (const char* a : binary_args) t.push_back(fmt::format("={}({})", f, a));
  const char* aggregates[] = {"SUM", "PRODUCT", "AVERAGE", "MIN", "MAX", "COUNT", "COUNTA"};
  // These strings hold one to three arguments. They set ranges beside direct values because an
  // aggregate may treat a boolean or text in a cell differently from one written as an argument.
  // Seven functions by eight lists add 56.
  const char* agg_args[] = {"Data!A1:A5", "Data!A1:B3,5", "Data!F1:F3", "1,TRUE", "Data!G1:G2", "Data!A1,Data!A3",
                            "Data!D1:E3", "-1,-2.5,Data!B2"};
  for (const char* f : aggregates)
    for (const char* a : agg_args) t.push_back(fmt::format("={}({})", f, a));
  return t;
}

// Random expressions over numbers, the fixture's numbers, comparisons,
// logic and the numeric functions.
class ExpressionMaker {
 public:
  // The seed fixes the sequence of draws, so a failing formula appears again on the next run of
  // the same build.
  explicit ExpressionMaker(std::uint32_t seed) : rng_(seed) {}
  // The "=" is added once here, since expr calls itself for the parts. Four is the deepest nesting
  // of operators and functions.
  std::string make() { return "=" + expr(4); }

 private:
  // All draws share this generator, so adding or removing a single pick changes the formulas that
  // come after it.
  std::mt19937 rng_;
  // Gives 0 to n-1, both included, which fits a switch or an array index directly; n must be at
  // least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string atom() {
    switch (pick(6)) {
      case 0: return fmt::format("{}", pick(20));
      // The second number is not padded: 3 and 7 give 3.7, and 3.07 cannot occur.
      case 1: return fmt::format("{}.{}", pick(10), pick(100));
      // The array size and the argument of pick must stay equal. The cells hold 1, 2.5, 20, -3, 3
      // and TRUE, so no text or error enters by this way.
      case 2: return std::array<const char*, 6>{"Data!A1", "Data!A2", "Data!B2", "Data!A5", "Data!E3", "Data!A4"}[pick(6)];
      // Adding 1 keeps the range at -1 to -9 and avoids a negative zero.
      case 3: return fmt::format("-{}", pick(9) + 1);
      case 4: return pick(2) ? "TRUE" : "FALSE";
      // Halves from 0.5 to 4.5 are worth a branch of their own, because they reach the ties in the
      // rounding functions.
      default: return fmt::format("{}.5", pick(5));
    }
  }

  std::string expr(int depth) {
    // Depth 0 ends the recursion. Above that, one draw in four stops early, so short formulas are
    // mixed with deep ones.
    if (depth == 0 || pick(4) == 0) return atom();
    const int d = depth - 1;
    switch (pick(12)) {
      // The parts are joined without parentheses, so precedence regroups them: "1+2" times "3"
      // becomes 1+2*3, which is 7. Both programs read the same text, and the grouping is part of
      // what is tested.
      case 0: return expr(d) + "+" + expr(d);
      case 1: return expr(d) + "-" + expr(d);
      case 2: return expr(d) + "*" + expr(d);
      // The divisor may come out as zero. The error is a result like others and must agree too.
      case 3: return expr(d) + "/" + expr(d);
      // The base is parenthesised and the exponent is a whole number from 0 to 3, so a negative
      // base does not meet a fractional power.
      case 4: return "(" + expr(d) + ")^" + std::to_string(pick(4));
      // Comparisons bind weakest, so the outer parentheses keep one whole when it becomes part of
      // a larger expression.
      case 5: return "(" + expr(d) + std::array<const char*, 6>{"<", ">", "=", "<>", "<=", ">="}[pick(6)] + expr(d) + ")";
      case 6: return "-(" + expr(d) + ")";
      case 7:
        // The inner ABS keeps SQRT away from negative numbers; without it many formulas would
        // collapse into the same error.
        return std::string(std::array<const char*, 3>{"ABS", "INT", "SQRT"}[pick(3)]) + "(ABS(" + expr(d) + "))";
      case 8:
        // The second argument is the number of decimals, 0 to 3.
        return std::string(std::array<const char*, 3>{"ROUND", "ROUNDUP", "ROUNDDOWN"}[pick(3)]) + "(" + expr(d) +
               "," + std::to_string(pick(4)) + ")";
      case 9:
        return std::string(std::array<const char*, 4>{"SUM", "MAX", "MIN", "AVERAGE"}[pick(4)]) + "(" + expr(d) +
               "," + expr(d) + ")";
      case 10: return "IF(" + expr(d) + ">" + expr(d) + "," + expr(d) + "," + expr(d) + ")";
      // Takes the last of the twelve draws, number 11. The signs of both operands vary, and with
      // them the sign rule of MOD.
      default: return "MOD(" + expr(d) + "," + expr(d) + ")";
    }
  }
};

}  // namespace

TEST(SheetInterop, FormulaOracle) {
  REQUIRE_ORACLE();
  sp::SpreadsheetWorkbook wb;
  // The fixture comes first because it renames the workbook's only sheet to Data, which the
  // formulas refer to.
  write_fixture(wb);
  ASSERT_TRUE(wb.add_sheet("Cases"));
  const auto table = formula_table();
  // Guards against cases being lost from the table. The three products give 295 formulas, so at
  // least 105 must be written by hand.
  EXPECT_GE(table.size(), 400u);
  // Formula i goes to row i+1 of column A, so a mismatch reported at Cases!A10 is entry 9 of the
  // table. The text is printed if the cell refuses it.
  for (std::uint32_t i = 0; i < table.size(); ++i)
    ASSERT_TRUE(wb.set_text("Cases", i + 1, 1, table[i])) << table[i];
  ExpressionMaker maker(20240501);
  // The random formulas fill C1 to C2000, apart from the table in column A.
  for (std::uint32_t i = 0; i < 2000; ++i) ASSERT_TRUE(wb.set_text("Cases", i + 1, 3, maker.make()));
  ASSERT_TRUE(wb.recalculate());
  const fs::path file = save(*wb.export_as(sp::ExportFormat::Xlsx), "formula_oracle.xlsx");
  // One save and one request cover the whole sheet, since asking for formulas one by one would be
  // far slower. The fixture's own formulas on Data are compared as well.
  const auto bad = lo_disagreements(wb, file);
  for (const auto& d : bad) ADD_FAILURE() << d;
}

TEST(SheetInterop, ReadersOfFilesMadeElsewhere) {
  REQUIRE_ORACLE();
  // openpyxl writes values of every kind and formulas without results.
  auto cells = Json::array();
  // Appends one cell as a list of sheet, row, column and value, with rows and columns counted from
  // 1. It adds to the shared cells array, which must be complete before the first request below
  // uses it.
  auto add = [&](const char* sheet, int row, int col, Json v) {
    auto c = Json::array();
    c.push_back(Json(sheet));
    c.push_back(Json(row));
    c.push_back(Json(col));
    c.push_back(std::move(v));
    cells.push_back(std::move(c));
  };
  // The ampersand and the angle brackets must be escaped in the file's XML and restored on
  // reading.
  add("Values", 1, 1, Json("text & <markup>"));
  add("Values", 1, 2, Json(42));
  add("Values", 1, 3, Json(2.5));
  add("Values", 1, 4, Json(true));
  add("Values", 2, 1, Json("é😀"));
  add("Values", 2, 2, Json(-1e-7));
  // With B1 at 42 this gives 84, and the formula on the sheet Other gives 43 across sheets.
  add("Values", 3, 5, Json("=B1*2"));
  add("Other", 1, 1, Json("=Values!B1+1"));
  // A cell at AD200, far from the others, checks that positions are read from the file and not
  // counted up.
  add("Other", 200, 30, Json("far"));
  auto sheet_list = Json::array();
  sheet_list.push_back(Json("Values"));
  sheet_list.push_back(Json("Other"));
  const fs::path py_file = sheet_oracle::out_dir() / "openpyxl_made.xlsx";
  ask_ok(request("openpyxl_write", {{"sheets", sheet_list}, {"cells", cells}, {"out", Json(py_file.string())}}));

  // LibreOffice types a workbook of its own, with cached results.
  const fs::path lo_file = sheet_oracle::out_dir() / "lo_made.xlsx";
  // The same sheets and cells go to LibreOffice, so the two files differ by their writer and by
  // the presence of results.
  ask_ok(request("lo_make", {{"sheets", sheet_list}, {"cells", cells}, {"out", Json(lo_file.string())}}));

  // gnumeric converts a CSV file.
  const fs::path csv_file = sheet_oracle::out_dir() / "gnumeric_source.csv";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before ssconvert opens it.
  std::ofstream(csv_file) << "name,amount\nwidget,3.5\n\"a, b\",7\n";
  const fs::path gn_file = sheet_oracle::out_dir() / "gnumeric_made.xlsx";
  Json gn = ask_ok(request("ssconvert", {{"in", Json(csv_file.string())}, {"out", Json(gn_file.string())}}));
  EXPECT_EQ(gn.find("status")->as_int(), 0) << gn.dump();

  for (const fs::path& file : {py_file, lo_file, gn_file}) {
    // Adds the file's name to the failures of this round, as the three files share the checks
    // below.
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sp::SpreadsheetWorkbook wb;
    auto r = wb.import_xlsx(bytes);
    ASSERT_TRUE(r) << r.error().text();
    // openpyxl reads the same file and serves as the reference, so no expected values are written
    // down here.
    Json read = ask_ok(request("openpyxl_read", {{"path", Json(file.string())}}));
    const Json* sheets = read.find("sheets");
    ASSERT_TRUE(sheets);
    // The loop below goes over their sheets only; the equal count is what would reveal an extra
    // sheet of ours.
    ASSERT_EQ(wb.sheet_names().size(), sheets->members().size());
    for (const auto& [name, their_cells] : sheets->members()) {
      ASSERT_TRUE(wb.activate_sheet(name));
      for (const auto& [key, cell] : their_cells.members()) {
        const auto comma = key.find(',');
        // Takes the helper's key apart again, the reverse of cell_key: "200,30" gives row 200 and
        // column 30.
        const auto row = static_cast<std::uint32_t>(std::stoul(key.substr(0, comma)));
        const auto col = static_cast<std::uint32_t>(std::stoul(key.substr(comma + 1)));
        const std::string ours = wb.raw_value_string(name, row, col);
        const Json* value = cell.find("value");
        // openpyxl does not calculate, so the formulas in the file it wrote have no result. There
        // is nothing to compare them with, and only the presence of the formula is checked.
        if (!value) {
          // A formula without a cached result: we compute it.
          EXPECT_TRUE(cell.find("raw")) << key;
          continue;
        }
        EXPECT_TRUE(same_as_openpyxl(ours, openpyxl_text(*value))) << name << " " << key << ": " << ours << " vs "
                                                                    << value->dump();
      }
    }
  }
}
