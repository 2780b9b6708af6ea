#pragma once
// A publisher with a full set of PQXDH keys, and small byte helpers.
#include <gtest/gtest.h>

#include <optional>

#include "pqxdh_core/keys.hpp"
#include "pqxdh_core/types.hpp"

namespace pqxdh_core {

namespace testing {

struct Publisher {
  IdentityKeyPair identity = generate_identity();
  SignedPreKey signed_prekey = *generate_signed_prekey_signed(identity.dh.private_key, 3);
  PqPreKey pq_prekey = *generate_pq_prekey(identity.dh.private_key, 7, PqPreKeyKind::LastResort);
  OneTimePreKey one_time = generate_otpk(41);

  PrekeyBundle bundle(bool with_one_time) const {
    return build_prekey_bundle(identity.public_(), signed_prekey, pq_prekey.public_(),
                               with_one_time ? &one_time : nullptr);
  }
};

// The publisher shared by a test program: ML-KEM key generation is the
// costly part, and no test changes the keys.
inline const Publisher& shared_publisher() {
  static const Publisher publisher;
  return publisher;
}

inline Bytes flip_bit(Bytes bytes, std::size_t index, int bit = 0) {
  bytes.at(index) ^= static_cast<std::uint8_t>(1u << bit);
  return bytes;
}

template <typename T>
std::optional<PqxdhError> error_of(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace testing
}  // namespace pqxdh_core
