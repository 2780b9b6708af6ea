/*
 * Implements two cascade layers that seal each message with AES under a newly generated key and
 * differ in how that key travels. One puts the key itself in the parameters, the other wraps it
 * with an RSA public key; in both the nonce follows as the second chunk. encrypt returns
 * parameters and ciphertext apart, while encrypt_framed seals the message directly into its place
 * in a frame. Opening checks the parameters first, then decrypts into a new buffer or, for an
 * owned payload, over the ciphertext.
 */
#include "crypto_core/layers.hpp"

#include <iterator>
#include <vector>

#include "crypto_core/aes.hpp"
#include "crypto_core/random.hpp"
#include "crypto_core/rsa.hpp"
#include "support/encoding.hpp"

namespace crypto_core::cascade {

using error::Error;

namespace {

// The output size is that of the ciphertext alone; parameters and frame lengths are not counted.
LayerMetadata record_of(std::string_view name, std::size_t input, std::size_t output) {
  return LayerMetadata{std::string(name), "1", input, output};
}

// The AES step of both layers' opening, read in place: the ciphertext can be
// megabytes and neither it nor the nonce is secret.
Result<Bytes> open_with(std::span<const std::uint8_t> key, const Bytes& nonce,
                        const Bytes& ciphertext) {
  auto opened = aes::open(key, nonce, {}, ciphertext);
  // Every failure is reported as DecryptionFailed, so callers cannot tell a wrong key from altered
  // data.
  if (!opened) return std::unexpected(Error::DecryptionFailed);
  return opened;
}

// The frame chunks (parameters, ciphertext) with the message sealed straight
// into its second chunk: chunks (the key or its wrapped form, the nonce).
Result<FramedPayload> seal_framed(std::string_view name, std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> key_chunk, std::span<const std::uint8_t> data) {
  auto nonce = random::bytes(aes::nonce_size);
  if (!nonce) return std::unexpected(Error::RandomnessFailure);
  const std::size_t sealed = data.size() + aes::tag_size;
  // The frame stores this length in four bytes, so a message that does not fit together with its
  // tag is refused here, before the frame is allocated.
  if (sealed > 0xFFFFFFFFu) return std::unexpected(Error::InvalidInput);
  FramedPayload out;
  {
    // The inner scope ends this extra copy of the parameters, which may contain the raw key, as
    // soon as it has been written to the frame.
    const support::SecretBytes parameters = encode_chunks({key_chunk, *nonce});
    out.parameters_size = parameters.size();
    // The 8 is two 4-byte length fields. Parameters of 52 bytes and 116 sealed bytes make 8 + 52 +
    // 116 = 176. The buffer gets its final size here because o and the span below point into it.
    out.framed.resize(8 + parameters.size() + sealed);
    auto* o = out.framed.data();
    auto put_length = [&](std::size_t n) {
      // Writes the highest byte first, the order decode_chunk_views reads.
      for (int shift = 24; shift >= 0; shift -= 8) *o++ = static_cast<std::uint8_t>(n >> shift);
    };
    put_length(parameters.size());
    o = std::copy(parameters.begin(), parameters.end(), o);
    put_length(sealed);
  }
  // The sealed bytes start behind both length fields and the parameters, at offset 60 when the
  // parameters take 52, and run to the end of the frame.
  const std::span<std::uint8_t> into(out.framed.data() + 8 + out.parameters_size, sealed);
  if (auto done = aes::seal_to(key, *nonce, {}, data, into); !done) {
    // The parameters are already in the frame, for the ephemeral layer with the key in the clear,
    // so they are cleared before the buffer is freed.
    support::secure_wipe(out.framed.data(), 8 + out.parameters_size);
    return std::unexpected(done.error());
  }
  out.metadata = record_of(name, data.size(), sealed);
  return out;
}

// The opening of both layers on a ciphertext they may keep: the plaintext
// takes the ciphertext's place, as long as it less the tag.
Result<Bytes> open_owned(std::span<const std::uint8_t> key, const Bytes& nonce, Bytes& ciphertext) {
  auto opened = aes::open_in_place(key, nonce, {}, ciphertext);
  if (!opened) return std::unexpected(Error::DecryptionFailed);
  // Cuts off what follows the plaintext. The view in opened has given its length by now and is not
  // used again.
  ciphertext.resize(opened->size());
  // ciphertext is a reference, so without std::move the return would copy the whole plaintext.
  return std::move(ciphertext);
}

}  // namespace

// The name is written into each record, and the cascade compares it on decryption, so it must be
// the same on both sides.
EphemeralAesLayer::EphemeralAesLayer(std::string name) : name_(std::move(name)) {}

Result<EncryptedPayload> EphemeralAesLayer::encrypt(std::span<const std::uint8_t> data) const {
  auto generated = aes::generate_key();
  if (!generated) return std::unexpected(Error::RandomnessFailure);
  const support::SecretBytes key = std::move(*generated);
  auto sealed = aes::encrypt(key, data);
  if (!sealed) return std::unexpected(sealed.error());
  EncryptedPayload out;
  // The order, key then nonce, is fixed because the opening side reads the chunks by position. As
  // the key is stored as it is, the parameters must be treated as secret.
  out.parameters = encode_chunks({key, sealed->nonce});
  out.ciphertext = std::move(sealed->ciphertext);
  out.metadata = record_of(name_, data.size(), out.ciphertext.size());
  return out;
}

Result<FramedPayload> EphemeralAesLayer::encrypt_framed(std::span<const std::uint8_t> data) const {
  auto generated = aes::generate_key();
  if (!generated) return std::unexpected(Error::RandomnessFailure);
  const support::SecretBytes key = std::move(*generated);
  // The key is passed twice: once to seal with and once as the chunk to store.
  return seal_framed(name_, key, key, data);
}

namespace {
// The ephemeral layer's parameters: the key and the nonce, checked.
Result<std::vector<support::SecretBytes>> ephemeral_parameters(const EncryptedPayload& payload) {
  auto decoded = decode_chunks(payload.parameters);
  if (!decoded) return std::unexpected(Error::InvalidCiphertext);
  std::vector<support::SecretBytes> chunks(std::make_move_iterator(decoded->begin()),
                                           std::make_move_iterator(decoded->end()));
  // The count is tested first, since the two size checks index into the vector. The sizes come
  // from the payload and must fit AES before the chunks are used.
  if (chunks.size() != 2 || chunks[0].size() != aes::key_size || chunks[1].size() != aes::nonce_size)
    return std::unexpected(Error::InvalidCiphertext);
  return chunks;
}
}  // namespace

// The plaintext is written over payload.ciphertext and that buffer is returned, so the payload has
// no usable ciphertext afterwards.
Result<Bytes> EphemeralAesLayer::decrypt_owned(EncryptedPayload&& payload) const {
  auto chunks = ephemeral_parameters(payload);
  if (!chunks) return std::unexpected(chunks.error());
  return open_owned((*chunks)[0], (*chunks)[1], payload.ciphertext);
}

// Applies the same checks as decrypt_owned but leaves the payload intact, at the cost of a second
// buffer for the plaintext.
Result<Bytes> EphemeralAesLayer::decrypt(const EncryptedPayload& payload) const {
  auto decoded = decode_chunks(payload.parameters);
  if (!decoded) return std::unexpected(Error::InvalidCiphertext);
  // The first chunk is the message key.
  const std::vector<support::SecretBytes> chunks(std::make_move_iterator(decoded->begin()),
                                                 std::make_move_iterator(decoded->end()));
  if (chunks.size() != 2 || chunks[0].size() != aes::key_size ||
      chunks[1].size() != aes::nonce_size)
    return std::unexpected(Error::InvalidCiphertext);
  return open_with(chunks[0], chunks[1], payload.ciphertext);
}

// Encryption reads only the public key and decryption only the private one.
RsaHybridLayer::RsaHybridLayer(std::string name, Bytes public_key, Bytes private_key)
    : name_(std::move(name)),
      public_key_(std::move(public_key)),
      private_key_(std::move(private_key)) {}

Result<EncryptedPayload> RsaHybridLayer::encrypt(std::span<const std::uint8_t> data) const {
  auto generated = aes::generate_key();
  if (!generated) return std::unexpected(Error::RandomnessFailure);
  const support::SecretBytes key = std::move(*generated);
  auto sealed = aes::encrypt(key, data);
  if (!sealed) return std::unexpected(sealed.error());
  auto wrapped = rsa::encrypt(public_key_, key);
  if (!wrapped) return std::unexpected(wrapped.error());
  EncryptedPayload out;
  // Only the wrapped key is stored; the plain one stays in the local SecretBytes. rsa_parameters
  // expects this chunk order.
  out.parameters = encode_chunks({*wrapped, sealed->nonce});
  out.ciphertext = std::move(sealed->ciphertext);
  out.metadata = record_of(name_, data.size(), out.ciphertext.size());
  return out;
}

Result<FramedPayload> RsaHybridLayer::encrypt_framed(std::span<const std::uint8_t> data) const {
  auto generated = aes::generate_key();
  if (!generated) return std::unexpected(Error::RandomnessFailure);
  const support::SecretBytes key = std::move(*generated);
  // Wrapping comes before sealing, so a failure with the public key ends the call before any of
  // the message is encrypted.
  auto wrapped = rsa::encrypt(public_key_, key);
  if (!wrapped) return std::unexpected(wrapped.error());
  // Here the two key arguments differ: the plain key seals the message, while the wrapped one goes
  // into the frame.
  return seal_framed(name_, key, *wrapped, data);
}

namespace {
// The RSA layer's key, unwrapped, and its nonce.
Result<std::pair<support::SecretBytes, Bytes>> rsa_parameters(std::span<const std::uint8_t> private_key,
                                                               const EncryptedPayload& payload) {
  auto chunks = decode_chunks(payload.parameters);
  // The wrapped key's length is not checked because it varies with the size of the RSA key. The
  // nonce has one valid length and is tested before the costly private-key step.
  if (!chunks || chunks->size() != 2 || (*chunks)[1].size() != aes::nonce_size)
    return std::unexpected(Error::InvalidCiphertext);
  auto unwrapped = rsa::decrypt(private_key, (*chunks)[0]);
  if (!unwrapped) return std::unexpected(unwrapped.error());
  support::SecretBytes key = std::move(*unwrapped);
  // Unwrapping can succeed on a value that is no AES key, so its length is checked before it
  // reaches the cipher.
  if (key.size() != aes::key_size) return std::unexpected(Error::InvalidCiphertext);
  return std::pair{std::move(key), std::move((*chunks)[1])};
}
}  // namespace

Result<Bytes> RsaHybridLayer::decrypt(const EncryptedPayload& payload) const {
  auto opened = rsa_parameters(private_key_, payload);
  if (!opened) return std::unexpected(opened.error());
  return open_with(opened->first, opened->second, payload.ciphertext);
}

Result<Bytes> RsaHybridLayer::decrypt_owned(EncryptedPayload&& payload) const {
  auto opened = rsa_parameters(private_key_, payload);
  if (!opened) return std::unexpected(opened.error());
  // Hands over the ciphertext by reference so that it is decrypted in its own buffer, unlike
  // decrypt, which allocates another.
  return open_owned(opened->first, opened->second, payload.ciphertext);
}

}  // namespace crypto_core::cascade
