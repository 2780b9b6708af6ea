// A damaged session file must read as nothing or as a record that writes
// back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quarn_client/connect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = quarn_client::connect::read_saved_connect(text);
  if (!c) return 0;
  auto again = quarn_client::connect::read_saved_connect(quarn_client::connect::to_json(*c).dump());
  if (!again || !(*again == *c)) std::abort();
  const auto persisted = c->for_persist();
  if (persisted.has_plaintext_token()) std::abort();
  return 0;
}
