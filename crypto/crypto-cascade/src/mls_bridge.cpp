#include "mls_bridge.hpp"

namespace crypto_cascade::mls_bridge {

Result<void> make_mls_material(ProtocolSecrets&) { return {}; }

}  // namespace crypto_cascade::mls_bridge
