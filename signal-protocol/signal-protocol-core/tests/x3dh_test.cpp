/*
 * Runs X3DH key agreement between two parties with fresh keys and checks the JSON form of the
 * public key record. The agreement tests take their keys from Parties, whose initiate and respond
 * feed matching halves of the same key pairs to the two sides, so equal secrets mean that both
 * sides made the same DH computations. One test rebuilds the secret from raw X25519 outputs and
 * HKDF, which fixes the order of the inputs. The failure tests pin the error kind and message, and
 * with them which check comes first. The record tests cover writing, defaults, the array form and
 * reader errors.
 */
#include "helpers.hpp"
#include "signal_protocol_core/x3dh.hpp"
#include "support/record.hpp"

namespace signal_protocol_core {
namespace {

using testing::expect_error;

// B's published keys and A's keys for one agreement.
struct Parties {
  KeyPair a_identity = generate_identity_keypair();
  KeyPair a_ephemeral = generate_ephemeral_keypair();
  KeyPair b_identity = generate_identity_keypair();
  KeyPair b_signed_prekey = generate_signed_prekey();
  KeyPair b_one_time = generate_one_time_prekey();
  // Member initializers run in declaration order, so this has to stay below b_identity and
  // b_signed_prekey, whose keys it uses. Dereferencing the result assumes that signing fresh keys
  // succeeds.
  Bytes signature = *sign_prekey(b_identity.private_key, b_signed_prekey.public_key);

  // A's side uses its own private keys and B's public keys. With nullopt the agreement runs on
  // three DH outputs instead of four.
  Result<X3dhResult> initiate(std::optional<ByteView> one_time) const {
    return x3dh_initiate_internal(a_identity.private_key, a_ephemeral.private_key,
                                  a_identity.public_key, b_identity.public_key,
                                  b_signed_prekey.public_key, signature, one_time);
  }
  // B's side mirrors initiate with the private halves. It takes no signature, because the signed
  // prekey is B's own.
  Result<X3dhResult> respond(std::optional<ByteView> one_time_private) const {
    return x3dh_respond_internal(b_identity.private_key, b_signed_prekey.private_key,
                                 one_time_private, b_identity.public_key, a_identity.public_key,
                                 a_ephemeral.public_key);
  }
};

TEST(X3dh, BothSidesAgreeWithAndWithoutOneTimePrekey) {
  const Parties p;
  auto a_with = p.initiate(ByteView(p.b_one_time.public_key));
  auto b_with = p.respond(ByteView(p.b_one_time.private_key));
  auto a_without = p.initiate(std::nullopt);
  auto b_without = p.respond(std::nullopt);
  // Checked together before the dereferences below, which need a value in each result.
  ASSERT_TRUE(a_with && b_with && a_without && b_without);
  EXPECT_EQ(a_with->shared_secret.size(), 32u);
  EXPECT_EQ(a_with->shared_secret, b_with->shared_secret);
  EXPECT_EQ(a_without->shared_secret, b_without->shared_secret);
  // The one-time prekey adds a fourth DH output, so the secret must change when it is left out.
  EXPECT_NE(a_with->shared_secret, a_without->shared_secret);

  // The associated data is A's identity key followed by B's, 64 bytes in all. Both sides must use
  // this order whichever role they play, or their associated data would differ.
  Bytes ad = p.a_identity.public_key;
  ad.insert(ad.end(), p.b_identity.public_key.begin(), p.b_identity.public_key.end());
  for (const auto* r : {&*a_with, &*b_with, &*a_without, &*b_without})
    EXPECT_EQ(r->associated_data, ad);
  EXPECT_EQ(x3dh_associated_data(p.a_identity.public_key, p.b_identity.public_key), ad);

  // The one-time prekey left out on one side only: no agreement.
  auto b_forgot = p.respond(std::nullopt);
  EXPECT_NE(a_with->shared_secret, b_forgot->shared_secret);
}

// Recomputes the secret without the X3DH functions, so a change to the DH order, salt, info string
// or output length shows up here even if both sides still agree with each other.
TEST(X3dh, SecretIsHkdfOfTheDhOutputsInOrder) {
  const Parties p;
  Bytes ikm;
  // The four DH inputs in the order they are joined: A's identity with B's signed prekey, then A's
  // ephemeral with B's identity, signed prekey and one-time prekey. The pairs hold pointers into
  // p, so no key is copied.
  for (auto [priv, pub] : {std::pair{&p.a_identity.private_key, &p.b_signed_prekey.public_key},
                           std::pair{&p.a_ephemeral.private_key, &p.b_identity.public_key},
                           std::pair{&p.a_ephemeral.private_key, &p.b_signed_prekey.public_key},
                           std::pair{&p.a_ephemeral.private_key, &p.b_one_time.public_key}}) {
    const Bytes dh = *x25519_ecdh(*priv, *pub);
    ikm.insert(ikm.end(), dh.begin(), dh.end());
  }
  const Bytes expected = *hkdf_derive(support::as_bytes("Brume_K5TZ_Pondo"), ikm,
                                      support::as_bytes("Signal_X3DH_Key_Derivation"), 32);
  // The four-part secret is checked on the initiator and the three-part one below on the
  // responder, so both code paths meet the independent value.
  EXPECT_EQ(p.initiate(ByteView(p.b_one_time.public_key))->shared_secret, expected);
  // Each DH output is 32 bytes, so the first 96 bytes are the first three outputs. The one-time
  // output was appended last, and cutting it off gives the input for an agreement without that
  // key.
  const Bytes expected3 = *hkdf_derive(support::as_bytes("Brume_K5TZ_Pondo"),
                                       ByteView(ikm).first(96),
                                       support::as_bytes("Signal_X3DH_Key_Derivation"), 32);
  EXPECT_EQ(p.respond(std::nullopt)->shared_secret, expected3);
}

// Each case spoils one or two arguments of a call that would otherwise succeed, and the expected
// kind and message show which check caught it.
TEST(X3dh, InitiatorFailures) {
  const Parties p;
  const KeyPair other = generate_signed_prekey();
  const Bytes zero(32, 0);
  // One call to x3dh_initiate_internal with the error it must give. The ephemeral key and A's
  // identity public key are not listed because they stay valid in every case.
  struct Case {
    const char* what;
    Bytes identity, prekey, signature, own_private;
    std::optional<Bytes> one_time;
    SignalErrorKind kind;
    const char* message;
  };
  // Where two inputs are bad, the expected error records which check wins. The short identity key,
  // for example, is reported as a length error and not as a failed signature.
  const Case cases[] = {
      {"signature over another prekey", p.b_identity.public_key, other.public_key, p.signature,
       p.a_identity.private_key, std::nullopt, SignalErrorKind::SignatureVerification,
       "signal signed prekey"},
      // The signature is checked before any DH: a broken own key is not seen.
      {"signature before DH", p.b_identity.public_key, other.public_key, p.signature, Bytes(3, 1),
       std::nullopt, SignalErrorKind::SignatureVerification, "signal signed prekey"},
      {"short signed prekey", p.b_identity.public_key, Bytes(31, 1), p.signature,
       p.a_identity.private_key, std::nullopt, SignalErrorKind::InvalidInput,
       "Signed prekey public key must be 32 bytes"},
      {"short identity key", Bytes(31, 1), p.b_signed_prekey.public_key, p.signature,
       p.a_identity.private_key, std::nullopt, SignalErrorKind::InvalidInput,
       "X25519 public key must be 32 bytes"},
      {"short signature", p.b_identity.public_key, p.b_signed_prekey.public_key,
       Bytes(p.signature.begin(), p.signature.end() - 1), p.a_identity.private_key, std::nullopt,
       SignalErrorKind::InvalidInput, "XEdDSA signature must be 64 bytes"},
      {"short own identity private key", p.b_identity.public_key, p.b_signed_prekey.public_key,
       p.signature, Bytes(16, 1), std::nullopt, SignalErrorKind::InvalidInput,
       "Private key must be 32 bytes, got 16"},
      {"all-zero one-time prekey", p.b_identity.public_key, p.b_signed_prekey.public_key,
       p.signature, p.a_identity.private_key, zero, SignalErrorKind::KeyExchange,
       "X25519 shared secret is all-zero (low-order public key?)"},
      {"short one-time prekey", p.b_identity.public_key, p.b_signed_prekey.public_key, p.signature,
       p.a_identity.private_key, Bytes(5, 1), SignalErrorKind::InvalidInput,
       "X25519 public key must be 32 bytes, got 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The view borrows the bytes held in c.one_time. That works because the cases array outlives
    // the call; a view of a temporary would dangle.
    std::optional<ByteView> one_time;
    if (c.one_time) one_time = ByteView(*c.one_time);
    expect_error(x3dh_initiate_internal(c.own_private, p.a_ephemeral.private_key,
                                        p.a_identity.public_key, c.identity, c.prekey, c.signature,
                                        one_time),
                 c.kind, c.message);
  }
}

TEST(X3dh, ResponderChecksOnlyKeyLengthsAndLowOrder) {
  const Parties p;
  // The responder reports a wrong length for its own signed prekey private key in the same words
  // as the initiator does for its identity key.
  expect_error(x3dh_respond_internal(p.b_identity.private_key, Bytes(16, 1), std::nullopt,
                                     p.b_identity.public_key, p.a_identity.public_key,
                                     p.a_ephemeral.public_key),
               SignalErrorKind::InvalidInput, "Private key must be 32 bytes, got 16");
  // An all-zero ephemeral key has the right length, so it gets past the length check and is
  // refused only when the DH result turns out to be zero.
  expect_error(x3dh_respond_internal(p.b_identity.private_key, p.b_signed_prekey.private_key,
                                     std::nullopt, p.b_identity.public_key, p.a_identity.public_key,
                                     Bytes(32, 0)),
               SignalErrorKind::KeyExchange,
               "X25519 shared secret is all-zero (low-order public key?)");
  // The own identity public key only goes into AD.
  auto r = x3dh_respond_internal(p.b_identity.private_key, p.b_signed_prekey.private_key,
                                 std::nullopt, Bytes{1, 2, 3}, p.a_identity.public_key,
                                 p.a_ephemeral.public_key);
  // A three-byte identity public key is accepted, since no DH uses it on this side. The associated
  // data is then A's 32 bytes plus these 3, which makes 35.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->associated_data.size(), 35u);
}

// The adjacent literals join into one line of JSON without spaces. The writer's output is compared
// with it byte for byte, so key order and spacing both count.
const char* kFullWire =
    R"({"identityPublic":"aWQ=","identitySignPublic":"c2lnbg==","signedPrekeyPublic":"c3Br",)"
    R"("signedPrekeyId":7,"signedPrekeySignature":"c2ln","oneTimePrekeyId":42,)"
    R"("oneTimePrekeyPublic":"b3Rw"})";

TEST(SignalPublicWireRecord, WritesKeysInOrderAndLeavesOutAbsentId) {
  // The values follow the member order of SignalPublicWire, so reordering its fields changes what
  // this line means.
  SignalPublicWire wire{"aWQ=", "c2lnbg==", "c3Br", 7, "c2ln", 42, "b3Rw"};
  EXPECT_EQ(to_json(wire).dump(), kFullWire);
  EXPECT_EQ(*support::from_json_text<SignalPublicWire>(kFullWire), wire);

  wire.one_time_prekey_id.reset();
  const support::Json json = to_json(wire);
  // Seven keys less the absent id leaves six. The id is left out altogether, not written as null,
  // and the key after it still comes last.
  ASSERT_EQ(json.members().size(), 6u);
  EXPECT_EQ(json.members().back().first, "oneTimePrekeyPublic");
  EXPECT_FALSE(json.contains("oneTimePrekeyId"));
  EXPECT_EQ(*support::from_json_text<SignalPublicWire>(json.dump()), wire);
}

TEST(SignalPublicWireRecord, ReaderDefaultsAndErrors) {
  // Only the three fields given here are required. The others fall back to an empty string, 0 or
  // no value, and the unknown key x is skipped even though it holds an array.
  auto minimal = support::from_json_text<SignalPublicWire>(
      R"({"identityPublic":"a","signedPrekeyPublic":"b","oneTimePrekeyPublic":"c","x":[]})");
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_EQ(*minimal, (SignalPublicWire{"a", "", "b", 0, "", std::nullopt, "c"}));

  // An explicit null reads the same as a missing id, although the writer never produces one.
  auto null_id = support::from_json_text<SignalPublicWire>(
      R"({"identityPublic":"a","signedPrekeyPublic":"b","oneTimePrekeyId":null,"oneTimePrekeyPublic":"c"})");
  ASSERT_TRUE(null_id);
  EXPECT_FALSE(null_id->one_time_prekey_id);

  // The reader also takes a plain array with the seven values in field order. Null stands for the
  // absent id, because leaving it out would shift the last value.
  auto positional = support::from_json_text<SignalPublicWire>(R"(["a","s","b",3,"g",null,"c"])");
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_EQ(*positional, (SignalPublicWire{"a", "s", "b", 3, "g", std::nullopt, "c"}));

  // Pairs of input and exact message. They cover missing and repeated fields, an array that is too
  // short and a value that is neither object nor array.
  const std::pair<const char*, const char*> errors[] = {
      {R"({"identityPublic":"a","signedPrekeyPublic":"b"})", "missing field `oneTimePrekeyPublic`"},
      {R"({"signedPrekeyPublic":"b","oneTimePrekeyPublic":"c"})", "missing field `identityPublic`"},
      {R"({"identityPublic":"a","identityPublic":"a","signedPrekeyPublic":"b","oneTimePrekeyPublic":"c"})",
       "duplicate field `identityPublic`"},
      {R"(["a","s","b"])", "invalid length 3, expected struct SignalPublicWire with 7 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct SignalPublicWire"},
  };
  for (const auto& [text, message] : errors) {
    auto r = support::from_json_text<SignalPublicWire>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
  // 4294967296 is 2^32, one more than an unsigned 32-bit id can hold. It has to be refused,
  // because wrapping would turn it into id 0.
  EXPECT_FALSE(support::from_json_text<SignalPublicWire>(
      R"({"identityPublic":"a","signedPrekeyPublic":"b","signedPrekeyId":4294967296,"oneTimePrekeyPublic":"c"})"));
}

}  // namespace
}  // namespace signal_protocol_core
