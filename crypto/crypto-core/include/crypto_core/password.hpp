#pragma once
// Data sealed under a password: Argon2id (t=2, 19,456 KiB, one lane) derives
// an AES-256-GCM key from the password and a fresh salt.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto_core/error.hpp"
#include "support/secret_bytes.hpp"

namespace crypto_core::password {

inline constexpr std::size_t salt_size = 16;
inline constexpr std::uint32_t argon2_memory_kib = 19456;
inline constexpr std::uint32_t argon2_iterations = 2;

struct PasswordCiphertext {
  Bytes salt;        // 16 bytes
  Bytes nonce;       // 12 bytes
  Bytes ciphertext;  // as long as the plaintext, then the 16-byte tag
  std::uint8_t version = 1;
  std::uint8_t kdf = 1;   // Argon2id with the parameters above
  std::uint8_t aead = 1;  // AES-256-GCM

  friend bool operator==(const PasswordCiphertext&, const PasswordCiphertext&) = default;
};

// An empty password gives "invalid input".
Result<PasswordCiphertext> encrypt_bytes(std::string_view password,
                                         std::span<const std::uint8_t> plaintext);
// An empty password gives "invalid input"; identifiers other than 1 or a salt
// or nonce of the wrong length "invalid ciphertext" (before any derivation);
// a wrong password or altered data "decryption failed".
Result<Bytes> decrypt_bytes(std::string_view password, const PasswordCiphertext& record);

// The 32-byte key for `password` and a 16-byte salt; exposed for measuring.
Result<Bytes> derive_key(std::string_view password, std::span<const std::uint8_t> salt);

// A fresh random salt and the key derived from it, as every new sealing
// under a password starts; an empty password is refused first.
struct SaltedKey {
  Bytes salt;
  support::SecretBytes key;
};
Result<SaltedKey> new_salted_key(std::string_view password);

}  // namespace crypto_core::password
