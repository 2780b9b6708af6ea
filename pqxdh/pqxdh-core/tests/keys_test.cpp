/*
 * Checks how prekeys are generated, signed and verified, singly and gathered into a bundle. The
 * tests read their keys from one publisher and copy before they change anything, so no test alters
 * the keys another one uses. Valid keys are shown to pass first, then tables damage one input at a
 * time and compare the error kind that comes back. The kinds matter as much as the refusals: they
 * tell a bad length from a bad signature and show which check ran first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixtures.hpp"
#include "pqxdh_core/keys.hpp"
#include "signal_protocol_core/keys.hpp"

namespace pqxdh_core {
namespace {

namespace sp = signal_protocol_core;
using testing::error_of;
using testing::flip_bit;
using testing::Publisher;
using testing::shared_publisher;

// Pins the key and signature sizes, then rebuilds each signed message by hand and checks the
// signature with the plain XEdDSA call. That way the message layout is tested independently of the
// verify functions, which are only called at the end.
TEST(PqxdhKeys, GeneratedPrekeysAreSignedOverTheEncodedKey) {
  const auto& p = shared_publisher();
  EXPECT_EQ(p.identity.dh.public_key.size(), 32u);
  EXPECT_EQ(p.identity.dh.private_key.size(), 32u);
  EXPECT_EQ(p.signed_prekey.key_pair.public_key.size(), 32u);
  EXPECT_EQ(p.signed_prekey.signature.size(), 64u);
  // The ids 3, 7 and 41 come from the shared publisher; the wire tests expect the same three
  // values, so changing them there breaks both.
  EXPECT_EQ(p.signed_prekey.id, 3u);
  EXPECT_EQ(p.pq_prekey.public_key.size(), 1568u);
  EXPECT_EQ(p.pq_prekey.private_key.size(), 3168u);
  EXPECT_EQ(p.pq_prekey.signature.size(), 64u);
  EXPECT_EQ(p.pq_prekey.id, 7u);
  EXPECT_EQ(p.pq_prekey.kind, PqPreKeyKind::LastResort);
  EXPECT_EQ(p.one_time.id, 41u);
  EXPECT_EQ(p.one_time.key_pair.public_key.size(), 32u);

  // The signed message is exactly 0x01 and the key: 33 and 1569 bytes.
  Bytes spk_message = {0x01};
  // Built byte by byte instead of with the encoder, so the next check compares the encoder with an
  // independent value: one prefix byte and 32 key bytes make 33.
  spk_message.insert(spk_message.end(), p.signed_prekey.key_pair.public_key.begin(),
                     p.signed_prekey.key_pair.public_key.end());
  EXPECT_EQ(encode_public_key(p.signed_prekey.key_pair.public_key), spk_message);
  // The dereferenced value is the verdict itself, a bool, separate from whether the check could be
  // run.
  EXPECT_EQ(*sp::xeddsa_verify(p.identity.dh.public_key, p.signed_prekey.signature, spk_message),
            true);
  // The same encoding serves the larger key: 1 + 1568 = 1569 bytes.
  Bytes pq_message = encode_public_key(p.pq_prekey.public_key);
  ASSERT_EQ(pq_message.size(), 1569u);
  EXPECT_EQ(pq_message[0], 0x01);
  EXPECT_EQ(*sp::xeddsa_verify(p.identity.dh.public_key, p.pq_prekey.signature, pq_message), true);

  EXPECT_TRUE(verify_signed_prekey(p.identity.dh.public_key, p.signed_prekey.key_pair.public_key,
                                   p.signed_prekey.signature));
  EXPECT_TRUE(verify_pq_prekey(p.identity.dh.public_key, p.pq_prekey.public_key,
                               p.pq_prekey.signature));

  // The publisher's PQ prekey is of the LastResort kind, so the other kind needs a prekey of its
  // own.
  auto one_time_kind = generate_pq_prekey(p.identity.dh.private_key, 9, PqPreKeyKind::OneTime);
  ASSERT_TRUE(one_time_kind);
  EXPECT_EQ(one_time_kind->kind, PqPreKeyKind::OneTime);
  // The public part must carry over the id and the kind as well as the key and signature, and it
  // has no place for the private key.
  EXPECT_EQ(one_time_kind->public_(),
            (PqPreKeyPublic{one_time_kind->public_key, one_time_kind->signature, 9,
                            PqPreKeyKind::OneTime}));
  // Each generation must give a new key; equal keys here would mean that the generator repeats
  // itself.
  EXPECT_NE(one_time_kind->public_key, p.pq_prekey.public_key);
}

TEST(PqxdhKeys, IdentityPublicCarriesTheEdwardsFormOfTheDhKey) {
  const auto& p = shared_publisher();
  const IdentityPublic pub = p.identity.public_();
  EXPECT_EQ(pub.dh_public, p.identity.dh.public_key);
  EXPECT_EQ(pub.sign_public, *sp::identity_sign_public(p.identity.dh.public_key));
  // The top bit of the last byte is the sign of the Edwards point. XEdDSA fixes it to zero, so one
  // DH key has exactly one matching signing key.
  EXPECT_EQ(pub.sign_public[31] & 0x80, 0);
}

TEST(PqxdhKeys, GeneratorsRefuseAnIdentityKeyOfTheWrongLength) {
  // One byte too few. The refusal must come as an error result from both generators, before any
  // prekey is handed out.
  const Bytes short_key(31, 7);
  EXPECT_EQ(error_of(generate_signed_prekey_signed(short_key, 1)), PqxdhError::InvalidKey);
  EXPECT_EQ(error_of(generate_pq_prekey(short_key, 1, PqPreKeyKind::LastResort)),
            PqxdhError::InvalidKey);
  // One byte too many: the length must be exact, not merely at least 32.
  EXPECT_EQ(error_of(generate_signed_prekey_signed(Bytes(33, 7), 1)), PqxdhError::InvalidKey);
}

// The Signal prekeys sign the bare key, these prekeys 0x01 and the key; a
// signature of one scheme must never pass the other's check.
TEST(PqxdhKeys, SignalAndPqxdhPrekeySignaturesDoNotCrossVerify) {
  const auto& p = shared_publisher();
  const Bytes& identity_public = p.identity.dh.public_key;
  const Bytes& spk = p.signed_prekey.key_pair.public_key;

  // The signature is first shown to be good under its own scheme. Without that, the refusal below
  // could come from a broken signature instead of the different message.
  const Bytes signal_signature = *sp::sign_prekey(p.identity.dh.private_key, spk);
  ASSERT_TRUE(sp::verify_signed_prekey(identity_public, spk, signal_signature));
  EXPECT_EQ(error_of(verify_signed_prekey(identity_public, spk, signal_signature)),
            PqxdhError::InvalidSignature);

  // The opposite direction: a signature over the 33 prefixed bytes is offered to the check that
  // expects one over the bare 32.
  auto signal_check = sp::verify_signed_prekey(identity_public, spk, p.signed_prekey.signature);
  ASSERT_FALSE(signal_check);
  EXPECT_EQ(signal_check.error().kind, sp::SignalErrorKind::SignatureVerification);

  // Signed directly over the bare 1568 bytes, with the right identity key, so only the absent
  // prefix byte can make the check fail.
  const Bytes bare_pq = *sp::xeddsa_sign(p.identity.dh.private_key, p.pq_prekey.public_key);
  EXPECT_EQ(error_of(verify_pq_prekey(identity_public, p.pq_prekey.public_key, bare_pq)),
            PqxdhError::InvalidSignature);
}

// Pins which error each fault gives. A prekey of the wrong length is InvalidKey, while a signature
// or identity key of the wrong length is InvalidInput. Inputs of the right length that do not
// match give InvalidSignature. The row with two short inputs shows that the prekey length is
// checked before the signature length.
TEST(PqxdhKeys, PrekeyChecksRefuseWithTheKindOfTheFault) {
  const auto& p = shared_publisher();
  const Bytes& id_pub = p.identity.dh.public_key;
  const Bytes& spk = p.signed_prekey.key_pair.public_key;
  const Bytes& spk_sig = p.signed_prekey.signature;
  const Bytes& pq = p.pq_prekey.public_key;
  const Bytes& pq_sig = p.pq_prekey.signature;
  // Made by the same identity over a newly generated prekey, so it is a genuine signature whose
  // only fault is that it covers another key.
  const Bytes other_signature = generate_signed_prekey_signed(p.identity.dh.private_key, 1)->signature;

  const struct {
    const char* name;
    // The lambdas hold references to the locals above, so they must run within this test, as the
    // loop below does.
    std::function<Result<void>()> check;
    PqxdhError expected;
  } table[] = {
      {"63-byte signature", [&] { return verify_signed_prekey(id_pub, spk, Bytes(spk_sig.begin(), spk_sig.end() - 1)); },
       PqxdhError::InvalidInput},
      {"65-byte signature", [&] { Bytes s = spk_sig; s.push_back(0); return verify_signed_prekey(id_pub, spk, s); },
       PqxdhError::InvalidInput},
      {"signature over other bytes", [&] { return verify_signed_prekey(id_pub, spk, other_signature); },
       PqxdhError::InvalidSignature},
      {"flipped signature bit", [&] { return verify_signed_prekey(id_pub, spk, flip_bit(spk_sig, 10)); },
       PqxdhError::InvalidSignature},
      {"31-byte signed prekey", [&] { return verify_signed_prekey(id_pub, Bytes(spk.begin(), spk.end() - 1), spk_sig); },
       PqxdhError::InvalidKey},
      {"31-byte key before 63-byte signature",
       [&] { return verify_signed_prekey(id_pub, Bytes(31, 1), Bytes(63, 1)); }, PqxdhError::InvalidKey},
      {"31-byte identity key", [&] { return verify_signed_prekey(Bytes(31, 9), spk, spk_sig); },
       PqxdhError::InvalidInput},
      {"other identity", [&] { return verify_signed_prekey(generate_identity().dh.public_key, spk, spk_sig); },
       PqxdhError::InvalidSignature},
      {"1567-byte PQ key", [&] { return verify_pq_prekey(id_pub, Bytes(pq.begin(), pq.end() - 1), pq_sig); },
       PqxdhError::InvalidKey},
      {"1569-byte PQ key", [&] { Bytes k = pq; k.push_back(0); return verify_pq_prekey(id_pub, k, pq_sig); },
       PqxdhError::InvalidKey},
      {"PQ key checked with the signed prekey's signature", [&] { return verify_pq_prekey(id_pub, pq, spk_sig); },
       PqxdhError::InvalidSignature},
      {"PQ key with one flipped bit", [&] { return verify_pq_prekey(id_pub, flip_bit(pq, 1000, 3), pq_sig); },
       PqxdhError::InvalidSignature},
      {"63-byte PQ signature", [&] { return verify_pq_prekey(id_pub, pq, Bytes(63, 0)); },
       PqxdhError::InvalidInput},
  };
  for (const auto& row : table) EXPECT_EQ(error_of(row.check()), row.expected) << row.name;
}

// A bundle must hold exactly what its owner generated, and pass verification with or without the
// optional one-time prekey.
TEST(PqxdhBundle, BuiltBundleCopiesTheKeysAndVerifies) {
  const auto& p = shared_publisher();
  const PrekeyBundle with = p.bundle(true);
  EXPECT_EQ(with.identity, p.identity.public_());
  EXPECT_EQ(with.signed_prekey_public, p.signed_prekey.key_pair.public_key);
  EXPECT_EQ(with.signed_prekey_signature, p.signed_prekey.signature);
  EXPECT_EQ(with.signed_prekey_id, 3u);
  EXPECT_EQ(with.pq_prekey, p.pq_prekey.public_());
  EXPECT_EQ(with.one_time_prekey_public, p.one_time.key_pair.public_key);
  EXPECT_EQ(with.one_time_prekey_id, 41u);
  EXPECT_TRUE(verify_prekey_bundle(with));

  const PrekeyBundle without = p.bundle(false);
  // The key and its id go together: a bundle built without a one-time prekey has neither.
  EXPECT_FALSE(without.one_time_prekey_public);
  EXPECT_FALSE(without.one_time_prekey_id);
  EXPECT_TRUE(verify_prekey_bundle(without));

  // The one-time prekey is not signed, so nothing about it is checked here.
  PrekeyBundle odd_one_time = with;
  odd_one_time.one_time_prekey_public = Bytes(5, 0);
  EXPECT_TRUE(verify_prekey_bundle(odd_one_time));
}

// Each row damages one part of a valid bundle, apart from the last, which damages two to show the
// order of the checks.
TEST(PqxdhBundle, VerificationRefusesEachTamperedField) {
  const auto& p = shared_publisher();
  const PrekeyBundle good = p.bundle(true);
  // A second publisher supplies keys that are valid in themselves but belong to another identity.
  // The bundle is returned by value, so it outlives that publisher.
  const PrekeyBundle foreign = [] {
    Publisher other;
    return other.bundle(false);
  }();

  const struct {
    const char* name;
    std::function<void(PrekeyBundle&)> tamper;
    PqxdhError expected;
  } table[] = {
      {"signing key 31 bytes", [](PrekeyBundle& b) { b.identity.sign_public.pop_back(); },
       PqxdhError::InvalidKey},
      {"signing key 33 bytes", [](PrekeyBundle& b) { b.identity.sign_public.push_back(0); },
       PqxdhError::InvalidKey},
      {"signing key with its sign bit set", [](PrekeyBundle& b) { b.identity.sign_public[31] ^= 0x80; },
       PqxdhError::InvalidKey},
      {"identity DH key 31 bytes", [](PrekeyBundle& b) { b.identity.dh_public.pop_back(); },
       PqxdhError::InvalidInput},
      {"identity of another user with its own signing key",
       [&](PrekeyBundle& b) { b.identity = foreign.identity; }, PqxdhError::InvalidSignature},
      {"signed prekey of another user", [&](PrekeyBundle& b) {
         // Key and signature are swapped together and still match each other; the refusal comes
         // from the identity in the bundle, which did not sign them.
         b.signed_prekey_public = foreign.signed_prekey_public;
         b.signed_prekey_signature = foreign.signed_prekey_signature; },
       PqxdhError::InvalidSignature},
      {"signed prekey signature flipped", [](PrekeyBundle& b) { b.signed_prekey_signature[3] ^= 1; },
       PqxdhError::InvalidSignature},
      {"signed prekey signature 63 bytes", [](PrekeyBundle& b) { b.signed_prekey_signature.pop_back(); },
       PqxdhError::InvalidInput},
      {"signed prekey 31 bytes", [](PrekeyBundle& b) { b.signed_prekey_public.pop_back(); },
       PqxdhError::InvalidKey},
      {"PQ prekey of another user", [&](PrekeyBundle& b) { b.pq_prekey = foreign.pq_prekey; },
       PqxdhError::InvalidSignature},
      {"PQ signature flipped", [](PrekeyBundle& b) { b.pq_prekey.signature[0] ^= 1; },
       PqxdhError::InvalidSignature},
      {"PQ key 1567 bytes", [](PrekeyBundle& b) { b.pq_prekey.public_key.pop_back(); },
       PqxdhError::InvalidKey},
      // The signed prekey is checked first: both faults, its kind.
      {"signed prekey and PQ key both bad", [](PrekeyBundle& b) {
         b.signed_prekey_signature[0] ^= 1;
         b.pq_prekey.public_key.pop_back(); },
       PqxdhError::InvalidSignature},
  };
  for (const auto& row : table) {
    // A fresh copy for each row keeps one row's damage from hiding the fault of the next.
    PrekeyBundle b = good;
    row.tamper(b);
    EXPECT_EQ(error_of(verify_prekey_bundle(b)), row.expected) << row.name;
  }
}

// Gives every bundle three faults with three different kinds: a changed signing key is InvalidKey,
// a 63-byte signature InvalidInput, a flipped PQ signature InvalidSignature. Getting InvalidKey
// therefore proves that the signing key was compared first.
TEST(PqxdhBundle, SigningKeyIsComparedBeforeAnySignature) {
  const PrekeyBundle good = shared_publisher().bundle(false);
  for (std::size_t i = 0; i < 32; ++i) {
    PrekeyBundle b = good;
    // The mask changes one bit in each of the 32 bytes in turn, so a comparison that skipped any
    // byte would be caught. In byte 31 it leaves the sign bit 0x80 alone, which the table above
    // covers.
    b.identity.sign_public[i] ^= 0x10;
    // Broken signatures as well: the key comparison must come first.
    b.signed_prekey_signature.pop_back();
    b.pq_prekey.signature[0] ^= 1;
    EXPECT_EQ(error_of(verify_prekey_bundle(b)), PqxdhError::InvalidKey) << "byte " << i;
  }
}

// Covers DH public keys that have no Edwards form. The public identity then repeats the DH bytes
// as its signing key, so building it does not fail, and the refusal comes later, when the bundle
// is verified.
TEST(PqxdhBundle, IdentityWithoutEdwardsFormSignsWithItsDhBytesAndIsRefused) {
  const auto& p = shared_publisher();
  // Little-endian p - 1 for p = 2^255 - 19, whose lowest byte is 0xED. The map to the Edwards
  // form, (u - 1) / (u + 1), would divide by zero for this u.
  Bytes p_minus_one(32, 0xFF);
  p_minus_one[0] = 0xEC;
  p_minus_one[31] = 0x7F;
  // All bits set is larger than p, so it is not a reduced field element.
  const Bytes unreduced(32, 0xFF);
  for (const Bytes& dh_public : {p_minus_one, unreduced}) {
    IdentityKeyPair odd;
    odd.dh = EcKeyPair(dh_public, p.identity.dh.private_key);
    const IdentityPublic pub = odd.public_();
    EXPECT_EQ(pub.dh_public, dh_public);
    EXPECT_EQ(pub.sign_public, dh_public);
    const PrekeyBundle b =
        build_prekey_bundle(pub, p.signed_prekey, p.pq_prekey.public_(), nullptr);
    // The kind is InvalidInput and not InvalidKey, which a signing key that differs from the
    // expected one would give.
    EXPECT_EQ(error_of(verify_prekey_bundle(b)), PqxdhError::InvalidInput);
  }
}

}  // namespace
}  // namespace pqxdh_core
