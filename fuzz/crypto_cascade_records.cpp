// Contacts' bundles, handshakes and inner payloads come from other users, and
// stored sessions and secrets are read back from text: none of the readers
// may crash, and whatever they accept must be written and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto_cascade/bundles.hpp"
#include "crypto_cascade/secrets.hpp"
#include "crypto_cascade/session.hpp"

using namespace crypto_cascade;

template <typename T>
void round_trip(std::string_view text) {
  auto read = support::from_json_text<T>(text);
  if (!read) return;
  auto again = support::from_json_text<T>(to_json(*read).dump());
  if (!again || !(*again == *read)) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto session = ContactSession::from_json(text)) {
    auto again = ContactSession::from_json(session->to_json().value());
    if (!again || !(*again == *session)) std::abort();
  }
  if (auto secrets = ProtocolSecrets::from_json(text)) {
    auto written = secrets->to_json();
    if (!written) std::abort();
    auto again = ProtocolSecrets::from_json(*written);
    if (!again || !(*again == *secrets)) std::abort();
    (void)secrets->bundles_json();
  }
  (void)PeerPublicMaterial::from_profile({}, text);
  round_trip<SignalHandshakeWire>(text);
  round_trip<PqxdhHandshakeWire>(text);
  round_trip<InnerPayload>(text);
  if (auto hs = support::from_json_text<SignalHandshakeWire>(text)) (void)signal_handshake_bytes(*hs);
  if (auto hs = support::from_json_text<PqxdhHandshakeWire>(text)) (void)pqxdh_handshake_to_msg(*hs);
  return 0;
}
