/*
 * Adapts the Signal and PQXDH double ratchets, an MLS group and ML-KEM hybrid encryption to the
 * cascade's layer shape: encrypting gives parameters, ciphertext and size metadata, decrypting
 * takes them apart again. The ratchet and MLS layers work on state held in a cell that their
 * caller can share and read afterwards, while the ML-KEM layer holds just its keys. Ratchet
 * headers travel as layer parameters, and MLS has none. The owned variants consume the ciphertext
 * instead of copying it, and the framed variants seal behind reserved room so that the frame can
 * be written in front without moving the ciphertext.
 */
#include "crypto_cascade/layers.hpp"

#include "ml_kem_core/hybrid.hpp"
#include "pqxdh_core/session.hpp"
#include "signal_protocol_core/crypto_error.hpp"
#include "support/encoding.hpp"

namespace crypto_cascade::layers {

using crypto_core::error::Error;
using crypto_core::cascade::decode_chunks;
using crypto_core::cascade::encode_chunks;
using crypto_core::cascade::LayerMetadata;
namespace sp = signal_protocol_core;

namespace {

// Big-endian whatever the host's byte order: 258 becomes 0, 0, 1, 2, and read_be32 gives back 1 *
// 256 + 2.
std::array<std::uint8_t, 4> be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The caller must have checked that there are four bytes. Widening before the shift matters: a
// plain byte promotes to signed int, and 0x80 << 24 would not fit in it.
std::uint32_t read_be32(const Bytes& b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

EncryptedPayload ratchet_payload(std::string_view name, std::size_t input_size,
                                 sp::DoubleRatchetMessage message) {
  EncryptedPayload out;
  const auto n = be32(message.message_number);
  const auto pn = be32(message.previous_chain_length);
  // ratchet_header reads these three back by position, so their order is part of the format.
  out.parameters = encode_chunks({message.dh_public, n, pn});
  // Takes the ciphertext's size before the next line moves the ciphertext away.
  out.metadata = LayerMetadata{std::string(name), "1", input_size, message.ciphertext.size()};
  out.ciphertext = std::move(message.ciphertext);
  return out;
}

// Checked before the state is touched. The ciphertext is the caller's to
// fill: copied or moved in.
Result<sp::DoubleRatchetMessage> ratchet_header(const EncryptedPayload& payload) {
  auto chunks = decode_chunks(payload.parameters);
  // The two numbers must be exactly four bytes long because read_be32 indexes b[0] to b[3]
  // unchecked. The public key's length is not tested here.
  if (!chunks || chunks->size() != 3 || (*chunks)[1].size() != 4 || (*chunks)[2].size() != 4)
    return std::unexpected(Error::InvalidCiphertext);
  sp::DoubleRatchetMessage m;
  m.dh_public = std::move((*chunks)[0]);
  m.message_number = read_be32((*chunks)[1]);
  m.previous_chain_length = read_be32((*chunks)[2]);
  return m;
}

Result<sp::DoubleRatchetMessage> ratchet_message(const EncryptedPayload& payload) {
  auto m = ratchet_header(payload);
  if (m) m->ciphertext = payload.ciphertext;
  return m;
}

// ratchet_header reads nothing but the parameters, so the ciphertext is still whole when it is
// moved out here.
Result<sp::DoubleRatchetMessage> ratchet_message(EncryptedPayload&& payload) {
  auto m = ratchet_header(payload);
  if (m) m->ciphertext = std::move(payload.ciphertext);
  return m;
}

// A bad header returns before `decrypt` runs, so the cell is not taken and the ratchet does not
// advance for it.
template <typename Decrypt>
Result<Bytes> open_ratchet(Result<sp::DoubleRatchetMessage> message, Decrypt decrypt) {
  if (!message) return std::unexpected(message.error());
  return decrypt(*message);
}

// The layer owns the ciphertext: the message opens in it.
template <typename Decrypt>
Result<Bytes> open_ratchet_owned(Result<sp::DoubleRatchetMessage> message, Decrypt decrypt) {
  if (!message) return std::unexpected(message.error());
  return decrypt(std::move(*message));
}

}  // namespace

Result<EncryptedPayload> SignalLayer::encrypt(std::span<const std::uint8_t> data) const {
  // Works on the state inside the cell, not on a copy. That is how encrypt_for_peer can read the
  // advanced ratchet with peek() once the cascade is done.
  auto state = state_->take();
  auto message = sp::double_ratchet_encrypt_internal(*state, data);
  if (!message) return std::unexpected(sp::to_crypto_error(message.error()));
  return ratchet_payload(name_, data.size(), std::move(*message));
}

// The ratchet seals behind room for the frame's lengths and parameters,
// whose size its public key decides before anything is sealed.
Result<crypto_core::cascade::FramedPayload> SignalLayer::encrypt_framed(std::span<const std::uint8_t> data) const {
  auto state = state_->take();
  // Without a sending key pair this is zero; the size comparison after sealing then decides
  // whether the reserved room was right.
  const std::size_t key_size = state->sending_dh_keypair ? state->sending_dh_keypair->public_key.size() : 0;
  // Three chunks, each a four-byte length and its content: key, message number, previous chain
  // length. With a 32-byte key that is 4 + 32 + 4 + 4 + 4 + 4 = 52, and the headroom is 4 + 52 + 4
  // = 60.
  const std::size_t params_size = 4 + key_size + 4 + 4 + 4 + 4;
  const std::size_t headroom = 4 + params_size + 4;
  auto message = sp::double_ratchet_encrypt_after(*state, headroom, data);
  if (!message) return std::unexpected(sp::to_crypto_error(message.error()));
  const auto n = be32(message->message_number);
  const auto pn = be32(message->previous_chain_length);
  const Bytes params = encode_chunks({message->dh_public, n, pn});
  // The returned buffer starts with the headroom, which is not part of the sealed size.
  const std::size_t size = message->ciphertext.size() - headroom;
  // Parameters of another size than reserved would either run over the ciphertext or leave a gap
  // in the frame, and a body above 32 bits would not fit its length field.
  if (params.size() != params_size || size > 0xFFFFFFFFu) return std::unexpected(Error::InvalidInput);
  crypto_core::cascade::FramedPayload out;
  out.parameters_size = params_size;
  out.metadata = LayerMetadata{name_, "1", data.size(), size};
  out.framed = std::move(message->ciphertext);
  // Fills the headroom from the front. With a 32-byte key the parameters' length takes bytes 0 to
  // 3, the parameters 4 to 55 and the body's length 56 to 59, so the ciphertext at 60 follows
  // directly.
  auto* o = out.framed.data();
  const auto head = be32(static_cast<std::uint32_t>(params_size));
  const auto body = be32(static_cast<std::uint32_t>(size));
  o = std::copy(head.begin(), head.end(), o);
  o = std::copy(params.begin(), params.end(), o);
  std::copy(body.begin(), body.end(), o);
  return out;
}

namespace {
Result<Bytes> signal_decrypt(const RatchetCell& cell, const sp::DoubleRatchetMessage& message) {
  auto state = cell->take();
  auto plain = sp::double_ratchet_decrypt_internal(*state, message);
  if (!plain) return std::unexpected(sp::to_crypto_error(plain.error()));
  // `*plain` is an lvalue, so without the move the plaintext would be copied.
  return std::move(*plain);
}
// PQXDH sessions use the same cell and message types as Signal; what differs is the session
// function and the error mapping.
Result<Bytes> pqxdh_decrypt(const RatchetCell& cell, const sp::DoubleRatchetMessage& message) {
  auto state = cell->take();
  auto plain = pqxdh_core::session_decrypt(*state, message);
  if (!plain) return std::unexpected(pqxdh_core::to_crypto_error(plain.error()));
  return std::move(*plain);
}
// Consumes the message: the caller must not use its ciphertext after the call, even on failure.
Result<Bytes> signal_open_owned(const RatchetCell& cell, sp::DoubleRatchetMessage&& message) {
  auto state = cell->take();
  auto plain = sp::double_ratchet_decrypt_owned(*state, std::move(message));
  if (!plain) return std::unexpected(sp::to_crypto_error(plain.error()));
  return std::move(*plain);
}
Result<Bytes> pqxdh_open_owned(const RatchetCell& cell, sp::DoubleRatchetMessage&& message) {
  auto state = cell->take();
  auto plain = pqxdh_core::session_decrypt_owned(*state, std::move(message));
  if (!plain) return std::unexpected(pqxdh_core::to_crypto_error(plain.error()));
  return std::move(*plain);
}
}  // namespace

// Copies the ciphertext into the message, so the caller's payload stays usable.
Result<Bytes> SignalLayer::decrypt(const EncryptedPayload& payload) const {
  return open_ratchet(ratchet_message(payload),
                      [this](const sp::DoubleRatchetMessage& m) { return signal_decrypt(state_, m); });
}

// Moves the ciphertext out, so the payload is spent afterwards. Inside the lambda `m` is a named
// reference and needs its own move to be passed on as an rvalue.
Result<Bytes> SignalLayer::decrypt_owned(EncryptedPayload&& payload) const {
  return open_ratchet_owned(ratchet_message(std::move(payload)),
                            [this](sp::DoubleRatchetMessage&& m) { return signal_open_owned(state_, std::move(m)); });
}

// Uses the same header layout as the Signal layer, so the layer's name is what tells the two
// payloads apart.
Result<EncryptedPayload> PqxdhLayer::encrypt(std::span<const std::uint8_t> data) const {
  auto state = state_->take();
  auto message = pqxdh_core::session_encrypt(*state, data);
  if (!message) return std::unexpected(pqxdh_core::to_crypto_error(message.error()));
  return ratchet_payload(name_, data.size(), std::move(*message));
}

Result<Bytes> PqxdhLayer::decrypt(const EncryptedPayload& payload) const {
  return open_ratchet(ratchet_message(payload),
                      [this](const sp::DoubleRatchetMessage& m) { return pqxdh_decrypt(state_, m); });
}

Result<Bytes> PqxdhLayer::decrypt_owned(EncryptedPayload&& payload) const {
  return open_ratchet_owned(ratchet_message(std::move(payload)),
                            [this](sp::DoubleRatchetMessage&& m) { return pqxdh_open_owned(state_, std::move(m)); });
}

Result<EncryptedPayload> MlsLayer::encrypt(std::span<const std::uint8_t> data) const {
  auto group = group_->take();
  auto message = mls_core::encrypt(*group, data);
  if (!message) return std::unexpected(mls_core::to_crypto_error(message.error()));
  EncryptedPayload out;
  // The size must be read before the message is moved into the payload.
  out.metadata = LayerMetadata{name_, "1", data.size(), message->size()};
  out.ciphertext = std::move(*message);
  return out;
}

// No parameters: the frame is an empty chunk and the message's, which the
// group writes behind the two lengths.
Result<crypto_core::cascade::FramedPayload> MlsLayer::encrypt_framed(std::span<const std::uint8_t> data) const {
  auto group = group_->take();
  // The 8 bytes are the two four-byte lengths written below; they are subtracted again to get the
  // sealed size.
  auto message = mls_core::encrypt_after(*group, 8, data);
  if (!message) return std::unexpected(mls_core::to_crypto_error(message.error()));
  const std::size_t size = message->size() - 8;
  if (size > 0xFFFFFFFFu) return std::unexpected(Error::InvalidInput);
  crypto_core::cascade::FramedPayload out;
  out.metadata = LayerMetadata{name_, "1", data.size(), size};
  out.framed = std::move(*message);
  // Writes a zero parameters length and the message's length, high byte first. For size 300 the
  // second field is 0, 0, 1, 44: i = 2 shifts by 8 and gives 1, i = 3 shifts by 0 and keeps 300 -
  // 256 = 44.
  for (int i = 0; i < 4; ++i) {
    out.framed[static_cast<std::size_t>(i)] = 0;
    out.framed[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  }
  return out;
}

// Looks at the ciphertext alone; parameters in the payload are ignored.
Result<Bytes> MlsLayer::decrypt(const EncryptedPayload& payload) const {
  auto group = group_->take();
  auto plain = mls_core::decrypt(*group, payload.ciphertext);
  if (!plain) return std::unexpected(mls_core::to_crypto_error(plain.error()));
  return std::move(*plain);
}

// The two keys need not be a pair: outer_manager passes the contact's public key for sealing and
// our own private key for opening.
MlKemLayer::MlKemLayer(std::string name, Bytes public_key, Bytes private_key)
    : name_(std::move(name)), public_key_(std::move(public_key)), private_key_(std::move(private_key)) {}

Result<EncryptedPayload> MlKemLayer::encrypt(std::span<const std::uint8_t> data) const {
  auto sealed = ml_kem_core::hybrid::encrypt(public_key_, data);
  if (!sealed) return std::unexpected(ml_kem_core::to_crypto_error(sealed.error()));
  EncryptedPayload out;
  // decrypt_owned hands these chunks on by position, so nonce, salt and KEM ciphertext must keep
  // this order.
  out.parameters = encode_chunks({sealed->nonce, sealed->salt, sealed->kem_ciphertext});
  out.metadata = LayerMetadata{name_, "1", data.size(), sealed->ciphertext.size()};
  out.ciphertext = std::move(sealed->ciphertext);
  return out;
}

// Copies the payload so that a single opening path serves both forms, at the price of one more
// ciphertext buffer.
Result<Bytes> MlKemLayer::decrypt(const EncryptedPayload& payload) const {
  return decrypt_owned(EncryptedPayload(payload));
}

Result<Bytes> MlKemLayer::decrypt_owned(EncryptedPayload&& payload) const {
  auto chunks = decode_chunks(payload.parameters);
  // Just the number of chunks is checked here, not their lengths.
  if (!chunks || chunks->size() != 3) return std::unexpected(Error::InvalidCiphertext);
  ml_kem_core::HybridCiphertext sealed(std::move(payload.ciphertext), std::move((*chunks)[0]),
                                       std::move((*chunks)[1]), std::move((*chunks)[2]));
  // Opened where it stands: the plaintext takes the ciphertext's buffer.
  auto plain = ml_kem_core::hybrid::decrypt_owned(private_key_, std::move(sealed));
  if (!plain) return std::unexpected(ml_kem_core::to_crypto_error(plain.error()));
  return std::move(*plain);
}

}  // namespace crypto_cascade::layers
