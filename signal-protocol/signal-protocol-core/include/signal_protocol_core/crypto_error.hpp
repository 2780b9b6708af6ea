#pragma once
// How callers report a SignalError as the subsystem's crypto error: the
// message is dropped and the kind decides.
#include "crypto_core/error.hpp"
#include "signal_protocol_core/error.hpp"

namespace signal_protocol_core {

// Decryption -> "decryption failed", InvalidInput -> "invalid input", every
// other kind -> "crypto failure".
crypto_core::error::Error to_crypto_error(const SignalError& error) noexcept;

}  // namespace signal_protocol_core
