#pragma once
// Cipher suite 1 (X25519, AES-128-GCM, SHA-256, Ed25519) and the labelled
// derivations MLS builds on it.
#include <cstdint>
#include <span>
#include <string_view>

#include "mls_engine/error.hpp"

namespace mls_engine::crypto {

using View = std::span<const std::uint8_t>;

inline constexpr std::uint16_t kCipherSuite = 1;
inline constexpr std::size_t kHashLen = 32;   // Nh
inline constexpr std::size_t kAeadKeyLen = 16;  // Nk
inline constexpr std::size_t kAeadNonceLen = 12;  // Nn
inline constexpr std::size_t kAeadTagLen = 16;

Result<Bytes> random_bytes(std::size_t n);

Bytes sha256(View data);
Bytes hmac_sha256(View key, View data);
Bytes hkdf_extract(View salt, View ikm);
Result<Bytes> hkdf_expand(View prk, View info, std::size_t length);

Result<Bytes> aead_seal(View key, View nonce, View aad, View plaintext);
Result<Bytes> aead_open(View key, View nonce, View aad, View ciphertext);
// `aead_seal` of the pieces one after the other, written to `out`, which
// holds their total and the tag: a plaintext need not be gathered first.
Result<void> aead_seal_pieces(View key, View nonce, View aad, std::span<const View> pieces, std::uint8_t* out);

struct KeyPair {
  Bytes private_key;
  Bytes public_key;
};

Result<KeyPair> x25519_generate();
Result<Bytes> x25519_public(View private_key);
// Fails when the peer key gives the all-zero shared secret.
Result<Bytes> x25519(View private_key, View public_key);

Result<KeyPair> ed25519_generate();
Result<Bytes> ed25519_public(View private_key);
Result<Bytes> ed25519_sign(View private_key, View message);
bool ed25519_verify(View public_key, View message, View signature);

// Constant-time comparison of two MACs.
bool equal(View a, View b);
void wipe(Bytes& b);

// Labelled derivations; `label` gets the "MLS 1.0 " prefix inside.
Result<Bytes> expand_with_label(View secret, std::string_view label, View context, std::size_t length);
Result<Bytes> derive_secret(View secret, std::string_view label);
Result<Bytes> derive_tree_secret(View secret, std::string_view label, std::uint32_t generation,
                                 std::size_t length);
Bytes ref_hash(std::string_view label, View value);
Result<Bytes> sign_with_label(View private_key, std::string_view label, View content);
bool verify_with_label(View public_key, std::string_view label, View content, View signature);

struct HpkeCiphertext {
  Bytes kem_output;
  Bytes ciphertext;
};

// RFC 9180 base mode, DHKEM(X25519, HKDF-SHA256) / HKDF-SHA256 / AES-128-GCM,
// single-shot.
Result<HpkeCiphertext> hpke_seal(View public_key, View info, View aad, View plaintext);
// The same with the ephemeral key given, so that published vectors can be replayed.
Result<HpkeCiphertext> hpke_seal_with_ephemeral(View public_key, View info, View aad, View plaintext,
                                                const KeyPair& ephemeral);
Result<Bytes> hpke_open(View private_key, View kem_output, View info, View aad, View ciphertext);
// DeriveKeyPair of the KEM.
Result<KeyPair> hpke_derive_key_pair(View ikm);

Result<HpkeCiphertext> encrypt_with_label(View public_key, std::string_view label, View context,
                                          View plaintext);
Result<Bytes> decrypt_with_label(View private_key, std::string_view label, View context,
                                 View kem_output, View ciphertext);

}  // namespace mls_engine::crypto
