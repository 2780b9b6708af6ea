#include "crypto_core/layers.hpp"

#include <iterator>
#include <vector>

#include "crypto_core/aes.hpp"
#include "crypto_core/rsa.hpp"

namespace crypto_core::cascade {

using error::Error;

namespace {

LayerMetadata record_of(std::string_view name, std::size_t input, std::size_t output) {
  return LayerMetadata{std::string(name), "1", input, output};
}

// The AES step of both layers' opening, read in place: the ciphertext can be
// megabytes and neither it nor the nonce is secret.
Result<Bytes> open_with(std::span<const std::uint8_t> key, const Bytes& nonce,
                        const Bytes& ciphertext) {
  auto opened = aes::open(key, nonce, {}, ciphertext);
  if (!opened) return std::unexpected(Error::DecryptionFailed);
  return opened;
}

}  // namespace

EphemeralAesLayer::EphemeralAesLayer(std::string name) : name_(std::move(name)) {}

Result<EncryptedPayload> EphemeralAesLayer::encrypt(std::span<const std::uint8_t> data) const {
  auto generated = aes::generate_key();
  if (!generated) return std::unexpected(Error::RandomnessFailure);
  const support::SecretBytes key = std::move(*generated);
  auto sealed = aes::encrypt(key, data);
  if (!sealed) return std::unexpected(sealed.error());
  EncryptedPayload out;
  out.parameters = encode_chunks({key, sealed->nonce});
  out.ciphertext = std::move(sealed->ciphertext);
  out.metadata = record_of(name_, data.size(), out.ciphertext.size());
  return out;
}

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
  out.parameters = encode_chunks({*wrapped, sealed->nonce});
  out.ciphertext = std::move(sealed->ciphertext);
  out.metadata = record_of(name_, data.size(), out.ciphertext.size());
  return out;
}

Result<Bytes> RsaHybridLayer::decrypt(const EncryptedPayload& payload) const {
  auto chunks = decode_chunks(payload.parameters);
  if (!chunks || chunks->size() != 2 || (*chunks)[1].size() != aes::nonce_size)
    return std::unexpected(Error::InvalidCiphertext);
  auto unwrapped = rsa::decrypt(private_key_, (*chunks)[0]);
  if (!unwrapped) return std::unexpected(unwrapped.error());
  const support::SecretBytes key = std::move(*unwrapped);
  if (key.size() != aes::key_size) return std::unexpected(Error::InvalidCiphertext);
  return open_with(key, (*chunks)[1], payload.ciphertext);
}

}  // namespace crypto_core::cascade
