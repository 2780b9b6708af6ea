#pragma once
// Where the key set and the per-peer operations meet the MLS component.
#include "crypto_cascade/secrets.hpp"

namespace crypto_cascade::mls_bridge {

// A new MLS identity labelled for the key set, one key package for it, and
// the identity's export made after the package.
Result<void> make_mls_material(ProtocolSecrets& secrets);

}  // namespace crypto_cascade::mls_bridge
