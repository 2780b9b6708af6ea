#pragma once
// The PQXDH key records a user keeps, the public prekey bundle built from
// them, and the bundle's published form.
//
// Every private record overwrites its byte strings with zeros, over their
// whole storage, when it is released or assigned over.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/record.hpp"
#include "support/secret_bytes.hpp"

namespace pqxdh_core {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using SecretBytes = support::SecretBytes;

inline constexpr std::size_t kX25519KeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kKemPublicKeySize = 1568;
inline constexpr std::size_t kKemPrivateKeySize = 3168;
inline constexpr std::size_t kKemCiphertextSize = 1568;
inline constexpr std::size_t kSharedSecretSize = 32;

struct IdentityPublic {
  Bytes dh_public;    // X25519, 32 bytes
  Bytes sign_public;  // the Edwards25519 form of dh_public, 32 bytes

  friend bool operator==(const IdentityPublic&, const IdentityPublic&) = default;
};

struct EcKeyPair {
  SecretBytes public_key;   // 32 bytes
  SecretBytes private_key;  // 32 bytes, unclamped

  friend bool operator==(const EcKeyPair&, const EcKeyPair&) = default;
};

// One X25519 key serves for Diffie-Hellman and, through XEdDSA, for signing.
struct IdentityKeyPair {
  EcKeyPair dh;

  // The DH public key and its Edwards form; when the key has no Edwards form
  // the signing key is a copy of the DH key bytes, which no bundle check
  // accepts.
  IdentityPublic public_() const;

  friend bool operator==(const IdentityKeyPair&, const IdentityKeyPair&) = default;
};

struct SignedPreKey {
  EcKeyPair key_pair;
  SecretBytes signature;  // XEdDSA over 0x01 || public key
  std::uint32_t id = 0;

  friend bool operator==(const SignedPreKey&, const SignedPreKey&) = default;
};

struct OneTimePreKey {
  EcKeyPair key_pair;
  std::uint32_t id = 0;

  friend bool operator==(const OneTimePreKey&, const OneTimePreKey&) = default;
};

enum class PqPreKeyKind : std::uint8_t { LastResort = 0, OneTime = 1 };

struct PqPreKeyPublic {
  Bytes public_key;  // ML-KEM-1024, 1568 bytes
  Bytes signature;   // XEdDSA over 0x01 || public key
  std::uint32_t id = 0;
  PqPreKeyKind kind = PqPreKeyKind::LastResort;

  friend bool operator==(const PqPreKeyPublic&, const PqPreKeyPublic&) = default;
};

struct PqPreKey {
  SecretBytes public_key;   // 1568 bytes
  SecretBytes private_key;  // 3168 bytes
  SecretBytes signature;
  std::uint32_t id = 0;
  PqPreKeyKind kind = PqPreKeyKind::LastResort;

  // Copies of the public key and signature, the same id and kind.
  PqPreKeyPublic public_() const;

  friend bool operator==(const PqPreKey&, const PqPreKey&) = default;
};

// What an initiator needs of a contact. Lengths are checked by
// verify_prekey_bundle, not when a bundle is built or read.
struct PrekeyBundle {
  IdentityPublic identity;
  Bytes signed_prekey_public;
  Bytes signed_prekey_signature;
  PqPreKeyPublic pq_prekey;
  std::optional<Bytes> one_time_prekey_public;
  std::optional<std::uint32_t> one_time_prekey_id;
  std::uint32_t signed_prekey_id = 0;

  friend bool operator==(const PrekeyBundle&, const PrekeyBundle&) = default;
};

// The published bundle: byte strings as base64 text, decoded by
// pqxdh_bundle_from_wire. Absent one-time fields are written as null.
struct PqxdhBundleWire {
  std::string identity_dh_public;
  std::string identity_sign_public;
  std::uint32_t signed_prekey_id = 0;
  std::string signed_prekey_public;
  std::string signed_prekey_signature;
  std::uint32_t pq_prekey_id = 0;
  std::string pq_prekey_kind;  // "lastResort" or "oneTime"
  std::string pq_prekey_public;
  std::string pq_prekey_signature;
  std::optional<std::uint32_t> one_time_prekey_id;
  std::optional<std::string> one_time_prekey_public;

  friend bool operator==(const PqxdhBundleWire&, const PqxdhBundleWire&) = default;
};

// Stored forms of the private records (byte strings as arrays of integers)
// and the published form of the bundle; compact, keys in their fixed order.
support::Json to_json(const EcKeyPair& record);
support::Json to_json(const IdentityKeyPair& record);
support::Json to_json(const SignedPreKey& record);
support::Json to_json(const OneTimePreKey& record);
support::Json to_json(const PqPreKey& record);
support::Json to_json(PqPreKeyKind kind);
support::Json to_json(const PqxdhBundleWire& wire);

support::ReadResult read_value(const support::Json& json, EcKeyPair& out);
support::ReadResult read_value(const support::Json& json, IdentityKeyPair& out);
support::ReadResult read_value(const support::Json& json, SignedPreKey& out);
support::ReadResult read_value(const support::Json& json, OneTimePreKey& out);
support::ReadResult read_value(const support::Json& json, PqPreKey& out);
support::ReadResult read_value(const support::Json& json, PqPreKeyKind& out);
support::ReadResult read_value(const support::Json& json, PqxdhBundleWire& out);

}  // namespace pqxdh_core
