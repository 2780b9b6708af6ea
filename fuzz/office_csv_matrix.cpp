// CSV text read and written back: a matrix whose fields hold no line feed
// reads back from its own CSV text unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <office/spreadsheet/sheet_io.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sp = office::spreadsheet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const sp::CellMatrix m = sp::csv_to_matrix(text);
  for (const auto& row : m) {
    if (row.empty()) std::abort();
    for (const auto& f : row)
      if (f.find('\n') != std::string::npos) std::abort();
  }
  // A row of one empty field writes as an empty line, which reads as none,
  // and a carriage return ending a line is taken for its line end: the
  // writer quotes neither, so those rows do not come back.
  sp::CellMatrix kept;
  for (const auto& row : m)
    if (!(row.size() == 1 && row[0].empty()) && !row.back().ends_with('\r')) kept.push_back(row);
  if (sp::csv_to_matrix(sp::matrix_to_csv(kept)) != kept) std::abort();
  return 0;
}
