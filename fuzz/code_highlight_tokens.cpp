// Whatever the code, every language's tokens add up to exactly that code.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <code_highlight/highlight.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the language.
  auto lang = static_cast<code_highlight::Language>(data[0] % 12);
  std::string_view code(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string joined;
  for (const auto& t : code_highlight::tokenize(lang, code)) {
    if (t.text.empty()) std::abort();
    if (t.text.data() != code.data() + joined.size()) std::abort();
    joined.append(t.text);
  }
  if (joined != code) std::abort();
  return 0;
}
