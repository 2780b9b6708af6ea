/*
 * Runs the handshake and the double ratchet together, from a published bundle to messages in both
 * directions. The initiator's handshake yields a message from which the responder derives the same
 * secret, and each side turns its result into a ratchet state. Encrypting and decrypting then
 * advance that state in place, so the order of calls in these tests is part of what they check. A
 * refused message must leave the state exactly as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "pqxdh_core/handshake.hpp"
#include "pqxdh_core/session.hpp"
#include "support/encoding.hpp"
#include "support/record.hpp"

namespace pqxdh_core {
namespace {

using testing::error_of;
using testing::Publisher;
using testing::shared_publisher;

// The two ends of one conversation. Each state moves on separately, and they stay in step only
// through the messages passed between them.
struct Session {
  DoubleRatchetState alice;
  DoubleRatchetState bob;
};

// Performs the handshake for a new initiator against the shared publisher and returns both ratchet
// states, ready for the initiator's first message.
Session start(bool with_one_time) {
  const Publisher& bob = shared_publisher();
  const IdentityKeyPair alice = generate_identity();
  const PrekeyBundle bundle = bob.bundle(with_one_time);
  auto sent = initiate(alice, bundle);
  EXPECT_TRUE(sent);
  // The one-time prekey is handed over even when the bundle offered none; the responder must then
  // still arrive at the same secret.
  auto received = respond(bob.identity, bob.signed_prekey, bob.pq_prekey, &bob.one_time,
                          sent->message);
  EXPECT_TRUE(received);
  // Both roles start from the same signed prekey: the initiator takes its public half from the
  // bundle, the responder holds the pair. This is what makes their first ratchet exchange agree.
  auto a = session_from_handshake(sent->result.shared_key, sent->result.associated_data,
                                  RatchetRole::initiator(bundle.signed_prekey_public));
  auto b = session_from_handshake(received->result.shared_key, received->result.associated_data,
                                  RatchetRole::responder(bob.signed_prekey.key_pair));
  EXPECT_TRUE(a && b);
  return {std::move(*a), std::move(*b)};
}

// Gives the plaintext, or a marker that matches none of the expected texts, so a failed decryption
// shows up as a plain mismatch.
std::string text(const Result<Bytes>& r) { return r ? support::to_string(*r) : "<error>"; }

TEST(PqxdhSession, ConversationBothWaysWithOutOfOrderDelivery) {
  for (bool with_one_time : {true, false}) {
    SCOPED_TRACE(with_one_time ? "with one-time prekey" : "without one-time prekey");
    Session s = start(with_one_time);
    // The length is the same with and without a one-time prekey.
    EXPECT_EQ(s.alice.associated_data.size(), 66u);

    // Only the initiator can speak first.
    EXPECT_EQ(error_of(session_encrypt(s.bob, support::to_bytes("too early"))),
              PqxdhError::InvalidInput);

    auto a0 = session_encrypt(s.alice, support::to_bytes("a0"));
    auto a1 = session_encrypt(s.alice, support::to_bytes("a1"));
    auto a2 = session_encrypt(s.alice, support::to_bytes("a2"));
    ASSERT_TRUE(a0 && a1 && a2);
    // a2 overtakes a0 and a1, so Bob must keep the keys of those two for later. The count then
    // falls from 2 to 1 with a0 and to 0 with a1.
    EXPECT_EQ(text(session_decrypt(s.bob, *a2)), "a2");
    EXPECT_EQ(s.bob.skipped_message_keys.size(), 2u);
    EXPECT_EQ(text(session_decrypt(s.bob, *a0)), "a0");

    // Bob answers while a1 is still under way.
    auto b0 = session_encrypt(s.bob, support::to_bytes("b0"));
    auto b1 = session_encrypt(s.bob, support::to_bytes("b1"));
    ASSERT_TRUE(b0 && b1);
    // Alice now skips b0 in the same way. Receiving b1 also turns her ratchet, so a3 below goes
    // out on a new sending chain.
    EXPECT_EQ(text(session_decrypt(s.alice, *b1)), "b1");
    // a1 belongs to Alice's earlier chain and can be read only with the key that was set aside for
    // it.
    EXPECT_EQ(text(session_decrypt(s.bob, *a1)), "a1");
    EXPECT_TRUE(s.bob.skipped_message_keys.empty());

    auto a3 = session_encrypt(s.alice, support::to_bytes("a3"));
    ASSERT_TRUE(a3);
    EXPECT_EQ(text(session_decrypt(s.bob, *a3)), "a3");
    EXPECT_EQ(text(session_decrypt(s.alice, *b0)), "b0");
    EXPECT_TRUE(s.alice.skipped_message_keys.empty());

    // A replay is refused and changes nothing.
    const DoubleRatchetState before = s.bob;
    EXPECT_EQ(error_of(session_decrypt(s.bob, *a3)), PqxdhError::InvalidInput);
    EXPECT_EQ(s.bob, before);

    // The stored form carries the session on.
    auto stored = support::from_json_text<DoubleRatchetState>(to_json(s.alice).dump());
    ASSERT_TRUE(stored);
    // From here the restored copy takes Alice's place and continues behind a3. Sending from
    // s.alice as well would use the same message key twice.
    auto a4 = session_encrypt(*stored, support::to_bytes("a4"));
    ASSERT_TRUE(a4);
    EXPECT_EQ(text(session_decrypt(s.bob, *a4)), "a4");
  }
}

// This is Bob's first message, so he has to derive a receiving chain before he can tell that it is
// bad. Nothing of that work may remain in his state. The chain length row shows that the header is
// authenticated along with the ciphertext.
TEST(PqxdhSession, TamperedMessagesFailAsDecryptionFailedAndLeaveTheStateAlone) {
  Session s = start(true);
  auto m = session_encrypt(s.alice, support::to_bytes("payload"));
  ASSERT_TRUE(m);
  const DoubleRatchetState before = s.bob;
  const struct {
    const char* name;
    void (*tamper)(DoubleRatchetMessage&);
  } table[] = {
      {"tag", [](DoubleRatchetMessage& x) { x.ciphertext.back() ^= 1; }},
      {"nonce", [](DoubleRatchetMessage& x) { x.ciphertext.front() ^= 1; }},
      {"previous chain length", [](DoubleRatchetMessage& x) { x.previous_chain_length += 1; }},
      {"27 bytes", [](DoubleRatchetMessage& x) { x.ciphertext.resize(27); }},
  };
  for (const auto& row : table) {
    DoubleRatchetMessage bad = *m;
    row.tamper(bad);
    EXPECT_EQ(error_of(session_decrypt(s.bob, bad)), PqxdhError::DecryptionFailed) << row.name;
    EXPECT_EQ(s.bob, before) << row.name;
  }
  // The untouched message must still open after all the failed attempts, which shows that none of
  // them used up its key.
  EXPECT_EQ(text(session_decrypt(s.bob, *m)), "payload");
}

// Each refused row has one bad input and leaves the others well-formed, so the error can be traced
// to that input.
TEST(PqxdhSession, StartRefusesBadSecretsAndRoleKeys) {
  const Bytes sk(32, 1), ad(66, 2);
  const EcKeyPair good_pair = shared_publisher().signed_prekey.key_pair;
  EcKeyPair short_public = good_pair;
  short_public.public_key.pop_back();
  EcKeyPair short_private = good_pair;
  short_private.private_key.pop_back();

  const struct {
    const char* name;
    Bytes sk;
    Bytes ad;
    RatchetRole role;
  } refused[] = {
      {"31-byte SK", Bytes(31, 1), ad, RatchetRole::initiator(Bytes(32, 9))},
      {"empty AD", sk, Bytes{}, RatchetRole::initiator(Bytes(32, 9))},
      {"33-byte remote key", sk, ad, RatchetRole::initiator(Bytes(33, 9))},
      {"31-byte own public key", sk, ad, RatchetRole::responder(short_public)},
      {"31-byte own private key", sk, ad, RatchetRole::responder(short_private)},
  };
  for (const auto& row : refused)
    EXPECT_EQ(error_of(session_from_handshake(row.sk, row.ad, row.role)), PqxdhError::InvalidInput)
        << row.name;

  // The accepted case, with the same secret and associated data as the rows above. The responder
  // begins with the shared secret as its root key and its signed prekey as its first ratchet pair,
  // both unchanged.
  auto responder = session_from_handshake(sk, ad, RatchetRole::responder(good_pair));
  ASSERT_TRUE(responder);
  EXPECT_EQ(responder->root_key, sk);
  EXPECT_EQ(responder->associated_data, ad);
  ASSERT_TRUE(responder->sending_dh_keypair);
  EXPECT_EQ(responder->sending_dh_keypair->private_key, good_pair.private_key);
  // A low-order remote key passes the length check but not the ratchet's
  // first exchange.
  EXPECT_EQ(error_of(session_from_handshake(sk, ad, RatchetRole::initiator(Bytes(32, 0)))),
            PqxdhError::CryptoFailure);
}

}  // namespace
}  // namespace pqxdh_core
