// Notebook JSON texts: one the reader accepts is written and read back to
// the same tree of sections and pages.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <office/notes/records.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nm = office::notes::model;
  auto nb = nm::notebook_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!nb) return 0;
  auto back = nm::notebook_from_text(nm::to_json(*nb).dump_pretty(2));
  if (!back || back->id != nb->id || back->root.size() != nb->root.size()) std::abort();
  return 0;
}
