#include "crypto_core/layers.hpp"

#include "crypto_core/aes.hpp"
#include "crypto_core/rsa.hpp"
#include "wipe.hpp"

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
  auto key = aes::generate_key();
  if (!key) return std::unexpected(Error::RandomnessFailure);
  detail::WipeOnExit wipe_key(*key);
  auto sealed = aes::encrypt(*key, data);
  if (!sealed) return std::unexpected(sealed.error());
  EncryptedPayload out;
  out.parameters = encode_chunks({*key, sealed->nonce});
  out.ciphertext = sealed->ciphertext;
  out.metadata = record_of(name_, data.size(), out.ciphertext.size());
  return out;
}

Result<Bytes> EphemeralAesLayer::decrypt(const EncryptedPayload& payload) const {
  auto chunks = decode_chunks(payload.parameters);
  if (!chunks) return std::unexpected(Error::InvalidCiphertext);
  struct WipeAll {
    std::vector<Bytes>& v;
    ~WipeAll() {
      for (Bytes& c : v) detail::wipe(c);
    }
  } wipe_chunks{*chunks};
  if (chunks->size() != 2 || (*chunks)[0].size() != aes::key_size ||
      (*chunks)[1].size() != aes::nonce_size)
    return std::unexpected(Error::InvalidCiphertext);
  return open_with((*chunks)[0], (*chunks)[1], payload.ciphertext);
}

RsaHybridLayer::RsaHybridLayer(std::string name, Bytes public_key, Bytes private_key)
    : name_(std::move(name)),
      public_key_(std::move(public_key)),
      private_key_(std::move(private_key)) {}

RsaHybridLayer::~RsaHybridLayer() { detail::wipe(private_key_); }

Result<EncryptedPayload> RsaHybridLayer::encrypt(std::span<const std::uint8_t> data) const {
  auto key = aes::generate_key();
  if (!key) return std::unexpected(Error::RandomnessFailure);
  detail::WipeOnExit wipe_key(*key);
  auto sealed = aes::encrypt(*key, data);
  if (!sealed) return std::unexpected(sealed.error());
  auto wrapped = rsa::encrypt(public_key_, *key);
  if (!wrapped) return std::unexpected(wrapped.error());
  EncryptedPayload out;
  out.parameters = encode_chunks({*wrapped, sealed->nonce});
  out.ciphertext = sealed->ciphertext;
  out.metadata = record_of(name_, data.size(), out.ciphertext.size());
  return out;
}

Result<Bytes> RsaHybridLayer::decrypt(const EncryptedPayload& payload) const {
  auto chunks = decode_chunks(payload.parameters);
  if (!chunks || chunks->size() != 2 || (*chunks)[1].size() != aes::nonce_size)
    return std::unexpected(Error::InvalidCiphertext);
  auto key = rsa::decrypt(private_key_, (*chunks)[0]);
  if (!key) return std::unexpected(key.error());
  detail::WipeOnExit wipe_key(*key);
  if (key->size() != aes::key_size) return std::unexpected(Error::InvalidCiphertext);
  return open_with(*key, (*chunks)[1], payload.ciphertext);
}

}  // namespace crypto_core::cascade
