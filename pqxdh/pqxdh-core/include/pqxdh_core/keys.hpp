#pragma once
// Making the PQXDH keys, binding the prekeys to the identity key, and the
// checks an initiator runs on a contact's bundle.
//
// A prekey is signed over 0x01 followed by its raw public key, which keeps
// these signatures apart from the Signal prekey signatures over the bare key.
#include <cstdint>
#include <optional>

#include "crypto_core/error.hpp"
#include "pqxdh_core/error.hpp"
#include "pqxdh_core/types.hpp"

namespace pqxdh_core {

// 0x01 followed by the key bytes: what prekey signatures cover.
Bytes encode_public_key(ByteView public_key);

IdentityKeyPair generate_identity();
// An identity private key that is not 32 bytes gives InvalidKey before any
// key is drawn.
Result<SignedPreKey> generate_signed_prekey_signed(ByteView identity_private_key,
                                                   std::uint32_t id);
Result<PqPreKey> generate_pq_prekey(ByteView identity_private_key, std::uint32_t id,
                                    PqPreKeyKind kind);
OneTimePreKey generate_otpk(std::uint32_t id);

// A prekey of the wrong length gives InvalidKey, an identity key or signature
// of the wrong length InvalidInput, a signature that does not verify
// InvalidSignature.
Result<void> verify_signed_prekey(ByteView identity_dh_public, ByteView signed_prekey_public,
                                  ByteView signature);
Result<void> verify_pq_prekey(ByteView identity_dh_public, ByteView pq_public_key,
                              ByteView signature);

PrekeyBundle build_prekey_bundle(const IdentityPublic& identity, const SignedPreKey& signed_prekey,
                                 const PqPreKeyPublic& pq_prekey,
                                 const OneTimePreKey* one_time_prekey);

// The identity signing key must be the Edwards form of the DH key
// (InvalidKey; InvalidInput when the DH key has none); then both prekey
// signatures. The one-time prekey is not signed and not checked.
Result<void> verify_prekey_bundle(const PrekeyBundle& bundle);

PqxdhBundleWire pqxdh_bundle_to_wire(const PrekeyBundle& bundle);
// A field that is not canonical base64 gives "invalid ciphertext". Lengths
// are left to verify_prekey_bundle.
crypto_core::Result<PrekeyBundle> pqxdh_bundle_from_wire(const PqxdhBundleWire& wire);

}  // namespace pqxdh_core
