/*
 * Joins the ML-KEM-1024 arithmetic, OpenSSL's HMAC and the shared AES code behind small functions
 * that return byte records or an MlKemError. The KEM functions size the output buffers and pass
 * raw pointers down, so the sizes set here are what keeps the arithmetic in bounds. The key
 * derivation and the AEAD functions turn any failure below them into a single error kind each.
 */
#include "crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto_core/aes.hpp"
#include "fips203.hpp"
#include "support/encoding.hpp"
#include "support/secret_bytes.hpp"

namespace ml_kem_core::crypto {
namespace {
constexpr std::string_view kLabel = "ML-KEM-1024-AES-GCM";

// Success needs both a non-null result and a full 32-byte digest.
bool hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                 std::uint8_t out[32]) {
  unsigned int len = 0;
  return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out,
              &len) != nullptr &&
         len == 32;
}
}  // namespace

KeyPair kem_generate_key_pair(std::span<const std::uint8_t, 64> seed) {
  KeyPair kp;
  kp.public_key.resize(fips203::kEncapsulationKeyBytes);
  kp.private_key.resize(fips203::kDecapsulationKeyBytes);
  // The first half of the seed is d, which determines the key pair; the second half is z, stored
  // for rejecting bad ciphertexts.
  fips203::keygen(seed.first<32>(), seed.last<32>(), kp.public_key.data(), kp.private_key.data());
  return kp;
}

std::expected<EncapsulationResult, MlKemError> kem_encapsulate(std::span<const std::uint8_t> public_key,
                                                               std::span<const std::uint8_t, 32> message) {
  // The arithmetic reads a fixed number of bytes through a bare pointer, so the length is settled
  // here.
  if (public_key.size() != fips203::kEncapsulationKeyBytes) return std::unexpected(MlKemError::InvalidKey);
  EncapsulationResult r;
  r.ciphertext.resize(fips203::kCiphertextBytes);
  r.shared_secret.resize(fips203::kSharedSecretBytes);
  fips203::encapsulate(public_key.data(), message, r.ciphertext.data(), r.shared_secret.data());
  return r;
}

std::expected<Bytes, MlKemError> hkdf_expand(std::span<const std::uint8_t> ikm,
                                             std::span<const std::uint8_t> salt) {
  std::uint8_t prk[32];
  // The label is 19 bytes, and the last byte is the HKDF block counter, 1 for the first block. One
  // SHA-256 block already gives the 32 bytes needed, so there is no loop.
  std::uint8_t info[kLabel.size() + 1];
  std::copy(kLabel.begin(), kLabel.end(), info);
  info[kLabel.size()] = 0x01;
  support::SecretBytes key(32);
  // Extract comes first, with the salt as HMAC key; expand then uses its result as key and is
  // skipped if extract fails.
  const bool ok = hmac_sha256(salt, ikm, prk) && hmac_sha256(prk, info, key.data());
  support::secure_wipe(prk, sizeof prk);
  if (!ok) return std::unexpected(MlKemError::CryptoFailure);
  return key;
}

std::expected<Bytes, MlKemError> aead_encrypt(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> plaintext) {
  auto sealed = crypto_core::aes::seal(key, nonce, {}, plaintext);
  if (!sealed) return std::unexpected(MlKemError::CryptoFailure);
  return std::move(*sealed);
}

std::expected<Bytes, MlKemError> aead_decrypt(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> ciphertext) {
  auto opened = crypto_core::aes::open(key, nonce, {}, ciphertext);
  // The reason for the refusal is dropped, so a caller cannot tell a bad tag from any other
  // failure to open.
  if (!opened) return std::unexpected(MlKemError::DecryptionFailed);
  return std::move(*opened);
}

}  // namespace ml_kem_core::crypto
