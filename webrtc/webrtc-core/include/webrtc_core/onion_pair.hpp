#pragma once
// The invite or reply two devices swap to pair over Tor: who sends it, where
// the sender's onion service is, and which of the two it is. Shown as a
// pairing code "on1:…" or pasted as JSON.
#include <string>
#include <string_view>

#include "webrtc_core/chat.hpp"
#include "webrtc_core/error.hpp"

namespace webrtc_core::onion_pair {

using error::Result;

inline constexpr std::string_view kPairPrefix = "on1:";

struct OnionPairBundle {
  std::string type;  // "invite" or "reply" in any ASCII case, kept as given
  std::string onion;
  chat::HelloProfile profile;

  static OnionPairBundle invite(std::string_view onion, chat::HelloProfile profile);
  static OnionPairBundle reply(std::string_view onion, chat::HelloProfile profile);
  bool is_invite() const;
  // Pairing codes leave the protocol bundles out; hello frames carry them later.
  OnionPairBundle for_qr() const;
  Result<std::string> to_json() const;
  // Line breaks anywhere are dropped first, so pasted text broken over lines
  // reads like the unbroken one.
  static Result<OnionPairBundle> from_json(std::string_view text);
  Result<std::string> to_qr_payload() const;
  // A pairing code, or the plain JSON of a bundle.
  static Result<OnionPairBundle> from_qr_payload(std::string_view text);

  friend bool operator==(const OnionPairBundle&, const OnionPairBundle&) = default;
};

}  // namespace webrtc_core::onion_pair

namespace webrtc_core {
using onion_pair::OnionPairBundle;
}  // namespace webrtc_core
