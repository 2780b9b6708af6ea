#pragma once
// The cell matrix's text forms: CSV in and out, and the XLSX package read
// into matrices or written from one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "office/archive.hpp"
#include "office/spreadsheet/address.hpp"
#include "office/spreadsheet/workbook.hpp"

namespace office::spreadsheet {

// Line by line: a line feed (after an optional carriage return) ends a
// row, empty lines give none, quotes toggle and never span lines.
CellMatrix csv_to_matrix(std::string_view text);
// Fields quoted when they hold a comma, a quote or a line feed.
std::string matrix_to_csv(const CellMatrix& matrix);

// Matrices over 2^23 cells are refused ("worksheet too large: " and the name).
inline constexpr std::uint64_t kMaxMatrixCells = std::uint64_t{1} << 23;

// What a worksheet cell brings besides its value: the formula text (without
// "=") and whether its number format shows a date, a time or a duration.
struct XlsxCellExtra {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::optional<std::string> formula;
  int date_format = 0;  // 14, 21, 22 or 46 when the cell is shown as one
  bool boolean = false;  // of type "b"
};

struct XlsxSheet {
  std::string name;
  CellMatrix cells;
  std::vector<XlsxCellExtra> extras;
};

struct XlsxWorkbookData {
  std::vector<XlsxSheet> sheets;
};

SheetResult<XlsxWorkbookData> import_xlsx_bytes(const std::vector<std::uint8_t>& bytes);
SheetResult<std::string> read_zip_string(const archive::Archive& zip, std::string_view name);
std::optional<std::string> attr(std::string_view tag, std::string_view name);
std::optional<std::string> between(std::string_view text, std::string_view open, std::string_view close);
std::string unescape(std::string_view text);

// The one-sheet package of values that export falls back on.
SheetResult<std::vector<std::uint8_t>> export_xlsx_matrix(std::string_view sheet_name, const CellMatrix& matrix);
std::string xml_escape(std::string_view text);

}  // namespace office::spreadsheet
