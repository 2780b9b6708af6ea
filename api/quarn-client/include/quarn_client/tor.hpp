#pragma once
// The client's text rules for the onion transport and onion pairing: onion
// URLs and the pairing placeholder, the loopback SOCKS URL, service
// nicknames, pairing codes, the Tor status line's text, and this device's
// onion address (with a proof of who wrote it) in an outgoing hello frame.
// Pure functions: no state, no I/O.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "webrtc_core/chat.hpp"
#include "webrtc_core/onion_pair.hpp"

namespace quarn_client::tor {

template <typename T>
using Reply = std::expected<T, std::string>;

// Without Unicode white space at either end.
std::string_view trim_space(std::string_view text);

// ---- onion URLs ----
bool is_onion_url(std::string_view text);
std::optional<std::string> parse_onion_url(std::string_view text);
std::string format_onion_url(std::string_view address);
bool is_pairing_onion_url(std::string_view text);
std::string socks5h_proxy_url(std::uint16_t port);
// 1 to 16 characters, first an ASCII letter or digit; the same id always
// gives the same nickname.
std::string nickname_from_contact_id(std::string_view id);

// ---- pairing codes ----
Reply<std::string> mint_onion_pair_json(std::string_view kind, std::string_view onion,
                                        webrtc_core::chat::HelloProfile profile);
Reply<std::string> onion_pair_qr_from_json(std::string_view json);
Reply<webrtc_core::OnionPairBundle> parse_onion_pair_payload(std::string_view text);
bool is_own_onion_code(std::string_view code, std::string_view own_first, std::string_view own_second);

// ---- the status line ----
struct TorProgress {
  std::string message;
  std::optional<float> progress;
};
std::string format_tor_status(const TorProgress& progress);

// ---- hello frames ----
// This device's onion address at the top level and in "profile", keys
// sorted at every level, compact. A blank address gives the text back as is.
std::string hello_json_with_local_onion(std::string_view hello, std::string_view local_onion);

// The member beside "localOnionAddress" that proves who wrote a hello sent
// over an onion link: the sender's profile key signs the hello text (without
// this member), the address it dialled and the hello's "now". Readers of
// hello frames skip it.
inline constexpr std::string_view kHelloSignatureKey = "onionHelloSignature";
// How far a hello's "now" may lie from the receiver's clock.
inline constexpr std::int64_t kHelloSignatureWindowMs = 10 * 60 * 1000;

struct HelloToSign {
  std::string text;     // the hello as it will be read back, without the signature
  std::int64_t now = 0;  // the hello's "now"
};
// The text to sign for a hello (as `hello_json_with_local_onion` made it),
// or an error when it is not a hello frame with an integer "now".
Reply<HelloToSign> hello_signing_text(std::string_view hello);
// The bytes the profile key signs.
std::string hello_signature_message(std::string_view hello_text, std::string_view dialled, std::int64_t now);
// The hello with its signature member (base64) added, keys sorted.
std::string hello_with_signature(std::string_view hello_text, std::string_view signature_b64);

struct SignedHello {
  std::string profile_id;
  std::string message;  // what the signature covers, for this receiver
  std::string signature;  // base64, as sent
  std::int64_t now = 0;
};
// Reads a frame that claims to be a signed hello, for a receiver whose own
// address is `local_onion`; none for any other frame.
std::optional<SignedHello> read_signed_hello(std::string_view frame, std::string_view local_onion);

}  // namespace quarn_client::tor
