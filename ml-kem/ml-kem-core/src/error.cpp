/*
 * Translates ML-KEM failures into the wider crypto error and into printable names, with a fallback
 * for values outside the enum.
 */
#include "ml_kem_core/error.hpp"

#include <ostream>

namespace ml_kem_core {

crypto_core::error::Error to_crypto_error(MlKemError e) noexcept {
  using crypto_core::error::Error;
  switch (e) {
    case MlKemError::InvalidKey: return Error::InvalidKey;
    // A malformed ciphertext and a failed decryption become the same error, so the distinction is
    // lost from here on.
    case MlKemError::InvalidCiphertext: return Error::DecryptionFailed;
    case MlKemError::DecryptionFailed: return Error::DecryptionFailed;
    case MlKemError::RandomnessFailure: return Error::RandomnessFailure;
    case MlKemError::CryptoFailure: return Error::CryptoFailure;
  }
  // Reached only by a value cast from outside the enumerators; without a default label, compilers
  // can still warn when a new enumerator is not handled.
  return Error::CryptoFailure;
}

std::ostream& operator<<(std::ostream& os, MlKemError e) {
  switch (e) {
    case MlKemError::InvalidKey: return os << "InvalidKey";
    case MlKemError::InvalidCiphertext: return os << "InvalidCiphertext";
    case MlKemError::DecryptionFailed: return os << "DecryptionFailed";
    case MlKemError::RandomnessFailure: return os << "RandomnessFailure";
    case MlKemError::CryptoFailure: return os << "CryptoFailure";
  }
  return os << "MlKemError(" << static_cast<int>(e) << ")";
}

}  // namespace ml_kem_core
