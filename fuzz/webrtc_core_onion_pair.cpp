// Pairing codes are scanned or pasted from anywhere: reading one must never
// crash, and a bundle that reads must survive its own code.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webrtc_core/onion_pair.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto b = webrtc_core::OnionPairBundle::from_qr_payload(text);
  if (!b) return 0;
  auto code = b->to_qr_payload();
  if (!code) std::abort();
  auto again = webrtc_core::OnionPairBundle::from_qr_payload(*code);
  if (!again || !(*again == b->for_qr())) std::abort();
  return 0;
}
