#pragma once
// What one side of a WebRTC connection hands to the other: offer or answer,
// the SDP and the ICE candidates gathered for it. Bundles travel encrypted in
// mailbox rows, as a text code or QR image passed on out of band, and inside
// call frames. All functions here are plain and keep no state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webrtc_core/error.hpp"

namespace webrtc_core::signaling {

using error::Result;

// The candidate initialisation record without the username fragment.
struct IceCandidateJson {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;

  friend bool operator==(const IceCandidateJson&, const IceCandidateJson&) = default;
};

struct SignalingBundle {
  std::string type;  // "offer" or "answer" in any ASCII case, kept as given
  std::string sdp;
  std::vector<IceCandidateJson> ice;

  // Compact JSON: "type", "sdp", "ice" (always, an empty array when empty).
  Result<std::string> to_json() const;
  // Line breaks anywhere in the text are dropped first, so a pasted bundle
  // broken over lines reads like the unbroken one. A bundle with more
  // candidates than `kMaxBundleCandidates` is refused (signaling kind).
  static Result<SignalingBundle> from_json(std::string_view text);
  bool is_offer() const;
  // "kq1:" followed by the compact code of the JSON.
  Result<std::string> to_qr_payload() const;
  // A QR text, or the plain JSON.
  static Result<SignalingBundle> from_qr_payload(std::string_view text);

  friend bool operator==(const SignalingBundle&, const SignalingBundle&) = default;
};

inline constexpr std::string_view kBundlePrefix = "kq1:";

// A bundle names at most this many candidates. Its list and its SDP's
// "a=candidate:" lines usually carry the same ones (webrtcbin writes each
// twice), so each of the two is held to the bound. The stack takes remote
// candidates one by one on the one WebRTC thread: a bundle of thousands
// would hold up every session, and no device has that many addresses.
inline constexpr std::size_t kMaxBundleCandidates = 64;

// Codes come from pastes, scans and peers' frames; an inflated text larger
// than this is refused rather than read whole.
inline constexpr std::size_t kMaxInflatedText = 1024 * 1024;

// `prefix` followed by URL-safe unpadded base64 of the raw DEFLATE (level 9)
// of the text.
Result<std::string> compact_qr_encode(std::string_view prefix, std::string_view text);
// The text back. A trimmed text without the prefix (ASCII case ignored) comes
// back as it is, so plain JSON passes wherever a code is accepted.
Result<std::string> compact_qr_decode(std::string_view prefix, std::string_view text);

}  // namespace webrtc_core::signaling

namespace webrtc_core {
using signaling::compact_qr_decode;
using signaling::compact_qr_encode;
using signaling::IceCandidateJson;
using signaling::SignalingBundle;
}  // namespace webrtc_core
