#pragma once
// The published half of a key set, and a contact's publication read back
// together with the contact's RSA public key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto_core/error.hpp"
#include "pqxdh_core/types.hpp"
#include "signal_protocol_core/x3dh.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace crypto_cascade {

using crypto_core::Bytes;
using crypto_core::Result;

struct ProtocolBundlesWire {
  signal_protocol_core::SignalPublicWire signal;
  pqxdh_core::PqxdhBundleWire pqxdh;
  std::string mlkem_public;     // base64
  std::string mls_key_package;  // base64, "" when absent

  friend bool operator==(const ProtocolBundlesWire&, const ProtocolBundlesWire&) = default;
};

// Compact JSON, keys "signal", "pqxdh", "mlkemPublic", "mlsKeyPackage".
Result<std::string> bundles_to_json(const ProtocolBundlesWire& wire);
support::ReadResult read_value(const support::Json& json, ProtocolBundlesWire& out);

struct PeerPublicMaterial {
  Bytes rsa_public_key;
  Bytes signal_identity_public;
  Bytes signal_identity_sign_public;
  Bytes signal_signed_prekey_public;
  Bytes signal_signed_prekey_signature;
  Bytes signal_one_time_prekey_public;  // may be empty
  std::optional<std::uint32_t> signal_one_time_prekey_id;
  pqxdh_core::PrekeyBundle pqxdh_bundle;
  Bytes mlkem_public;
  Bytes mls_key_package;  // never empty

  // Decodes a contact's bundle text; no key length or signature is checked
  // here. Blank or unreadable text, malformed base64 or no MLS key package:
  // "invalid input"; the PQXDH bundle's own conversion errors pass through.
  static Result<PeerPublicMaterial> from_profile(Bytes rsa_public_key, std::string_view bundles);
};

}  // namespace crypto_cascade
