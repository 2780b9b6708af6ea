// A download's "Content-Length" value, as a server sends it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai_core/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto n = ai_core::store::parse_content_length(text);
  if (!n) return 0;
  // A value read back prints as the digits it came from, less a "+" and
  // leading zeros.
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (std::to_string(*n) != digits) std::abort();
  return 0;
}
