/*
 * Turns an MlsCoreErrorKind into a fixed English message, a full MlsCoreError with detail text, or
 * the coarser crypto_core error. Neither switch has a default label, so a compiler can warn when a
 * new kind is left out, and the return after each switch answers for values outside the list.
 */
#include "mls_core/error.hpp"

namespace mls_core {

std::string_view message(MlsCoreErrorKind kind) noexcept {
  switch (kind) {
    case MlsCoreErrorKind::InvalidMessage: return "invalid MLS message";
    case MlsCoreErrorKind::InvalidIdentity: return "invalid MLS identity";
    case MlsCoreErrorKind::EngineFailure: return "MLS engine failure";
    case MlsCoreErrorKind::NotApplicationMessage: return "not an MLS application message";
    case MlsCoreErrorKind::KeyGeneration: return "MLS key generation failed";
    case MlsCoreErrorKind::UnsupportedCipherSuite: return "unsupported MLS cipher suite";
  }
  return "MLS engine failure";
}

MlsCoreError make_error(MlsCoreErrorKind kind, std::string detail) {
  return MlsCoreError{kind, std::string(message(kind)), std::move(detail)};
}

// Lossy on purpose of the target type: EngineFailure and UnsupportedCipherSuite both become
// CryptoFailure, so callers cannot tell them apart afterwards.
crypto_core::error::Error to_crypto_error(MlsCoreErrorKind kind) noexcept {
  using crypto_core::error::Error;
  switch (kind) {
    case MlsCoreErrorKind::InvalidMessage: return Error::InvalidCiphertext;
    case MlsCoreErrorKind::InvalidIdentity: return Error::InvalidInput;
    case MlsCoreErrorKind::EngineFailure: return Error::CryptoFailure;
    case MlsCoreErrorKind::NotApplicationMessage: return Error::DecryptionFailed;
    case MlsCoreErrorKind::KeyGeneration: return Error::RandomnessFailure;
    case MlsCoreErrorKind::UnsupportedCipherSuite: return Error::CryptoFailure;
  }
  return Error::CryptoFailure;
}

}  // namespace mls_core
