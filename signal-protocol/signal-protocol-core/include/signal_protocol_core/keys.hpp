#pragma once
// X25519 key pairs, Diffie-Hellman, HKDF-SHA-256, SHA-512 and XEdDSA
// signatures made with X25519 keys.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "signal_protocol_core/error.hpp"
#include "support/json.hpp"
#include "support/record.hpp"
#include "support/secret_bytes.hpp"

namespace signal_protocol_core {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using SecretBytes = support::SecretBytes;

inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kSignatureLength = 64;
// 255 blocks of SHA-256 output.
inline constexpr std::size_t kHkdfMaxLength = 255 * 32;

// An X25519 key pair. The private key is kept exactly as drawn (unclamped);
// every use clamps a copy. Lengths are checked where a key is used, not when
// a pair is read back from storage. The private key is wiped when the pair
// is released or assigned over.
struct KeyPair {
  Bytes public_key;
  SecretBytes private_key;

  friend bool operator==(const KeyPair&, const KeyPair&) = default;
};

KeyPair generate_x25519_keypair_internal();
// The same generator under the names of the roles the keys play.
KeyPair generate_identity_keypair();
KeyPair generate_signed_prekey();
KeyPair generate_one_time_prekey();
KeyPair generate_ephemeral_keypair();

// X25519 of the private key and the peer's public key; an all-zero result
// (a low-order public key) is refused.
Result<Bytes> x25519_ecdh(ByteView private_key, ByteView public_key);
Result<Bytes> simple_ecdh(ByteView private_key, ByteView public_key);

// HKDF-SHA-256: extract with `salt` over `ikm`, expand with `info`.
Result<Bytes> hkdf_derive(ByteView salt, ByteView ikm, ByteView info, std::size_t length);

// SHA-512 of the parts taken one after the other.
Bytes sha512(std::initializer_list<ByteView> parts);

Result<Bytes> xeddsa_sign(ByteView private_key, ByteView message);
// False for a signature that does not verify; an error only for wrong lengths.
Result<bool> xeddsa_verify(ByteView public_key, ByteView signature, ByteView message);

// True when `u` is 32 bytes whose little-endian value is below 2^255 - 19.
bool u_is_reduced(ByteView u);
// The Edwards25519 encoding (sign bit 0) of the point with Montgomery u.
Result<Bytes> montgomery_to_edwards_public(ByteView u);
Result<Bytes> identity_sign_public(ByteView identity_public_key);

// XEdDSA over the 32 raw bytes of a prekey public key.
Result<Bytes> sign_prekey(ByteView identity_private_key, ByteView prekey_public_key);
Result<void> verify_signed_prekey(ByteView identity_public_key, ByteView prekey_public_key,
                                  ByteView signature);

// Stored form: {"public_key":[...],"private_key":[...]}.
support::Json to_json(const KeyPair& key_pair);
support::ReadResult read_value(const support::Json& json, KeyPair& out);

}  // namespace signal_protocol_core
