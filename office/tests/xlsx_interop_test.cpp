// Files made by openpyxl and by LibreOffice, opened and saved by us with
// no edit: both programs read our copy as they read the original, every
// value, type, formula, name and held construct alike.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "office/spreadsheet/sheet_io.hpp"
#include "oracle_session.hpp"

namespace sp = office::spreadsheet;
namespace fs = std::filesystem;
using sheet_oracle::ask_ok;
using sheet_oracle::request;
using sheet_oracle::save;
using support::Json;

namespace {

// A path that cannot be opened gives an empty vector rather than an error, so a file the oracle
// failed to write shows up later, when the import is handed no bytes.
std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds one entry of the "cells" list for openpyxl_build: sheet, row, column, value, kind,
// format. Rows and columns count from 1, so (d, 10, 1) is A10. Without a format the sixth element
// is a JSON null, which keeps the array at six elements.
Json cell(const std::string& sheet, int row, int col, Json value, const char* kind, const char* format = nullptr) {
  return Json::array({Json(sheet), Json(row), Json(col), std::move(value), Json(kind), format ? Json(format) : Json()});
}

// The names a dump lists, sorted, less the built-in ones.
std::vector<std::string> names_of(const Json& dump) {
  // Each listed name is itself an array whose first item is the name. The dump must have a "names"
  // member, since the result of find is used without a check.
  std::vector<std::string> out;
  for (const auto& n : dump.find("names")->items()) {
    const std::string name = n.items()[0].as_string();
    // An autofilter brings a built-in name such as _xlnm._FilterDatabase, which programs write or
    // leave out as they like, so such names would make the lists differ for no loss of the user's.
    if (name.starts_with("_xlnm") || name.starts_with("__")) continue;
    // The whole entry is kept as text, not just the name, so that a name that survives with
    // another range or scope still counts as a difference.
    out.push_back(n.dump());
  }
  // Programs may list names in any order. Sorting makes the comparison one of content, and a name
  // listed twice still counts twice.
  std::sort(out.begin(), out.end());
  return out;
}

// Our open and save of a file, with no edit.
fs::path open_and_save(const fs::path& original, const std::string& name, sp::SpreadsheetWorkbook& wb) {
  // The caller keeps `wb` to look at what the import made of the file. The checks here are EXPECT,
  // since a gtest ASSERT cannot be used in a function that returns a value; after a failure the
  // function runs on, saves an empty file if need be, and returns its path.
  auto r = wb.import_xlsx(bytes_of(original));
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  auto saved = wb.export_as(sp::ExportFormat::Xlsx);
  EXPECT_TRUE(saved) << (saved ? "" : saved.error().text());
  return save(saved ? *saved : std::vector<std::uint8_t>{}, name);
}

// One cell of two dumps: equal, but that a number may differ in its last
// place (a date and time is kept to the millisecond, not to the bit).
bool same_entry(const Json& a, const Json& b) {
  // Equal member counts together with each key of `a` being found in `b` mean that both have the
  // same keys, so the loop need not run the other way. Entries that are not objects are compared
  // as text.
  if (!a.is_object() || !b.is_object() || a.members().size() != b.members().size()) return a.dump() == b.dump();
  for (const auto& [key, value] : a.members()) {
    const Json* other = b.find(key);
    if (!other) return false;
    // The tolerance applies when `a` holds a float. An integer, text or boolean in `a` falls
    // through to the comparison as text, where it must match exactly.
    if (value.is_float() && other->is_number()) {
      const double x = value.as_float(), y = other->as_float();
      // The bound is relative. For a date serial near 45306 it is about 4.5e-11, a few steps of a
      // double, while one millisecond is about 1.2e-8 of a day, so a time that is off by a
      // millisecond still fails. Two zeros pass, because 0 is not greater than 0.
      if (std::fabs(x - y) > 1e-15 * std::max(std::fabs(x), std::fabs(y))) return false;
    } else if (value.dump() != other->dump()) {
      return false;
    }
  }
  return true;
}

// Two dumps of one program agree cell by cell, sheet by sheet; `skip`
// lists cells ("Sheet!r,c") compared elsewhere.
void same_cells(const Json& theirs, const Json& ours, const std::string& program, const std::vector<std::string>& skip = {}) {
  // Compares in two passes: the first finds cells that were lost or changed, the second finds
  // cells that our copy added. Both dumps must come from the same program, so that its own way of
  // reading a file is the same on both sides.
  const Json* a = theirs.find("sheets");
  const Json* b = ours.find("sheets");
  // An ASSERT here leaves this function alone; the calling test goes on with its other checks.
  ASSERT_TRUE(a && b);
  for (const auto& [sheet, content] : a->members()) {
    const Json* mine = b->find(sheet);
    ASSERT_TRUE(mine) << program << ": sheet " << sheet;
    const Json* cells = content.find("cells");
    const Json* my_cells = mine->find("cells");
    for (const auto& [key, entry] : cells->members()) {
      // Cell keys are "row,column", so F2 on the sheet Data is written "Data!2,6".
      if (std::find(skip.begin(), skip.end(), sheet + "!" + key) != skip.end()) continue;
      const Json* got = my_cells->find(key);
      ASSERT_TRUE(got) << program << ": " << sheet << "!" << key << " lost: " << entry.dump();
      // Our entry is passed first, so it is our value that has to be a float for the tolerance to
      // apply.
      EXPECT_TRUE(same_entry(*got, entry)) << program << ": " << sheet << "!" << key << ": " << got->dump() << " vs "
                                           << entry.dump();
    }
    // Goes through our cells to catch one that the original does not have, for example a blank
    // that was written out as an empty text. `skip` is not needed here, since a skipped cell is
    // present on both sides.
    for (const auto& [key, entry] : my_cells->members())
      EXPECT_TRUE(cells->find(key)) << program << ": " << sheet << "!" << key << " is new: " << entry.dump();
  }
}

}  // namespace

// The oracle builds the original with openpyxl, our workbook opens and saves it, and then both
// files are dumped by openpyxl and by LibreOffice. Because the same program reads both files, a
// difference between its two dumps comes from our copy.
TEST(SheetXlsxInterop, OpenpyxlFileOpenedAndSavedReadsTheSame) {
  REQUIRE_ORACLE();
  const std::string d = "Data";
  // The values feed the formulas of row 6: B3:B5 hold 1, 2 and 3, and B2 holds 2.5. A3:A5 are left
  // out, and COUNTA(A3:A5) and ISBLANK(A4) depend on those cells staying blank.
  std::vector<Json> cells = {
      // Texts that read as numbers, or as formulas.
      cell(d, 1, 1, Json("00123"), "s"), cell(d, 1, 2, Json("007"), "s"), cell(d, 1, 3, Json("1e3"), "s"),
      cell(d, 1, 4, Json("inf"), "s"), cell(d, 1, 5, Json("nan"), "s"), cell(d, 1, 6, Json("=1+1"), "s"),
      cell(d, 1, 7, Json("=== Totals ==="), "s"),
      // Numbers, a boolean, an error, dates in date formats.
      cell(d, 2, 1, Json(42), "n"), cell(d, 2, 2, Json(2.5), "n", "0.00"), cell(d, 2, 3, Json(true), "n"),
      cell(d, 2, 4, Json("#N/A"), "e"), cell(d, 2, 5, Json("2024-01-15"), "date", "yyyy-mm-dd"),
      cell(d, 2, 6, Json("1900-01-15"), "date", "yyyy-mm-dd"),
      cell(d, 2, 7, Json("2024-01-15T06:30:00"), "datetime", "yyyy-mm-dd hh:mm"),
      cell(d, 3, 2, Json(1), "n"), cell(d, 4, 2, Json(2), "n"), cell(d, 5, 2, Json(3), "n"),
      // Formulas over names, blanks, another sheet, and a function we lack.
      cell(d, 6, 1, Json("=SUM(Qty)"), "f"), cell(d, 6, 2, Json("=10*TaxRate"), "f"),
      cell(d, 6, 3, Json("=COUNTA(A3:A5)"), "f"), cell(d, 6, 4, Json("=ISBLANK(A4)"), "f"),
      cell(d, 6, 5, Json("=_xlfn.IFNA(NA(),\"none\")"), "f"), cell(d, 6, 6, Json("=Local*2"), "f"),
      cell(d, 6, 7, Json("='Q1 Sales'!A1*2"), "f"), cell("Q1 Sales", 1, 1, Json(21), "n"),
      cell(d, 10, 1, Json("merged"), "s")};
  const fs::path original = sheet_oracle::out_dir() / "openpyxl_made.xlsx";
  // The third item of a name is its scope: null for the whole workbook, a sheet's name for that
  // sheet alone. Qty is B3:B5, while TaxRate and Local both point to B2, one from each scope.
  Json spec = request(
      "openpyxl_build",
      {{"out", Json(original.string())},
       {"sheets", Json::array({Json(d), Json("Q1 Sales")})},
       {"cells", Json::array(cells)},
       {"names", Json::array({Json::array({Json("Qty"), Json("Data!$B$3:$B$5"), Json()}),
                              Json::array({Json("TaxRate"), Json("Data!$B$2"), Json()}),
                              Json::array({Json("Local"), Json("Data!$B$2"), Json(d)})})},
       {"styles", Json::array({Json::array({Json(d), Json("A1"), Json(true), Json("FFEE00")})})},
       {"widths", Json::array({Json::array({Json(d), Json("A"), Json(20)})})},
       {"freeze", Json::array({Json::array({Json(d), Json("B2")})})},
       {"comments", Json::array({Json::array({Json(d), Json("A1"), Json("check this"), Json("Ana")})})},
       {"validations", Json::array({Json::array({Json(d), Json("H1:H4"), Json("\"North,South\"")})})},
       {"autofilter", Json::array({Json::array({Json(d), Json("A1:G6")})})},
       {"merges", Json::array({Json::array({Json(d), Json("A10:B10")})})}});
  ask_ok(spec);
  sp::SpreadsheetWorkbook wb;
  // The copy gets a file name of its own, because the original is dumped again further down.
  const fs::path ours = open_and_save(original, "openpyxl_made.ours.xlsx", wb);

  // On screen: each construct as made.
  EXPECT_EQ(wb.raw_value_string(d, 1, 1), "00123");
  // This would read "2" if the text had been taken for a formula.
  EXPECT_EQ(wb.raw_value_string(d, 1, 6), "=1+1");
  EXPECT_EQ(wb.raw_value_string(d, 2, 4), "#N/A");
  EXPECT_EQ(wb.raw_value_string(d, 2, 5), "2024-01-15");
  EXPECT_EQ(wb.raw_value_string(d, 2, 6), "1900-01-15");
  // Computed from the names: SUM(Qty) is 1+2+3 = 6. Below, 10*TaxRate is 10*2.5 = 25, Local*2 is
  // 2.5*2 = 5, and 'Q1 Sales'!A1*2 is 21*2 = 42.
  EXPECT_EQ(wb.raw_value_string(d, 6, 1), "6");
  EXPECT_EQ(wb.raw_value_string(d, 6, 2), "25");
  EXPECT_EQ(wb.raw_value_string(d, 6, 3), "0");
  EXPECT_EQ(wb.raw_value_string(d, 6, 4), "TRUE");
  EXPECT_EQ(wb.raw_value_string(d, 6, 6), "5");
  EXPECT_EQ(wb.raw_value_string(d, 6, 7), "42");
  // The whole list is compared, so a second construct reported as lost fails the test as much as a
  // missing report of the merge.
  EXPECT_EQ(wb.not_kept, std::vector<std::string>{"merged cells"});

  // openpyxl reads our copy as it reads its own file, but for the merge
  // our workbook says it does not keep.
  const Json py_theirs = ask_ok(request("openpyxl_dump", {{"path", Json(original.string())}}));
  const Json py_ours = ask_ok(request("openpyxl_dump", {{"path", Json(ours.string())}}));
  same_cells(py_theirs, py_ours, "openpyxl");
  EXPECT_EQ(names_of(py_ours), names_of(py_theirs));
  for (const char* what : {"widths", "freeze", "comments", "validations", "autofilter"})
    EXPECT_EQ(py_ours.find("sheets")->find(d)->find(what)->dump(), py_theirs.find("sheets")->find(d)->find(what)->dump())
        << what;
  // The merge is the one construct expected to differ, so it is left out of the loop above and
  // must be absent here, in step with not_kept.
  EXPECT_TRUE(py_ours.find("sheets")->find(d)->find("merges")->items().empty());

  // LibreOffice reads our copy as it reads the original, and reads the
  // early date as the day openpyxl wrote (its reading of the original's
  // serial is a day earlier).
  const Json lo_theirs = ask_ok(request("lo_dump", {{"path", Json(original.string())}}));
  const Json lo_ours = ask_ok(request("lo_dump", {{"path", Json(ours.string())}}));
  // LibreOffice counts days from 1899-12-30, so it takes serial 15 in the original for 1900-01-14.
  // F2 is therefore skipped here and checked against the day itself on the next line.
  same_cells(lo_theirs, lo_ours, "LibreOffice", {"Data!2,6"});
  EXPECT_EQ(lo_ours.find("sheets")->find(d)->find("cells")->find("2,6")->find("s")->as_string(), "1900-01-15");
  EXPECT_EQ(lo_ours.find("sheets")->find(d)->find("cells")->find("6,5")->find("s")->as_string(), "none");
  EXPECT_EQ(names_of(lo_ours), names_of(lo_theirs));
}

TEST(SheetXlsxInterop, LibreOfficeFileOpenedAndSavedReadsTheSame) {
  REQUIRE_ORACLE();
  const std::string d = "Data";
  // Entries for lo_build have five elements and no format. Formulas and names are given in
  // LibreOffice's own notation, with semicolons between arguments and addresses such as
  // $Data.$A$3.
  auto c = [&](int row, int col, Json v, const char* kind) {
    return Json::array({Json(d), Json(row), Json(col), std::move(v), Json(kind)});
  };
  const fs::path original = sheet_oracle::out_dir() / "lo_made.xlsx";
  ask_ok(request("lo_build",
                 {{"out", Json(original.string())},
                  {"sheets", Json::array({Json(d), Json("Other")})},
                  {"cells", Json::array({c(1, 1, Json("00123"), "s"), c(1, 2, Json("007"), "s"), c(1, 3, Json("=1+1"), "s"),
                                         c(1, 4, Json("1e3"), "s"), c(2, 1, Json(5), "n"), c(2, 2, Json("2024-01-15"), "date"),
                                         c(2, 3, Json("=IFNA(NA();\"x\")"), "f"),
                                         c(2, 4, Json("=SUMPRODUCT(A3:A4;B3:B4)"), "f"), c(2, 5, Json("=1/0"), "f"),
                                         c(2, 6, Json("=SUM(Qty)"), "f"), c(2, 7, Json("=Rate*2"), "f"),
                                         c(2, 8, Json("=TEXT(A2;\"0.0\")"), "f"), c(3, 1, Json(2), "n"), c(4, 1, Json(3), "n"),
                                         c(3, 2, Json(4), "n"), c(4, 2, Json(5), "n"), c(6, 1, Json("=COUNTA(A1:A5)"), "f"),
                                         c(6, 2, Json("=ISBLANK(A5)"), "f")})},
                  {"names", Json::array({Json::array({Json("Qty"), Json("$Data.$A$3:$A$4"), Json()}),
                                         Json::array({Json("Rate"), Json("$Data.$A$2"), Json(d)})})}}));
  sp::SpreadsheetWorkbook wb;
  const fs::path ours = open_and_save(original, "lo_made.ours.xlsx", wb);
  EXPECT_EQ(wb.raw_value_string(d, 1, 1), "00123");
  EXPECT_EQ(wb.raw_value_string(d, 1, 3), "=1+1");
  EXPECT_EQ(wb.raw_value_string(d, 2, 2), "2024-01-15");
  EXPECT_EQ(wb.raw_value_string(d, 2, 3), "x");
  // SUMPRODUCT over A3:A4 and B3:B4 is 2*4 + 3*5 = 23. Further down, Qty is A3:A4, so its sum is
  // 2+3 = 5, and Rate is A2, so Rate*2 is 10.
  EXPECT_EQ(wb.raw_value_string(d, 2, 4), "23");
  EXPECT_EQ(wb.raw_value_string(d, 2, 5), "#DIV/0!");
  EXPECT_EQ(wb.raw_value_string(d, 2, 6), "5");
  EXPECT_EQ(wb.raw_value_string(d, 2, 7), "10");
  EXPECT_EQ(wb.raw_value_string(d, 2, 8), "5.0");
  // A1 to A4 are filled and A5 is blank, so COUNTA(A1:A5) is 4; a blank read as an empty text
  // would make it 5.
  EXPECT_EQ(wb.raw_value_string(d, 6, 1), "4");
  EXPECT_EQ(wb.raw_value_string(d, 6, 2), "TRUE");

  const Json lo_theirs = ask_ok(request("lo_dump", {{"path", Json(original.string())}}));
  const Json lo_ours = ask_ok(request("lo_dump", {{"path", Json(ours.string())}}));
  // No cell is skipped, as the one date lies after February 1900, where the programs agree on
  // serials.
  same_cells(lo_theirs, lo_ours, "LibreOffice");
  EXPECT_EQ(names_of(lo_ours), names_of(lo_theirs));
  const Json py_theirs = ask_ok(request("openpyxl_dump", {{"path", Json(original.string())}}));
  const Json py_ours = ask_ok(request("openpyxl_dump", {{"path", Json(ours.string())}}));
  same_cells(py_theirs, py_ours, "openpyxl");
  EXPECT_EQ(names_of(py_ours), names_of(py_theirs));
}

// A workbook of the 1904 date system: the day shown is the day written,
// and our copy (in the 1900 system) is read as the same day by both.
TEST(SheetXlsxInterop, Date1904WorkbookReadsTheSameDay) {
  REQUIRE_ORACLE();
  const fs::path original = sheet_oracle::out_dir() / "openpyxl_1904.xlsx";
  // The two systems are 1462 days apart: 2024-01-15 is 43844 from 1904 and 45306 from 1900. A
  // reader that missed the flag would show 2020-01-14.
  ask_ok(request("openpyxl_build", {{"out", Json(original.string())},
                                    {"date1904", Json(true)},
                                    {"sheets", Json::array({Json("S")})},
                                    {"cells", Json::array({cell("S", 1, 1, Json("2024-01-15"), "date", "yyyy-mm-dd"),
                                                           cell("S", 2, 1, Json("1999-12-31T18:00:00"), "datetime",
                                                                "yyyy-mm-dd hh:mm")})}}));
  sp::SpreadsheetWorkbook wb;
  const fs::path ours = open_and_save(original, "openpyxl_1904.ours.xlsx", wb);
  EXPECT_EQ(wb.raw_value_string("S", 1, 1), "2024-01-15");
  EXPECT_EQ(wb.raw_value_string("S", 2, 1), "1999-12-31 18:00:00");
  const Json py_theirs = ask_ok(request("openpyxl_dump", {{"path", Json(original.string())}}));
  const Json py_ours = ask_ok(request("openpyxl_dump", {{"path", Json(ours.string())}}));
  same_cells(py_theirs, py_ours, "openpyxl");
  // Our copy alone goes to LibreOffice and is checked against the day itself, so this does not
  // rest on how it reads the original.
  const Json lo_ours = ask_ok(request("lo_dump", {{"path", Json(ours.string())}}));
  EXPECT_EQ(lo_ours.find("sheets")->find("S")->find("cells")->find("1,1")->find("s")->as_string(), "2024-01-15");
}

// A chart inserted here is a chart to LibreOffice and openpyxl, and to us
// after a save and an open.
TEST(SheetXlsxInterop, ChartInsertedHereSurvivesTheSave) {
  REQUIRE_ORACLE();
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.write_matrix(1, 1, {{"Quarter", "Sales"}, {"Q1", "10"}, {"Q2", "14"}, {"Q3", "9"}}));
  // The selection runs from B4 up to A2, so add_chart has to put the corners in order. It leaves
  // out the header row, and the series is B2:B4, which gives the values 10, 14 and 9 expected
  // below.
  wb.selection = {{4, 2}, {2, 1}};
  wb.add_chart(office::chart::model::ChartKind::Column, "Sales by quarter");
  const fs::path file = save(*wb.export_as(sp::ExportFormat::Xlsx), "chart_here.xlsx");
  const Json py = ask_ok(request("openpyxl_dump", {{"path", Json(file.string())}}));
  EXPECT_EQ(py.find("sheets")->find("Sheet1")->find("charts")->as_int(), 1);
  const Json lo = ask_ok(request("lo_dump", {{"path", Json(file.string())}}));
  EXPECT_EQ(lo.find("sheets")->find("Sheet1")->find("charts")->as_int(), 1);
  sp::SpreadsheetWorkbook back;
  ASSERT_TRUE(back.import_xlsx(bytes_of(file)));
  ASSERT_EQ(back.charts.size(), 1u);
  EXPECT_EQ(back.charts[0].model.title, "Sales by quarter");
  EXPECT_EQ(back.charts[0].model.series[0].values, (std::vector<double>{10, 14, 9}));
  // LibreOffice's own save of our file still holds a chart we read.
  const fs::path copy = sheet_oracle::out_dir() / "chart_here.lo.xlsx";
  ask_ok(request("lo_convert", {{"path", Json(file.string())}, {"out", Json(copy.string())}}));
  sp::SpreadsheetWorkbook from_lo;
  ASSERT_TRUE(from_lo.import_xlsx(bytes_of(copy)));
  ASSERT_EQ(from_lo.charts.size(), 1u);
  // Compared with the workbook that made the chart, not with `back`, so the ranges have to come
  // through our writer, LibreOffice's reader and writer, and our reader unchanged.
  EXPECT_EQ(from_lo.charts[0].series_ranges, wb.charts[0].series_ranges);
}
