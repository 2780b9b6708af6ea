// Bundles arrive from mailbox rows, pasted codes and peers' frames: reading
// one must never crash, and whatever reads must write and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webrtc_core/signaling.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto b = webrtc_core::SignalingBundle::from_json(text);
  if (!b) return 0;
  auto json = b->to_json();
  if (!json) std::abort();
  auto again = webrtc_core::SignalingBundle::from_json(*json);
  if (!again || !(*again == *b)) std::abort();
  return 0;
}
