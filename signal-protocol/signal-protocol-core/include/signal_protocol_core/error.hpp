#pragma once
// The error of the key layer, X3DH and the Double Ratchet: a kind that
// callers branch on and a message that says what went wrong.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace signal_protocol_core {

// The numeric values are stable: other components map them one to one.
enum class SignalErrorKind : std::uint8_t {
  KeyGeneration = 0,
  SignatureVerification = 1,
  KeyExchange = 2,
  Encryption = 3,
  Decryption = 4,
  KeyDerivation = 5,
  Serialization = 6,
  InvalidInput = 7,
};

struct SignalError {
  SignalErrorKind kind;
  std::string message;

  static SignalError invalid_input(std::string message) {
    return {SignalErrorKind::InvalidInput, std::move(message)};
  }
  static SignalError decryption(std::string message) {
    return {SignalErrorKind::Decryption, std::move(message)};
  }

  friend bool operator==(const SignalError&, const SignalError&) = default;
};

template <typename T>
using Result = std::expected<T, SignalError>;

}  // namespace signal_protocol_core
