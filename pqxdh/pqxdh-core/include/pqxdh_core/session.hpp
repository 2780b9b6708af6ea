#pragma once
// A PQXDH session: the Double Ratchet seeded with the handshake's SK and AD.
#include <variant>

#include "pqxdh_core/error.hpp"
#include "pqxdh_core/types.hpp"
#include "signal_protocol_core/double_ratchet.hpp"

namespace pqxdh_core {

using signal_protocol_core::DoubleRatchetMessage;
using signal_protocol_core::DoubleRatchetState;

struct RatchetRole {
  // Holds the responder's signed prekey public key, its first ratchet key.
  struct Initiator {
    Bytes remote_public_key;
  };
  // Holds the own signed prekey pair.
  struct Responder {
    EcKeyPair own_key_pair;
  };
  std::variant<Initiator, Responder> role;

  static RatchetRole initiator(ByteView remote_public_key) {
    return {Initiator{Bytes(remote_public_key.begin(), remote_public_key.end())}};
  }
  static RatchetRole responder(const EcKeyPair& own_key_pair) { return {Responder{own_key_pair}}; }
};

// SK not 32 bytes, an empty AD or a role key of the wrong length give
// InvalidInput before the ratchet is touched.
Result<DoubleRatchetState> session_from_handshake(ByteView shared_key, ByteView associated_data,
                                                  const RatchetRole& role);
Result<DoubleRatchetState> init_ratchet(ByteView shared_key, ByteView associated_data,
                                        const RatchetRole& role);

// The state advances only on success.
Result<DoubleRatchetMessage> session_encrypt(DoubleRatchetState& state, ByteView plaintext);
Result<Bytes> session_decrypt(DoubleRatchetState& state, const DoubleRatchetMessage& message);
// The same, opened in the message's own ciphertext, which it takes.
Result<Bytes> session_decrypt_owned(DoubleRatchetState& state, DoubleRatchetMessage&& message);

}  // namespace pqxdh_core
