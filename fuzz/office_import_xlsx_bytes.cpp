// Any bytes as an XLSX file: a sheet error or sheets within the limits,
// and the workbook import of the same bytes never crashes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <office/spreadsheet/sheet_io.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sp = office::spreadsheet;
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto r = sp::import_xlsx_bytes(bytes);
  if (!r) {
    if (r.error().text().empty()) std::abort();
    return 0;
  }
  std::uint64_t cells = 0;
  for (const auto& s : r->sheets) {
    if (!s.part) std::abort();
    cells += s.part->cells.size();
  }
  if (cells > sp::kMaxWorkbookCells) std::abort();
  sp::SpreadsheetWorkbook wb;
  (void)wb.import_xlsx(bytes);
  (void)wb.export_as(sp::ExportFormat::Xlsx);
  return 0;
}
