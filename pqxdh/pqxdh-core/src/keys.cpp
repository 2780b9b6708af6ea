// Key generation, prekey signatures, the bundle and its published form.
#include "pqxdh_core/keys.hpp"

#include <utility>

#include "pqxdh_core/handshake.hpp"
#include "signal_protocol_core/keys.hpp"
#include "support/encoding.hpp"

namespace pqxdh_core {

namespace sp = signal_protocol_core;

namespace {

// Goes in front of a public key before it is signed or checked. Signer and verifier both get it
// through encode_public_key, so they cannot drift apart, but a new value here would make every
// signature stored or published so far fail to verify.
constexpr std::uint8_t kKeyEncodingPrefix = 0x01;

// Moves both halves into an EcKeyPair, whose destructor wipes them, so callers need no cleanup of
// their own on an early return.
EcKeyPair fresh_x25519() {
  sp::KeyPair pair = sp::generate_x25519_keypair_internal();
  EcKeyPair out(std::move(pair.public_key), std::move(pair.private_key));
  return out;
}

// Signs the prefixed form of the key, not the bare bytes: a 32-byte X25519 key becomes a 33-byte
// message. verify_encoded must build the same message. The library's error is translated, so
// callers see only PqxdhError.
Result<Bytes> sign_encoded(ByteView identity_private_key, ByteView public_key) {
  Bytes message = encode_public_key(public_key);
  auto signature = sp::xeddsa_sign(identity_private_key, message);
  if (!signature) return std::unexpected(from_signal_error(signature.error()));
  // The explicit move is needed: `*signature` is an lvalue inside the result, and returning it
  // plainly would copy the bytes.
  return std::move(*signature);
}

// Rebuilds the message that sign_encoded signed and checks it against the identity's X25519 public
// key; the Edwards form of the identity is not needed here.
Result<void> verify_encoded(ByteView identity_dh_public, ByteView public_key,
                            ByteView signature) {
  Bytes message = encode_public_key(public_key);
  auto valid = sp::xeddsa_verify(identity_dh_public, signature, message);
  // The two tests answer different questions. The first asks whether the check could run at all,
  // the second what it found. Dropping the second would accept a signature that was checked and
  // found false.
  if (!valid) return std::unexpected(from_signal_error(valid.error()));
  if (!*valid) return std::unexpected(PqxdhError::InvalidSignature);
  return {};
}

}  // namespace

// Accepts a key of any length, and an empty one gives just the prefix byte. The length rules
// therefore sit in the callers, which check the size before they sign or verify.
Bytes encode_public_key(ByteView public_key) {
  Bytes out;
  out.reserve(public_key.size() + 1);
  out.push_back(kKeyEncodingPrefix);
  out.insert(out.end(), public_key.begin(), public_key.end());
  return out;
}

IdentityKeyPair generate_identity() { return IdentityKeyPair{fresh_x25519()}; }

// The signing form of the identity is not stored but derived from the X25519 public key on each
// call. The method has no error to return, so when the conversion fails the X25519 key itself is
// copied into that place.
IdentityPublic IdentityKeyPair::public_() const {
  auto edwards = sp::identity_sign_public(dh.public_key);
  return {dh.public_key, edwards ? std::move(*edwards) : Bytes(dh.public_key)};
}

PqPreKeyPublic PqPreKey::public_() const { return {public_key, signature, id, kind}; }

// Makes an X25519 prekey and signs it with the identity key. The identity key's length is checked
// first, so a bad one costs no key generation and is reported as InvalidKey rather than as
// whatever the signing library would say.
Result<SignedPreKey> generate_signed_prekey_signed(ByteView identity_private_key,
                                                   std::uint32_t id) {
  if (identity_private_key.size() != kX25519KeySize) return std::unexpected(PqxdhError::InvalidKey);
  EcKeyPair pair = fresh_x25519();  // wiped by its destructor on every failure below
  if (pair.public_key.size() != kX25519KeySize) return std::unexpected(PqxdhError::InvalidKey);
  auto signature = sign_encoded(identity_private_key, pair.public_key);
  if (!signature) return std::unexpected(signature.error());
  // The pair may be moved only now, because the signing step above reads its public key through a
  // view.
  return SignedPreKey(std::move(pair), std::move(*signature), id);
}

// Follows the same steps as generate_signed_prekey_signed, but KEM key generation can itself fail,
// so its error is passed on. The signature covers the encoded public key alone; `id` and `kind`
// are stored beside it and are not part of the signed message.
Result<PqPreKey> generate_pq_prekey(ByteView identity_private_key, std::uint32_t id,
                                    PqPreKeyKind kind) {
  if (identity_private_key.size() != kX25519KeySize) return std::unexpected(PqxdhError::InvalidKey);
  auto pair = kem_generate_key_pair();
  if (!pair) return std::unexpected(pair.error());
  if (pair->public_key.size() != kKemPublicKeySize) return std::unexpected(PqxdhError::InvalidKey);
  auto signature = sign_encoded(identity_private_key, pair->public_key);
  if (!signature) return std::unexpected(signature.error());
  return PqPreKey(std::move(pair->public_key), std::move(pair->private_key),
                  std::move(*signature), id, kind);
}

// One-time prekeys carry no signature, which is why this needs no identity key and returns a plain
// record instead of a Result.
OneTimePreKey generate_otpk(std::uint32_t id) { return OneTimePreKey(fresh_x25519(), id); }

// The length check comes first so that a key of the wrong size is reported as InvalidKey, and
// InvalidSignature is left for keys of the right size whose signature does not match.
Result<void> verify_signed_prekey(ByteView identity_dh_public, ByteView signed_prekey_public,
                                  ByteView signature) {
  if (signed_prekey_public.size() != kX25519KeySize) return std::unexpected(PqxdhError::InvalidKey);
  return verify_encoded(identity_dh_public, signed_prekey_public, signature);
}

// The KEM counterpart of verify_signed_prekey: only the expected size and the name of the key
// differ, and the order of the checks gives the same split between InvalidKey and
// InvalidSignature.
Result<void> verify_pq_prekey(ByteView identity_dh_public, ByteView pq_public_key,
                              ByteView signature) {
  if (pq_public_key.size() != kKemPublicKeySize) return std::unexpected(PqxdhError::InvalidKey);
  return verify_encoded(identity_dh_public, pq_public_key, signature);
}

// Copies public parts only and checks nothing; the receiver does that with verify_prekey_bundle.
// The one-time prekey is optional, and a null pointer leaves both its key and its id unset.
PrekeyBundle build_prekey_bundle(const IdentityPublic& identity, const SignedPreKey& signed_prekey,
                                 const PqPreKeyPublic& pq_prekey,
                                 const OneTimePreKey* one_time_prekey) {
  PrekeyBundle bundle;
  bundle.identity = identity;
  bundle.signed_prekey_public = signed_prekey.key_pair.public_key;
  bundle.signed_prekey_signature = signed_prekey.signature;
  bundle.pq_prekey = pq_prekey;
  if (one_time_prekey) {
    bundle.one_time_prekey_public = one_time_prekey->key_pair.public_key;
    bundle.one_time_prekey_id = one_time_prekey->id;
  }
  bundle.signed_prekey_id = signed_prekey.id;
  return bundle;
}

// Checks the identity first, then the signed prekey, then the PQ prekey, and returns the first
// fault found. The one-time prekey is not looked at here, as it has no signature to check.
Result<void> verify_prekey_bundle(const PrekeyBundle& bundle) {
  // The bundle carries the identity in two forms. Deriving the Edwards form again and comparing it
  // ties the two together, so a bundle cannot pair one identity's X25519 key with another's
  // signing key.
  auto edwards = sp::montgomery_to_edwards_public(bundle.identity.dh_public);
  if (!edwards) return std::unexpected(from_signal_error(edwards.error()));
  if (*edwards != bundle.identity.sign_public) return std::unexpected(PqxdhError::InvalidKey);
  if (auto r = verify_signed_prekey(bundle.identity.dh_public, bundle.signed_prekey_public,
                                    bundle.signed_prekey_signature);
      !r)
    return r;
  return verify_pq_prekey(bundle.identity.dh_public, bundle.pq_prekey.public_key,
                          bundle.pq_prekey.signature);
}

// Keys and signatures become base64 text, ids stay numbers and the kind becomes a word. Nothing is
// checked, so the function cannot fail.
PqxdhBundleWire pqxdh_bundle_to_wire(const PrekeyBundle& bundle) {
  PqxdhBundleWire wire;
  wire.identity_dh_public = support::base64_encode(bundle.identity.dh_public);
  wire.identity_sign_public = support::base64_encode(bundle.identity.sign_public);
  wire.signed_prekey_id = bundle.signed_prekey_id;
  wire.signed_prekey_public = support::base64_encode(bundle.signed_prekey_public);
  wire.signed_prekey_signature = support::base64_encode(bundle.signed_prekey_signature);
  wire.pq_prekey_id = bundle.pq_prekey.id;
  // The wire words begin with a small letter, unlike the stored forms "OneTime" and "LastResort"
  // in records.cpp, so the two spellings are not interchangeable.
  wire.pq_prekey_kind = bundle.pq_prekey.kind == PqPreKeyKind::OneTime ? "oneTime" : "lastResort";
  wire.pq_prekey_public = support::base64_encode(bundle.pq_prekey.public_key);
  wire.pq_prekey_signature = support::base64_encode(bundle.pq_prekey.signature);
  // A bundle built here holds both one-time fields or neither; one read from
  // a peer may hold only one, and it is written back as it was.
  wire.one_time_prekey_id = bundle.one_time_prekey_id;
  if (bundle.one_time_prekey_public)
    wire.one_time_prekey_public = support::base64_encode(*bundle.one_time_prekey_public);
  return wire;
}

// Undoes the base64 only. Key lengths and signatures are not checked, so the result must still
// pass verify_prekey_bundle before its keys are relied on.
crypto_core::Result<PrekeyBundle> pqxdh_bundle_from_wire(const PqxdhBundleWire& wire) {
  PrekeyBundle bundle;
  bool bad = false;
  // The flag is sticky: after the first field that fails to decode, later calls return empty bytes
  // without decoding. This lets the fields be filled in a row with one test of `bad` at the end,
  // and that test must come before the bundle is returned.
  auto decode = [&bad](const std::string& text) -> Bytes {
    if (bad) return {};
    auto bytes = support::base64_decode(text);
    if (!bytes) {
      bad = true;
      return {};
    }
    return std::move(*bytes);
  };
  bundle.identity.dh_public = decode(wire.identity_dh_public);
  bundle.identity.sign_public = decode(wire.identity_sign_public);
  bundle.signed_prekey_public = decode(wire.signed_prekey_public);
  bundle.signed_prekey_signature = decode(wire.signed_prekey_signature);
  bundle.pq_prekey.public_key = decode(wire.pq_prekey_public);
  bundle.pq_prekey.signature = decode(wire.pq_prekey_signature);
  // An absent key stays absent. Decoding an empty text in its place would make the optional hold a
  // value and so claim that a key was sent.
  if (wire.one_time_prekey_public)
    bundle.one_time_prekey_public = decode(*wire.one_time_prekey_public);
  if (bad) return std::unexpected(crypto_core::error::Error::InvalidCiphertext);
  bundle.signed_prekey_id = wire.signed_prekey_id;
  bundle.pq_prekey.id = wire.pq_prekey_id;
  bundle.pq_prekey.kind =
      wire.pq_prekey_kind == "oneTime" ? PqPreKeyKind::OneTime : PqPreKeyKind::LastResort;
  bundle.one_time_prekey_id = wire.one_time_prekey_id;
  return bundle;
}

}  // namespace pqxdh_core
