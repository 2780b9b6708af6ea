// Bundles arrive from mailbox rows, pasted codes and peers' frames: reading
// one must never crash, and whatever reads must write and read back the same.
// What the engine then hands the stack holds no more candidates than the
// bound and none named by a host (mDNS names).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webrtc_core/native_peer.hpp"
#include "webrtc_core/signaling.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace webrtc_core::native_peer;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto b = webrtc_core::SignalingBundle::from_json(text);
  if (!b) return 0;
  auto json = b->to_json();
  if (!json) std::abort();
  auto again = webrtc_core::SignalingBundle::from_json(*json);
  if (!again || !(*again == *b)) std::abort();

  if (b->ice.size() > webrtc_core::signaling::kMaxBundleCandidates) std::abort();
  const std::string sdp = sdp_without_named_candidates(b->sdp);
  if (sdp_without_named_candidates(sdp) != sdp) std::abort();
  std::size_t pos = 0;
  while (pos < sdp.size()) {
    const std::size_t nl = sdp.find('\n', pos);
    const std::string_view line = std::string_view(sdp).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (line.starts_with("a=candidate:") && names_a_host(line)) std::abort();
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return 0;
}
