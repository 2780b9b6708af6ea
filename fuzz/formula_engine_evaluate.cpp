// A workbook of fuzzed formulas: the input's lines go into A1, A2, ... of
// two sheets (a line starting with "=" as a formula, the rest as texts and
// numbers), the workbook is evaluated whole and cell by cell, packaged, and
// undone: nothing may crash or hang.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <formula_engine/workbook.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fe = formula_engine;
  fe::Workbook wb;
  if (!wb.add_sheet("S") || !wb.add_sheet("T")) std::abort();
  wb.set_clock([] { return std::int64_t{0}; });
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint32_t row = 1;
  while (!text.empty() && row <= 64) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    const char* sheet = (row % 2) ? "S" : "T";
    const std::uint32_t r = (row + 1) / 2;
    if (!line.empty() && line[0] == '=') {
      (void)wb.set_formula(sheet, r, 1, line);
    } else if (auto n = fe::parse_decimal(line)) {
      (void)wb.set_value(sheet, r, 1, fe::Value(*n));
    } else {
      (void)wb.set_value(sheet, r, 1, fe::Value(std::string(line)));
    }
    ++row;
  }
  if (!wb.evaluate_all()) std::abort();
  for (std::uint32_t r = 1; r <= 32; ++r) {
    wb.evaluate_cell("S", r, 1);
    if (auto v = wb.get_value("S", r, 1)) (void)fe::value_text(*v);
    if (auto f = wb.get_formula("T", r, 1)) {
      if (!fe::parse_formula(*f)) std::abort();
    }
  }
  (void)wb.xlsx_parts();
  (void)wb.rename_sheet("T", "Data");
  while (wb.undo()) {
  }
  return 0;
}
