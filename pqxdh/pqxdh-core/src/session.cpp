// The Double Ratchet session started from a PQXDH handshake.
#include "pqxdh_core/session.hpp"

#include <utility>

#include "support/encoding.hpp"

namespace pqxdh_core {

namespace sp = signal_protocol_core;

// The checked way into init_ratchet. Every length fault found here is InvalidInput, including a
// key of the wrong size, where the prekey functions would say InvalidKey.
Result<DoubleRatchetState> session_from_handshake(ByteView shared_key, ByteView associated_data,
                                                  const RatchetRole& role) {
  // The shared key must have its exact size, while the associated data only has to be non-empty;
  // its layout is not examined.
  if (shared_key.size() != kSharedSecretSize || associated_data.empty())
    return std::unexpected(PqxdhError::InvalidInput);
  if (const auto* initiator = std::get_if<RatchetRole::Initiator>(&role.role)) {
    if (initiator->remote_public_key.size() != kX25519KeySize)
      return std::unexpected(PqxdhError::InvalidInput);
  } else {
    // The responder brings a whole key pair, so both halves are measured. The initiator brings
    // only the other side's public key.
    const EcKeyPair& own = std::get<RatchetRole::Responder>(role.role).own_key_pair;
    if (own.public_key.size() != kX25519KeySize || own.private_key.size() != kX25519KeySize)
      return std::unexpected(PqxdhError::InvalidInput);
  }
  return init_ratchet(shared_key, associated_data, role);
}

// Translates the role into the library's own type and starts the ratchet. It does not check
// lengths itself, so a direct caller gets whatever error the library gives for them.
Result<DoubleRatchetState> init_ratchet(ByteView shared_key, ByteView associated_data,
                                        const RatchetRole& role) {
  sp::RatchetRole ratchet_role;
  if (const auto* initiator = std::get_if<RatchetRole::Initiator>(&role.role)) {
    ratchet_role.role = sp::RatchetRole::Initiator{initiator->remote_public_key};
  } else {
    const EcKeyPair& own = std::get<RatchetRole::Responder>(role.role).own_key_pair;
    ratchet_role.role = sp::RatchetRole::Responder{sp::KeyPair{own.public_key, own.private_key}};
  }
  // The copy of the private key in `ratchet_role` is wiped as it goes out of scope.
  auto state = sp::initialize_double_ratchet(shared_key, associated_data, ratchet_role);
  if (!state) return std::unexpected(from_signal_error(state.error()));
  return std::move(*state);
}

// `state` is changed in place, and the next call has to continue from it. Going back to an older
// copy would repeat message keys.
Result<DoubleRatchetMessage> session_encrypt(DoubleRatchetState& state, ByteView plaintext) {
  auto message = sp::double_ratchet_encrypt_internal(state, plaintext);
  if (!message) return std::unexpected(from_signal_error(message.error()));
  return std::move(*message);
}

// Works on the same state object as session_encrypt, so one session's calls must not run at the
// same time without a lock. The message is only read and stays usable.
Result<Bytes> session_decrypt(DoubleRatchetState& state, const DoubleRatchetMessage& message) {
  auto plaintext = sp::double_ratchet_decrypt_internal(state, message);
  if (!plaintext) return std::unexpected(from_signal_error(plaintext.error()));
  return std::move(*plaintext);
}

// Does the work of session_decrypt but gives the message up to the library. The caller should
// treat it as consumed whether or not decryption succeeds.
Result<Bytes> session_decrypt_owned(DoubleRatchetState& state, DoubleRatchetMessage&& message) {
  auto plaintext = sp::double_ratchet_decrypt_owned(state, std::move(message));
  if (!plaintext) return std::unexpected(from_signal_error(plaintext.error()));
  return std::move(*plaintext);
}

}  // namespace pqxdh_core
