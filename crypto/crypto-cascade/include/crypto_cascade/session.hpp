#pragma once
// What one user keeps for one contact between messages, and the records a
// per-peer envelope carries inside its outer cascade.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto_core/cascade.hpp"
#include "crypto_core/error.hpp"
#include "pqxdh_core/handshake.hpp"
#include "signal_protocol_core/double_ratchet.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace crypto_cascade {

using crypto_core::Bytes;
using crypto_core::Result;

struct InnerPayload {
  std::string ciphertext;        // base64
  std::string outer_parameters;  // base64
  std::vector<std::string> layers;

  friend bool operator==(const InnerPayload&, const InnerPayload&) = default;
};

struct SignalHandshakeWire {
  std::string identity_public;   // base64
  std::string ephemeral_public;  // base64
  std::optional<std::uint32_t> one_time_prekey_id;  // left out of the JSON when absent

  friend bool operator==(const SignalHandshakeWire&, const SignalHandshakeWire&) = default;
};

struct PqxdhHandshakeWire {
  std::string identity_dh_public;
  std::string identity_sign_public;
  std::string ephemeral_public;
  std::string pq_ciphertext;
  std::uint32_t signed_prekey_id = 0;
  std::uint32_t pq_prekey_id = 0;
  std::optional<std::uint32_t> one_time_prekey_id;  // written as null when absent

  friend bool operator==(const PqxdhHandshakeWire&, const PqxdhHandshakeWire&) = default;
};

// The start of a contact's sessions, as the first seal made it: the two
// handshakes and the pairwise group's welcome.
struct SessionStart {
  SignalHandshakeWire signal;
  PqxdhHandshakeWire pqxdh;
  Bytes welcome;

  friend bool operator==(const SessionStart&, const SessionStart&) = default;
};

struct ContactSession {
  std::optional<signal_protocol_core::DoubleRatchetState> signal;
  std::optional<signal_protocol_core::DoubleRatchetState> pqxdh;
  std::optional<Bytes> mls_group_state;  // an array of byte values, not base64
  bool we_are_initiator = false;
  // Kept by the side that started the sessions until a text of the contact's
  // opens on them: every seal carries the start again, so that the contact
  // can take it up from whichever of those texts reaches it first. A first
  // text lost on the way (a live link that died) would otherwise leave the
  // contact unable to open anything sent after it.
  std::optional<SessionStart> unanswered_start;
  // Kept by the side that took up the contact's start: the Signal ephemeral
  // key (base64) of that start. A text carrying another start is the
  // contact starting afresh (its session reset or lost), not one to pass
  // over as a copy of the start already taken.
  std::optional<std::string> taken_start;

  // Compact JSON of the four keys, absent values as null, and the
  // unanswered start and the taken start when there are.
  Result<std::string> to_json() const;
  // Blank text is the empty session; anything unreadable "invalid input".
  static Result<ContactSession> from_json(std::string_view text);

  friend bool operator==(const ContactSession&, const ContactSession&) = default;
};

support::Json to_json(const InnerPayload& record);
support::Json to_json(const SignalHandshakeWire& record);
support::Json to_json(const PqxdhHandshakeWire& record);
support::ReadResult read_value(const support::Json& json, InnerPayload& out);
support::ReadResult read_value(const support::Json& json, SignalHandshakeWire& out);
support::ReadResult read_value(const support::Json& json, PqxdhHandshakeWire& out);
support::ReadResult read_value(const support::Json& json, SessionStart& out);

SignalHandshakeWire signal_handshake_from_bytes(std::span<const std::uint8_t> identity_public,
                                                std::span<const std::uint8_t> ephemeral_public,
                                                std::optional<std::uint32_t> one_time_prekey_id);
// (identity public key, ephemeral public key); malformed base64 is
// "invalid ciphertext".
Result<std::pair<Bytes, Bytes>> signal_handshake_bytes(const SignalHandshakeWire& wire);

// The optional first ciphertext of the message is not carried.
PqxdhHandshakeWire pqxdh_handshake_from_msg(const pqxdh_core::InitialMessage& message);
Result<pqxdh_core::InitialMessage> pqxdh_handshake_to_msg(const PqxdhHandshakeWire& wire);

// Two chunks: the handshake block (empty, or the Signal handshake JSON, the
// PQXDH handshake JSON and the welcome) and the inner payload JSON. Both
// handshakes without a non-empty welcome: "invalid input".
Result<Bytes> pack_inner(const std::optional<SignalHandshakeWire>& signal,
                         const std::optional<PqxdhHandshakeWire>& pqxdh,
                         const std::optional<Bytes>& welcome,
                         const crypto_core::cascade::CascadedPayload& inner);

}  // namespace crypto_cascade
