/*
 * Checks the number, message and streamed text of six error kinds against one table, so
 * renumbering one or rewording its message fails here.
 */
#include "crypto_core/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using crypto_core::error::Error;

TEST(CryptoError, CodesAndMessages) {
  struct Case {
    Error kind;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {Error::InvalidKey, 0, "invalid key"},
      {Error::InvalidCiphertext, 1, "invalid ciphertext"},
      {Error::DecryptionFailed, 2, "decryption failed"},
      {Error::RandomnessFailure, 3, "randomness failure"},
      {Error::CryptoFailure, 4, "crypto failure"},
      {Error::InvalidInput, 5, "invalid input"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.kind), c.code);
    EXPECT_EQ(crypto_core::error::message(c.kind), c.message);
    EXPECT_EQ(crypto_core::error::to_string(c.kind), c.message);
    // A new stream for each row, since str() returns everything written so far and would run the
    // messages together.
    std::ostringstream os;
    os << c.kind;
    EXPECT_EQ(os.str(), c.message);
  }
}

}  // namespace
