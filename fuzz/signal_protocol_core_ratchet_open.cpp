// Ratchet messages arrive from peers: opening any message, however damaged,
// must either give a plaintext or leave the session state exactly as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "signal_protocol_core/double_ratchet.hpp"

namespace {

using signal_protocol_core::Bytes;
using signal_protocol_core::DoubleRatchetMessage;
using signal_protocol_core::DoubleRatchetState;

struct Fixture {
  DoubleRatchetState bob;
  std::vector<DoubleRatchetMessage> messages;  // not yet delivered to Bob

  Fixture() {
    using namespace signal_protocol_core;
    const KeyPair prekey = generate_signed_prekey();
    const Bytes secret(32, 0x5A), ad(64, 0x33);
    DoubleRatchetState alice =
        *initialize_double_ratchet(secret, ad, {RatchetRole::Initiator{prekey.public_key}});
    bob = *initialize_double_ratchet(secret, ad, {RatchetRole::Responder{prekey}});
    // Bob holds skipped keys of Alice's first chain and is in her second.
    for (int i = 0; i < 4; ++i)
      messages.push_back(*double_ratchet_encrypt_internal(alice, Bytes(8, static_cast<std::uint8_t>(i))));
    (void)double_ratchet_decrypt_internal(bob, messages[3]);
    auto reply = double_ratchet_encrypt_internal(bob, Bytes{1});
    (void)double_ratchet_decrypt_internal(alice, *reply);
    for (int i = 0; i < 4; ++i)
      messages.push_back(*double_ratchet_encrypt_internal(alice, Bytes(3, static_cast<std::uint8_t>(i))));
    (void)double_ratchet_decrypt_internal(bob, messages[5]);
  }
};

std::uint32_t read_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture fixture;
  if (size < 2) return 0;
  DoubleRatchetMessage message = fixture.messages[data[0] % fixture.messages.size()];
  const std::uint8_t mode = data[1];
  data += 2;
  size -= 2;
  // Numbers stay small: long skips cost time and have tests of their own.
  if ((mode & 1) && size >= 8) {  // new numbers
    message.message_number = read_u32(data) % 64;
    message.previous_chain_length = read_u32(data + 4) % 64;
    data += 8;
    size -= 8;
  }
  if ((mode & 2) && size >= 1) {  // another ratchet key length or bytes
    const std::size_t n = std::min<std::size_t>(data[0] % 40, size - 1);
    message.dh_public.assign(data + 1, data + 1 + n);
    data += 1 + n;
    size -= 1 + n;
  }
  if (mode & 4) {  // a ciphertext of the input's bytes
    message.ciphertext.assign(data, data + size);
  } else {  // bit flips on the real ciphertext
    for (std::size_t i = 0; i < size && i < message.ciphertext.size(); ++i) message.ciphertext[i] ^= data[i];
  }

  DoubleRatchetState state = fixture.bob;
  auto opened = signal_protocol_core::double_ratchet_decrypt_internal(state, message);
  if (!opened && !(state == fixture.bob)) std::abort();
  if (opened && state.skipped_message_keys.size() != state.skipped_key_order.size()) std::abort();
  return 0;
}
