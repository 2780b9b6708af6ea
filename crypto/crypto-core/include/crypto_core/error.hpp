#pragma once
// The one error type of the encryption subsystem: six kinds, each with a fixed
// message. Every failure is reported, and named, by that message.
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace crypto_core {

using Bytes = std::vector<std::uint8_t>;

namespace error {

enum class Error : std::uint8_t {
  InvalidKey = 0,
  InvalidCiphertext = 1,
  DecryptionFailed = 2,
  RandomnessFailure = 3,
  CryptoFailure = 4,
  InvalidInput = 5,
};

// "invalid key", "invalid ciphertext", "decryption failed",
// "randomness failure", "crypto failure", "invalid input".
std::string_view message(Error e) noexcept;
inline std::string to_string(Error e) { return std::string(message(e)); }
std::ostream& operator<<(std::ostream& os, Error e);

}  // namespace error

template <typename T>
using Result = std::expected<T, error::Error>;

}  // namespace crypto_core
