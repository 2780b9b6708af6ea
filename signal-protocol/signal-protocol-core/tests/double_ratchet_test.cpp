/*
 * Drives two in-memory ratchet states against each other and checks what they send, open, refuse
 * and store. Most tests build a Session, encrypt through its send helpers and hand the message to
 * expect_opens or expect_refused, which exercise both decrypt functions. Each send and each
 * successful open moves the shared state forward, so the order of statements inside a test
 * matters. Refusals are judged by comparing the JSON text of the state before and after. Other
 * tests rebuild the first message key with HKDF and OpenSSL, or write the state to JSON and read
 * it back.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <limits>

#include "helpers.hpp"
#include "signal_protocol_core/double_ratchet.hpp"
#include "support/record.hpp"

namespace signal_protocol_core {
namespace {

using testing::expect_error;
using testing::expect_error_prefix;

// The JSON text acts as a snapshot of the state. It includes the chain keys, the counters and the
// order of the skipped keys, so a change to any of them shows up as a different string.
std::string text_of(const DoubleRatchetState& s) { return to_json(s).dump(); }

Bytes plain(std::string_view s) { return support::to_bytes(s); }

// Alice starts from Bob's signed prekey; Bob from his own pair.
struct Session {
  // A generated private key is used here only as a source of 32 random bytes, the one length the
  // initializer accepts.
  Bytes secret = generate_x25519_keypair_internal().private_key;
  // Two public keys joined give 64 bytes. Both sides must hold the same bytes in the same order,
  // because they are the start of the authenticated data of each message.
  Bytes ad = [] {
    Bytes ad = generate_identity_keypair().public_key;
    Bytes b = generate_identity_keypair().public_key;
    ad.insert(ad.end(), b.begin(), b.end());
    return ad;
  }();
  // Members are initialized in the order they are declared, so secret, ad and bob_prekey must stay
  // above alice and bob, whose initializers read them.
  KeyPair bob_prekey = generate_signed_prekey();
  // Alice gets only the public half of the prekey. That is enough for her to derive a sending
  // chain at once, while Bob has none until he opens a message from her.
  DoubleRatchetState alice =
      *initialize_double_ratchet(secret, ad, {RatchetRole::Initiator{bob_prekey.public_key}});
  DoubleRatchetState bob =
      *initialize_double_ratchet(secret, ad, {RatchetRole::Responder{bob_prekey}});

  // Each call uses up one message number of Alice's chain. The returned message stands on its own,
  // so a test can hold it back and deliver it late, twice or altered.
  DoubleRatchetMessage send_from_alice(std::string_view text) {
    auto m = double_ratchet_encrypt_internal(alice, plain(text));
    EXPECT_TRUE(m) << m.error().message;
    return *m;
  }
  DoubleRatchetMessage send_from_bob(std::string_view text) {
    auto m = double_ratchet_encrypt_internal(bob, plain(text));
    EXPECT_TRUE(m) << m.error().message;
    return *m;
  }
};

// Both openings, the one that reads the message and the one that opens it
// in its own ciphertext, give the text; the state goes on from the second
// (a ratchet step draws a fresh key pair, so the two states differ).
void expect_opens(DoubleRatchetState& state, const DoubleRatchetMessage& m, std::string_view text) {
  // The copy is taken before either opening, because a successful open uses up the message key and
  // a second open on the same state would be refused.
  DoubleRatchetState read = state;
  auto r = double_ratchet_decrypt_internal(read, m);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(support::to_string(*r), text);
  // The owned variant takes the message over, so it is given a temporary copy and the caller can
  // still use m, for example to replay it.
  auto owned = double_ratchet_decrypt_owned(state, DoubleRatchetMessage(m));
  ASSERT_TRUE(owned) << owned.error().message;
  EXPECT_EQ(support::to_string(*owned), text);
}

// Decryption fails with this kind and message prefix and leaves the stored
// form of the state exactly as it was, by either opening.
void expect_refused(DoubleRatchetState& state, const DoubleRatchetMessage& m,
                    SignalErrorKind kind, std::string_view prefix) {
  const std::string before = text_of(state);
  expect_error_prefix(double_ratchet_decrypt_internal(state, m), kind, prefix);
  EXPECT_EQ(text_of(state), before);
  // The second attempt runs on the same state as the first, not on a copy. The comparison just
  // above shows that it starts from the same point.
  expect_error_prefix(double_ratchet_decrypt_owned(state, DoubleRatchetMessage(m)), kind, prefix);
  EXPECT_EQ(text_of(state), before);
}

TEST(DoubleRatchet, ConversationAcrossChangesOfSpeaker) {
  Session s;
  std::vector<Bytes> alice_keys;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 3; ++i) {
      const std::string text = "alice " + std::to_string(round) + "." + std::to_string(i);
      auto m = s.send_from_alice(text);
      // Numbers restart at 0 in each round, because opening Bob's reply moves Alice to a new
      // sending chain.
      EXPECT_EQ(m.message_number, static_cast<std::uint32_t>(i));
      // The 28 extra bytes are a 12-byte nonce and a 16-byte tag: "alice 0.0" has 9 characters and
      // gives 37 bytes.
      EXPECT_EQ(m.ciphertext.size(), text.size() + 28);
      EXPECT_EQ(m.dh_public, s.alice.sending_dh_keypair->public_key);
      expect_opens(s.bob, m, text);
    }
    // The key is collected before Alice opens the reply, since that open replaces her sending
    // pair.
    alice_keys.push_back(s.alice.sending_dh_keypair->public_key);
    const auto reply = s.send_from_bob("bob " + std::to_string(round));
    // Bob sends one message per chain, so from the second round on his previous chain had length
    // 1. In round 0 he had no earlier chain.
    EXPECT_EQ(reply.previous_chain_length, round == 0 ? 0u : 1u);
    expect_opens(s.alice, reply, "bob " + std::to_string(round));
  }
  // Each change of speaker brought Alice a new ratchet key.
  std::sort(alice_keys.begin(), alice_keys.end());
  // std::unique drops only adjacent duplicates, hence the sort. It returns the end iterator when
  // nothing was dropped, so this holds only if the four keys differ.
  EXPECT_EQ(std::unique(alice_keys.begin(), alice_keys.end()), alice_keys.end());
}

// A responder gets his sending chain from the first message he opens. Until then encrypting is an
// error, and the error must not alter the state.
TEST(DoubleRatchet, ResponderCannotSendFirst) {
  Session s;
  const std::string before = text_of(s.bob);
  expect_error(double_ratchet_encrypt_internal(s.bob, plain("hi")), SignalErrorKind::InvalidInput,
               "No sending chain key available");
  EXPECT_EQ(text_of(s.bob), before);
}

TEST(DoubleRatchet, OutOfOrderWithinAChain) {
  Session s;
  const auto m0 = s.send_from_alice("zero");
  const auto m1 = s.send_from_alice("one");
  const auto m2 = s.send_from_alice("two");
  // Opening number 2 first makes Bob run the chain past 0 and 1. Their keys are stored under the
  // hex ratchet key, a colon and the number, oldest first.
  expect_opens(s.bob, m2, "two");
  const std::string prefix = support::hex_encode(m0.dh_public);
  EXPECT_EQ(s.bob.skipped_key_order, (std::vector<std::string>{prefix + ":0", prefix + ":1"}));
  EXPECT_EQ(s.bob.skipped_message_keys.size(), 2u);
  // Stored keys can be taken out in any order. Each open removes its entry from both the map and
  // the order list, so both end up empty.
  expect_opens(s.bob, m1, "one");
  expect_opens(s.bob, m0, "zero");
  EXPECT_TRUE(s.bob.skipped_key_order.empty());
  EXPECT_TRUE(s.bob.skipped_message_keys.empty());
  // Opening from the store does not move the chain, so Bob still expects number 3 here.
  expect_opens(s.bob, s.send_from_alice("three"), "three");
}

TEST(DoubleRatchet, ReplaysAreRefusedWithoutChange) {
  Session s;
  const auto m0 = s.send_from_alice("zero");
  const auto m1 = s.send_from_alice("one");
  const auto m2 = s.send_from_alice("two");
  expect_opens(s.bob, m0, "zero");
  // The key of m0 was used straight from the chain and never stored, so the replay is compared
  // with the next expected number, which is 1.
  expect_refused(s.bob, m0, SignalErrorKind::InvalidInput, "Message number mismatch: expected 1, got 0");
  expect_opens(s.bob, m2, "two");
  expect_opens(s.bob, m1, "one");  // from the store
  // Opened from the store, the key is gone: a replay meets the chain.
  expect_refused(s.bob, m1, SignalErrorKind::InvalidInput, "Message number mismatch: expected 3, got 1");
  expect_refused(s.bob, m2, SignalErrorKind::InvalidInput, "Message number mismatch: expected 3, got 2");
}

// The limit counts the keys that one open would have to store. Going from 0 to number 1000 stores
// 0 to 999, exactly 1000 keys, while number 1001 would need 1001 of them.
TEST(DoubleRatchet, GapOfAThousandIsTheLimit) {
  Session s;
  std::vector<DoubleRatchetMessage> sent;
  for (int i = 0; i <= 1001; ++i) sent.push_back(s.send_from_alice("m" + std::to_string(i)));

  // The refused open works on a copy, so the second half of the test starts from an untouched Bob.
  DoubleRatchetState bob_too_far = s.bob;
  expect_refused(bob_too_far, sent[1001], SignalErrorKind::InvalidInput,
                 "Too many skipped message keys in one chain: 1001");
  // This would have been Bob's first message, so opening it needs a DH step. The receiving chain
  // made by that step must not outlive the refusal.
  EXPECT_EQ(bob_too_far.receiving_chain_key, std::nullopt);

  expect_opens(s.bob, sent[1000], "m1000");
  EXPECT_EQ(s.bob.skipped_message_keys.size(), 1000u);
  ASSERT_EQ(s.bob.skipped_key_order.size(), 1000u);
  EXPECT_TRUE(s.bob.skipped_key_order.front().ends_with(":0"));
  EXPECT_TRUE(s.bob.skipped_key_order.back().ends_with(":999"));
  for (const auto& [id, key] : s.bob.skipped_message_keys) EXPECT_EQ(key.size(), 32u);
  expect_opens(s.bob, sent[500], "m500");
  expect_opens(s.bob, sent[1001], "m1001");
  // Message 500 took one key out of the store, and 1001 was next on the chain and added none: 1000
  // - 1 = 999.
  EXPECT_EQ(s.bob.skipped_message_keys.size(), 999u);
}

// The gap is counted from the current position and not from 0. After m0 Bob expects 1, so number
// 1002 would skip 1 to 1001, which is 1001 keys, while number 1001 skips 1 to 1000 and just fits.
TEST(DoubleRatchet, GapLimitWithinTheCurrentChain) {
  Session s;
  std::vector<DoubleRatchetMessage> sent;
  for (int i = 0; i <= 1002; ++i) sent.push_back(s.send_from_alice("m" + std::to_string(i)));
  expect_opens(s.bob, sent[0], "m0");
  expect_refused(s.bob, sent[1002], SignalErrorKind::InvalidInput,
                 "Too many skipped message keys in one chain: 1001");
  expect_opens(s.bob, sent[1001], "m1001");
  EXPECT_EQ(s.bob.skipped_message_keys.size(), 1000u);
  expect_opens(s.bob, sent[1002], "m1002");
}

// Apart from the limit on one gap, the store as a whole holds 1000 keys. A new key then pushes out
// the one at the front of the order list.
TEST(DoubleRatchet, FullStoreEvictsTheOldestKey) {
  Session s;
  std::vector<DoubleRatchetMessage> sent;
  for (int i = 0; i <= 1002; ++i) sent.push_back(s.send_from_alice("m" + std::to_string(i)));
  expect_opens(s.bob, sent[1000], "m1000");
  ASSERT_EQ(s.bob.skipped_message_keys.size(), 1000u);
  const std::string oldest = s.bob.skipped_key_order.front();
  const std::string second = s.bob.skipped_key_order[1];

  expect_opens(s.bob, sent[1002], "m1002");  // skips 1001
  EXPECT_EQ(s.bob.skipped_message_keys.size(), 1000u);
  EXPECT_EQ(s.bob.skipped_key_order.size(), 1000u);
  // The map and the order list must lose the same entry. If only one of them did, later evictions
  // and lookups would disagree.
  EXPECT_FALSE(s.bob.skipped_message_keys.contains(oldest));
  EXPECT_EQ(s.bob.skipped_key_order.front(), second);
  EXPECT_TRUE(s.bob.skipped_key_order.back().ends_with(":1001"));

  // The evicted message can no longer be opened; the others still can.
  expect_refused(s.bob, sent[0], SignalErrorKind::InvalidInput,
                 "Message number mismatch: expected 1003, got 0");
  // Numbers 1 and 1001 are now the oldest and the newest entry, so opening both shows that the
  // eviction took nothing else.
  expect_opens(s.bob, sent[1], "m1");
  expect_opens(s.bob, sent[1001], "m1001");
}

TEST(DoubleRatchet, ChangeOfSpeakerStoresTheRestOfTheOldChain) {
  Session s;
  const auto a0 = s.send_from_alice("a0");
  const auto a1 = s.send_from_alice("a1");
  const auto a2 = s.send_from_alice("a2");
  expect_opens(s.bob, a0, "a0");
  // Alice has to open this reply before her next send, because the reply is what moves her to a
  // new chain.
  expect_opens(s.alice, s.send_from_bob("b0"), "b0");
  const auto next = s.send_from_alice("new chain");
  // The header tells Bob that the old chain had 3 messages. He has opened only number 0, so he
  // stores the keys of 1 and 2 before moving to the new chain.
  EXPECT_EQ(next.previous_chain_length, 3u);
  EXPECT_EQ(next.message_number, 0u);
  expect_opens(s.bob, next, "new chain");
  const std::string old = support::hex_encode(a0.dh_public);
  EXPECT_EQ(s.bob.skipped_key_order, (std::vector<std::string>{old + ":1", old + ":2"}));
  // The stored ids carry the old ratchet key, so late messages are still found although Bob's
  // current chain belongs to another key.
  expect_opens(s.bob, a2, "a2");
  expect_opens(s.bob, a1, "a1");

  // A message of an earlier chain whose key is gone: its DH step runs on the
  // copy only, and the open fails.
  expect_refused(s.bob, a0, SignalErrorKind::Decryption, "AES-GCM decryption failed: ");
  expect_opens(s.bob, s.send_from_alice("still fine"), "still fine");
}

// Bob has opened number 0, so m is the next message on his current chain and would open if left
// unaltered. Each refusal below therefore comes from the change alone.
TEST(DoubleRatchet, TamperedMessagesLeaveTheStateAsItWas) {
  Session s;
  expect_opens(s.bob, s.send_from_alice("first"), "first");
  const auto m = s.send_from_alice("current chain");
  const auto later = s.send_from_alice("later");
  struct Case {
    const char* what;
    // Lambdas without captures convert to plain function pointers, so each case can carry its own
    // edit.
    void (*change)(DoubleRatchetMessage&);
    SignalErrorKind kind;
    const char* prefix;
  };
  // Byte 0 lies in the nonce, byte 13 in the body, which starts at 12, and the last byte in the
  // tag. The header fields are authenticated too, so a changed previous chain length fails like a
  // changed body. Lengths 11 and 27 are each one byte short of the nonce and of nonce plus tag.
  const Case cases[] = {
      {"tag", [](DoubleRatchetMessage& x) { x.ciphertext.back() ^= 0x01; },
       SignalErrorKind::Decryption, "AES-GCM decryption failed: "},
      {"nonce", [](DoubleRatchetMessage& x) { x.ciphertext[0] ^= 0x80; },
       SignalErrorKind::Decryption, "AES-GCM decryption failed: "},
      {"body", [](DoubleRatchetMessage& x) { x.ciphertext[13] ^= 0x04; },
       SignalErrorKind::Decryption, "AES-GCM decryption failed: "},
      {"previous chain length", [](DoubleRatchetMessage& x) { x.previous_chain_length += 1; },
       SignalErrorKind::Decryption, "AES-GCM decryption failed: "},
      {"ratchet key", [](DoubleRatchetMessage& x) { x.dh_public[5] ^= 0x10; },
       SignalErrorKind::Decryption, "AES-GCM decryption failed: "},
      {"11-byte ciphertext", [](DoubleRatchetMessage& x) { x.ciphertext.resize(11); },
       SignalErrorKind::Decryption, "Ciphertext too short for nonce"},
      {"27-byte ciphertext", [](DoubleRatchetMessage& x) { x.ciphertext.resize(27); },
       SignalErrorKind::Decryption, "Ciphertext too short for tag"},
      {"short ratchet key", [](DoubleRatchetMessage& x) { x.dh_public.resize(31); },
       SignalErrorKind::InvalidInput, "X25519 public key must be 32 bytes, got 31"},
      {"low-order ratchet key", [](DoubleRatchetMessage& x) { x.dh_public.assign(32, 0); },
       SignalErrorKind::KeyExchange, "X25519 shared secret is all-zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits a fresh copy of m, while s.bob is shared by all cases. That works because a
    // refusal leaves him unchanged.
    DoubleRatchetMessage bad = m;
    c.change(bad);
    expect_refused(s.bob, bad, c.kind, c.prefix);
  }
  // A skipped key whose message fails to open stays stored.
  expect_opens(s.bob, later, "later");
  ASSERT_EQ(s.bob.skipped_message_keys.size(), 1u);
  DoubleRatchetMessage bad = m;
  bad.ciphertext.back() ^= 0x01;
  expect_refused(s.bob, bad, SignalErrorKind::Decryption, "AES-GCM decryption failed: ");
  EXPECT_EQ(s.bob.skipped_message_keys.size(), 1u);
  // The genuine message still opens, which shows that the failed attempt did not use up its key.
  expect_opens(s.bob, m, "current chain");
}

// An empty text still carries a nonce and a tag: 12 + 0 + 16 = 28. The body is empty, but the
// header and associated data are still authenticated.
TEST(DoubleRatchet, EmptyPlaintextIsTwentyEightBytes) {
  Session s;
  const auto m = s.send_from_alice("");
  EXPECT_EQ(m.ciphertext.size(), 28u);
  expect_opens(s.bob, m, "");
}

TEST(DoubleRatchet, MessageNumberLimits) {
  Session s;
  // The counter is set directly, as sending over four billion messages is not practical. The
  // largest value is itself refused, because the counter could not move on after it.
  s.alice.sending_message_number = std::numeric_limits<std::uint32_t>::max();
  const std::string before = text_of(s.alice);
  expect_error(double_ratchet_encrypt_internal(s.alice, plain("x")), SignalErrorKind::InvalidInput,
               "Sending message number overflow");
  EXPECT_EQ(text_of(s.alice), before);

  Session t;
  // Opening one message gives Bob a receiving chain for Alice's current key, so the altered
  // message below counts as part of that chain.
  expect_opens(t.bob, t.send_from_alice("first"), "first");
  auto m = t.send_from_alice("second");
  // Bob's counter and the message number are both set to the maximum, so neither a mismatch nor
  // the gap limit can answer before the overflow check.
  t.bob.receiving_message_number = std::numeric_limits<std::uint32_t>::max();
  m.message_number = std::numeric_limits<std::uint32_t>::max();
  expect_refused(t.bob, m, SignalErrorKind::InvalidInput, "Receiving message number overflow");
}

TEST(DoubleRatchet, StartChecks) {
  const Bytes secret(32, 5), ad(64, 6);
  const KeyPair prekey = generate_signed_prekey();
  // The secret is too short and the associated data is empty. The expected message shows that the
  // secret is checked first.
  expect_error(initialize_double_ratchet(Bytes(31, 5), Bytes{}, {RatchetRole::Initiator{prekey.public_key}}),
               SignalErrorKind::InvalidInput, "Shared secret must be 32 bytes");
  expect_error(initialize_double_ratchet(secret, Bytes{}, {RatchetRole::Responder{prekey}}),
               SignalErrorKind::InvalidInput, "Associated data must be non-empty (IK_A || IK_B)");
  expect_error(initialize_double_ratchet(secret, ad, {RatchetRole::Initiator{Bytes(31, 1)}}),
               SignalErrorKind::InvalidInput, "Remote SPK public must be 32 bytes");
  // 32 zero bytes pass the length check, so this failure comes from the key exchange itself.
  expect_error(initialize_double_ratchet(secret, ad, {RatchetRole::Initiator{Bytes(32, 0)}}),
               SignalErrorKind::KeyExchange,
               "X25519 shared secret is all-zero (low-order public key?)");
  // The public half is valid, so only the 31-byte private key can cause this error.
  expect_error(initialize_double_ratchet(secret, ad,
                                         {RatchetRole::Responder{KeyPair{prekey.public_key, Bytes(31, 1)}}}),
               SignalErrorKind::InvalidInput, "Local SPK keypair must be 32-byte keys");

  auto bob = initialize_double_ratchet(secret, ad, {RatchetRole::Responder{prekey}});
  ASSERT_TRUE(bob);
  // The responder does no DH step at the start: the shared secret is his root key as it stands,
  // and his prekey pair is his first ratchet pair.
  EXPECT_EQ(bob->root_key, secret);
  EXPECT_EQ(bob->sending_dh_keypair, prekey);
  EXPECT_FALSE(bob->sending_chain_key || bob->receiving_chain_key || bob->receiving_dh_public_key);

  auto alice = initialize_double_ratchet(secret, ad, {RatchetRole::Initiator{prekey.public_key}});
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->receiving_dh_public_key, prekey.public_key);
  EXPECT_FALSE(alice->receiving_chain_key);
  // The initiator has already done a DH step with the prekey, so her root key has moved on from
  // the shared secret and she has a sending chain.
  EXPECT_NE(alice->root_key, secret);
  EXPECT_EQ(alice->sending_chain_key->size(), 32u);
}

// Rebuilds the first message's key from the published schedule and opens it
// with AES-GCM directly: the labels, the order of the KDF arguments and the
// AAD layout are what a peer relies on.
TEST(DoubleRatchet, FirstMessageFollowsTheKeySchedule) {
  Session s;
  const auto m = s.send_from_alice("schedule");
  // Bob's private prekey and the key in the header give the same DH result that Alice got from her
  // side.
  const Bytes dh = *x25519_ecdh(s.bob_prekey.private_key, m.dh_public);
  // The label goes in as salt, the secret as key material and the DH result as info. Swapping any
  // two would give another chain. The last 32 of the 64 bytes are the chain key.
  const Bytes root_out =
      *hkdf_derive(support::as_bytes("Morvik_QP_Tundesh"), s.secret, dh, 64);
  const Bytes chain(root_out.begin() + 32, root_out.end());
  const Bytes key = *hkdf_derive(support::as_bytes("Pelvor_Quandry_Fimb"), chain,
                                 support::as_bytes("Signal_DoubleRatchet_MessageKey"), 32);
  EXPECT_EQ(derive_message_key(chain), key);
  EXPECT_EQ(derive_next_chain_key(chain),
            *hkdf_derive(support::as_bytes("Tobrek_Vunqo_Herp"), chain,
                         support::as_bytes("Signal_DoubleRatchet_ChainKey"), 32));
  // The authenticated data is 64 bytes of associated data, the 32-byte ratchet key and two 4-byte
  // numbers, 104 bytes in all. Both numbers are 0 for the first message.
  Bytes aad = s.ad;
  aad.insert(aad.end(), m.dh_public.begin(), m.dh_public.end());
  aad.insert(aad.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(build_message_aad(s.ad, m.dh_public, 0, 0), aad);
  // Distinct byte values pin the layout that the zeros above cannot show: each number is written
  // most significant byte first, in argument order, so 0x01020304 becomes 1, 2, 3, 4.
  EXPECT_EQ(build_message_aad(Bytes{9}, Bytes{8}, 0x01020304, 0xA0B0C0D0),
            (Bytes{9, 8, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}));

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const std::size_t body = m.ciphertext.size() - 28;
  Bytes out(body);
  int len = 0;
  // The nonce is the first 12 bytes of the ciphertext. That is the default GCM length in OpenSSL,
  // so it needs no separate call.
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), m.ciphertext.data()), 1);
  // A null output pointer makes OpenSSL take the input as authenticated data, which must be passed
  // before the ciphertext.
  ASSERT_EQ(EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())), 1);
  ASSERT_EQ(EVP_DecryptUpdate(ctx, out.data(), &len, m.ciphertext.data() + 12, static_cast<int>(body)), 1);
  // The tag follows the body and has to be set before the final call, which checks it. The cast is
  // needed because the control call takes a non-const pointer.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                const_cast<std::uint8_t*>(m.ciphertext.data() + 12 + body)),
            1);
  // In GCM the final call adds no plaintext. It returns 1 only if the tag matches the key, nonce,
  // authenticated data and body.
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, out.data() + len, &len), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(support::to_string(out), "schedule");
}

TEST(DoubleRatchet, DirectKeyOpeningAndIds) {
  Bytes key(32);
  // Bytes 0 to 31 make the expected hex easy to read and show that leading zeros are kept.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(skipped_key_id(key, 7),
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f:7");
  // The largest number must be printed as unsigned decimal and not as -1.
  EXPECT_EQ(skipped_key_id(Bytes{0xAB}, 4294967295u), "ab:4294967295");

  // 28 bytes is the shortest ciphertext that passes the length checks, so the 16-byte key is what
  // makes the first open fail.
  DoubleRatchetMessage m{Bytes(28, 0), key, 0, 0};
  // A damaged stored key of the wrong length is refused, not used.
  expect_error_prefix(decrypt_with_key(Bytes{1}, m, Bytes(16, 1)), SignalErrorKind::Decryption,
                      "AES-GCM decryption failed: ");
  m.ciphertext.resize(11);
  expect_error(decrypt_with_key(Bytes{1}, m, Bytes(32, 1)), SignalErrorKind::Decryption,
               "Ciphertext too short for nonce");
}

TEST(DoubleRatchetRecord, RoundTripKeepsTheSessionWorking) {
  Session s;
  // Message 0 is held back, so that Bob's record contains a skipped key when it is written.
  const auto m0 = s.send_from_alice("zero");
  expect_opens(s.bob, s.send_from_alice("one"), "one");  // stores the key of 0
  expect_opens(s.alice, s.send_from_bob("reply"), "reply");

  // Both states are replaced by what was read back, so the opens at the end of the test depend
  // only on what the record carries.
  for (DoubleRatchetState* state : {&s.alice, &s.bob}) {
    const std::string text = text_of(*state);
    auto back = support::from_json_text<DoubleRatchetState>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, *state);
    EXPECT_EQ(text_of(*back), text);
    *state = std::move(*back);
  }
  const std::string bob_text = text_of(s.bob);
  const std::vector<std::string> keys = {
      "root_key", "sending_chain_key", "receiving_chain_key", "sending_dh_keypair",
      "receiving_dh_public_key", "sending_message_number", "receiving_message_number",
      "previous_chain_length", "skipped_message_keys", "skipped_key_order", "associated_data"};
  const support::Json json = to_json(s.bob);
  ASSERT_EQ(json.members().size(), keys.size());
  // The field order is pinned because the reader also accepts a plain array, where position alone
  // tells the fields apart.
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(json.members()[i].first, keys[i]);
  EXPECT_EQ(bob_text.find(' '), std::string::npos);
  EXPECT_EQ(to_json(*s.bob.sending_dh_keypair).dump(),
            json.find("sending_dh_keypair")->dump());

  // This opens with the skipped key that went through the record.
  expect_opens(s.bob, m0, "zero");
  // Alice opened a reply before the reload, so this message starts a new chain and makes the
  // reloaded Bob take a DH step.
  expect_opens(s.bob, s.send_from_alice("after reload"), "after reload");
  expect_opens(s.alice, s.send_from_bob("and back"), "and back");
}

TEST(DoubleRatchetRecord, WritesNullsAndSortedSkippedKeys) {
  Session s;
  const std::string fresh = text_of(s.bob);
  // Unset optional fields are written as null and not left out.
  EXPECT_NE(fresh.find(R"("sending_chain_key":null,"receiving_chain_key":null,)"),
            std::string::npos);
  EXPECT_NE(fresh.find(R"("receiving_dh_public_key":null,"sending_message_number":0,)"),
            std::string::npos);
  EXPECT_NE(fresh.find(R"("skipped_message_keys":{},"skipped_key_order":[],)"), std::string::npos);

  DoubleRatchetState state = s.bob;
  // The map is written sorted by id as text, so "a:10" comes before "a:9" because '1' sorts before
  // '9'. The order list keeps its own sequence, since that decides which key is evicted first.
  state.skipped_message_keys = {{"b:1", {2}}, {"a:10", {1}}, {"a:9", {3}}};
  state.skipped_key_order = {"b:1", "a:9", "a:10"};
  const std::string text = text_of(state);
  EXPECT_NE(text.find(R"("skipped_message_keys":{"a:10":[1],"a:9":[3],"b:1":[2]},)"
                      R"("skipped_key_order":["b:1","a:9","a:10"],)"),
            std::string::npos)
      << text;
}

TEST(DoubleRatchetRecord, ReaderRules) {
  Session s;
  expect_opens(s.bob, s.send_from_alice("x"), "x");
  support::Json json = to_json(s.bob);

  support::Json without_chain = json;
  // A missing optional field reads as unset, whereas a missing required one, such as
  // associated_data below, is an error.
  without_chain.erase("sending_chain_key");
  auto r = support::from_json_text<DoubleRatchetState>(without_chain.dump());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->sending_chain_key);
  EXPECT_EQ(r->receiving_chain_key, s.bob.receiving_chain_key);

  support::Json without_ad = json;
  without_ad.erase("associated_data");
  auto missing = support::from_json_text<DoubleRatchetState>(without_ad.dump());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `associated_data`");

  support::Json extra = json;
  // Unknown fields are skipped, so a record with additional fields still gives an equal state.
  extra.push("future_field", support::Json::array({1, 2}));
  EXPECT_EQ(*support::from_json_text<DoubleRatchetState>(extra.dump()), s.bob);

  support::Json twice = json;
  // push appends a second entry under the same name, and the reader reports it instead of choosing
  // one of the two values.
  twice.push("root_key", support::Json::byte_array(Bytes(32, 1)));
  auto dup = support::from_json_text<DoubleRatchetState>(twice.dump());
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `root_key`");

  support::Json positional = support::Json::array();
  // The array form holds the bare values in field order. With one of the 11 removed, the error
  // below names length 10.
  for (const auto& [key, value] : json.members()) positional.push_back(value);
  EXPECT_EQ(*support::from_json_text<DoubleRatchetState>(positional.dump()), s.bob);
  positional.items().pop_back();
  auto short_array = support::from_json_text<DoubleRatchetState>(positional.dump());
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message,
            "invalid length 10, expected struct DoubleRatchetState with 11 elements");

  support::Json bad_pair = json;
  // The error of the nested key pair comes out with its own message, naming the inner field.
  bad_pair.set("sending_dh_keypair", support::Json::object({{"public_key", support::Json::array()}}));
  auto pair_error = support::from_json_text<DoubleRatchetState>(bad_pair.dump());
  ASSERT_FALSE(pair_error);
  EXPECT_EQ(pair_error.error().message, "missing field `private_key`");
}

}  // namespace
}  // namespace signal_protocol_core
