// Two devices of one user on one mailbox remote, both writing before either
// has seen the other's commits: their write passes join the two histories, so
// that every row reaches both, and a document both changed keeps each
// device's own version with the other's in the conflict list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "api_core/db_ops.hpp"
#include "db_core/git/database_git.hpp"
#include "people_fixture.hpp"

namespace {

using namespace people_test;
using support::Json;

struct Device {
  fs::path work;
  std::unique_ptr<api_core::ApiApp> app = std::make_unique<api_core::ApiApp>();

  Json gql(std::string_view text) {
    auto response = api_core::db_ops::query(app->database(), text, Json::object());
    EXPECT_TRUE(response.has_value());
    if (!response) return Json();
    auto data = api_core::db_ops::gql_ok(*response);
    EXPECT_TRUE(data.has_value()) << (data ? "" : data.error().message) << " for " << text;
    return data && *data ? **data : Json();
  }
  // A write pass, then the background round's look at the remote (made once
  // per poll interval) and its local half.
  void write_pass() {
    api_core::Response r = app->dispatch("POST", "/push", Json::object());
    EXPECT_EQ(r.status, 200) << r.body.dump();
    auto polled = db_core::run_sync_round(app->database().store(), git_core::SyncPolicy{});
    EXPECT_TRUE(polled.has_value()) << (polled ? "" : polled.error().message());
    // The local half takes in what the look found.
    auto settled = db_core::run_local_round(app->database().store());
    EXPECT_TRUE(settled.has_value()) << (settled ? "" : settled.error().message());
  }
  std::set<std::string> sent_bodies() {
    std::set<std::string> out;
    const Json rows = gql("{ outboundMessages { body } }");
    if (const Json* list = rows.find("outboundMessages"))
      for (const Json& row : list->items()) out.insert(str(row, "body"));
    return out;
  }
  std::string label_of(std::string_view id) {
    const Json rows = gql("{ devices { id label } }");
    if (const Json* list = rows.find("devices"))
      for (const Json& row : list->items())
        if (str(row, "id") == id) return str(row, "label");
    return {};
  }
};

class OwnMailboxMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    Mailbox box(home_.root(), "me");
    bare_ = box.url();
    open(a_, "a");
    // The second device opens the mailbox the first one made.
    a_.write_pass();
    open(b_, "b");
  }
  void open(Device& d, const std::string& name) {
    d.work = home_.root() / (name + "-mailbox");
    api_core::Response r = d.app->dispatch(
        "POST", "/auth/login",
        Json::object({{"password", "pw"},
                      {"remotes", Json::array({Json::object({{"url", bare_.string()}})})},
                      {"workdir", d.work.string()}}));
    ASSERT_EQ(r.status, 200) << r.body.dump();
    // One user: both devices hold the same identity.
    d.app->session().profile_id = "me";
    d.app->session().private_key = std::vector<std::uint8_t>(64, 7);
  }
  void send(Device& d, const std::string& body) {
    d.gql("mutation { createOutboundMessage(recipientId: \"c\", senderId: \"me\", ciphertext: \"x\", body: \"" + body +
          "\") { id } }");
  }

  HermeticHome home_;
  fs::path bare_;
  Device a_, b_;
};

TEST_F(OwnMailboxMerge, BothDevicesSeeEveryRowAfterTwoRounds) {
  for (const char* body : {"a1", "a2", "a3"}) send(a_, body);
  for (const char* body : {"b1", "b2"}) send(b_, body);
  for (int round = 0; round < 2; ++round) {
    a_.write_pass();
    b_.write_pass();
  }
  const std::set<std::string> all = {"a1", "a2", "a3", "b1", "b2"};
  EXPECT_EQ(a_.sent_bodies(), all);
  EXPECT_EQ(b_.sent_bodies(), all);
  // One history again: the remote holds both devices' heads.
  const std::string tip = output_of("git --git-dir=" + q(bare_) + " rev-parse main");
  EXPECT_EQ(output_of("git -C " + q(a_.work) + " rev-parse HEAD"), tip);
  EXPECT_EQ(output_of("git -C " + q(b_.work) + " rev-parse HEAD"), tip);
  EXPECT_EQ(output_of("git --git-dir=" + q(bare_) + " log --merges --format=%s main"), "Merge remote changes\n");
  // A join took only what the other side changed: nothing was in conflict.
  EXPECT_EQ(call(*b_.app, "GET", "/sync/conflicts").body.dump(), R"({"items":[]})");

  // The rows keep flowing after the join, both ways.
  send(a_, "a4");
  send(b_, "b3");
  for (int round = 0; round < 2; ++round) {
    a_.write_pass();
    b_.write_pass();
  }
  EXPECT_EQ(a_.sent_bodies().size(), 7u);
  EXPECT_EQ(b_.sent_bodies(), a_.sent_bodies());
}

TEST_F(OwnMailboxMerge, ADocumentBothChangedKeepsTheLocalValueAndListsTheRemoteOne) {
  a_.gql(R"(mutation { createDevice(id: "dev-x", label: "start") { id } })");
  a_.write_pass();
  b_.write_pass();
  ASSERT_EQ(b_.label_of("dev-x"), "start");

  a_.gql(R"(mutation { updateDevice(id: "dev-x", label: "from a") { id } })");
  send(a_, "only a");
  b_.gql(R"(mutation { updateDevice(id: "dev-x", label: "from b") { id } })");
  a_.write_pass();
  b_.write_pass();

  EXPECT_EQ(b_.label_of("dev-x"), "from b");
  EXPECT_EQ(b_.sent_bodies(), std::set<std::string>{"only a"}) << "a row only one side changed still arrives";
  const Json conflicts = call(*b_.app, "GET", "/sync/conflicts").body;
  const Json* items = conflicts.find("items");
  ASSERT_NE(items, nullptr) << conflicts.dump();
  ASSERT_EQ(items->size(), 1u) << conflicts.dump();
  const Json& item = items->items()[0];
  EXPECT_EQ(str(item, "id"), "dev-x");
  EXPECT_EQ(str(*item.find("local"), "label"), "from b");
  EXPECT_EQ(str(*item.find("remote"), "label"), "from a");
  EXPECT_NE(str(item, "path").find("dev-x"), std::string::npos) << item.dump();

  // The join went out: the other device takes it by fast-forward.
  a_.write_pass();
  EXPECT_EQ(a_.label_of("dev-x"), "from b");
}

// Settling a recorded conflict: the remote side is written over the kept
// one and reaches the other device; the local side only drops the record;
// a path without a record is refused and changes nothing.
TEST_F(OwnMailboxMerge, ASettledConflictLeavesTheListAndTheChosenSideStays) {
  a_.gql(R"(mutation { createDevice(id: "dev-r", label: "start") { id } })");
  a_.gql(R"(mutation { createDevice(id: "dev-l", label: "start") { id } })");
  a_.write_pass();
  b_.write_pass();
  for (const char* id : {"dev-r", "dev-l"}) {
    a_.gql(std::string(R"(mutation { updateDevice(id: ")") + id + R"(", label: "from a") { id } })");
    b_.gql(std::string(R"(mutation { updateDevice(id: ")") + id + R"(", label: "from b") { id } })");
  }
  a_.write_pass();
  b_.write_pass();
  const Json listed = call(*b_.app, "GET", "/sync/conflicts").body;
  ASSERT_EQ(listed.find("items")->size(), 2u) << listed.dump();
  auto path_of = [&](std::string_view id) {
    for (const Json& item : listed.find("items")->items())
      if (str(item, "id") == id) return str(item, "path");
    return std::string();
  };
  const std::string remote_path = path_of("dev-r");
  const std::string local_path = path_of("dev-l");
  ASSERT_FALSE(remote_path.empty() || local_path.empty()) << listed.dump();

  struct Case {
    std::string path;
    const char* choice;
    int status;
  };
  // A path without a record answers as the store's lookup does.
  for (const Case& c : {Case{remote_path, "remote", 200}, Case{local_path, "local", 200},
                        Case{local_path, "local", 500}, Case{"devices/none.json", "remote", 500}}) {
    const api_core::Response r =
        call(*b_.app, "POST", "/sync/conflicts/resolve", Json::object({{"path", c.path}, {"choice", c.choice}}));
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.choice << ": " << r.body.dump();
  }
  EXPECT_EQ(call(*b_.app, "GET", "/sync/conflicts").body.dump(), R"({"items":[]})");
  EXPECT_EQ(b_.label_of("dev-r"), "from a");
  EXPECT_EQ(b_.label_of("dev-l"), "from b");
  // The settled value goes out with the next write pass.
  b_.write_pass();
  a_.write_pass();
  EXPECT_EQ(a_.label_of("dev-r"), "from a");
  EXPECT_EQ(a_.label_of("dev-l"), "from b");
}

}  // namespace
