#pragma once
// One user's private protocol keys, kept by the caller as JSON text: the
// Signal and PQXDH identities with their prekeys and one-time prekey pools,
// the ML-KEM-1024 key pair and the MLS identity with its published key
// package. Everything here is a pure computation over a record the caller
// owns.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto_core/error.hpp"
#include "mls_core/identity.hpp"
#include "pqxdh_core/types.hpp"
#include "signal_protocol_core/keys.hpp"
#include "support/json.hpp"
#include "support/secret_bytes.hpp"

namespace crypto_cascade {

using crypto_core::Bytes;
using crypto_core::Result;

inline constexpr std::size_t kOneTimePrekeyPoolSize = 20;

struct ProtocolSecrets {
  signal_protocol_core::KeyPair signal_identity;
  signal_protocol_core::KeyPair signal_signed_prekey;
  std::uint32_t signal_signed_prekey_id = 0;
  Bytes signal_signed_prekey_signature;
  signal_protocol_core::KeyPair signal_one_time_prekey;
  std::vector<signal_protocol_core::KeyPair> signal_otpk_pool;
  std::vector<std::uint32_t> signal_otpk_ids;
  std::uint32_t signal_otpk_next_id = 0;
  pqxdh_core::IdentityKeyPair pqxdh_identity;
  pqxdh_core::SignedPreKey pqxdh_signed_prekey;
  pqxdh_core::PqPreKey pqxdh_pq_prekey;
  pqxdh_core::OneTimePreKey pqxdh_otpk;
  std::vector<pqxdh_core::OneTimePreKey> pqxdh_otpk_pool;
  std::uint32_t pqxdh_otpk_next_id = 0;
  support::SecretBytes mlkem_private;
  Bytes mlkem_public;
  std::optional<mls_core::MlsIdentityExport> mls_identity;
  Bytes mls_key_package;

  // Compact JSON, the eighteen keys in field order; "mlsIdentity" is null
  // when absent. "crypto failure" only when the writer fails.
  Result<std::string> to_json() const;
  // Blank text, text that is not JSON, a missing required key, a key given
  // twice or a value of the wrong type: "invalid input".
  static Result<ProtocolSecrets> from_json(std::string_view text);

  // The public bundles contacts use to reach this user; "invalid input" while
  // there is no MLS key package to publish.
  Result<std::string> bundles_json() const;

  friend bool operator==(const ProtocolSecrets&, const ProtocolSecrets&) = default;
};

// "quarn-" and the Signal identity public key in lower-case hexadecimal.
std::string mls_label(const Bytes& signal_identity_public);

// A whole new key set; no record at all on failure.
Result<ProtocolSecrets> generate_protocol_identity();

// Repairs signatures that do not verify with new keys, refills both one-time
// prekey pools to 20 keys on offer (never shortening them) and remakes missing MLS
// material. True when anything was replaced, added or removed. On failure the
// record may be partly updated; callers then discard it.
Result<bool> ensure_signed_prekeys(ProtocolSecrets& secrets);

// A new key package for the MLS identity, which is exported again with it;
// "invalid input" without an identity. Nothing changes on failure.
Result<void> refresh_mls_key_package(ProtocolSecrets& secrets);

// The live MLS identity imported from the key set; "invalid input" without one.
Result<mls_core::MlsIdentity> mls_identity_of(const ProtocolSecrets& secrets);

// One-time prekeys that a first contact has used stay, unpublished, for one
// more contact who started from the same published bundle, and only until
// the next fresh one-time prekey is used. Such a kept key has an empty
// public key; it is never offered and does not count toward the pool size.
bool is_spent(const signal_protocol_core::KeyPair& key);
bool is_spent(const pqxdh_core::OneTimePreKey& key);

}  // namespace crypto_cascade
