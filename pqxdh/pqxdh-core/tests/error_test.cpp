/*
 * Pins down how errors of the Signal and ML-KEM libraries turn into PqxdhError, and how that in
 * turn becomes the error callers finally see. Each test walks a table of input and expected
 * output, so a changed mapping fails at its own row. The tables are written out by hand instead of
 * being derived from the code under test.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "pqxdh_core/error.hpp"

namespace pqxdh_core {
namespace {

using crypto_core::error::Error;
using ml_kem_core::MlKemError;
using signal_protocol_core::SignalError;
using signal_protocol_core::SignalErrorKind;

// Several kinds share one result, and Encryption is expected to become DecryptionFailed. A new
// SignalErrorKind needs a row of its own here, as the table does not notice a missing one.
TEST(PqxdhErrorMapping, SignalKindsBecomePqxdhKinds) {
  const struct {
    SignalErrorKind from;
    PqxdhError to;
  } table[] = {
      {SignalErrorKind::KeyGeneration, PqxdhError::CryptoFailure},
      {SignalErrorKind::SignatureVerification, PqxdhError::InvalidSignature},
      {SignalErrorKind::KeyExchange, PqxdhError::CryptoFailure},
      {SignalErrorKind::Encryption, PqxdhError::DecryptionFailed},
      {SignalErrorKind::Decryption, PqxdhError::DecryptionFailed},
      {SignalErrorKind::KeyDerivation, PqxdhError::CryptoFailure},
      {SignalErrorKind::Serialization, PqxdhError::CryptoFailure},
      {SignalErrorKind::InvalidInput, PqxdhError::InvalidInput},
  };
  // The text of the error is the same filler in each row, because only the kind decides the
  // result. A failing row is named by the number of its kind.
  for (const auto& row : table)
    EXPECT_EQ(from_signal_error(SignalError{row.from, "any text"}), row.to)
        << static_cast<int>(row.from);
}

// A refused ciphertext and a failed decryption both end as DecryptionFailed, so the caller cannot
// tell which of them happened.
TEST(PqxdhErrorMapping, MlKemKindsBecomePqxdhKinds) {
  const struct {
    MlKemError from;
    PqxdhError to;
  } table[] = {
      {MlKemError::InvalidKey, PqxdhError::InvalidKey},
      {MlKemError::InvalidCiphertext, PqxdhError::DecryptionFailed},
      {MlKemError::DecryptionFailed, PqxdhError::DecryptionFailed},
      {MlKemError::RandomnessFailure, PqxdhError::RandomnessFailure},
      {MlKemError::CryptoFailure, PqxdhError::CryptoFailure},
  };
  for (const auto& row : table) EXPECT_EQ(from_ml_kem_error(row.from), row.to) << row.from;
}

// Fixes the number of each PqxdhError as well as its message, so reordering the enum fails here.
// InvalidSignature, PrekeyMismatch and CryptoFailure all read "crypto failure" once converted.
TEST(PqxdhErrorMapping, CallersReportTheCryptoErrorOfTheTable) {
  const struct {
    PqxdhError from;
    int code;
    const char* message;
  } table[] = {
      {PqxdhError::InvalidKey, 0, "invalid key"},
      {PqxdhError::InvalidSignature, 1, "crypto failure"},
      {PqxdhError::DecryptionFailed, 2, "decryption failed"},
      {PqxdhError::PrekeyMismatch, 3, "crypto failure"},
      {PqxdhError::InvalidInput, 4, "invalid input"},
      {PqxdhError::RandomnessFailure, 5, "randomness failure"},
      {PqxdhError::CryptoFailure, 6, "crypto failure"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(static_cast<int>(row.from), row.code);
    EXPECT_EQ(crypto_core::error::message(to_crypto_error(row.from)), row.message) << row.from;
  }
  // Streaming prints the enum's own name, which keeps PrekeyMismatch distinct in test output
  // although its converted message is not.
  std::ostringstream os;
  os << PqxdhError::PrekeyMismatch;
  EXPECT_EQ(os.str(), "PrekeyMismatch");
}

}  // namespace
}  // namespace pqxdh_core
