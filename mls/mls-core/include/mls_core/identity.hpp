#pragma once
// A user's MLS identity: an Ed25519 signing key pair, a basic credential
// carrying the member label, and the key packages made for it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mls_core/error.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace mls_engine {
class KeyPackageStore;
}

namespace mls_core {

using ByteView = std::span<const std::uint8_t>;

// Seconds a key package stays valid after it is made (365 days).
inline constexpr std::uint64_t kKeyPackageLifetime = 31'536'000;

// The engine client of one identity: its signing identity, the key-package
// store it shares with the identity, and in-memory group-state and
// pre-shared-key stores. Opaque to callers.
class MlsClient;

struct MlsIdentity {
  Bytes label;
  Bytes signing_secret;  // wiped over its length and its whole capacity on release
  Bytes signing_public;
  std::shared_ptr<MlsClient> client;
  std::shared_ptr<mls_engine::KeyPackageStore> key_package_store;

  MlsIdentity() = default;
  MlsIdentity(MlsIdentity&&) noexcept = default;
  MlsIdentity& operator=(MlsIdentity&&) noexcept;
  MlsIdentity(const MlsIdentity&) = delete;
  MlsIdentity& operator=(const MlsIdentity&) = delete;
  ~MlsIdentity();
};

struct MlsKeyPackageRecord {
  Bytes id;
  Bytes key_package_bytes;
  Bytes init_key;       // wiped on release
  Bytes leaf_node_key;  // wiped on release
  std::uint64_t expiration = 0;

  MlsKeyPackageRecord() = default;
  MlsKeyPackageRecord(const MlsKeyPackageRecord&) = default;
  MlsKeyPackageRecord& operator=(const MlsKeyPackageRecord&) = default;
  MlsKeyPackageRecord(MlsKeyPackageRecord&&) noexcept = default;
  MlsKeyPackageRecord& operator=(MlsKeyPackageRecord&&) noexcept = default;
  ~MlsKeyPackageRecord();
  friend bool operator==(const MlsKeyPackageRecord&, const MlsKeyPackageRecord&) = default;
};

struct MlsIdentityExport {
  Bytes label;
  Bytes signing_secret;  // wiped on release
  Bytes signing_public;
  std::vector<MlsKeyPackageRecord> key_packages;

  MlsIdentityExport() = default;
  MlsIdentityExport(const MlsIdentityExport&) = default;
  MlsIdentityExport& operator=(const MlsIdentityExport&) = default;
  MlsIdentityExport(MlsIdentityExport&&) noexcept = default;
  MlsIdentityExport& operator=(MlsIdentityExport&&) noexcept = default;
  ~MlsIdentityExport();
  friend bool operator==(const MlsIdentityExport&, const MlsIdentityExport&) = default;

  // Compact JSON, keys in declaration order, byte strings as integer arrays.
  support::Json to_json_value() const;
  std::string to_json() const;
  static std::expected<MlsIdentityExport, support::JsonError> from_json(std::string_view text);
};

// Readers for records that nest these (every key required).
support::ReadResult read_value(const support::Json& v, MlsKeyPackageRecord& out);
support::ReadResult read_value(const support::Json& v, MlsIdentityExport& out);

Result<MlsIdentity> generate_identity(ByteView label);
MlsIdentityExport export_identity(const MlsIdentity& identity);
// Also refuses a signing public key that does not belong to the secret key.
Result<MlsIdentity> import_identity(const MlsIdentityExport& exported);
std::shared_ptr<MlsClient> build_client(ByteView label, ByteView signing_secret, ByteView signing_public,
                                        std::shared_ptr<mls_engine::KeyPackageStore> store);
// A key package valid from now for kKeyPackageLifetime; its private half goes
// into the identity's store, so export the identity again afterwards.
Result<Bytes> generate_key_package(MlsIdentity& identity);

}  // namespace mls_core
