// Two users whose mailboxes are bare repositories on the local disk: what one
// sends must leave the disk in the send itself, and the other's poll must
// fetch it without being asked to.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <memory>
#include <vector>

#include "api_core/db_ops.hpp"
#include "crypto_cascade/secrets.hpp"
#include "git_core/workdir.hpp"
#include "messaging_keys.hpp"
#include "people_fixture.hpp"

namespace {

using namespace people_test;
using support::Json;

std::string output_of(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  ::pclose(f);
  return out;
}

// The paths at the tip of a bare repository's main branch.
std::string tree_of(const fs::path& bare) {
  return output_of("git --git-dir=" + q(bare) + " ls-tree -r --name-only main 2>/dev/null");
}
std::string log_of(const fs::path& bare) {
  return output_of("git --git-dir=" + q(bare) + " log --oneline main 2>/dev/null");
}

Json gql(api_core::ApiApp& app, std::string_view text, Json vars = Json::object()) {
  auto response = api_core::db_ops::query(app.database(), text, std::move(vars));
  EXPECT_TRUE(response.has_value());
  if (!response) return Json();
  auto data = api_core::db_ops::gql_ok(*response);
  EXPECT_TRUE(data.has_value()) << (data ? "" : data.error().message) << " for " << text;
  return data ? **data : Json();
}

struct Person {
  explicit Person(std::string id_) : id(std::move(id_)) {}
  std::string id;
  fs::path bare;
  std::unique_ptr<api_core::ApiApp> app = std::make_unique<api_core::ApiApp>();
  std::string bundles;
  std::string contact;  // this user's contact row for the other user
};

// Logs in on the bare repository (cloned into a work tree of its own) and sets
// up the profile's keys in the session and the store.
void open_person(Person& p, const fs::path& root, int key) {
  api_core::ApiApp& app = *p.app;
  Json body = Json::object({{"password", "pw"},
                            {"remotes", Json::array({Json::object({{"url", p.bare.string()}})})},
                            {"workdir", (root / (p.id + "-mailbox")).string()}});
  api_core::Response r = app.dispatch("POST", "/auth/login", std::move(body));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  auto secrets = crypto_cascade::generate_protocol_identity();
  ASSERT_TRUE(secrets.has_value());
  auto& s = app.session();
  s.profile_id = p.id;
  s.public_key = api_core::testing::rsa_pair(key).public_key;
  s.private_key = api_core::testing::rsa_pair(key).private_key;
  s.protocol_secrets = secrets->to_json().value();
  s.protocol_bundles = secrets->bundles_json().value();
  p.bundles = s.protocol_bundles;
  gql(app,
      "mutation($s: String) { updateProfileSecrets(displayName: \"U\", handle: \"u\", privateKey: \"k\", "
      "protocolSecrets: $s) { displayName } }",
      Json::object({{"s", s.protocol_secrets}}));
  gql(app, "mutation($b: String) { updateProfilePublic(protocolBundles: $b) { id } }",
      Json::object({{"b", p.bundles}}));
}

// A verified, active contact whose mailbox is the other user's bare repository.
std::string add_contact(Person& owner, const Person& other, int other_key) {
  Json vars = Json::object({{"p", other.id},
                            {"u", other.bare.string()},
                            {"k", support::base64_encode(api_core::testing::rsa_pair(other_key).public_key)},
                            {"b", other.bundles}});
  Json data = gql(*owner.app,
                  "mutation($p: ID!, $u: String!, $k: String, $b: String) { createContact(peerProfileId: $p, "
                  "displayName: \"Contact\", gitUrl: $u, gitMailbox: $u, connectionStatus: \"active\", "
                  "peerPublicKey: $k, peerProtocolBundles: $b) { id } }",
                  std::move(vars));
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
    // The contacts' clones live in the system's temporary folder.
    std::error_code ec;
    for (const Person* p : {&alice_, &bob_}) fs::remove_all(git_core::stable_workdir("peer", p->bare.string()), ec);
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

}  // namespace
