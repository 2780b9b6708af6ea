/*
 * Encrypts a byte string to an ML-KEM public key: encapsulation yields a shared secret, HKDF with
 * a random salt turns it into the AES key, and an AEAD seals the plaintext. Nonce, salt and KEM
 * ciphertext travel with the result, so message_key can derive the same key again from the private
 * key. Both decrypt variants go through message_key and differ in how they open the sealed bytes.
 */
#include "ml_kem_core/hybrid.hpp"

#include "crypto.hpp"
#include "crypto_core/aes.hpp"
#include "crypto_core/random.hpp"
#include "fips203.hpp"
#include "ml_kem_core/kem.hpp"
#include "support/secret_bytes.hpp"

namespace ml_kem_core::hybrid {

std::expected<HybridCiphertext, MlKemError> encrypt(std::span<const std::uint8_t> public_key,
                                                    std::span<const std::uint8_t> plaintext) {
  auto encapsulated = kem::encapsulate(public_key);
  if (!encapsulated) return std::unexpected(encapsulated.error());

  Bytes salt(salt_size), nonce(nonce_size);
  // If either fill fails, nothing is sealed, so an unfilled salt or nonce never reaches a message.
  if (!crypto_core::random::fill(salt) || !crypto_core::random::fill(nonce))
    return std::unexpected(MlKemError::RandomnessFailure);

  // first() is undefined when asked for more bytes than the span holds.
  if (encapsulated->shared_secret.size() < shared_secret_size) return std::unexpected(MlKemError::CryptoFailure);
  auto derived = crypto::hkdf_expand(std::span(encapsulated->shared_secret).first(shared_secret_size), salt);
  if (!derived) return std::unexpected(MlKemError::CryptoFailure);
  const support::SecretBytes key = std::move(*derived);

  auto sealed = crypto::aead_encrypt(key, nonce, plaintext);
  if (!sealed) return std::unexpected(MlKemError::CryptoFailure);
  // The shared secret is wiped when `encapsulated` goes out of scope.
  return HybridCiphertext{std::move(*sealed), std::move(nonce), std::move(salt),
                          std::move(encapsulated->ciphertext)};
}

namespace {

// The AES key the encapsulation in `ct` carries.
std::expected<support::SecretBytes, MlKemError> message_key(std::span<const std::uint8_t> private_key,
                                                            const HybridCiphertext& ct) {
  // The fips203 calls below take bare pointers and read fixed lengths (3168 and 1568 bytes), so
  // the sizes must be settled first.
  if (ct.nonce.size() != nonce_size || ct.salt.size() != salt_size ||
      private_key.size() != fips203::kDecapsulationKeyBytes ||
      ct.kem_ciphertext.size() != fips203::kCiphertextBytes ||
      !fips203::check_decapsulation_key(private_key))
    return std::unexpected(MlKemError::DecryptionFailed);

  support::SecretBytes secret(fips203::kSharedSecretBytes);
  // There is no status to test: implicit rejection turns an altered KEM ciphertext into an
  // unrelated secret, and the AEAD open then fails.
  fips203::decapsulate(private_key.data(), ct.kem_ciphertext.data(), secret.data());
  auto derived = crypto::hkdf_expand(secret, ct.salt);
  if (!derived) return std::unexpected(MlKemError::DecryptionFailed);
  return support::SecretBytes(std::move(*derived));
}

}  // namespace

std::expected<Bytes, MlKemError> decrypt(std::span<const std::uint8_t> private_key,
                                         const HybridCiphertext& ct) {
  auto key = message_key(private_key, ct);
  if (!key) return std::unexpected(key.error());
  auto opened = crypto::aead_decrypt(*key, ct.nonce, ct.ciphertext);
  if (!opened) return std::unexpected(MlKemError::DecryptionFailed);
  return std::move(*opened);
}

std::expected<Bytes, MlKemError> decrypt_owned(std::span<const std::uint8_t> private_key, HybridCiphertext&& ct) {
  auto key = message_key(private_key, ct);
  if (!key) return std::unexpected(key.error());
  auto opened = crypto_core::aes::open_in_place(*key, ct.nonce, {}, ct.ciphertext);
  if (!opened) return std::unexpected(MlKemError::DecryptionFailed);
  // The plaintext was written over the ciphertext, so its buffer is handed on and cut to the
  // plaintext length. Moving the vector keeps its storage, and only the size is read from opened
  // afterwards.
  Bytes out = std::move(static_cast<Bytes&>(ct.ciphertext));
  out.resize(opened->size());
  return out;
}

}  // namespace ml_kem_core::hybrid
