// Two users exchanging messages through mailboxes that deliver in any order
// and hold some messages back, with everything stored as JSON text between
// calls the way the messaging layer keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "mls_core/group_session.hpp"
#include "peer_fixture.hpp"

namespace crypto_cascade {
namespace {

using testing::open;
using testing::seal;
using testing::User;

struct Letter {
  int number = 0;
  std::string text;
  std::string envelope;
  bool lost_to_tie_break = false;
};

bool greater_key(const User& a, const User& b) {
  auto ka = ProtocolSecrets::from_json(a.secrets_text)->signal_identity.public_key;
  auto kb = ProtocolSecrets::from_json(b.secrets_text)->signal_identity.public_key;
  return std::ranges::lexicographical_compare(kb, ka);
}

// Flips one byte in each of a spread of positions of the envelope text, and
// of the inner bytes under a fresh outer cascade; every try must be refused
// with a crypto error and leave the stored state alone.
void expect_tamper_refused(User& to, User& from, const std::string& envelope) {
  const std::string secrets = to.secrets_text, session = to.sessions[from.name];
  auto refused = [&](const std::string& bad, const char* where, std::size_t at) {
    auto r = open(to, from, bad);
    EXPECT_FALSE(r.has_value()) << where << " byte " << at;
    EXPECT_EQ(to.secrets_text, secrets);
    EXPECT_EQ(to.sessions[from.name], session);
  };
  for (std::size_t at = 0; at < envelope.size(); at += 1 + envelope.size() / 24) {
    std::string bad = envelope;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    refused(bad, "envelope", at);
  }
  auto wire = wire::read_cascade_wire(envelope).value();
  const Bytes inner = open_outer_cascade(wire, from.rsa->public_key, to.rsa->private_key, {}, to.loaded().mlkem_private)
                          .value();
  for (std::size_t at = 0; at < inner.size(); at += 1 + inner.size() / 24) {
    Bytes bad = inner;
    bad[at] ^= 0x01;
    auto outer = run_outer_cascade(bad, to.rsa->public_key, from.rsa->private_key, to.material().mlkem_public, {});
    refused(wire::cascade_to_json(wire::CascadeWire::from_outer(outer.value())).value(), "inner", at);
  }
}

TEST(Simulator, TwoUsersRandomOrder) {
  User alice("alice", 0), bob("bob", 1);
  // Alice offers a single one-time prekey of each kind, so Bob's first
  // message uses her pools up and maintenance has to refill them.
  {
    auto s = ProtocolSecrets::from_json(alice.secrets_text).value();
    s.signal_otpk_pool.resize(1);
    s.signal_otpk_ids.resize(1);
    s.pqxdh_otpk_pool.resize(1);
    alice.store(s);
  }
  User* users[2] = {&alice, &bob};
  const int greater = greater_key(alice, bob) ? 0 : 1;

  std::mt19937 rng(20261216);
  std::vector<Letter> mailbox[2];  // mailbox[i]: letters waiting for users[i]
  std::set<int> held;              // numbers of letters not delivered yet
  int sealed[2] = {0, 0};
  int opened[2] = {0, 0};
  bool answered = false;  // the greater side has taken the other's handshake
  constexpr int kPerSide = 200;
  int number = 0;

  auto send = [&](int from) {
    const int to = 1 - from;
    Letter l;
    l.number = number++;
    l.text = users[from]->name + " #" + std::to_string(sealed[from]);
    l.envelope = seal(*users[from], *users[to], l.text).value();
    l.lost_to_tie_break = from == greater && !answered;
    if (rng() % 5 == 0) held.insert(l.number);
    mailbox[to].push_back(std::move(l));
    ++sealed[from];
  };
  // Tries one waiting letter; a letter that cannot be opened yet stays.
  auto deliver = [&](int to, bool include_held) {
    auto& box = mailbox[to];
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < box.size(); ++i)
      if (include_held || !held.contains(box[i].number)) ready.push_back(i);
    if (ready.empty()) return false;
    const std::size_t i = ready[rng() % ready.size()];
    auto r = open(*users[to], *users[1 - to], box[i].envelope);
    if (r) {
      EXPECT_FALSE(box[i].lost_to_tie_break) << box[i].text;
      EXPECT_EQ(support::to_string(*r), box[i].text);
      if (to == greater && !answered) answered = true;
      ++opened[to];
      box.erase(box.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
    if (box[i].lost_to_tie_break) box.erase(box.begin() + static_cast<std::ptrdiff_t>(i));
    return false;
  };

  // Both first messages are sealed before anything is opened.
  send(0);
  send(1);
  bool refilled_checked = false;
  for (int step = 0; sealed[0] < kPerSide || sealed[1] < kPerSide; ++step) {
    const int who = static_cast<int>(rng() % 2);
    if (rng() % 3 != 0 && sealed[who] < kPerSide) send(who);
    else deliver(who, false);
    if (step % 40 == 0) {
      for (auto* u : users) u->rotate();
      if (!refilled_checked && opened[0] > 0) {
        auto s = ProtocolSecrets::from_json(alice.secrets_text).value();
        EXPECT_EQ(std::ranges::count_if(s.signal_otpk_pool, [](auto& k) { return !is_spent(k); }), 20);
        EXPECT_EQ(std::ranges::count_if(s.pqxdh_otpk_pool, [](auto& k) { return !is_spent(k); }), 20);
        refilled_checked = true;
      }
    }
    if (step == 150) {
      // A group envelope rides the same mailboxes and comes back untouched.
      mls_core::GroupMlsEnvelope group;
      group.group_id = "family";
      group.application = "AQID";
      const Bytes bytes = group.to_bytes().value();
      const std::string env = seal_outer_for_peer(bytes, bob.loaded(), bob.rsa->private_key, alice.material()).value();
      const std::string secrets = alice.secrets_text, session = alice.sessions["bob"];
      EXPECT_EQ(open(alice, bob, env).value(), bytes);
      EXPECT_EQ(alice.secrets_text, secrets);
      EXPECT_EQ(alice.sessions["bob"], session);
    }
  }
  EXPECT_TRUE(refilled_checked);
  // Everything left, held back or not, is delivered until nothing moves.
  for (bool moved = true; moved;) {
    moved = false;
    for (int to : {0, 1})
      for (std::size_t tries = mailbox[to].size() * 2; tries > 0 && !mailbox[to].empty(); --tries)
        moved |= deliver(to, true);
  }
  for (int to : {0, 1})
    for (const auto& l : mailbox[to]) ADD_FAILURE() << "never opened: " << l.text;
  // Only what the greater side sealed before taking the other's handshake is lost.
  const int lost = sealed[greater] - opened[1 - greater];
  EXPECT_GE(lost, 1);
  EXPECT_EQ(opened[greater], sealed[1 - greater]);

  // Tampered envelopes of a steady-state message are refused without harm.
  const std::string text = "tamper me";
  const std::string env = seal(alice, bob, text).value();
  expect_tamper_refused(bob, alice, env);
  EXPECT_EQ(support::to_string(open(bob, alice, env).value()), text);
}

TEST(Simulator, TamperedFirstMessage) {
  User alice("alice", 0), bob("bob", 1);
  const std::string env = seal(alice, bob, "first").value();
  expect_tamper_refused(bob, alice, env);
  EXPECT_EQ(support::to_string(open(bob, alice, env).value()), "first");
}

// Two contacts who took the same published bundle name the same one-time
// prekeys and MLS key package; both are answered.
TEST(Simulator, TwoContactsFromOneBundle) {
  User alice("alice", 0), bob("bob", 1), carol("carol", 2), dave("dave", 3);
  const User alice_as_published = alice;
  const std::string from_bob = seal(bob, alice, "from bob").value();
  const std::string from_carol = seal(carol, alice, "from carol").value();
  const std::string carol_later = seal(carol, alice, "carol again").value();
  EXPECT_EQ(support::to_string(open(alice, bob, from_bob).value()), "from bob");
  // Carol's second opens before her first: it carries her start again.
  EXPECT_EQ(support::to_string(open(alice, carol, carol_later).value()), "carol again");
  EXPECT_EQ(support::to_string(open(alice, carol, from_carol).value()), "from carol");
  // The kept keys served their second contact and are gone now.
  auto s = ProtocolSecrets::from_json(alice.secrets_text).value();
  EXPECT_EQ(std::ranges::count_if(s.signal_otpk_pool, [](auto& k) { return is_spent(k); }), 0);
  EXPECT_EQ(std::ranges::count_if(s.pqxdh_otpk_pool, [](auto& k) { return is_spent(k); }), 0);

  // Replies reach both.
  for (User* contact : {&bob, &carol}) {
    const std::string reply = seal(alice, *contact, "hi " + contact->name).value();
    EXPECT_EQ(support::to_string(open(*contact, alice, reply).value()), "hi " + contact->name);
  }
  // A third contact from the same old bundle is not answered: used keys are
  // kept for one more contact only.
  const std::string from_dave = seal(dave, alice_as_published, "from dave").value();
  EXPECT_EQ(open(alice, dave, from_dave).error(), crypto_core::error::Error::InvalidCiphertext);
}

}  // namespace
}  // namespace crypto_cascade
