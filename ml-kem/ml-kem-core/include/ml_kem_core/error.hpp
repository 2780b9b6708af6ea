#pragma once
// The failures of ML-KEM and its hybrid encryption, and how they are reported
// as the encryption subsystem's crypto error.
#include <cstdint>
#include <iosfwd>

#include "crypto_core/error.hpp"

namespace ml_kem_core {

enum class MlKemError : std::uint8_t {
  InvalidKey = 0,
  InvalidCiphertext = 1,
  DecryptionFailed = 2,
  RandomnessFailure = 3,
  CryptoFailure = 4,
};

// The crypto error that the ML-KEM cascade layer reports for each kind.
crypto_core::error::Error to_crypto_error(MlKemError e) noexcept;

std::ostream& operator<<(std::ostream& os, MlKemError e);

}  // namespace ml_kem_core
