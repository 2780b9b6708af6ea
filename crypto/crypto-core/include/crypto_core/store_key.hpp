#pragma once
// Documents sealed at rest under one Argon2id key per password and key salt,
// with a key of their own for each document derived from it by HKDF-SHA256.
// A store writes thousands of documents: one Argon2id derivation (19 MiB,
// two passes) each made every write pass and every load cost seconds. The
// record keeps the password envelope's six members; its "kdf" marker 2 says
// that the 32-byte salt is the key salt (16 bytes) followed by the
// document's own salt (16 bytes). Records with marker 1 (one Argon2id
// derivation each) are still opened as they always were.
//
// The derived Argon2id keys are kept in memory, in wiped storage, keyed by
// the key salt and a keyed digest of the password (never the password
// itself), so that a process seals every document under one key salt and
// opens a store's documents with one derivation per key salt it meets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto_core/error.hpp"
#include "crypto_core/password.hpp"

namespace crypto_core::password {

inline constexpr std::uint8_t kdf_store_key = 2;
inline constexpr std::size_t key_salt_size = 16;
inline constexpr std::size_t store_salt_size = key_salt_size + salt_size;

// Seals under this process's key for `password` (derived at the first call
// for that password). An empty password gives "invalid input".
Result<PasswordCiphertext> seal_under_store_key(std::string_view password, std::span<const std::uint8_t> plaintext);

// Opens a record of either marker: 2 under the store key of its key salt,
// anything else as `decrypt_bytes` does. A marker-2 record with other
// version or cipher markers, or a salt or nonce of the wrong length, gives
// "invalid ciphertext" before any derivation; a wrong password or altered
// data "decryption failed".
Result<Bytes> open_sealed(std::string_view password, const PasswordCiphertext& record);

// Wipes every kept key (after a sign-out); the next seal or opening derives
// again.
void forget_store_keys();

// How many Argon2id derivations the store keys have made in this process;
// for tests that check a key is reused.
std::size_t store_key_derivations();

}  // namespace crypto_core::password
