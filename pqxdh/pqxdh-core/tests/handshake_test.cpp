/*
 * Runs the PQXDH handshake between a fresh initiator and a shared publisher, and checks the agreed
 * secret, the sealed first message and the errors for damaged input. Most tests call initiate on a
 * bundle, change the bundle or the resulting message, and pass it on to respond. Others call the
 * key derivation and AEAD functions directly, or carry the result into a Double Ratchet session.
 * Changes are made on copies, because the publisher's keys are shared by the whole program.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fixtures.hpp"
#include "ml_kem_core/kem.hpp"
#include "pqxdh_core/handshake.hpp"
#include "pqxdh_core/keys.hpp"
#include "pqxdh_core/session.hpp"
#include "signal_protocol_core/keys.hpp"
#include "support/encoding.hpp"

namespace pqxdh_core {
namespace {

namespace sp = signal_protocol_core;
using testing::error_of;
using testing::flip_bit;
using testing::Publisher;
using testing::shared_publisher;

// Bob is a reference to the shared publisher, which saves making ML-KEM keys again. Alice is new
// in each Conversation, so her keys differ from test to test.
struct Conversation {
  const Publisher& bob = shared_publisher();
  IdentityKeyPair alice = generate_identity();

  // With supply_one_time false Bob passes a null one-time prekey, as if he no longer had it. The
  // call is qualified because this member hides the free function of the same name.
  Result<RespondOutput> respond(const InitialMessage& message, bool supply_one_time = true) const {
    return pqxdh_core::respond(bob.identity, bob.signed_prekey, bob.pq_prekey,
                               supply_one_time ? &bob.one_time : nullptr, message);
  }
};

// Signs `key` as a prekey of `identity` would be signed, so that a bundle
// carrying it passes verification and the fault shows up later.
Bytes sign_as_prekey(const IdentityKeyPair& identity, ByteView key) {
  // Goes through encode_public_key because the verifier checks the prefixed form; a signature over
  // the bare key would be refused as InvalidSignature.
  return *sp::xeddsa_sign(identity.dh.private_key, encode_public_key(key));
}

// Runs the whole exchange twice. The ids 3, 7 and 41 are the ones Publisher gives its keys, so the
// message must name exactly those, and 41 only when the bundle offered it.
TEST(PqxdhHandshake, BothSidesAgreeWithAndWithoutOneTimePrekey) {
  const Conversation c;
  for (bool with_one_time : {true, false}) {
    SCOPED_TRACE(with_one_time ? "with one-time prekey" : "without one-time prekey");
    const PrekeyBundle bundle = c.bob.bundle(with_one_time);
    auto sent = initiate(c.alice, bundle);
    ASSERT_TRUE(sent) << sent.error();
    const InitialMessage& m = sent->message;
    EXPECT_EQ(m.identity_dh_public, c.alice.dh.public_key);
    EXPECT_EQ(m.identity_sign_public, c.alice.public_().sign_public);
    EXPECT_EQ(m.ephemeral_public.size(), 32u);
    EXPECT_EQ(sent->ephemeral_public, m.ephemeral_public);
    EXPECT_EQ(m.kem_ciphertext.size(), 1568u);
    // No plaintext was given to initiate, so the message carries no ciphertext and the responder
    // returns no plaintext.
    EXPECT_FALSE(m.initial_ciphertext);
    EXPECT_EQ(m.one_time_prekey_id, with_one_time ? std::optional<std::uint32_t>(41) : std::nullopt);
    EXPECT_EQ(m.signed_prekey_id, 3u);
    EXPECT_EQ(m.pq_prekey_id, 7u);

    // Bob offers his one-time prekey either way; it is used only when named.
    auto received = c.respond(m);
    ASSERT_TRUE(received) << received.error();
    EXPECT_FALSE(received->plaintext);
    EXPECT_EQ(received->result.shared_key, sent->result.shared_key);
    EXPECT_EQ(received->result.associated_data, sent->result.associated_data);
    EXPECT_EQ(sent->result.shared_key.size(), 32u);

    const Bytes& ad = sent->result.associated_data;
    // Two encoded identity keys of 1 + 32 bytes each make 66. The prefixes are at 0 and 33,
    // Alice's key fills bytes 1 to 32 and Bob's fills 34 to 65. The initiator comes first on both
    // sides, or the two would not match.
    ASSERT_EQ(ad.size(), 66u);
    EXPECT_EQ(ad[0], 0x01);
    EXPECT_EQ(ad[33], 0x01);
    EXPECT_EQ(Bytes(ad.begin() + 1, ad.begin() + 33), c.alice.dh.public_key);
    EXPECT_EQ(Bytes(ad.begin() + 34, ad.end()), c.bob.identity.dh.public_key);
  }
}

// Recomputes SK from the responder's keys with the primitives directly, so an
// exchanged pair of Diffie-Hellman inputs or a dropped output shows.
TEST(PqxdhHandshake, SecretIsDerivedFromTheOutputsInTheirOrder) {
  const Conversation c;
  for (bool with_one_time : {true, false}) {
    auto sent = initiate(c.alice, c.bob.bundle(with_one_time));
    ASSERT_TRUE(sent);
    const InitialMessage& m = sent->message;
    // X25519 gives the same output from either side, so Bob's private keys with Alice's public
    // ones repeat what she computed. The order is signed prekey with her identity, his identity
    // with her ephemeral key, then signed prekey with that ephemeral key.
    std::vector<Bytes> dh = {
        *sp::x25519_ecdh(c.bob.signed_prekey.key_pair.private_key, c.alice.dh.public_key),
        *sp::x25519_ecdh(c.bob.identity.dh.private_key, m.ephemeral_public),
        *sp::x25519_ecdh(c.bob.signed_prekey.key_pair.private_key, m.ephemeral_public)};
    // The one-time output is appended last, which makes 128 bytes of input in place of 96.
    if (with_one_time)
      dh.push_back(*sp::x25519_ecdh(c.bob.one_time.key_pair.private_key, m.ephemeral_public));
    const Bytes ss = *ml_kem_core::kem::decapsulate(c.bob.pq_prekey.private_key, m.kem_ciphertext);
    EXPECT_EQ(*derive_sk(concat_dh(dh), ss), sent->result.shared_key) << with_one_time;
    // The same outputs with the first two exchanged must give another key, which shows that their
    // order enters the derivation.
    std::swap(dh[0], dh[1]);
    EXPECT_NE(*derive_sk(concat_dh(dh), ss), sent->result.shared_key);
  }
}

// Compares derive_sk with fixed results, so a change that both sides of the handshake share, and
// that the agreement tests would miss, still fails here.
TEST(PqxdhKdf, DeriveSkMatchesKnownAnswersAndRefusesBadLengths) {
  const Bytes ss(32, 0xA0);
  // Gives bytes 0, 1, 2 and so on, so that each 32-byte block differs from the others. Lengths 96
  // and 128 stand for three and four Diffie-Hellman outputs.
  auto counting = [](std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
  };
  // HKDF-SHA-256, salt 32 zero bytes, input 0xFF x 32 || DH outputs || SS,
  // info "PQXDH-v1_CURVE25519_SHA-256_ML-KEM-1024"; computed independently.
  EXPECT_EQ(support::hex_encode(*derive_sk(counting(96), ss)),
            "0d404390c6288461babc7a36aabb23f1918a810da29a929d730b29574993857d");
  EXPECT_EQ(support::hex_encode(*derive_sk(counting(128), ss)),
            "985aa4fe5bcba7ba029355db7ab5eafb5437027d452dca9321afde5a636737be");

  // The Diffie-Hellman part must be a non-zero multiple of 32 and the KEM secret exactly 32. The
  // rows sit just beside those limits: 95 and 97 around 96, 31 and 33 around 32, and both parts
  // empty in turn.
  const struct {
    std::size_t dh_length;
    std::size_t ss_length;
  } refused[] = {{96, 31}, {96, 33}, {96, 0}, {0, 32}, {95, 32}, {97, 32}, {31, 32}};
  for (const auto& row : refused)
    EXPECT_EQ(error_of(derive_sk(counting(row.dh_length), Bytes(row.ss_length, 1))),
              PqxdhError::InvalidInput)
        << row.dh_length << " / " << row.ss_length;
  // A single output is accepted: derive_sk asks for whole blocks and leaves their number to its
  // caller.
  EXPECT_TRUE(derive_sk(counting(32), ss));

  // The parts are joined with no separator or length. Pieces of unequal size show this more
  // clearly than 32-byte blocks would.
  EXPECT_EQ(concat_dh(std::vector<Bytes>{{1, 2}, {3}, {4, 5}}), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(error_of(associated_data(Bytes(31, 1), Bytes(32, 2))), PqxdhError::InvalidKey);
  EXPECT_EQ(error_of(associated_data(Bytes(32, 1), Bytes(33, 2))), PqxdhError::InvalidKey);
}

TEST(PqxdhHandshake, FirstPlaintextTravelsSealedUnderSkAndAd) {
  const Conversation c;
  const PrekeyBundle bundle = c.bob.bundle(true);
  // The empty plaintext is a case of its own: it is still sealed and must come back as a present
  // but empty value, not as a missing one.
  for (const Bytes& plaintext : {Bytes{}, support::to_bytes("first words")}) {
    auto sent = initiate(c.alice, bundle, ByteView(plaintext));
    ASSERT_TRUE(sent);
    ASSERT_TRUE(sent->message.initial_ciphertext);
    const AeadCiphertext& sealed = *sent->message.initial_ciphertext;
    // The tag adds 16 bytes, so the empty text gives 16 and "first words", with its 11 bytes,
    // gives 27.
    EXPECT_EQ(sealed.ciphertext.size(), plaintext.size() + 16);
    EXPECT_EQ(sealed.nonce.size(), 12u);
    // Opens the message with the initiator's own result, which shows that it was sealed under
    // exactly that key and associated data before Bob is involved.
    EXPECT_EQ(*aead_decrypt(sent->result.shared_key, sent->result.associated_data, sealed),
              plaintext);

    auto received = c.respond(sent->message);
    ASSERT_TRUE(received);
    ASSERT_TRUE(received->plaintext);
    EXPECT_EQ(*received->plaintext, plaintext);

    const struct {
      const char* name;
      std::function<void(AeadCiphertext&)> tamper;
    } tampers[] = {
        {"tag bit", [](AeadCiphertext& s) { s.ciphertext.back() ^= 0x01; }},
        {"first byte", [](AeadCiphertext& s) { s.ciphertext.front() ^= 0x80; }},
        {"nonce bit", [](AeadCiphertext& s) { s.nonce[5] ^= 0x04; }},
        {"11-byte nonce", [](AeadCiphertext& s) { s.nonce.pop_back(); }},
        {"13-byte nonce", [](AeadCiphertext& s) { s.nonce.push_back(0); }},
        {"tag cut off", [](AeadCiphertext& s) {
           // Leaves 27 - 16 = 11 bytes for "first words" and none for the empty text. Both are
           // shorter than a tag, so this also covers input too short to hold one.
           s.ciphertext.resize(s.ciphertext.size() > 16 ? s.ciphertext.size() - 16 : 0); }},
    };
    for (const auto& t : tampers) {
      // Each change starts from a new copy, so the faults do not add up. They must all give the
      // same error, which does not tell the sender what was wrong.
      InitialMessage m = sent->message;
      t.tamper(*m.initial_ciphertext);
      EXPECT_EQ(error_of(c.respond(m)), PqxdhError::DecryptionFailed) << t.name;
    }
  }
}

// The same 31-byte key gives three different errors: CryptoFailure when sealing, DecryptionFailed
// from aead_decrypt and InvalidInput from decrypt_initial. A wrong nonce length is still
// DecryptionFailed in decrypt_initial.
TEST(PqxdhAead, PrimitivesReportTheirOwnKinds) {
  const Bytes key(32, 5), ad = {1, 2, 3};
  auto sealed = aead_encrypt(key, ad, support::to_bytes("x"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(error_of(aead_encrypt(Bytes(31, 5), ad, Bytes{})), PqxdhError::CryptoFailure);
  EXPECT_EQ(error_of(aead_decrypt(Bytes(31, 5), ad, *sealed)), PqxdhError::DecryptionFailed);
  EXPECT_EQ(error_of(aead_decrypt(key, Bytes{1, 2}, *sealed)), PqxdhError::DecryptionFailed);
  EXPECT_EQ(error_of(decrypt_initial(Bytes(31, 5), ad, *sealed)), PqxdhError::InvalidInput);
  AeadCiphertext short_nonce = *sealed;
  short_nonce.nonce.pop_back();
  EXPECT_EQ(error_of(decrypt_initial(key, ad, short_nonce)), PqxdhError::DecryptionFailed);
  EXPECT_EQ(*decrypt_initial(key, ad, *sealed), support::to_bytes("x"));
  // Fresh nonce every time.
  EXPECT_NE(aead_encrypt(key, ad, Bytes{})->nonce, aead_encrypt(key, ad, Bytes{})->nonce);
}

// Each row damages one thing, or two where the order of checks matters, and names the error that
// must win.
TEST(PqxdhHandshake, RespondRefusesMessagesWithTheKindOfTheFault) {
  const Conversation c;
  // Two starting messages are needed: `named` asks for one-time prekey 41 and `unnamed` asks for
  // none. The rows based on `unnamed` work whether or not Bob supplies his one-time prekey.
  const InitialMessage named = initiate(c.alice, c.bob.bundle(true))->message;
  const InitialMessage unnamed = initiate(c.alice, c.bob.bundle(false))->message;
  Bytes zero_key(32, 0);

  const struct {
    const char* name;
    const InitialMessage* base;
    std::function<void(InitialMessage&)> tamper;
    bool supply_one_time;
    PqxdhError expected;
  } table[] = {
      {"identity key 31 bytes", &named, [](InitialMessage& m) { m.identity_dh_public.pop_back(); }, true,
       PqxdhError::InvalidKey},
      {"ephemeral key 33 bytes", &named, [](InitialMessage& m) { m.ephemeral_public.push_back(0); }, true,
       PqxdhError::InvalidKey},
      // Ids are checked before the KEM ciphertext is looked at.
      {"signed prekey id 2 for 3", &named, [](InitialMessage& m) {
         // The message has two faults at once. PrekeyMismatch can only win if the id is compared
         // first; otherwise the shortened ciphertext would give DecryptionFailed.
         m.signed_prekey_id = 2;
         m.kem_ciphertext.pop_back(); }, true, PqxdhError::PrekeyMismatch},
      {"PQ prekey id 8 for 7", &named, [](InitialMessage& m) {
         m.pq_prekey_id = 8;
         m.kem_ciphertext.pop_back(); }, true, PqxdhError::PrekeyMismatch},
      {"one-time prekey named, none supplied", &named, [](InitialMessage&) {}, false,
       PqxdhError::PrekeyMismatch},
      {"one-time prekey id 42 for 41", &named, [](InitialMessage& m) { m.one_time_prekey_id = 42; }, true,
       PqxdhError::PrekeyMismatch},
      {"KEM ciphertext 1567 bytes", &unnamed, [](InitialMessage& m) { m.kem_ciphertext.pop_back(); }, true,
       PqxdhError::DecryptionFailed},
      {"KEM ciphertext 1569 bytes", &unnamed, [](InitialMessage& m) { m.kem_ciphertext.push_back(0); }, false,
       PqxdhError::DecryptionFailed},
      {"identity key of low order", &unnamed, [&](InitialMessage& m) { m.identity_dh_public = zero_key; }, false,
       PqxdhError::CryptoFailure},
      {"ephemeral key of low order", &named, [&](InitialMessage& m) { m.ephemeral_public = zero_key; }, true,
       PqxdhError::CryptoFailure},
  };
  for (const auto& row : table) {
    // Works on a copy, since several rows share the same base message.
    InitialMessage m = *row.base;
    row.tamper(m);
    EXPECT_EQ(error_of(c.respond(m, row.supply_one_time)), row.expected) << row.name;
  }

  // The responder's own PQ private key: wrong length, or its stored hash of
  // the public key damaged.
  PqPreKey cut = c.bob.pq_prekey;
  cut.private_key.pop_back();
  PqPreKey bad_hash = c.bob.pq_prekey;
  // An ML-KEM-1024 private key of 3168 bytes ends with a 32-byte hash of the public key and a
  // 32-byte secret, so 3168 - 64 = 3104 is the first byte of the hash. The length stays right and
  // only the hash comparison can catch it.
  bad_hash.private_key[3168 - 64] ^= 1;
  for (const PqPreKey* pq : {&cut, &bad_hash})
    EXPECT_EQ(error_of(pqxdh_core::respond(c.bob.identity, c.bob.signed_prekey, *pq, nullptr, unnamed)),
              PqxdhError::InvalidKey);
}

// ML-KEM answers a ciphertext of the right length that was altered with an unrelated secret
// instead of an error. The handshake therefore succeeds on Bob's side, and the fault shows only
// when the first session message is opened.
TEST(PqxdhHandshake, TamperedKemCiphertextGivesAnotherSecretNotAnError) {
  const Conversation c;
  const PrekeyBundle bundle = c.bob.bundle(false);
  auto sent = initiate(c.alice, bundle);
  ASSERT_TRUE(sent);
  InitialMessage m = sent->message;
  // Flips bit 2 of byte 700, which is an XOR with 4. The length stays 1568, so the length check
  // cannot catch it.
  m.kem_ciphertext = flip_bit(m.kem_ciphertext, 700, 2);
  auto received = c.respond(m);
  ASSERT_TRUE(received);
  EXPECT_NE(received->result.shared_key, sent->result.shared_key);
  // The associated data is built from the two identity keys, which were not touched, so it still
  // agrees.
  EXPECT_EQ(received->result.associated_data, sent->result.associated_data);

  // Alice starts from Bob's signed prekey as his first ratchet key, and Bob from the matching
  // pair. Only the shared key differs between them, so it alone causes the failure below.
  auto alice = session_from_handshake(sent->result.shared_key, sent->result.associated_data,
                                      RatchetRole::initiator(bundle.signed_prekey_public));
  auto bob = session_from_handshake(received->result.shared_key, received->result.associated_data,
                                    RatchetRole::responder(c.bob.signed_prekey.key_pair));
  ASSERT_TRUE(alice && bob);
  auto first = session_encrypt(*alice, support::to_bytes("hello"));
  ASSERT_TRUE(first);
  // Copied before the failed call, so the comparison afterwards shows that a message which does
  // not open leaves the session unchanged and later ones can still be tried.
  const DoubleRatchetState before = *bob;
  EXPECT_EQ(error_of(session_decrypt(*bob, *first)), PqxdhError::DecryptionFailed);
  EXPECT_EQ(*bob, before);
}

// Covers faults that verification finds and faults that pass it and come up later in the key
// agreement. For the later ones the altered key is signed again with Bob's identity, or the
// signature check would hide them.
TEST(PqxdhHandshake, InitiateRefusesBundlesItCannotUse) {
  const Conversation c;
  const IdentityKeyPair& bob_id = c.bob.identity;
  Bytes low_order(32, 0);
  Bytes low_order_one(32, 0);
  low_order_one[0] = 1;
  Bytes unreduced_pq = c.bob.pq_prekey.public_key;
  // ML-KEM packs coefficients in 12 bits, low byte first: 255 + 15 * 256 = 4095, while the modulus
  // is 3329. The OR leaves the upper half of the second byte alone, since it belongs to the next
  // coefficient.
  unreduced_pq[0] = 0xFF;
  unreduced_pq[1] |= 0x0F;  // first coefficient 4095, above the modulus

  const struct {
    const char* name;
    std::function<void(PrekeyBundle&)> tamper;
    PqxdhError expected;
  } table[] = {
      {"bad signed prekey signature", [](PrekeyBundle& b) { b.signed_prekey_signature[7] ^= 1; },
       PqxdhError::InvalidSignature},
      {"PQ key 1567 bytes", [](PrekeyBundle& b) { b.pq_prekey.public_key.pop_back(); },
       PqxdhError::InvalidKey},
      {"signed prekey u = 0", [&](PrekeyBundle& b) {
         // The key is replaced before it is signed again, so the bundle is consistent and reaches
         // the Diffie-Hellman step, which refuses it with CryptoFailure.
         b.signed_prekey_public = low_order;
         b.signed_prekey_signature = sign_as_prekey(bob_id, low_order); },
       PqxdhError::CryptoFailure},
      {"signed prekey u = 1", [&](PrekeyBundle& b) {
         b.signed_prekey_public = low_order_one;
         b.signed_prekey_signature = sign_as_prekey(bob_id, low_order_one); },
       PqxdhError::CryptoFailure},
      {"PQ key failing the modulus check", [&](PrekeyBundle& b) {
         // The size is unchanged and the new signature fits, so only the check of the key's
         // contents inside the KEM can refuse it.
         b.pq_prekey.public_key = unreduced_pq;
         b.pq_prekey.signature = sign_as_prekey(bob_id, unreduced_pq); },
       PqxdhError::InvalidKey},
      {"one-time prekey 31 bytes", [](PrekeyBundle& b) { b.one_time_prekey_public->pop_back(); },
       PqxdhError::InvalidInput},
      {"one-time prekey of low order", [&](PrekeyBundle& b) { b.one_time_prekey_public = low_order; },
       PqxdhError::CryptoFailure},
  };
  for (const auto& row : table) {
    // Each row gets a new bundle with the one-time prekey in it; the rows that shorten or replace
    // that key need it to be present. Those rows sign nothing, because a one-time prekey has no
    // signature.
    PrekeyBundle b = c.bob.bundle(true);
    row.tamper(b);
    EXPECT_EQ(error_of(initiate(c.alice, b)), row.expected) << row.name;
  }

  // Here the fault is in Alice's own key and the bundle is good. It is reported as InvalidInput,
  // unlike the InvalidKey given for a PQ key of the wrong size in the bundle.
  IdentityKeyPair short_private = c.alice;
  short_private.dh.private_key.pop_back();
  EXPECT_EQ(error_of(initiate(short_private, c.bob.bundle(false))), PqxdhError::InvalidInput);
}

// A bundle read from the wire may hold a one-time id without a key. initiate still accepts it and
// repeats the id in the message, even though there was no one-time key to use.
TEST(PqxdhHandshake, MessageNamesTheOneTimeIdExactlyAsTheBundleHoldsIt) {
  const Conversation c;
  PrekeyBundle id_only = c.bob.bundle(false);
  // 99 differs from the 41 that Bob holds, so the refusal comes from comparing ids and not from a
  // missing prekey, which c.respond supplies by default.
  id_only.one_time_prekey_id = 99;
  auto sent = initiate(c.alice, id_only);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->message.one_time_prekey_id, 99u);
  // Bob holds no prekey 99, so he cannot answer.
  EXPECT_EQ(error_of(c.respond(sent->message)), PqxdhError::PrekeyMismatch);
}

}  // namespace
}  // namespace pqxdh_core
