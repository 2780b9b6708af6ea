/*
 * Translates errors by fixed switches in two directions: kinds from the Signal and ML-KEM layers
 * come in as PqxdhError, and PqxdhError goes out as the crypto_core error or as text. Both
 * directions lose detail, since several source kinds share one target, so an error cannot be
 * mapped back to where it arose. The switches list their cases without a default, which lets a
 * compiler warn when an enumerator is added but not mapped. A value outside the enumerators falls
 * through to the return after the switch.
 */
#include "pqxdh_core/error.hpp"

#include <ostream>

namespace pqxdh_core {

// Only the kind is read; anything else the Signal error carries is dropped here. No Signal kind
// becomes InvalidKey or RandomnessFailure.
PqxdhError from_signal_error(const signal_protocol_core::SignalError& error) noexcept {
  using signal_protocol_core::SignalErrorKind;
  switch (error.kind) {
    case SignalErrorKind::KeyGeneration: return PqxdhError::CryptoFailure;
    case SignalErrorKind::SignatureVerification: return PqxdhError::InvalidSignature;
    case SignalErrorKind::KeyExchange: return PqxdhError::CryptoFailure;
    // Encryption shares DecryptionFailed with Decryption, so that kind alone does not tell which
    // direction failed.
    case SignalErrorKind::Encryption: return PqxdhError::DecryptionFailed;
    case SignalErrorKind::Decryption: return PqxdhError::DecryptionFailed;
    case SignalErrorKind::KeyDerivation: return PqxdhError::CryptoFailure;
    case SignalErrorKind::Serialization: return PqxdhError::CryptoFailure;
    case SignalErrorKind::InvalidInput: return PqxdhError::InvalidInput;
  }
  return PqxdhError::CryptoFailure;
}

PqxdhError from_ml_kem_error(ml_kem_core::MlKemError error) noexcept {
  using ml_kem_core::MlKemError;
  switch (error) {
    case MlKemError::InvalidKey: return PqxdhError::InvalidKey;
    // A ciphertext the KEM refuses counts as a failed decryption, not as bad input, so respond
    // reports it with the same kind as an initial ciphertext that does not open.
    case MlKemError::InvalidCiphertext: return PqxdhError::DecryptionFailed;
    case MlKemError::DecryptionFailed: return PqxdhError::DecryptionFailed;
    case MlKemError::RandomnessFailure: return PqxdhError::RandomnessFailure;
    case MlKemError::CryptoFailure: return PqxdhError::CryptoFailure;
  }
  return PqxdhError::CryptoFailure;
}

crypto_core::error::Error to_crypto_error(PqxdhError error) noexcept {
  using crypto_core::error::Error;
  switch (error) {
    case PqxdhError::InvalidKey: return Error::InvalidKey;
    // InvalidSignature and PrekeyMismatch lose their identity here; code that must tell them apart
    // has to look at the PqxdhError before converting.
    case PqxdhError::InvalidSignature: return Error::CryptoFailure;
    case PqxdhError::DecryptionFailed: return Error::DecryptionFailed;
    case PqxdhError::PrekeyMismatch: return Error::CryptoFailure;
    case PqxdhError::InvalidInput: return Error::InvalidInput;
    case PqxdhError::RandomnessFailure: return Error::RandomnessFailure;
    case PqxdhError::CryptoFailure: return Error::CryptoFailure;
  }
  return Error::CryptoFailure;
}

std::ostream& operator<<(std::ostream& os, PqxdhError error) {
  switch (error) {
    case PqxdhError::InvalidKey: return os << "InvalidKey";
    case PqxdhError::InvalidSignature: return os << "InvalidSignature";
    case PqxdhError::DecryptionFailed: return os << "DecryptionFailed";
    case PqxdhError::PrekeyMismatch: return os << "PrekeyMismatch";
    case PqxdhError::InvalidInput: return os << "InvalidInput";
    case PqxdhError::RandomnessFailure: return os << "RandomnessFailure";
    case PqxdhError::CryptoFailure: return os << "CryptoFailure";
  }
  // The cast to int makes the number print as digits, since a uint8_t would be written as a
  // character: a value of 9 gives "PqxdhError(9)".
  return os << "PqxdhError(" << static_cast<int>(error) << ")";
}

}  // namespace pqxdh_core
