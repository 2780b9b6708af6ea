/*
 * Maps a key-layer or ratchet error to one of three coarse codes by its kind alone; kinds without
 * their own case become CryptoFailure.
 */
#include "signal_protocol_core/crypto_error.hpp"

namespace signal_protocol_core {

crypto_core::error::Error to_crypto_error(const SignalError& error) noexcept {
  switch (error.kind) {
    case SignalErrorKind::Decryption:
      return crypto_core::error::Error::DecryptionFailed;
    case SignalErrorKind::InvalidInput:
      return crypto_core::error::Error::InvalidInput;
    default:
      return crypto_core::error::Error::CryptoFailure;
  }
}

}  // namespace signal_protocol_core
