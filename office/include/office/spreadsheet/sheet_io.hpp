#pragma once
// The cell matrix's text forms: CSV in and out, and the XLSX package read
// into matrices or written from one.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "office/archive.hpp"
#include "office/spreadsheet/address.hpp"
#include "office/spreadsheet/workbook.hpp"

#include <formula_engine/value.hpp>

namespace office::spreadsheet {

// Line by line: a line feed (after an optional carriage return) ends a
// row, empty lines give none, quotes toggle and never span lines.
CellMatrix csv_to_matrix(std::string_view text);
// Fields quoted when they hold a comma, a quote or a line feed.
std::string matrix_to_csv(const CellMatrix& matrix);

// Matrices over 2^23 cells are refused ("worksheet too large: " and the name).
inline constexpr std::uint64_t kMaxMatrixCells = std::uint64_t{1} << 23;
// The cells one workbook may hold across its sheets: far past any real
// file, and what a reader's memory can still take.
inline constexpr std::uint64_t kMaxWorkbookCells = 10'000'000;
// The XML a package may inflate to across all its parts read.
inline constexpr std::uint64_t kMaxPackageText = std::uint64_t{1} << 30;

// One cell of a worksheet part: its value (for a formula, the result the
// file keeps), its formula text (without "=") and its cell format.
struct XlsxCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  formula_engine::Value value;
  std::optional<std::string> formula;
  std::uint32_t style = 0;  // index into XlsxWorkbookData::styles
};

struct XlsxListValidation {
  RangeAddr range;
  std::vector<std::string> items;
};

struct XlsxCondFill {
  RangeAddr range;
  double threshold = 0;
  std::string color;
};

struct XlsxComment {
  CellAddr at;
  CellComment comment;
};

struct XlsxChart {
  chart::model::ChartModel model;
  std::string category_ref;             // as written: "'Sheet 1'!$A$2:$A$5"
  std::vector<std::string> series_refs;  // the values of each series
  float x = 0, y = 0, w = 0, h = 0;       // pixels
};

// What one worksheet part holds, read once however many sheets name it.
struct XlsxSheetPart {
  std::vector<XlsxCell> cells;  // in the part's order
  std::map<std::uint32_t, float> col_widths;   // pixels
  std::map<std::uint32_t, float> row_heights;  // pixels
  std::uint32_t freeze_rows = 0, freeze_cols = 0;
  std::optional<RangeAddr> autofilter;
  std::vector<XlsxListValidation> validations;
  std::vector<XlsxCondFill> cond_fills;
  std::vector<XlsxComment> comments;
  std::vector<Sparkline> sparklines;
  std::vector<XlsxChart> charts;
  // What the part holds that a workbook cannot keep, named for the user.
  std::vector<std::string> not_kept;
};

struct XlsxSheet {
  std::string name;
  std::shared_ptr<const XlsxSheetPart> part;
};

struct XlsxName {
  std::string name;
  std::optional<std::size_t> local_sheet;  // index into sheets
  std::string text;                        // without "="
};

struct XlsxWorkbookData {
  std::vector<XlsxSheet> sheets;
  std::vector<CellStyle> styles;  // by cell format index; 0 is the default
  std::vector<XlsxName> names;
  bool date1904 = false;
  std::vector<std::string> not_kept;  // the package's and every part's, each once
};

// Whether a number format shows a date, a time, both, or a duration.
enum class DateKind : std::uint8_t { None, Date, Time, DateTime, Duration };
DateKind date_kind_of_format(std::string_view code);
// The format code of a built-in number format id; nothing for ids without one.
std::optional<std::string_view> builtin_number_format(std::uint32_t id);

SheetResult<XlsxWorkbookData> import_xlsx_bytes(const std::vector<std::uint8_t>& bytes);

// The one-sheet package of values that export falls back on.
SheetResult<std::vector<std::uint8_t>> export_xlsx_matrix(std::string_view sheet_name, const CellMatrix& matrix);
std::string xml_escape(std::string_view text);

}  // namespace office::spreadsheet
