// Compact codes come from scans and pastes: decoding must never crash nor
// inflate past its bound, and a decoded text must encode and decode back
// (a text without the prefix passes through as it is, UTF-8 or not; only
// UTF-8 comes back out of a code).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text.hpp"
#include "webrtc_core/signaling.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = webrtc_core::compact_qr_decode("kq1:", text);
  if (!decoded) return 0;
  if (text.size() > 4 && decoded->size() > webrtc_core::signaling::kMaxInflatedText) std::abort();
  if (!webrtc_core::detail::valid_utf8(*decoded)) return 0;
  auto code = webrtc_core::compact_qr_encode("kq1:", *decoded);
  if (!code) std::abort();
  auto back = webrtc_core::compact_qr_decode("kq1:", *code);
  if (!back || *back != *decoded) std::abort();
  (void)webrtc_core::SignalingBundle::from_qr_payload(text);
  return 0;
}
