#pragma once
// Data sealed under a password with AES-256-GCM. Two forms of record:
// - version 1, kdf 1: Argon2id (t=2, 19,456 KiB, one lane) of the password
//   and the record's fresh salt is the key;
// - version 2, kdf 2: Argon2id of the password and a key salt gives a
//   password key, which this process keeps, and HKDF-SHA-256 of that key with
//   the record's fresh salt is the record's key. A store of thousands of
//   records then costs one Argon2id per key salt (one per process that wrote
//   them, and a process takes over the key salt of the records it opens)
//   instead of one per record read or written.
// Both are opened; new records are written in version 2.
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
  std::uint8_t kdf = 1;   // 1: Argon2id of the salt; 2: HKDF of the password key
  std::uint8_t aead = 1;  // AES-256-GCM
  Bytes key_salt;         // version 2: the password key's 16-byte salt; else empty

  friend bool operator==(const PasswordCiphertext&, const PasswordCiphertext&) = default;
};

// A version 1 record: one Argon2id of its own. An empty password gives
// "invalid input".
Result<PasswordCiphertext> encrypt_bytes(std::string_view password,
                                         std::span<const std::uint8_t> plaintext);
// A version 2 record under this process's key salt for `password`: the key
// salt of the first version 2 record this process opened with it, else one
// drawn at the first call (its password key derived once either way). An
// empty password gives "invalid input".
Result<PasswordCiphertext> encrypt_record(std::string_view password,
                                          std::span<const std::uint8_t> plaintext);
// Either version. An empty password gives "invalid input"; identifiers other
// than (1, 1, 1) or (2, 2, 1), a salt, key salt or nonce of the wrong length
// "invalid ciphertext" (before any derivation); a wrong password or altered
// data "decryption failed".
Result<Bytes> decrypt_bytes(std::string_view password, const PasswordCiphertext& record);

// Wipes every password key this process keeps and the key salts it seals
// under; the next record sealed or opened derives again. Signing out calls it.
void forget_password_keys();

// The 32-byte key for `password` and a 16-byte salt; exposed for measuring.
Result<Bytes> derive_key(std::string_view password, std::span<const std::uint8_t> salt);

// A fresh random salt and the key derived from it, as every new sealing
// under a password starts; an empty password is refused first.
struct SaltedKey {
  Bytes salt;
  support::SecretBytes key;
};
Result<SaltedKey> new_salted_key(std::string_view password);

// The key a new version 2 record is sealed with: the record's fresh salt,
// the key salt of this process for `password`, and HKDF of its password key.
struct RecordKey {
  Bytes salt;
  Bytes key_salt;
  support::SecretBytes key;
};
Result<RecordKey> new_record_key(std::string_view password);

}  // namespace crypto_core::password
