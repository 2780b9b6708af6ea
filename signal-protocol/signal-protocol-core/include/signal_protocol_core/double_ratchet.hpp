#pragma once
// The Double Ratchet: per-message keys from a key agreement's secret, renewed
// by a Diffie-Hellman exchange at every change of speaker.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "signal_protocol_core/keys.hpp"

namespace signal_protocol_core {

inline constexpr std::uint32_t kMaxSkipPerChain = 1000;
inline constexpr std::size_t kMaxStoredSkippedKeys = 1000;

// One session's state, owned and stored by the caller. Copies are deep; the
// keys are wiped when the state is released or assigned over.
struct DoubleRatchetState {
  SecretBytes root_key;
  std::optional<SecretBytes> sending_chain_key;
  std::optional<SecretBytes> receiving_chain_key;
  std::optional<KeyPair> sending_dh_keypair;
  std::optional<Bytes> receiving_dh_public_key;
  std::uint32_t sending_message_number = 0;
  std::uint32_t receiving_message_number = 0;
  std::uint32_t previous_chain_length = 0;
  // Keys of messages not yet received, by skipped_key_id.
  std::map<std::string, SecretBytes> skipped_message_keys;
  // The ids of skipped_message_keys, oldest first.
  std::vector<std::string> skipped_key_order;
  Bytes associated_data;

  friend bool operator==(const DoubleRatchetState&, const DoubleRatchetState&) = default;
};

struct DoubleRatchetMessage {
  Bytes ciphertext;  // 12-byte nonce || AES-256-GCM body || 16-byte tag
  Bytes dh_public;
  std::uint32_t message_number = 0;
  std::uint32_t previous_chain_length = 0;

  friend bool operator==(const DoubleRatchetMessage&, const DoubleRatchetMessage&) = default;
};

struct RatchetRole {
  // Starts with the remote party's signed prekey as its first ratchet key.
  struct Initiator {
    Bytes remote_public_key;
  };
  // Starts with the own signed prekey pair.
  struct Responder {
    KeyPair local_keypair;
  };
  std::variant<Initiator, Responder> role;
};

Result<DoubleRatchetState> initialize_double_ratchet(ByteView shared_secret,
                                                     ByteView associated_data,
                                                     const RatchetRole& role);

// Leaves the state untouched on failure.
Result<DoubleRatchetMessage> double_ratchet_encrypt_internal(DoubleRatchetState& state,
                                                             ByteView plaintext);
// The same, with `headroom` zero bytes in front of the ciphertext (the nonce,
// then the sealed message) for a caller that frames it in place; the
// message's `ciphertext` then begins with them.
Result<DoubleRatchetMessage> double_ratchet_encrypt_after(DoubleRatchetState& state, std::size_t headroom,
                                                          ByteView plaintext);
// Works on a copy and replaces the state with it only on success.
Result<Bytes> double_ratchet_decrypt_internal(DoubleRatchetState& state,
                                              const DoubleRatchetMessage& message);
// The same, opening the message in its own ciphertext, which it takes: the
// plaintext comes back in that buffer. A message that fails leaves the
// state as it was and its ciphertext wiped.
Result<Bytes> double_ratchet_decrypt_owned(DoubleRatchetState& state, DoubleRatchetMessage&& message);

// The steps decryption is made of; each may leave the state half-advanced on
// failure, so callers run them on a copy.
Result<void> perform_dh_ratchet_step(DoubleRatchetState& state, ByteView remote_public_key);
Result<void> skip_message_keys(DoubleRatchetState& state, std::uint32_t until);

Bytes derive_message_key(ByteView chain_key);
Bytes derive_next_chain_key(ByteView chain_key);
Bytes build_message_aad(ByteView associated_data, ByteView ratchet_public_key,
                        std::uint32_t message_number, std::uint32_t previous_chain_length);
Result<Bytes> decrypt_with_key(ByteView associated_data, const DoubleRatchetMessage& message,
                               ByteView message_key);
std::string skipped_key_id(ByteView ratchet_public_key, std::uint32_t message_number);

// Stored form: an object of the eleven fields in declaration order; absent
// optional values are written as null.
support::Json to_json(const DoubleRatchetState& state);
support::ReadResult read_value(const support::Json& json, DoubleRatchetState& out);

}  // namespace signal_protocol_core
