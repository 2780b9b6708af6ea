#include <gtest/gtest.h>
#include <algorithm>

#include "mls_core/group_session.hpp"
#include "peer_fixture.hpp"

namespace crypto_cascade {
namespace {

using crypto_core::error::Error;
using crypto_core::cascade::decode_chunks;
using testing::open;
using testing::seal;
using testing::User;

// The packed inner bytes of an envelope, opened with the recipient's keys.
std::vector<Bytes> unpack(const User& to, const User& from, const std::string& envelope) {
  auto wire = wire::read_cascade_wire(envelope).value();
  auto opened = open_outer_cascade(wire, from.rsa->public_key, to.rsa->private_key, {},
                                   to.loaded().mlkem_private)
                    .value();
  return decode_chunks(opened).value();
}

// Seals new packed inner bytes under the outer cascade from `from` to `to`.
std::string reseal(const User& to, const User& from, const Bytes& packed) {
  auto outer = run_outer_cascade(packed, to.rsa->public_key, from.rsa->private_key, to.material().mlkem_public, {})
                   .value();
  return wire::cascade_to_json(wire::CascadeWire::from_outer(outer)).value();
}

TEST(PerPeer, FirstContactThenSteadyState) {
  User alice("alice", 0), bob("bob", 1);
  const ProtocolSecrets bob_before = bob.loaded();

  const std::string first = seal(alice, bob, "hello bob").value();
  auto session = alice.session_with(bob);
  EXPECT_TRUE(session.signal && session.pqxdh && session.mls_group_state);
  EXPECT_TRUE(session.we_are_initiator);
  auto wire = wire::read_cascade_wire(first).value();
  EXPECT_EQ(wire.outer_parameters.size(), 2144u);
  auto packed = unpack(bob, alice, first);
  ASSERT_EQ(packed.size(), 2u);
  ASSERT_EQ(decode_chunks(packed[0])->size(), 3u);

  EXPECT_EQ(support::to_string(open(bob, alice, first).value()), "hello bob");
  auto bob_session = bob.session_with(alice);
  EXPECT_TRUE(bob_session.signal && bob_session.pqxdh && bob_session.mls_group_state);
  EXPECT_FALSE(bob_session.we_are_initiator);
  const ProtocolSecrets bob_after = ProtocolSecrets::from_json(bob.secrets_text).value();
  // The named one-time prekeys are no longer on offer; MLS material is new.
  EXPECT_EQ(std::ranges::count_if(bob_after.signal_otpk_pool, [](auto& k) { return !is_spent(k); }), 19);
  EXPECT_NE(bob_after.signal_otpk_ids.front(), 1u);
  EXPECT_NE(bob_after.pqxdh_otpk_pool.front().id, 1u);
  EXPECT_NE(bob_after.pqxdh_otpk.id, 1u);
  EXPECT_NE(bob_after.mls_key_package, bob_before.mls_key_package);
  EXPECT_NE(bob_after.mls_identity, bob_before.mls_identity);

  // Opening the same envelope again fails and changes nothing.
  const std::string stored_secrets = bob.secrets_text, stored_session = bob.sessions["alice"];
  EXPECT_FALSE(open(bob, alice, first).has_value());
  EXPECT_EQ(bob.secrets_text, stored_secrets);
  EXPECT_EQ(bob.sessions["alice"], stored_session);

  // Until Bob answers, every seal carries the same start again.
  const std::string second = seal(alice, bob, "again").value();
  EXPECT_EQ(unpack(bob, alice, second)[0], packed[0]);
  EXPECT_TRUE(alice.session_with(bob).we_are_initiator);
  EXPECT_GT(alice.session_with(bob).signal->sending_message_number, session.signal->sending_message_number);
  EXPECT_EQ(support::to_string(open(bob, alice, second).value()), "again");
  // The answer goes back on the same sessions, and once it opened the start
  // stays home.
  const std::string reply = seal(bob, alice, "hi alice").value();
  EXPECT_TRUE(unpack(alice, bob, reply)[0].empty());
  EXPECT_TRUE(alice.session_with(bob).unanswered_start);
  EXPECT_EQ(support::to_string(open(alice, bob, reply).value()), "hi alice");
  EXPECT_FALSE(alice.session_with(bob).unanswered_start);
  const std::string third = seal(alice, bob, "answered").value();
  EXPECT_TRUE(unpack(bob, alice, third)[0].empty());
  EXPECT_EQ(support::to_string(open(bob, alice, third).value()), "answered");
}

// A contact that starts afresh (its session reset, or lost in a crash)
// sends another start than the one taken up here: it replaces the session
// taken from the old one, while a copy of a text on the old start opens
// nothing.
TEST(PerPeer, AnotherStartOfTheContactReplacesTheSessionTakenFromItsOldOne) {
  User alice("alice", 0), bob("bob", 1);
  const std::string first = seal(alice, bob, "first").value();
  EXPECT_EQ(support::to_string(open(bob, alice, first).value()), "first");
  const std::optional<std::string> taken = bob.session_with(alice).taken_start;
  ASSERT_TRUE(taken);
  alice.sessions["bob"].clear();
  const std::string again = seal(alice, bob, "started again").value();
  EXPECT_EQ(support::to_string(open(bob, alice, again).value()), "started again");
  EXPECT_NE(bob.session_with(alice).taken_start, taken);
  EXPECT_FALSE(open(bob, alice, first).has_value());
  const std::string reply = seal(bob, alice, "on the new one").value();
  EXPECT_EQ(support::to_string(open(alice, bob, reply).value()), "on the new one");
}

// A first text lost on the way (a live link that died under it) must not
// leave the contact unable to open the texts after it.
TEST(PerPeer, AFirstTextLostOnTheWayLeavesTheRestReadable) {
  User alice("alice", 0), bob("bob", 1);
  const std::string lost = seal(alice, bob, "lost").value();
  const std::string second = seal(alice, bob, "second").value();
  const std::string third = seal(alice, bob, "third").value();
  EXPECT_EQ(support::to_string(open(bob, alice, third).value()), "third");
  EXPECT_FALSE(bob.session_with(alice).we_are_initiator);
  EXPECT_EQ(support::to_string(open(bob, alice, second).value()), "second");
  const std::string reply = seal(bob, alice, "got them").value();
  EXPECT_EQ(support::to_string(open(alice, bob, reply).value()), "got them");
  EXPECT_EQ(support::to_string(open(bob, alice, seal(alice, bob, "after").value()).value()), "after");
  // The lost one turning up after all still opens, once.
  EXPECT_EQ(support::to_string(open(bob, alice, lost).value()), "lost");
  EXPECT_FALSE(open(bob, alice, lost).has_value());
}

TEST(PerPeer, UsingTheLastOneTimePrekeys) {
  User alice("alice", 0), bob("bob", 1);
  auto s = ProtocolSecrets::from_json(bob.secrets_text).value();
  s.signal_otpk_pool.resize(1);
  s.signal_otpk_ids.resize(1);
  s.pqxdh_otpk_pool.resize(1);
  bob.store(s);
  const std::string first = seal(alice, bob, "last").value();
  // Opened without maintenance in between, to see what the open itself leaves.
  ContactSession session;
  ASSERT_TRUE(decrypt_from_peer(first, s, bob.rsa->private_key, alice.material(), session));
  EXPECT_TRUE(s.signal_one_time_prekey.public_key.empty());
  EXPECT_TRUE(s.signal_one_time_prekey.private_key.empty());
  EXPECT_EQ(s.pqxdh_otpk, ProtocolSecrets::from_json(bob.secrets_text)->pqxdh_otpk);
  // Nothing is on offer until maintenance refills both pools.
  auto bundle = PeerPublicMaterial::from_profile({}, s.bundles_json().value()).value();
  EXPECT_TRUE(bundle.signal_one_time_prekey_public.empty());
  EXPECT_FALSE(bundle.signal_one_time_prekey_id);
  EXPECT_TRUE(ensure_signed_prekeys(s).value());
  bundle = PeerPublicMaterial::from_profile({}, s.bundles_json().value()).value();
  EXPECT_EQ(bundle.signal_one_time_prekey_id, 21u);
  EXPECT_EQ(bundle.pqxdh_bundle.one_time_prekey_id, 21u);
}

TEST(PerPeer, GroupEnvelopePassesThrough) {
  User alice("alice", 0), bob("bob", 1);
  mls_core::GroupMlsEnvelope group;
  group.group_id = "team";
  group.application = "AAEC";
  const Bytes bytes = group.to_bytes().value();
  const std::string envelope = seal_outer_for_peer(bytes, alice.loaded(), alice.rsa->private_key, bob.material()).value();
  auto wire = wire::read_cascade_wire(envelope).value();
  EXPECT_EQ(wire.outer_parameters.size(), 2144u);
  const std::string secrets = bob.secrets_text;
  EXPECT_EQ(open(bob, alice, envelope).value(), bytes);
  EXPECT_EQ(bob.secrets_text, secrets);
  EXPECT_EQ(bob.session_with(alice), ContactSession{});
}

TEST(PerPeer, OpeningRefusals) {
  User alice("alice", 0), bob("bob", 1), carol("carol", 2);
  const std::string first = seal(alice, bob, "first").value();
  const std::string second = seal(alice, bob, "second").value();
  auto packed = unpack(bob, alice, first);
  // The second text as it goes once the start has been answered: no
  // handshakes.
  const std::string unstarted =
      reseal(bob, alice, crypto_core::cascade::encode_chunks({Bytes{}, unpack(bob, alice, second)[1]}));
  auto block = decode_chunks(packed[0]).value();
  auto rebuilt = [&](std::string signal_json, std::string payload_json) {
    return reseal(bob, alice,
                  crypto_core::cascade::encode_chunks(
                      {crypto_core::cascade::encode_chunks(
                           {support::as_bytes(signal_json), block[1], block[2]}),
                       support::as_bytes(payload_json)}));
  };
  auto signal_hs = support::parse_json(support::to_string(block[0])).value();
  auto payload = support::parse_json(support::to_string(packed[1])).value();

  auto other_id = signal_hs;
  other_id.set("identityPublic", support::base64_encode(carol.material().signal_identity_public));
  auto unknown_otpk = signal_hs;
  unknown_otpk.set("oneTimePrekeyId", 999);
  auto three_layers = payload;
  three_layers.find("layers")->items().pop_back();
  auto bad_base64 = payload;
  bad_base64.set("ciphertext", "AB=");
  auto tampered = payload;
  std::string ct = tampered.find("ciphertext")->as_string();
  ct[10] = ct[10] == 'A' ? 'B' : 'A';
  tampered.set("ciphertext", ct);

  struct Case {
    const char* what;
    std::string envelope;
    Error expected;
  };
  const std::vector<Case> cases = {
      {"empty text", "", Error::InvalidCiphertext},
      {"not a cascade", R"({"v":3,"scheme":"cascade","finalCiphertext":"","outerParameters":""})",
       Error::InvalidCiphertext},
      {"cascade without members", R"({"v":4,"scheme":"cascade"})", Error::InvalidCiphertext},
      {"bad outer base64", R"({"v":4,"scheme":"cascade","finalCiphertext":"A","outerParameters":""})",
       Error::InvalidInput},
      {"no handshakes to an empty session", unstarted, Error::InvalidCiphertext},
      {"handshake from another identity", rebuilt(other_id.dump(), payload.dump()), Error::InvalidCiphertext},
      {"unknown one-time prekey", rebuilt(unknown_otpk.dump(), payload.dump()), Error::InvalidCiphertext},
      {"three inner layers", rebuilt(signal_hs.dump(), three_layers.dump()), Error::InvalidCiphertext},
      {"inner base64", rebuilt(signal_hs.dump(), bad_base64.dump()), Error::InvalidInput},
      {"tampered inner ciphertext", rebuilt(signal_hs.dump(), tampered.dump()), Error::DecryptionFailed},
      {"one chunk", reseal(bob, alice, crypto_core::cascade::encode_chunks({packed[1]})), Error::InvalidCiphertext},
      {"empty welcome",
       reseal(bob, alice,
              crypto_core::cascade::encode_chunks(
                  {crypto_core::cascade::encode_chunks({block[0], block[1], Bytes{}}), packed[1]})),
       Error::InvalidCiphertext},
  };
  const std::string secrets = bob.secrets_text;
  for (const auto& c : cases) {
    auto r = open(bob, alice, c.envelope);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what;
    EXPECT_EQ(bob.secrets_text, secrets) << c.what;
  }
  // From someone else's keys the outer layers do not open.
  EXPECT_FALSE(open(bob, carol, first).has_value());
  // After all that, the untouched messages still open in any order.
  EXPECT_EQ(support::to_string(open(bob, alice, first).value()), "first");
  EXPECT_EQ(support::to_string(open(bob, alice, second).value()), "second");
}

TEST(PerPeer, SealingFailures) {
  User alice("alice", 0), bob("bob", 1);
  const Bytes data = support::to_bytes("x");
  ProtocolSecrets secrets = alice.loaded();
  PeerPublicMaterial m = bob.material();
  {
    ProtocolSecrets no_mls = secrets;
    no_mls.mls_identity.reset();
    ContactSession s;
    EXPECT_EQ(encrypt_for_peer(data, no_mls, alice.rsa->private_key, m, s).error(), Error::InvalidInput);
    EXPECT_EQ(s, ContactSession{});
  }
  {
    PeerPublicMaterial no_identity = m;
    no_identity.signal_identity_public.clear();
    ContactSession s;
    EXPECT_EQ(encrypt_for_peer(data, secrets, alice.rsa->private_key, no_identity, s).error(), Error::CryptoFailure);
    PeerPublicMaterial bad_sig = m;
    bad_sig.signal_signed_prekey_signature[0] ^= 1;
    EXPECT_EQ(encrypt_for_peer(data, secrets, alice.rsa->private_key, bad_sig, s).error(), Error::CryptoFailure);
    PeerPublicMaterial no_package = m;
    no_package.mls_key_package.clear();
    EXPECT_EQ(encrypt_for_peer(data, secrets, alice.rsa->private_key, no_package, s).error(), Error::InvalidInput);
    // With sessions in place the contact's Signal keys are not read.
    ContactSession ready;
    ASSERT_TRUE(encrypt_for_peer(data, secrets, alice.rsa->private_key, m, ready));
    EXPECT_TRUE(encrypt_for_peer(data, secrets, alice.rsa->private_key, no_identity, ready));
    // A group state without ratchets makes handshakes but no welcome.
    ContactSession half = ready;
    half.signal.reset();
    half.pqxdh.reset();
    half.we_are_initiator = false;
    EXPECT_EQ(encrypt_for_peer(data, secrets, alice.rsa->private_key, m, half).error(), Error::InvalidInput);
    EXPECT_TRUE(half.signal && half.pqxdh && half.we_are_initiator);
    // A bad ML-KEM key fails after the inner cascade advanced the ratchets.
    PeerPublicMaterial bad_kem = m;
    bad_kem.mlkem_public.resize(100);
    const auto n = ready.signal->sending_message_number;
    EXPECT_EQ(encrypt_for_peer(data, secrets, alice.rsa->private_key, bad_kem, ready).error(), Error::InvalidKey);
    EXPECT_EQ(ready.signal->sending_message_number, n + 1);
  }
  {  // Without a Signal one-time prekey X3DH runs without one.
    PeerPublicMaterial no_otpk = m;
    no_otpk.signal_one_time_prekey_public.clear();
    no_otpk.signal_one_time_prekey_id.reset();
    ContactSession s;
    const std::string envelope = encrypt_for_peer(data, secrets, alice.rsa->private_key, no_otpk, s).value();
    auto block = decode_chunks(unpack(bob, alice, envelope)[0]).value();
    EXPECT_EQ(support::to_string(block[0]).find("oneTimePrekeyId"), std::string::npos);
    EXPECT_EQ(open(bob, alice, envelope).value(), data);
  }
}

}  // namespace
}  // namespace crypto_cascade
