#pragma once
// Where the key set and the per-peer operations meet the MLS component.
#include <optional>

#include "crypto_cascade/secrets.hpp"

namespace crypto_cascade::mls_bridge {

// A new MLS identity labelled for the key set, one key package for it, and
// the identity's export made after the package.
Result<void> make_mls_material(ProtocolSecrets& secrets);

}  // namespace crypto_cascade::mls_bridge

namespace crypto_cascade {
// The one-time prekeys a bundle offers: the first of each pool not yet used.
const signal_protocol_core::KeyPair* offered_signal_otpk(const ProtocolSecrets& s, std::optional<std::uint32_t>* id);
const pqxdh_core::OneTimePreKey* offered_pqxdh_otpk(const ProtocolSecrets& s);
}  // namespace crypto_cascade
