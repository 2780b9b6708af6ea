/*
 * Gives tests two key pairs, each made on the first call of its function and then shared by
 * reference until the program ends.
 */
#pragma once
// One generated RSA-4096 pair per test program: generation takes seconds.
#include <gtest/gtest.h>

#include "crypto_core/rsa.hpp"

namespace crypto_core_test {

inline const crypto_core::rsa::RsaKeyPair& test_key_pair() {
  static const crypto_core::rsa::RsaKeyPair pair = [] {
    auto p = crypto_core::rsa::generate_key_pair();
    EXPECT_TRUE(p.has_value());
    // A failed generation is recorded once and leaves an empty pair for later callers.
    return p ? *p : crypto_core::rsa::RsaKeyPair{};
  }();
  return pair;
}

inline const crypto_core::rsa::RsaKeyPair& other_key_pair() {
  static const crypto_core::rsa::RsaKeyPair pair = [] {
    auto p = crypto_core::rsa::generate_key_pair();
    EXPECT_TRUE(p.has_value());
    return p ? *p : crypto_core::rsa::RsaKeyPair{};
  }();
  return pair;
}

}  // namespace crypto_core_test
