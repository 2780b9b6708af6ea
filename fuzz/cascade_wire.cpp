// Cascade envelopes arrive from contacts' mailboxes: recognising and reading
// one must never crash, whatever is read must be written and read back the
// same, and the byte strings inside go through the chunk codec unharmed.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto_cascade/wire.hpp"
#include "crypto_core/cascade.hpp"
#include "support/encoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)crypto_cascade::wire::is_cascade_wire(text);
  auto wire = crypto_cascade::wire::read_cascade_wire(text);
  if (!wire) return 0;
  auto written = crypto_cascade::wire::cascade_to_json(*wire);
  if (!written) return 0;
  auto again = crypto_cascade::wire::read_cascade_wire(*written);
  if (!again || !(*again == *wire)) std::abort();
  for (const std::string* member : {&wire->final_ciphertext, &wire->outer_parameters}) {
    auto bytes = support::base64_decode(*member);
    if (!bytes) continue;
    auto chunks = crypto_core::cascade::decode_chunks(*bytes);
    if (chunks && crypto_core::cascade::encode_chunks(*chunks) != *bytes) std::abort();
  }
  return 0;
}
