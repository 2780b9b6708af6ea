/*
 * Checks the text forms of a workbook, CSV and JSON, both ways. The reading and writing functions
 * are first tried on plain matrices, then through whole workbooks with import_csv, import_json and
 * export_as. Exact text is compared where the layout matters; otherwise the export is parsed again
 * and its rows and fields are examined. Imported cells are read back through raw_value_string and
 * the engine, since a number and a text of the same digits differ only in their kind.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include <support/json.hpp>

#include "office/spreadsheet/sheet_io.hpp"

namespace sp = office::spreadsheet;

namespace {
// Copies byte for byte without converting, so UTF-8 in an export can be compared with a plain
// literal.
std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }
}  // namespace

TEST(SheetCsv, Reading) {
  struct Case {
    std::string text;
    sp::CellMatrix rows;
  };
  // Blank lines give no row, yet a line of spaces or an empty quoted field does. A line feed ends
  // the row even inside quotes, while a carriage return is dropped only before a line feed.
  const Case cases[] = {
      {"a,b\r\n\r\nc", {{"a", "b"}, {"c"}}},
      {"x,,y,", {{"x", "", "y", ""}}},
      {"\"a,b\",\"c\"\"d\"", {{"a,b", "c\"d"}}},
      {"\"\"", {{""}}},
      {"\"open,field", {{"open,field"}}},
      {"a\"b,c\"d", {{"ab,cd"}}},
      {"\n\n\n", {}},
      {"   ", {{"   "}}},
      {"a\rb\r\n", {{"a\rb"}}},
      {"\"multi\nline\"", {{"multi"}, {"line"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(sp::csv_to_matrix(c.text), c.rows) << c.text;
}

TEST(SheetCsv, WritingAndImport) {
  // A comma, a quote or a line feed brings quotes around the field; a leading space, a leading "="
  // and a carriage return do not. An empty row is still written as a bare line feed.
  EXPECT_EQ(sp::matrix_to_csv({{"a,b", "say \"hi\"", "plain"}}), "\"a,b\",\"say \"\"hi\"\"\",plain\n");
  EXPECT_EQ(sp::matrix_to_csv({{"a\nb", " x", "=1", "r\r"}, {}}), "\"a\nb\", x,=1,r\r\n\n");
  EXPECT_EQ(sp::matrix_to_csv({}), "");
  sp::SpreadsheetWorkbook wb;
  // Blank lines parse to no rows at all, and the import still succeeds with its one sheet.
  auto r = wb.import_csv("\n\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sheets, std::vector<std::string>{"Sheet1"});
  // Fields are values: a field that begins with "=" is text.
  ASSERT_TRUE(wb.import_csv("1,x\n=A1+1,TRUE\n=== Totals ===,=1+\n"));
  // Numbers are recognised on import, so "1" becomes an Integer although "=A1+1" stays text.
  EXPECT_EQ(wb.engine.get_value("Sheet1", 1, 1)->kind(), formula_engine::ValueKind::Integer);
  EXPECT_EQ(wb.raw_value_string("Sheet1", 2, 1), "=A1+1");
  EXPECT_EQ(wb.formula_text(2, 1), std::nullopt);
  EXPECT_EQ(wb.raw_value_string("Sheet1", 2, 2), "TRUE");
  EXPECT_EQ(wb.raw_value_string("Sheet1", 3, 1), "=== Totals ===");
  EXPECT_EQ(wb.raw_value_string("Sheet1", 3, 2), "=1+");
  // A two-field file saves two fields a row.
  sp::SpreadsheetWorkbook two;
  ASSERT_TRUE(two.import_csv("a,b\n1,\n,=x\n"));
  EXPECT_EQ(text_of(*two.export_as(sp::ExportFormat::Csv)), "a,b\n1,\n,=x\n");
  // The empty field after "1," left no cell behind; the comma in the export comes from the sheet's
  // width.
  EXPECT_FALSE(two.engine.get_value("Sheet1", 2, 2));
}

TEST(SheetCsv, ReadMatrixNormalisesTheRange) {
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.write_matrix(1, 1, {{"a", "b"}, {"c"}}));
  // The corners may come in either order. Row 3 lies below the data and is returned as empty
  // strings, not cut off.
  EXPECT_EQ(wb.read_matrix({{3, 2}, {1, 1}}), wb.read_matrix({{1, 1}, {3, 2}}));
  EXPECT_EQ(wb.read_matrix({{3, 2}, {1, 1}}), (sp::CellMatrix{{"a", "b"}, {"c", ""}, {"", ""}}));
}

TEST(SheetExport, CsvExtent) {
  sp::SpreadsheetWorkbook wb;
  EXPECT_EQ(text_of(*wb.export_as(sp::ExportFormat::Csv)), "");
  ASSERT_TRUE(wb.set_text("Sheet1", 1, 1, "x"));
  EXPECT_EQ(text_of(*wb.export_as(sp::ExportFormat::Csv)), "x\n");
  // A sheet past the fixed block exports whole: row 101 and column AA.
  ASSERT_TRUE(wb.set_text("Sheet1", 101, 1, "last"));
  ASSERT_TRUE(wb.set_text("Sheet1", 2, 27, "wide"));
  // csv_to_matrix drops blank lines, so a count of 101 also shows that the empty rows 3 to 100
  // were written with their commas.
  auto rows = sp::csv_to_matrix(text_of(*wb.export_as(sp::ExportFormat::Csv)));
  ASSERT_EQ(rows.size(), 101u);
  EXPECT_EQ(rows[100][0], "last");
  EXPECT_EQ(rows[1].size(), 27u);
  EXPECT_EQ(rows[1][26], "wide");
  // Importing that export and exporting again changes nothing.
  sp::SpreadsheetWorkbook again;
  ASSERT_TRUE(again.import_csv(text_of(*wb.export_as(sp::ExportFormat::Csv))));
  EXPECT_EQ(text_of(*again.export_as(sp::ExportFormat::Csv)), text_of(*wb.export_as(sp::ExportFormat::Csv)));
}

TEST(SheetExport, JsonFormAndReading) {
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.rename_sheet("Sheet1", "Summary"));
  ASSERT_TRUE(wb.write_matrix(1, 1, {{"é", "=1+1"}}));
  ASSERT_TRUE(wb.add_sheet("Sales"));
  // write_matrix names no sheet and writes to the active one; "far" lands on Sales because
  // add_sheet made that sheet active.
  ASSERT_TRUE(wb.write_matrix(51, 21, {{"far"}}));
  const std::string text = text_of(*wb.export_as(sp::ExportFormat::Json));
  // Sales was added second but is written first: the keyed form comes out in name order.
  EXPECT_LT(text.find("\"Sales\""), text.find("\"Summary\""));
  EXPECT_NE(text.find("\"é\""), std::string::npos);
  EXPECT_EQ(text.substr(0, 16), "{\n  \"Sales\": [\n ");
  EXPECT_NE(text.back(), '\n');
  auto doc = support::parse_json(text);
  ASSERT_TRUE(doc);
  // Each sheet in its own extent, numbers as numbers.
  const auto& summary = *doc->find("Summary");
  ASSERT_EQ(summary.items().size(), 1u);
  EXPECT_EQ(summary.items()[0].items().size(), 2u);
  EXPECT_TRUE(summary.items()[0].items()[1].is_integer());
  EXPECT_EQ(summary.items()[0].items()[1].as_int(), 2);
  const auto& sales = *doc->find("Sales");
  ASSERT_EQ(sales.items().size(), 51u);  // to row 51 and column U
  EXPECT_EQ(sales.items()[50].items().size(), 21u);
  EXPECT_EQ(sales.items()[50].items()[20].as_string(), "far");

  // Reading it back: the first member names the sheet there is; strings
  // are text, whatever they read as.
  sp::SpreadsheetWorkbook back;
  auto r = back.import_json(R"({"Data": [["1", 2, true, null, 2.5], ["=A1*2"]], "Aux": [["x"]], "aux": [[7]]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sheets, (std::vector<std::string>{"Aux", "Data", "aux (2)"}));
  EXPECT_EQ(back.sheet_names(), (std::vector<std::string>{"Aux", "Data", "aux (2)"}));
  // Sheet names clash regardless of case, so "aux" gets a number and the change is recorded in
  // not_kept.
  EXPECT_EQ(back.not_kept, std::vector<std::string>{"sheet \"aux\" is named \"aux (2)\""});
  EXPECT_EQ(back.active_sheet, "Aux");
  // A quoted "1" stays text here, unlike in CSV, because JSON itself tells strings from numbers.
  EXPECT_EQ(back.engine.get_value("Data", 1, 1)->kind(), formula_engine::ValueKind::Text);
  EXPECT_EQ(back.raw_value_string("Data", 1, 2), "2");
  EXPECT_EQ(back.raw_value_string("Data", 1, 3), "TRUE");
  EXPECT_FALSE(back.engine.get_value("Data", 1, 4));
  EXPECT_EQ(back.raw_value_string("Data", 2, 1), "=A1*2");
  EXPECT_EQ(back.raw_value_string("aux (2)", 1, 1), "7");
  const std::string again = text_of(*back.export_as(sp::ExportFormat::Json));
  // The null was imported as no cell and goes out as an empty string, while 2, true and 2.5 keep
  // their JSON types.
  EXPECT_NE(again.find("\"1\",\n      2,\n      true,\n      \"\",\n      2.5"), std::string::npos) << again;
  EXPECT_FALSE(back.import_json("[1]"));
  EXPECT_FALSE(back.import_json("{"));
  // The listed form, as the demo's table.json has it: the sheets in their
  // order, each with its rows.
  sp::SpreadsheetWorkbook listed;
  auto l = listed.import_json(R"({"sheets":[{"name":"Zeta","rows":[["A","B"],["1","2"]]},{"name":"Alpha","rows":[[3]]}]})");
  ASSERT_TRUE(l);
  // Zeta stays ahead of Alpha: a list carries an order, which the keyed form does not keep.
  EXPECT_EQ(l->sheets, (std::vector<std::string>{"Zeta", "Alpha"}));
  EXPECT_EQ(listed.raw_value_string("Zeta", 1, 2), "B");
  EXPECT_EQ(listed.raw_value_string("Zeta", 2, 2), "2");
  EXPECT_EQ(listed.raw_value_string("Alpha", 1, 1), "3");
  // A sheet that happens to be called "sheets" is still the keyed form.
  sp::SpreadsheetWorkbook keyed;
  ASSERT_TRUE(keyed.import_json(R"({"sheets":[["x"]]})"));
  EXPECT_EQ(keyed.raw_value_string("sheets", 1, 1), "x");
  sp::SpreadsheetWorkbook empty;
  EXPECT_EQ(text_of(*empty.export_as(sp::ExportFormat::Json)).substr(0, 15), "{\n  \"Sheet1\": [");
}
