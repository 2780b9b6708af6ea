#pragma once
// The PQXDH key agreement: an initiator derives SK and AD from a contact's
// bundle and sends an initial message from which the responder derives them
// again with its private keys.
#include <cstdint>
#include <optional>
#include <span>

#include "pqxdh_core/error.hpp"
#include "pqxdh_core/types.hpp"

namespace pqxdh_core {

inline constexpr std::size_t kAssociatedDataSize = 66;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// AES-256-GCM output (tag last) and its nonce; wiped when released.
struct AeadCiphertext {
  SecretBytes ciphertext;
  SecretBytes nonce;

  friend bool operator==(const AeadCiphertext&, const AeadCiphertext&) = default;
};

// SK (32 bytes) and AD (66 bytes); wiped when released.
struct PqxdhResult {
  SecretBytes shared_key;
  SecretBytes associated_data;

  friend bool operator==(const PqxdhResult&, const PqxdhResult&) = default;
};

struct InitialMessage {
  Bytes identity_dh_public;    // 32 bytes
  Bytes identity_sign_public;  // 32 bytes
  Bytes ephemeral_public;      // 32 bytes
  Bytes kem_ciphertext;        // 1568 bytes
  std::optional<AeadCiphertext> initial_ciphertext;
  std::optional<std::uint32_t> one_time_prekey_id;
  std::uint32_t signed_prekey_id = 0;
  std::uint32_t pq_prekey_id = 0;

  friend bool operator==(const InitialMessage&, const InitialMessage&) = default;
};

struct InitiateOutput {
  PqxdhResult result;
  InitialMessage message;
  Bytes ephemeral_public;  // the same bytes as message.ephemeral_public
};

struct RespondOutput {
  PqxdhResult result;
  std::optional<Bytes> plaintext;
};

// A KEM ciphertext and the shared secret it carries; the secret is wiped when
// released.
struct KemEncapsulation {
  Bytes ciphertext;
  SecretBytes shared_secret;
};

// The initiator's side. Verifies the bundle first; with a first plaintext the
// message carries it sealed under SK and AD.
Result<InitiateOutput> initiate(const IdentityKeyPair& own_identity, const PrekeyBundle& bundle,
                                std::optional<ByteView> first_plaintext = std::nullopt);

// The responder's side. `one_time_prekey` is the pool entry the message names,
// or null; it is ignored when the message names none. Any initiator identity
// is accepted: checking who sent it is the caller's business.
Result<RespondOutput> respond(const IdentityKeyPair& own_identity,
                              const SignedPreKey& signed_prekey, const PqPreKey& pq_prekey,
                              const OneTimePreKey* one_time_prekey,
                              const InitialMessage& message);

// The building blocks, exposed for the layers that frame the message and for
// tests.
Bytes concat_dh(std::span<const Bytes> dh_outputs);
// HKDF-SHA-256, salt 32 zero bytes, input 32 bytes 0xFF || DH outputs || SS,
// info "PQXDH-v1_CURVE25519_SHA-256_ML-KEM-1024", 32 bytes out.
Result<Bytes> derive_sk(ByteView dh_concat, ByteView kem_shared_secret);
// 0x01 || initiator key || 0x01 || responder key.
Result<Bytes> associated_data(ByteView initiator_identity_dh_public,
                              ByteView responder_identity_dh_public);
Result<AeadCiphertext> aead_encrypt(ByteView key, ByteView associated_data, ByteView plaintext);
Result<Bytes> aead_decrypt(ByteView key, ByteView associated_data, const AeadCiphertext& sealed);
Result<Bytes> decrypt_initial(ByteView shared_key, ByteView associated_data,
                              const AeadCiphertext& sealed);
Result<Bytes> ecdh(ByteView private_key, ByteView public_key);
Result<KemEncapsulation> kem_encapsulate(ByteView public_key);

// A fresh ML-KEM-1024 key pair as (public key, private key).
struct KemKeyPair {
  SecretBytes public_key;
  SecretBytes private_key;
};
Result<KemKeyPair> kem_generate_key_pair();

}  // namespace pqxdh_core
