/*
 * Maps each error code to a short fixed text, which the stream operator prints as well.
 */
#include "crypto_core/error.hpp"

#include <ostream>

namespace crypto_core::error {

std::string_view message(Error e) noexcept {
  switch (e) {
    case Error::InvalidKey: return "invalid key";
    case Error::InvalidCiphertext: return "invalid ciphertext";
    case Error::DecryptionFailed: return "decryption failed";
    case Error::RandomnessFailure: return "randomness failure";
    case Error::CryptoFailure: return "crypto failure";
    case Error::InvalidInput: return "invalid input";
  }
  // Reached only by a value outside the listed codes, such as one cast from an integer.
  return "crypto failure";
}

std::ostream& operator<<(std::ostream& os, Error e) { return os << message(e); }

}  // namespace crypto_core::error
