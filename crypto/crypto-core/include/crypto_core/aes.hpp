#pragma once
// AES-256-GCM with a 12-byte nonce and the 16-byte tag appended.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto_core/error.hpp"
#include "support/secret_bytes.hpp"

namespace crypto_core::aes {

inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;

// What `encrypt` gives and `decrypt` takes. Both byte strings are overwritten
// with zeros, over their whole storage, when the record is released or
// assigned over.
struct AesCiphertext {
  support::SecretBytes ciphertext;  // as long as the plaintext, then the tag
  support::SecretBytes nonce;
};

// 32 fresh random bytes.
Result<Bytes> generate_key();

// Draws a fresh nonce first ("randomness failure"), then needs a 32-byte key
// ("invalid key"); no associated data.
Result<AesCiphertext> encrypt(std::span<const std::uint8_t> key,
                              std::span<const std::uint8_t> plaintext);

// A nonce that is not 12 bytes gives "invalid ciphertext", then a key that is
// not 32 bytes "invalid key"; every other failure "decryption failed".
Result<Bytes> decrypt(std::span<const std::uint8_t> key, const AesCiphertext& record);

// The same cipher with a nonce and associated data chosen by the caller, for
// formats that carry their own. `seal` gives ciphertext then tag; a key that is
// not 32 bytes gives "invalid key", a nonce that is not 12 bytes
// "invalid input". `open` fails as `decrypt` does.
Result<Bytes> seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext);
Result<Bytes> open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed);

// `seal` into the caller's buffer, which must be the plaintext's size plus
// the tag and may begin where the plaintext begins (sealed in place); a
// buffer of another size gives "invalid input". Megabyte messages are sealed
// straight into the frame that carries them, with no buffer of their own.
Result<void> seal_to(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                     std::span<std::uint8_t> out);
// `open` in place: the first `sealed.size() - tag_size` bytes of `sealed`
// become the plaintext, which is returned as a view into it. On a failure
// the whole span is wiped, so nothing that failed authentication is left.
Result<std::span<std::uint8_t>> open_in_place(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> aad,
                                              std::span<std::uint8_t> sealed);

}  // namespace crypto_core::aes
