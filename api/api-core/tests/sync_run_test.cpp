// Two users whose mailboxes are bare repositories on the local disk: what one
// sends must leave the disk in the send itself, and the other's poll must
// fetch it without being asked to, however recently the last one ran; the
// write pass's metrics name the push its round made; and a head the remote
// does not hold is handed to the own handle's next round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "api_core/db_ops.hpp"
#include "crypto_cascade/secrets.hpp"
#include "db_core/git/database_git.hpp"
#include "git_core/sync.hpp"
#include "git_core/workdir.hpp"
#include "messaging_keys.hpp"
#include "people_fixture.hpp"

namespace {

using namespace people_test;
using support::Json;

std::string first_line(const std::string& cmd) {
  const std::string out = output_of(cmd);
  return out.substr(0, out.find('\n'));
}
std::string log_of(const fs::path& bare) {
  return output_of("git --git-dir=" + q(bare) + " log --oneline main 2>/dev/null");
}

std::string bare_main(const fs::path& bare) {
  return first_line("git --git-dir=" + q(bare) + " rev-parse main 2>/dev/null");
}

std::string head_of(const fs::path& work) { return first_line("git -C " + q(work) + " rev-parse HEAD 2>/dev/null"); }

Json gql(api_core::ApiApp& app, std::string_view text, Json vars = Json::object()) {
  auto response = api_core::db_ops::query(app.database(), text, std::move(vars));
  EXPECT_TRUE(response.has_value());
  if (!response) return Json();
  auto data = api_core::db_ops::gql_ok(*response);
  EXPECT_TRUE(data.has_value()) << (data ? "" : data.error().message) << " for " << text;
  return data && *data ? **data : Json();
}

bool lists(const Json& metrics, std::string_view phase) {
  const Json* skipped = metrics.find("skipped");
  if (skipped == nullptr) return false;
  const auto& items = skipped->items();
  return std::any_of(items.begin(), items.end(), [&](const Json& s) { return s.is_string() && s.as_string() == phase; });
}

struct Person {
  explicit Person(std::string id_) : id(std::move(id_)) {}
  std::string id;
  fs::path bare;
  fs::path work;
  std::unique_ptr<api_core::ApiApp> app = std::make_unique<api_core::ApiApp>();
  std::string bundles;
  std::string contact;  // this user's contact row for the other user

  api_core::Response send(const std::string& body) {
    return app->dispatch("POST", "/messages/send", Json::object({{"toContactId", contact}, {"body", body}}));
  }
  api_core::Response poll() { return app->dispatch("POST", "/messages/poll", Json::object()); }
};

void open_person(Person& p, const fs::path& root, int key) {
  p.work = root / (p.id + "-mailbox");
  api_core::Response r = p.app->dispatch(
      "POST", "/auth/login",
      Json::object({{"password", "pw"},
                    {"remotes", Json::array({Json::object({{"url", p.bare.string()}})})},
                    {"workdir", p.work.string()}}));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  auto secrets = crypto_cascade::generate_protocol_identity();
  ASSERT_TRUE(secrets.has_value());
  auto& s = p.app->session();
  s.profile_id = p.id;
  s.public_key = api_core::testing::rsa_pair(key).public_key;
  s.private_key = api_core::testing::rsa_pair(key).private_key;
  s.protocol_secrets = secrets->to_json().value();
  s.protocol_bundles = secrets->bundles_json().value();
  p.bundles = s.protocol_bundles;
  gql(*p.app,
      "mutation($s: String) { updateProfileSecrets(displayName: \"U\", handle: \"u\", privateKey: \"k\", "
      "protocolSecrets: $s) { displayName } }",
      Json::object({{"s", s.protocol_secrets}}));
  gql(*p.app, "mutation($b: String) { updateProfilePublic(protocolBundles: $b) { id } }",
      Json::object({{"b", p.bundles}}));
}

std::string add_contact(Person& owner, const Person& other, int other_key) {
  Json data = gql(*owner.app,
                  "mutation($p: ID!, $u: String!, $k: String, $b: String) { createContact(peerProfileId: $p, "
                  "displayName: \"Contact\", gitUrl: $u, gitMailbox: $u, connectionStatus: \"active\", "
                  "peerPublicKey: $k, peerProtocolBundles: $b) { id } }",
                  Json::object({{"p", other.id},
                                {"u", other.bare.string()},
                                {"k", support::base64_encode(api_core::testing::rsa_pair(other_key).public_key)},
                                {"b", other.bundles}}));
  const Json* c = data.find("createContact");
  return c != nullptr ? str(*c, "id") : std::string();
}

std::vector<std::string> inbox_bodies(Person& p) {
  std::vector<std::string> out;
  api_core::Response inbox = p.app->dispatch("GET", "/messages/inbox", Json::object());
  const Json* rows = inbox.body.find("messages");
  if (rows == nullptr) return out;
  for (const Json& row : rows->items()) out.push_back(str(row, "body"));
  return out;
}

class SyncRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Person* p : {&alice_, &bob_}) {
      Mailbox box(home_.root(), p->id);
      box.publish({{"README", "mailbox\n"}});
      p->bare = box.url();
    }
    open_person(alice_, home_.root(), 0);
    open_person(bob_, home_.root(), 1);
    alice_.contact = add_contact(alice_, bob_, 1);
    bob_.contact = add_contact(bob_, alice_, 0);
    ASSERT_FALSE(alice_.contact.empty());
    ASSERT_FALSE(bob_.contact.empty());
  }
  void TearDown() override {
    std::error_code ec;
    for (const Person* p : {&alice_, &bob_}) fs::remove_all(git_core::stable_workdir("peer", p->bare.string()), ec);
  }

  // The user's own sync handle.
  git_core::SyncHandle own_handle(Person& p) {
    auto supervisor = db_core::git_supervisor(p.app->database().store());
    EXPECT_TRUE(supervisor.has_value());
    auto handle = supervisor->get(*p.app->database().git_workdir());
    EXPECT_TRUE(handle.has_value());
    return *handle;
  }

  HermeticHome home_;
  Person alice_{"alice"};
  Person bob_{"bob"};
};

TEST_F(SyncRun, ASendReachesTheRemoteAndTheContactsPollFetchesIt) {
  const std::string before = log_of(alice_.bare);
  api_core::Response sent = alice_.app->dispatch(
      "POST", "/messages/send", Json::object({{"toContactId", alice_.contact}, {"body", "hello bob"}}));
  ASSERT_EQ(sent.status, 200) << sent.body.dump();
  // The send itself pushed: the bare remote has a new commit with the row.
  EXPECT_NE(log_of(alice_.bare), before);
  EXPECT_NE(tree_of(alice_.bare).find("outbound/"), std::string::npos) << tree_of(alice_.bare);

  api_core::Response polled = bob_.app->dispatch("POST", "/messages/poll", Json::object());
  ASSERT_EQ(polled.status, 200) << polled.body.dump();
  EXPECT_EQ(*polled.body.find("newMessages"), Json(1ull)) << polled.body.dump();
  EXPECT_EQ(inbox_bodies(bob_), std::vector<std::string>{"hello bob"});

  // Bob's read receipt travels back the same way: his write pass pushes it,
  // and Alice's first poll fetches his mailbox.
  api_core::Response inbox = bob_.app->dispatch("GET", "/messages/inbox", Json::object());
  const std::string inbox_id = str(inbox.body.find("messages")->items().at(0), "id");
  api_core::Response read = bob_.app->dispatch("POST", "/messages/" + inbox_id + "/read", Json::object());
  ASSERT_EQ(read.status, 200) << read.body.dump();
  EXPECT_NE(tree_of(bob_.bare).find("readreceipts/"), std::string::npos) << tree_of(bob_.bare);
  api_core::Response alice_poll = alice_.app->dispatch("POST", "/messages/poll", Json::object());
  ASSERT_EQ(alice_poll.status, 200) << alice_poll.body.dump();
  Json rows = gql(*alice_.app, "{ sentMessages { readAt } }");
  ASSERT_EQ(rows.find("sentMessages")->size(), 1u);
  EXPECT_TRUE(rows.find("sentMessages")->items()[0].find("readAt")->is_integer()) << rows.dump();
}

TEST_F(SyncRun, AStampedInboxMessageIsMarkedReadOnceAndAfterwardsCostsNoPush) {
  ASSERT_EQ(alice_.send("read me once").status, 200);
  ASSERT_EQ(bob_.poll().status, 200);
  auto inbox_row = [&] {
    api_core::Response inbox = bob_.app->dispatch("GET", "/messages/inbox", Json::object());
    EXPECT_EQ(inbox.status, 200);
    return inbox.body.find("messages")->items().at(0);
  };
  const Json unread = inbox_row();
  EXPECT_EQ(*unread.find("readAt"), Json(0)) << unread.dump();
  const std::string inbox_id = str(unread, "id");

  api_core::Response first = bob_.app->dispatch("POST", "/messages/" + inbox_id + "/read", Json::object());
  ASSERT_EQ(first.status, 200) << first.body.dump();
  ASSERT_NE(first.body.find("readReceiptId"), nullptr) << first.body.dump();
  const Json stamped = inbox_row();
  ASSERT_GT(stamped.find("readAt")->as_int(), 0) << stamped.dump();
  EXPECT_EQ(*first.body.find("readAt"), *stamped.find("readAt"));
  const std::string pushed = log_of(bob_.bare);
  const std::string head = head_of(*bob_.app->database().git_workdir());

  // The chat page marks its messages again on every visit: the stamped row
  // answers at once, with no second receipt, commit or push.
  for (int visit = 0; visit < 3; ++visit) {
    api_core::Response again = bob_.app->dispatch("POST", "/messages/" + inbox_id + "/read", Json::object());
    ASSERT_EQ(again.status, 200) << again.body.dump();
    EXPECT_EQ(again.body.find("readReceiptId"), nullptr) << again.body.dump();
    EXPECT_EQ(*again.body.find("messageId"), *first.body.find("messageId"));
    EXPECT_EQ(*again.body.find("readAt"), *stamped.find("readAt"));
  }
  EXPECT_EQ(gql(*bob_.app, "{ readReceipts { id } }").find("readReceipts")->size(), 1u);
  EXPECT_EQ(log_of(bob_.bare), pushed);
  EXPECT_EQ(head_of(*bob_.app->database().git_workdir()), head);
  EXPECT_EQ(*inbox_row().find("readAt"), *stamped.find("readAt"));
}

TEST_F(SyncRun, EveryPollFetchesWhatTheContactPushedSinceTheLastOne) {
  ASSERT_EQ(alice_.send("first").status, 200);
  api_core::Response one = bob_.poll();
  ASSERT_EQ(one.status, 200) << one.body.dump();
  EXPECT_EQ(*one.body.find("newMessages"), Json(1ull)) << one.body.dump();

  // Well inside any background interval: the poll still fetches.
  ASSERT_EQ(alice_.send("second").status, 200);
  api_core::Response two = bob_.poll();
  ASSERT_EQ(two.status, 200) << two.body.dump();
  EXPECT_EQ(*two.body.find("newMessages"), Json(1ull)) << two.body.dump();

  // The new inbox row went out in the poll's own write pass, whose metrics
  // show the push that carried it.
  const Json& m = *two.body.find("metrics");
  EXPECT_EQ(*m.find("own_sync"), Json(true));
  EXPECT_TRUE(m.find("own_sync_error")->is_null()) << m.dump();
  const Json& sync = *m.find("own_sync_metrics");
  EXPECT_FALSE(lists(sync, "push")) << sync.dump();
  const Json& own = *m.find("own_push");
  EXPECT_EQ(*own.find("head"), *own.find("last_pushed")) << own.dump();
  EXPECT_EQ(own.find("head")->as_string(), bare_main(bob_.bare));

  api_core::Response three = bob_.poll();
  EXPECT_EQ(*three.body.find("newMessages"), Json(0ull)) << three.body.dump();
  EXPECT_EQ(*three.body.find("metrics")->find("own_sync"), Json(false));
}

TEST_F(SyncRun, TheWritePassMetricsNameThePushOnlyWhenItRan) {
  gql(*alice_.app, "mutation { createDevice(label: \"laptop\") { id } }");
  api_core::Response pushed = alice_.app->dispatch("POST", "/push", Json::object());
  ASSERT_EQ(pushed.status, 200) << pushed.body.dump();
  const Json& changed = *pushed.body.find("metrics");
  EXPECT_FALSE(lists(changed, "push")) << changed.dump();
  EXPECT_FALSE(lists(changed, "pull")) << changed.dump();
  EXPECT_TRUE(lists(changed, "classify")) << changed.dump();
  EXPECT_EQ(head_of(alice_.work), bare_main(alice_.bare));

  // Nothing to commit: nothing is pushed, and the metrics say so.
  api_core::Response clean = alice_.app->dispatch("POST", "/push", Json::object());
  ASSERT_EQ(clean.status, 200) << clean.body.dump();
  const Json& idle = *clean.body.find("metrics");
  EXPECT_TRUE(lists(idle, "flush")) << idle.dump();
  EXPECT_TRUE(lists(idle, "push")) << idle.dump();
  EXPECT_EQ(*idle.find("push_ms"), Json(0ull));
}

TEST_F(SyncRun, APollHandsAnUnpushedHeadToTheNextRound) {
  ASSERT_EQ(alice_.send("hello").status, 200);
  // A commit the remote does not have, which a fetch-only round then
  // reports as the head: the handle itself is not dirty.
  ASSERT_EQ(sh("cd " + q(alice_.work) + " && echo x > stray.txt && git add stray.txt && git commit -q -m stray"), 0);
  git_core::SyncHandle handle = own_handle(alice_);
  const git_core::SyncSpec spec = handle.with_state([](git_core::HandleState& s) { return s.spec; });
  ASSERT_TRUE(git_core::tick_fetch_only(handle, spec).has_value());
  ASSERT_FALSE(handle.with_state([](git_core::HandleState& s) { return s.dirty; }));
  const std::string stray = head_of(alice_.work);
  ASSERT_NE(stray, bare_main(alice_.bare));

  api_core::Response polled = alice_.poll();
  ASSERT_EQ(polled.status, 200) << polled.body.dump();
  EXPECT_EQ(*polled.body.find("metrics")->find("own_sync"), Json(false));
  EXPECT_TRUE(handle.with_state([](git_core::HandleState& s) { return s.dirty; }));

  // The next write pass, with nothing of its own to commit, pushes it.
  ASSERT_EQ(alice_.app->dispatch("POST", "/push", Json::object()).status, 200);
  EXPECT_EQ(bare_main(alice_.bare), stray);
}

}  // namespace
