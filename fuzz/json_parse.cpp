// The JSON reader takes text from contacts' mailboxes and peers: it must never
// crash, and whatever it accepts must survive a write and a second read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = support::parse_json(text);
  if (!v) return 0;
  auto again = support::parse_json(v->dump());
  if (!again) std::abort();
  if (again->dump() != v->dump()) std::abort();
  (void)v->dump_pretty();
  return 0;
}
