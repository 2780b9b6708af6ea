// Password envelopes are read from mailbox working trees and drive files:
// reading one must never crash, and whatever is read must be written and
// read back the same. Opening is left out: one key derivation per input
// would make the fuzzer useless.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto_core/password_envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crypto_core::password;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto envelope = read_envelope(text);
  if (!envelope) return 0;
  auto again = read_envelope(write_envelope(*envelope));
  if (!again || !(*again == *envelope)) std::abort();
  auto record = from_envelope(*envelope);
  if (record && !(to_envelope(*record) == *envelope)) std::abort();
  return 0;
}
