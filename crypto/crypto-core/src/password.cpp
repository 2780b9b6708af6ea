#include "crypto_core/password.hpp"

#include <sodium.h>

#include "crypto_core/aes.hpp"
#include "crypto_core/random.hpp"
#include "support/secret_bytes.hpp"

namespace crypto_core::password {

using error::Error;

namespace {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<Bytes> derive_key(std::string_view password, std::span<const std::uint8_t> salt) {
  if (salt.size() != crypto_pwhash_SALTBYTES || !sodium_ready())
    return std::unexpected(Error::CryptoFailure);
  support::SecretBytes key(aes::key_size);
  if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt.data(),
                    argon2_iterations, std::size_t{argon2_memory_kib} * 1024,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::unexpected(Error::CryptoFailure);
  return key;
}

Result<SaltedKey> new_salted_key(std::string_view password) {
  if (password.empty()) return std::unexpected(Error::InvalidInput);
  auto salt = random::bytes(salt_size);
  if (!salt) return std::unexpected(Error::RandomnessFailure);
  auto derived = derive_key(password, *salt);
  if (!derived) return std::unexpected(derived.error());
  return SaltedKey{std::move(*salt), support::SecretBytes(std::move(*derived))};
}

Result<PasswordCiphertext> encrypt_bytes(std::string_view password,
                                         std::span<const std::uint8_t> plaintext) {
  auto fresh = new_salted_key(password);
  if (!fresh) return std::unexpected(fresh.error());
  auto sealed = aes::encrypt(fresh->key, plaintext);
  if (!sealed) return std::unexpected(sealed.error());
  PasswordCiphertext out;
  out.salt = std::move(fresh->salt);
  out.nonce = sealed->nonce;
  out.ciphertext = sealed->ciphertext;
  return out;
}

Result<Bytes> decrypt_bytes(std::string_view password, const PasswordCiphertext& record) {
  if (password.empty()) return std::unexpected(Error::InvalidInput);
  if (record.version != 1 || record.kdf != 1 || record.aead != 1 ||
      record.salt.size() != salt_size || record.nonce.size() != aes::nonce_size)
    return std::unexpected(Error::InvalidCiphertext);
  auto derived = derive_key(password, record.salt);
  if (!derived) return std::unexpected(derived.error());
  const support::SecretBytes key = std::move(*derived);
  auto opened = aes::open(key, record.nonce, {}, record.ciphertext);
  if (!opened) return std::unexpected(Error::DecryptionFailed);
  return opened;
}

}  // namespace crypto_core::password
