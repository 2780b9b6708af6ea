#pragma once
// RSA key pairs take seconds to make; the tests of one run share a few.
#include "crypto_core/rsa.hpp"

namespace api_core::testing {

inline const crypto_core::rsa::RsaKeyPair& rsa_pair(int which) {
  static crypto_core::rsa::RsaKeyPair pairs[3];
  static bool made[3] = {false, false, false};
  if (!made[which]) {
    auto pair = crypto_core::rsa::generate_key_pair();
    if (pair) pairs[which] = std::move(*pair);
    made[which] = true;
  }
  return pairs[which];
}

}  // namespace api_core::testing
