// Stored ratchet states and key pairs and published Signal bundles come back
// as outside text: reading must never crash, and what reads must write back
// to a record that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "signal_protocol_core/double_ratchet.hpp"
#include "signal_protocol_core/x3dh.hpp"
#include "support/record.hpp"

namespace {

template <typename T>
void round_trip(std::string_view text) {
  auto value = support::from_json_text<T>(text);
  if (!value) return;
  auto again = support::from_json_text<T>(to_json(*value).dump());
  if (!again || !(*again == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<signal_protocol_core::DoubleRatchetState>(text);
  round_trip<signal_protocol_core::KeyPair>(text);
  round_trip<signal_protocol_core::SignalPublicWire>(text);
  return 0;
}
