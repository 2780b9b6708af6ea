/*
 * Fills a key set's MLS fields from a new identity labelled with its Signal identity key, which
 * must therefore be set beforehand.
 */
#include "mls_bridge.hpp"

#include "mls_core/error.hpp"
#include "support/encoding.hpp"

namespace crypto_cascade::mls_bridge {

Result<void> make_mls_material(ProtocolSecrets& s) {
  const std::string label = mls_label(s.signal_identity.public_key);
  auto identity = mls_core::generate_identity(support::as_bytes(label));
  if (!identity) return std::unexpected(mls_core::to_crypto_error(identity.error()));
  auto package = mls_core::generate_key_package(*identity);
  if (!package) return std::unexpected(mls_core::to_crypto_error(package.error()));
  // Both fields are written after the last step that can fail, so an error leaves the key set as
  // it was.
  s.mls_identity = mls_core::export_identity(*identity);
  s.mls_key_package = std::move(*package);
  return {};
}

}  // namespace crypto_cascade::mls_bridge
