#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <formula_engine/value.hpp>

#include "office/spreadsheet/workbook.hpp"

namespace office::spreadsheet {

namespace {

// x with exactly `decimals` decimals, rounded on its exact binary value
// with ties to even (to_chars with a precision rounds exactly).
std::string fixed_st(double x, int decimals) {
  std::array<char, 400> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
  return std::string(buf.data(), r.ptr);
}

template <typename F>
void each_selected_st(SpreadsheetWorkbook& wb, F&& change) {
  const RangeAddr r = wb.selection.range();
  for (CellAddr a : r.cells()) {
    CellStyle s = wb.cell_style(a.row, a.col);
    change(s);
    wb.set_cell_style(a.row, a.col, std::move(s));
  }
}

}  // namespace

float SheetMeta::row_height(std::uint32_t row) const {
  auto it = row_heights.find(row);
  return it == row_heights.end() ? 20.0f : it->second;
}

float SheetMeta::col_width(std::uint32_t col) const {
  auto it = col_widths.find(col);
  return it == col_widths.end() ? 64.0f : it->second;
}

std::string format_comma(double x) {
  std::string t = fixed_st(std::fabs(x), 2);
  const auto point = t.find('.');
  std::string whole = t.substr(0, point);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  std::string out = grouped + t.substr(point);
  if (x < 0) out = "-" + out;
  return out;
}

std::string CellFormat::format_display(std::string_view value, const CellStyle& style) {
  const std::string& f = style.number_format;
  if (f == "General" || value.empty()) return std::string(value);
  auto parsed = formula_engine::parse_decimal(value);
  if (!parsed) return std::string(value);
  const double x = *parsed;
  if (std::isnan(x) || std::isinf(x)) return std::string(value);
  if (f == "0.00") return fixed_st(x, 2);
  if (f == "0%") return fixed_st(x * 100, 0) + "%";
  if (f == "#,##0.00") return format_comma(x);
  if (f == "$#,##0.00") return "$" + format_comma(x);
  if (f == "0.00E+00") {
    if (x == 0) return "0.00e0";
    std::array<char, 64> buf;
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific, 2);
    std::string s(buf.data(), r.ptr);
    const auto e = s.find('e');
    const int exp = std::atoi(s.c_str() + e + 1);
    return s.substr(0, e) + "e" + fmt::format("{}", exp);
  }
  return std::string(value);
}

CellStyle SpreadsheetWorkbook::cell_style(std::uint32_t row, std::uint32_t col) const {
  auto s = styles.find(active_sheet);
  if (s == styles.end()) return CellStyle{};
  auto c = s->second.find(CellAddr{row, col});
  return c == s->second.end() ? CellStyle{} : c->second;
}

void SpreadsheetWorkbook::set_cell_style(std::uint32_t row, std::uint32_t col, CellStyle style) {
  styles[active_sheet][CellAddr{row, col}] = std::move(style);
}

void SpreadsheetWorkbook::toggle_bold_selection() {
  each_selected_st(*this, [](CellStyle& s) { s.bold = !s.bold; });
}

void SpreadsheetWorkbook::toggle_wrap_selection() {
  const bool wrap = !cell_style(selection.active.row, selection.active.col).wrap;
  each_selected_st(*this, [&](CellStyle& s) { s.wrap = wrap; });
}

void SpreadsheetWorkbook::align_selection(HAlign align) {
  each_selected_st(*this, [&](CellStyle& s) { s.align = align; });
}

void SpreadsheetWorkbook::font_color_selection(std::string_view color) {
  each_selected_st(*this, [&](CellStyle& s) { s.font_color = std::string(color); });
}

void SpreadsheetWorkbook::fill_selection(std::string_view color) {
  each_selected_st(*this, [&](CellStyle& s) { s.fill = std::string(color); });
}

void SpreadsheetWorkbook::border_selection() {
  each_selected_st(*this, [](CellStyle& s) {
    for (BorderSide* b : {&s.border_top, &s.border_bottom, &s.border_left, &s.border_right}) {
      b->color = "#000000";
      b->on = 1;
    }
  });
}

std::optional<std::string> SpreadsheetWorkbook::conditional_fill(std::uint32_t row, std::uint32_t col) const {
  for (const auto& rule : cond_rules) {
    if (rule.sheet != active_sheet || !rule.range.contains(row, col)) continue;
    auto n = as_number(active_sheet, row, col);
    if (n && *n >= rule.threshold) return rule.color;
  }
  return std::nullopt;
}

}  // namespace office::spreadsheet
