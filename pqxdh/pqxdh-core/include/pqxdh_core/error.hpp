#pragma once
// The one error of the PQXDH component, how the errors of the layers under it
// become one of its kinds, and how callers outside report it.
#include <cstdint>
#include <expected>
#include <iosfwd>

#include "crypto_core/error.hpp"
#include "ml_kem_core/error.hpp"
#include "signal_protocol_core/error.hpp"

namespace pqxdh_core {

// A plain kind without message; the numeric values are stable.
enum class PqxdhError : std::uint8_t {
  InvalidKey = 0,
  InvalidSignature = 1,
  DecryptionFailed = 2,
  PrekeyMismatch = 3,
  InvalidInput = 4,
  RandomnessFailure = 5,
  CryptoFailure = 6,
};

template <typename T>
using Result = std::expected<T, PqxdhError>;

PqxdhError from_signal_error(const signal_protocol_core::SignalError& error) noexcept;
PqxdhError from_ml_kem_error(ml_kem_core::MlKemError error) noexcept;

// InvalidKey -> "invalid key"; InvalidSignature, PrekeyMismatch and
// CryptoFailure -> "crypto failure"; DecryptionFailed -> "decryption failed";
// InvalidInput -> "invalid input"; RandomnessFailure -> "randomness failure".
crypto_core::error::Error to_crypto_error(PqxdhError error) noexcept;

// The kind's name, for logs and test output.
std::ostream& operator<<(std::ostream& os, PqxdhError error);

}  // namespace pqxdh_core
