#include <gtest/gtest.h>

#include <string>

#include "mls_engine/engine.hpp"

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
std::optional<Bytes> commit_and_share(Client& from, std::vector<Client*> others, std::vector<Bytes> kps = {}) {
  auto out = from.group->commit(kps);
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

  // Empty commits renew each member's path in turn.
  for (Client* sender : all) {
    std::vector<Client*> others;
    for (Client* o : all)
      if (o != sender) others.push_back(o);
    EXPECT_FALSE(commit_and_share(*sender, others));
    expect_same_epoch(all);
    expect_delivery(*sender, all, "after update");
  }
  EXPECT_EQ(a.group->epoch(), 6u);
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
