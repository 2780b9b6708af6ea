// Any text either fails to parse with a message or parses to a tree whose
// printed text parses again to the same printed text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <formula_engine/formula.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto f = formula_engine::parse_formula(text);
  if (!f) {
    if (f.error().message.empty()) std::abort();
    return 0;
  }
  const std::string printed = formula_engine::print_formula(*f);
  auto again = formula_engine::parse_formula(printed);
  // A printed formula may exceed the length limit (numbers written out).
  if (!again) {
    if (printed.size() <= formula_engine::kMaxFormulaLength) std::abort();
    return 0;
  }
  if (formula_engine::print_formula(*again) != printed) std::abort();
  return 0;
}
