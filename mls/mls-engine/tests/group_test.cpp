#include <gtest/gtest.h>

#include <string>

#include "mls_engine/engine.hpp"
#include "vectors.hpp"

namespace mls_engine {
namespace {

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

constexpr std::uint64_t kYear = 365ull * 24 * 3600;
std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

struct Client {
  Signer signer;
  KeyPackageStore store;
  std::optional<Group> group;

  explicit Client(std::string_view name) : signer(*generate_signer(text(name))) {}
  Bytes key_package() {
    auto kp = make_key_package(signer, store, now(), now() + kYear);
    EXPECT_TRUE(kp);
    return *kp;
  }
  void join(const Bytes& welcome) {
    auto g = Group::join(signer, store, welcome);
    ASSERT_TRUE(g) << g.error().message;
    group.emplace(std::move(*g));
  }
};

// Commits from `from`, merges it there and lets every other member with a
// group process it; returns the Welcome.
std::optional<Bytes> commit_and_share(Client& from, std::vector<Client*> others, std::vector<Bytes> kps = {},
                                      CommitOptions options = {}) {
  auto out = from.group->commit(kps, options);
  EXPECT_TRUE(out) << out.error().message;
  if (!out) return std::nullopt;
  EXPECT_TRUE(from.group->merge_pending_commit());
  for (Client* o : others) {
    if (!o->group) continue;
    auto r = o->group->process(out->commit);
    EXPECT_TRUE(r) << r.error().message;
    if (r) {
      EXPECT_EQ(r->kind, ReceivedKind::Commit);
    }
  }
  return out->welcome;
}

void expect_same_epoch(const std::vector<Client*>& clients) {
  for (Client* c : clients) {
    EXPECT_EQ(c->group->epoch(), clients[0]->group->epoch());
    EXPECT_EQ(c->group->epoch_authenticator(), clients[0]->group->epoch_authenticator());
    EXPECT_EQ(c->group->members().size(), clients[0]->group->members().size());
  }
}

void expect_delivery(Client& from, const std::vector<Client*>& to, std::string_view msg) {
  auto ct = from.group->encrypt(text(msg));
  ASSERT_TRUE(ct);
  for (Client* c : to) {
    if (c == &from) continue;
    auto r = c->group->process(*ct);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->kind, ReceivedKind::Application);
    EXPECT_EQ(r->application_data, text(msg));
    EXPECT_EQ(r->sender_identity, from.signer.identity);
    EXPECT_EQ(r->sender_leaf, from.group->own_leaf());
  }
}

TEST(Group, AddJoinUpdateAndTalk) {
  Client a("alice"), b("bob"), c("carol"), d("dave");
  auto ga = Group::create(a.signer);
  ASSERT_TRUE(ga);
  a.group.emplace(std::move(*ga));
  EXPECT_EQ(a.group->epoch(), 0u);

  auto welcome = commit_and_share(a, {}, {b.key_package()});
  ASSERT_TRUE(welcome);
  b.join(*welcome);
  EXPECT_TRUE(b.store.entries().empty());  // the used key package is gone
  expect_same_epoch({&a, &b});
  expect_delivery(a, {&b}, "hello bob");
  expect_delivery(b, {&a}, "hello alice");

  // Two joiners in one commit, sent by the member who joined last.
  welcome = commit_and_share(b, {&a}, {c.key_package(), d.key_package()});
  ASSERT_TRUE(welcome);
  c.join(*welcome);
  d.join(*welcome);
  std::vector<Client*> all = {&a, &b, &c, &d};
  expect_same_epoch(all);
  EXPECT_EQ(a.group->members().size(), 4u);

  // Empty commits renew each member's path in turn, in both framings.
  for (Client* sender : all) {
    std::vector<Client*> others;
    for (Client* o : all)
      if (o != sender) others.push_back(o);
    EXPECT_FALSE(commit_and_share(*sender, others, {}, CommitOptions{.encrypted = sender == &b || sender == &d}));
    expect_same_epoch(all);
    expect_delivery(*sender, all, "after update");
  }
  EXPECT_EQ(a.group->epoch(), 6u);
  // An encrypted add commit, with messages sent before it was merged.
  Client e("erin");
  auto pending = c.group->commit(std::vector<Bytes>{e.key_package()}, CommitOptions{.encrypted = true});
  ASSERT_TRUE(pending);
  EXPECT_EQ(message_kind(pending->commit), MessageKind::PrivateMessage);
  expect_delivery(c, all, "before the merge");
  ASSERT_TRUE(c.group->merge_pending_commit());
  for (Client* o : {&a, &b, &d}) ASSERT_TRUE(o->group->process(pending->commit));
  e.join(*pending->welcome);
  all.push_back(&e);
  expect_same_epoch(all);
  expect_delivery(e, all, "hello from erin");
  EXPECT_EQ(message_kind(*a.group->encrypt(text("x"))), MessageKind::PrivateMessage);  // unread by the others
  EXPECT_EQ(message_kind(a.key_package()), MessageKind::KeyPackage);
  EXPECT_EQ(message_kind(*welcome), MessageKind::Welcome);
  EXPECT_EQ(message_kind(a.group->commit({})->commit), MessageKind::PublicMessage);
  a.group->clear_pending_commit();
  EXPECT_FALSE(message_kind(text("not a message")));
  auto exported = a.group->export_secret("label", text("ctx"), 32);
  auto exported_d = d.group->export_secret("label", text("ctx"), 32);
  ASSERT_TRUE(exported && exported_d);
  EXPECT_EQ(*exported, *exported_d);
}

TEST(Group, OutOfOrderReplayAndLateMessages) {
  Client a("alice"), b("bob");
  a.group.emplace(*Group::create(a.signer));
  b.join(*commit_and_share(a, {}, {b.key_package()}));

  std::vector<Bytes> sent;
  for (int i = 0; i < 5; ++i) sent.push_back(*a.group->encrypt(text("m" + std::to_string(i))));
  for (int i = 4; i >= 0; --i) {
    auto r = b.group->process(sent[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->application_data, text("m" + std::to_string(i)));
  }
  EXPECT_FALSE(b.group->process(sent[2]));  // each message opens once

  // A message of the previous epoch still opens after the commit.
  const Bytes late = *a.group->encrypt(text("late"));
  commit_and_share(a, {&b});
  auto r = b.group->process(late);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->application_data, text("late"));
}

TEST(Group, RejectedInputLeavesStateAlone) {
  Client a("alice"), b("bob"), c("carol");
  a.group.emplace(*Group::create(a.signer));
  b.join(*commit_and_share(a, {}, {b.key_package()}));

  auto out = a.group->commit({});
  ASSERT_TRUE(out);
  Bytes flipped_sig = out->commit;
  flipped_sig[flipped_sig.size() - 40] ^= 1;  // inside the signature or tag
  Bytes truncated(out->commit.begin(), out->commit.end() - 1);
  const Bytes app = *b.group->encrypt(text("x"));
  Bytes flipped_app = app;
  flipped_app.back() ^= 1;
  struct Case {
    const char* name;
    Bytes message;
  };
  const Case cases[] = {
      {"tampered commit", flipped_sig},
      {"truncated commit", truncated},
      {"tampered application", flipped_app},
      {"key package as a message", c.key_package()},
  };
  const auto epoch = b.group->epoch();
  const auto auth = b.group->epoch_authenticator();
  for (const auto& cs : cases) {
    EXPECT_FALSE(b.group->process(cs.message)) << cs.name;
    EXPECT_EQ(b.group->epoch(), epoch) << cs.name;
    EXPECT_EQ(b.group->epoch_authenticator(), auth) << cs.name;
  }
  // The untampered commit still applies after the failures.
  ASSERT_TRUE(a.group->merge_pending_commit());
  ASSERT_TRUE(b.group->process(out->commit));
  EXPECT_EQ(b.group->epoch_authenticator(), a.group->epoch_authenticator());
  // Now a stale commit for the old epoch is refused, as is a Welcome meant for someone else.
  EXPECT_FALSE(b.group->process(out->commit));
  auto wrong = Group::join(c.signer, c.store, *commit_and_share(a, {&b}, {Client("dave").key_package()}));
  EXPECT_FALSE(wrong);
  // A key package whose signature is broken cannot be added.
  Bytes bad_kp = c.key_package();
  bad_kp.back() ^= 1;
  EXPECT_FALSE(a.group->commit(std::vector<Bytes>{bad_kp}));
  EXPECT_FALSE(a.group->has_pending_commit());
}

TEST(Group, ExportAndImportKeepTheConversationGoing) {
  Client a("alice"), b("bob");
  a.group.emplace(*Group::create(a.signer));
  b.join(*commit_and_share(a, {}, {b.key_package()}));
  std::vector<Bytes> late;
  for (int i = 0; i < 20; ++i) {
    late.push_back(*a.group->encrypt(text("epoch " + std::to_string(a.group->epoch()))));
    commit_and_share(a, {&b});
  }
  auto rec = b.group->export_state();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->epochs.size(), Group::kRetainedEpochs);
  auto restored = Group::import_state(b.signer, *rec);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->epoch_authenticator(), b.group->epoch_authenticator());
  // Messages of the 16 epochs before the current one open; older ones do not.
  for (std::size_t i = 0; i < late.size(); ++i) {
    auto r = restored->process(late[i]);
    EXPECT_EQ(r.has_value(), i >= late.size() - Group::kRetainedEpochs) << i;
  }
  b.group.emplace(std::move(*restored));
  commit_and_share(b, {&a});
  expect_delivery(a, {&b}, "still here");
  // Another signer cannot take the state.
  EXPECT_FALSE(Group::import_state(a.signer, *rec));
  GroupStateRecord broken = *rec;
  broken.snapshot.pop_back();
  EXPECT_FALSE(Group::import_state(b.signer, broken));
}

}  // namespace
}  // namespace mls_engine

namespace mls_engine {
namespace {

// A joiner placed beside the committer below the root gets the committer's
// path secret for their lowest common node in its Welcome; the next commit
// from the other half of the tree reaches it only through that node's key.
TEST(Group, JoinerUsesPathSecretFromWelcome) {
  std::vector<std::unique_ptr<Client>> c;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) c.push_back(std::make_unique<Client>(name));
  c[0]->group.emplace(*Group::create(c[0]->signer));
  std::vector<Bytes> kps;
  for (int i = 1; i < 7; ++i) kps.push_back(c[static_cast<std::size_t>(i)]->key_package());
  auto w = commit_and_share(*c[0], {}, kps);
  for (int i = 1; i < 7; ++i) c[static_cast<std::size_t>(i)]->join(*w);

  std::vector<Client*> members;
  for (int i = 0; i < 7; ++i) members.push_back(c[static_cast<std::size_t>(i)].get());
  // e (leaf 4) adds h, who lands on leaf 7 under the node shared with e.
  std::vector<Client*> not_e = members;
  not_e.erase(not_e.begin() + 4);
  w = commit_and_share(*c[4], not_e, {c[7]->key_package()});
  c[7]->join(*w);
  EXPECT_EQ(c[7]->group->own_leaf(), 7u);
  members.push_back(c[7].get());
  expect_same_epoch(members);
  // a's path secret for the root is encrypted to that shared node alone.
  commit_and_share(*c[0], {members.begin() + 1, members.end()});
  expect_same_epoch(members);
  expect_delivery(*c[7], members, "from h");
}

}  // namespace
}  // namespace mls_engine

namespace mls_engine {
namespace {

TEST(Group, KeyPackageLifetimeIsCheckedWhenAdding) {
  struct Case {
    const char* name;
    std::int64_t not_before, not_after;  // relative to now
    bool added;
  };
  const Case cases[] = {
      {"current", -10, 3600, true},
      {"maker's clock a minute ahead", 60, 3600, true},
      {"starts in two hours", 7200, 9000, false},
      {"expired", -7200, -3600, false},
  };
  for (const auto& c : cases) {
    Client a("alice"), b("bob");
    a.group.emplace(*Group::create(a.signer));
    const auto t = static_cast<std::int64_t>(now());
    auto kp = make_key_package(b.signer, b.store, static_cast<std::uint64_t>(t + c.not_before),
                               static_cast<std::uint64_t>(t + c.not_after));
    ASSERT_TRUE(kp);
    EXPECT_EQ(a.group->commit(std::vector<Bytes>{*kp}).has_value(), c.added) << c.name;
  }
}

}  // namespace
}  // namespace mls_engine

namespace mls_engine {
namespace {

TEST(Group, JoinRefusesWhatDoesNotFit) {
  Client a("alice"), b("bob"), c("carol");
  a.group.emplace(*Group::create(a.signer));
  const Bytes kp = b.key_package();
  const Bytes welcome = *commit_and_share(a, {}, {kp});
  Bytes flipped = welcome;
  flipped[flipped.size() / 2] ^= 1;
  auto vectors = test::load_vectors("tree-validation.json");
  ASSERT_GT(vectors.items().size(), 0u);
  const Bytes other_tree = vectors.items()[0]["tree"].bytes();
  struct Case {
    const char* name;
    Client* who;
    Bytes message;
    std::optional<Bytes> ratchet_tree;
  };
  const Case cases[] = {
      {"someone else's Welcome", &c, welcome, std::nullopt},
      {"damaged Welcome", &b, flipped, std::nullopt},
      {"a malformed tree", &b, welcome, Bytes{0x02, 0x01, 0x00}},
      {"a well-formed tree of another group", &b, welcome, other_tree},
      {"a key package in place of a Welcome", &b, kp, std::nullopt},
  };
  for (const auto& cs : cases)
    EXPECT_FALSE(Group::join(cs.who->signer, cs.who->store, cs.message, cs.ratchet_tree)) << cs.name;
  // None of the refusals used up the key package.
  auto joined = Group::join(b.signer, b.store, welcome);
  ASSERT_TRUE(joined) << joined.error().message;
  EXPECT_EQ(joined->epoch_authenticator(), a.group->epoch_authenticator());
}

}  // namespace
}  // namespace mls_engine

#include <random>

namespace mls_engine {
namespace {

// Random members add one or two newcomers or renew their path, in either
// framing, until the group has twelve members; after every step all agree on
// the epoch and a random member's message reaches everyone.
TEST(Group, RandomGrowthKeepsEveryoneInStep) {
  std::mt19937 rng(77);
  std::vector<std::unique_ptr<Client>> members;
  members.push_back(std::make_unique<Client>("m0"));
  members[0]->group.emplace(*Group::create(members[0]->signer));
  int next_name = 1, steps = 0;
  while (members.size() < 12) {
    Client& sender = *members[rng() % members.size()];
    std::vector<Client*> others;
    for (auto& m : members)
      if (m.get() != &sender) others.push_back(m.get());
    const CommitOptions options{.encrypted = rng() % 2 == 0};
    if (rng() % 3 == 0) {
      commit_and_share(sender, others, {}, options);
    } else {
      std::vector<std::unique_ptr<Client>> fresh;
      std::vector<Bytes> kps;
      for (std::uint32_t n = 1 + rng() % 2; n > 0; --n) {
        fresh.push_back(std::make_unique<Client>("m" + std::to_string(next_name++)));
        kps.push_back(fresh.back()->key_package());
      }
      auto welcome = commit_and_share(sender, others, kps, options);
      ASSERT_TRUE(welcome);
      for (auto& f : fresh) {
        f->join(*welcome);
        members.push_back(std::move(f));
      }
    }
    std::vector<Client*> all;
    for (auto& m : members) all.push_back(m.get());
    expect_same_epoch(all);
    expect_delivery(*members[rng() % members.size()], all, "step " + std::to_string(++steps));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace mls_engine
