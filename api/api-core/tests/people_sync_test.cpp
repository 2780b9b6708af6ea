// Two users, each logged in on a mailbox published as a bare repository, who
// add each other by the repository's address: a contact sync brings in what
// the other wrote, and the key routes see and reset the end-to-end session
// the exchange started.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api_core/open.hpp"
#include "git_core/workdir.hpp"
#include "messaging_keys.hpp"
#include "people_fixture.hpp"

namespace people_test {
namespace {

using support::Json;

// The first line a git command on a bare repository prints.
std::string git_line(const fs::path& bare, const std::string& args) {
  const fs::path out = bare.parent_path() / "git-out.txt";
  sh("git --git-dir=" + q(bare) + " " + args + " > " + q(out) + " 2>/dev/null");
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string tip_of(const fs::path& bare) { return git_line(bare, "rev-parse main"); }

// The rows a folder of the mailbox holds at the tip, its placeholder aside.
std::string rows_in(const fs::path& bare, const std::string& folder) {
  return git_line(bare, "ls-tree -r --name-only main " + folder + "/ | grep -vc '/.keep$'");
}

struct User {
  explicit User(std::string n) : name(std::move(n)) {}
  std::string name;
  fs::path bare;
  api_core::ApiApp app;
  std::string profile_id;
  std::string public_key;  // base64, as published
  std::string bundles;
  std::string contact;     // this user's contact row for the other user

  // What this user announces in a hello to the contact row `contact_id` of
  // the other side.
  Json hello(const std::string& contact_id) const {
    return Json::object({{"contactId", contact_id},
                         {"publicKey", public_key},
                         {"protocolBundles", bundles},
                         {"peerProfileId", profile_id}});
  }
};

class TwoMailboxes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_user(alice_, 0));
    ASSERT_NO_FATAL_FAILURE(open_user(bob_, 1));
  }
  void TearDown() override {
    std::error_code ec;
    for (const User* u : {&alice_, &bob_}) fs::remove_all(git_core::stable_workdir("peer", u->bare.string()), ec);
  }

  // Logs in on a fresh bare repository and sets the profile up, which
  // publishes it there. The key pair comes from the demo-keys setting, so
  // the run's shared pairs serve instead of new ones.
  void open_user(User& u, int key) {
    Mailbox box(home_.root(), u.name);
    box.publish({{"README", "mailbox\n"}});
    u.bare = box.url();
    auto r = call(u.app, "POST", "/auth/login",
                  Json::object({{"password", "pw"},
                                {"remotes", Json::array({Json::object({{"url", u.bare.string()}})})},
                                {"workdir", (home_.root() / (u.name + "-mailbox")).string()}}));
    ASSERT_EQ(r.status, 200) << r.body.dump();
    const auto& pair = api_core::testing::rsa_pair(key);
    fs::create_directories(api_core::data_dir());
    std::ofstream(api_core::data_dir() / "demo-keys.json")
        << Json::object({{"publicKey", support::base64_encode(pair.public_key)},
                         {"privateKey", support::base64_encode(pair.private_key)}})
               .dump();
    auto setup = call(u.app, "POST", "/profile/setup", Json::object({{"useDemoKeys", true}, {"displayName", u.name}}));
    ASSERT_EQ(setup.status, 200) << setup.body.dump();
    u.profile_id = str(setup.body, "id");
    u.public_key = str(setup.body, "publicKey");
    u.bundles = u.app.session().protocol_bundles;
  }

  // Adds the other user by the address of its mailbox, as a user would, and
  // takes the hello the other user's application sends over the live link.
  static void add(User& owner, const User& other) {
    auto r = call(owner.app, "POST", "/contacts",
                  Json::object({{"gitUrl", other.bare.string()}, {"displayName", other.name}}));
    ASSERT_EQ(r.status, 200) << r.body.dump();
    ASSERT_EQ(str(r.body, "connectionStatus"), "active");
    ASSERT_EQ(str(r.body, "peerProfileId"), other.profile_id);
    owner.contact = str(r.body, "id");
    // The hello the other's application sends matches the keys its mailbox
    // publishes, which the first hello takes from there.
    auto hello = call(owner.app, "POST", "/peer/hello", other.hello(owner.contact));
    ASSERT_EQ(hello.status, 200) << hello.body.dump();
    ASSERT_EQ(str(hello.body, "trust"), "match");
  }

  static void send(User& from, const std::string& body) {
    auto r = call(from.app, "POST", "/messages/send", Json::object({{"toContactId", from.contact}, {"body", body}}));
    ASSERT_EQ(r.status, 200) << r.body.dump();
  }

  static api_core::Response sync(User& u) { return call(u.app, "POST", "/contacts/" + u.contact + "/sync"); }

  static std::vector<std::string> inbox(User& u) {
    std::vector<std::string> out;
    auto r = call(u.app, "GET", "/messages/inbox");
    const Json* rows = r.body.find("messages");
    if (rows == nullptr) return out;
    for (const Json& row : rows->items()) out.push_back(str(row, "body"));
    return out;
  }

  static Json key_status(User& u) {
    auto r = call(u.app, "POST", "/peer/key-status", Json::object({{"contactId", u.contact}}));
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body;
  }
  static bool established(User& u) {
    const Json status = key_status(u);
    const Json* v = status.find("sessionEstablished");
    return v != nullptr && v->is_bool() && v->as_bool();
  }

  // Alice writes to Bob before Bob has read her mailbox; his contact sync
  // then finds the message in the clone the adding made.
  void first_message() {
    add(alice_, bob_);
    send(alice_, "hello bob");
    add(bob_, alice_);
  }

  // The other user's mailbox is fetched anew by a poll.
  static std::uint64_t poll(User& u) {
    auto r = call(u.app, "POST", "/messages/poll");
    EXPECT_EQ(r.status, 200) << r.body.dump();
    const Json* n = r.body.find("newMessages");
    return n != nullptr && n->is_uint() ? n->as_uint() : 0;
  }

  HermeticHome home_;
  User alice_{"alice"};
  User bob_{"bob"};
};

TEST_F(TwoMailboxes, ContactSyncImportsAMessageOnceAndPushesOnlyThen) {
  ASSERT_NO_FATAL_FAILURE(first_message());
  const std::string before = tip_of(bob_.bare);
  ASSERT_EQ(rows_in(bob_.bare, "inbox"), "0");
  auto first = sync(bob_);
  ASSERT_EQ(first.status, 200) << first.body.dump();
  const Json* rows = first.body.find("rows");
  ASSERT_TRUE(rows != nullptr && rows->size() == 1) << first.body.dump();
  const Json& row = rows->items()[0];
  EXPECT_EQ(str(row, "recipientId"), bob_.profile_id);
  EXPECT_EQ(*row.find("addressedToMe"), Json(true));
  EXPECT_GT(row.find("createdAt")->as_int(), 0);
  for (const auto& [key, want] : {std::pair{"outboundTotal", 1ull}, std::pair{"addressedToMe", 1ull},
                                  std::pair{"newMessages", 1ull}, std::pair{"skippedOutbound", 0ull},
                                  std::pair{"skippedWrongRecipient", 0ull}}) {
    EXPECT_EQ(*first.body.find(key), Json(want)) << key;
  }
  EXPECT_EQ(inbox(bob_), std::vector<std::string>{"hello bob"});
  // The import left the disk in the sync itself.
  const std::string after = tip_of(bob_.bare);
  EXPECT_NE(after, before);
  EXPECT_EQ(rows_in(bob_.bare, "inbox"), "1");

  // Nothing new: the same rows, nothing imported, nothing pushed.
  auto second = sync(bob_);
  ASSERT_EQ(second.status, 200) << second.body.dump();
  EXPECT_EQ(*second.body.find("newMessages"), Json(0ull));
  EXPECT_EQ(second.body.find("rows")->dump(), rows->dump());
  EXPECT_EQ(tip_of(bob_.bare), after);
  EXPECT_EQ(inbox(bob_), std::vector<std::string>{"hello bob"});

}

TEST_F(TwoMailboxes, KeyRoutesSeeAndResetTheSession) {
  ASSERT_NO_FATAL_FAILURE(first_message());
  EXPECT_FALSE(established(bob_));
  ASSERT_EQ(*sync(bob_).body.find("newMessages"), Json(1ull));
  EXPECT_TRUE(established(alice_));
  EXPECT_TRUE(established(bob_));

  // Bob discards his session; his next message starts a fresh one that
  // Alice opens although she still holds the old one.
  auto reset = call(bob_.app, "POST", "/peer/reset-session", Json::object({{"contactId", bob_.contact}}));
  EXPECT_EQ(reset.body.dump(), Json::object({{"contactId", bob_.contact}, {"reset", true}}).dump());
  EXPECT_FALSE(established(bob_));
  send(bob_, "fresh start");
  EXPECT_TRUE(established(bob_));
  EXPECT_EQ(poll(alice_), 1u);
  EXPECT_EQ(inbox(alice_), std::vector<std::string>{"fresh start"});

  // Accepting Bob's key again resets Alice's session too.
  auto accepted = call(alice_.app, "POST", "/peer/accept-key", bob_.hello(alice_.contact));
  ASSERT_EQ(accepted.status, 200) << accepted.body.dump();
  EXPECT_EQ(str(accepted.body, "trust"), "match");
  const Json status = key_status(alice_);
  EXPECT_EQ(*status.find("sessionEstablished"), Json(false));
  EXPECT_EQ(*status.find("hasPeerKey"), Json(true));
  EXPECT_EQ(str(status, "safetyNumber"), str(accepted.body, "safetyNumber"));
  send(alice_, "after accepting");
  EXPECT_TRUE(established(alice_));
  EXPECT_EQ(poll(bob_), 1u);
  const auto bob_inbox = inbox(bob_);
  EXPECT_EQ(std::count(bob_inbox.begin(), bob_inbox.end(), "after accepting"), 1);
}

}  // namespace
}  // namespace people_test
