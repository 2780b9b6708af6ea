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
#include "support/encoding.hpp"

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

// One file both devices changed while apart: the device that joins keeps its
// own bytes and records the other's; the device that then takes the join by
// fast-forward lists the same conflict with its own version as "local", so
// no version is out of reach on either. The records are part of the mailbox:
// sealed on disk, kept across a restart, and settled everywhere by settling
// them on one device.
TEST_F(OwnMailboxMerge, AFileBothChangedIsListedOnBothDevicesAndSettledOnBoth) {
  const std::string id = "f-1";
  const std::string entry_path = "drive/" + id + ".json";
  const std::string blob_path = "drive-blobs/" + id + ".json";
  auto b64 = [](std::string_view text) { return support::base64_encode(support::to_bytes(text)); };
  auto unb64 = [](const std::string& text) {
    auto bytes = support::base64_decode(text);
    return bytes ? support::to_string(*bytes) : std::string("?");
  };
  auto write_file = [&](Device& d, std::string_view text, long long at) {
    const Json entry = Json::object({{"scopeKind", "personal"}, {"path", "conflict.txt"}, {"name", "conflict.txt"},
                                     {"kind", "file"}, {"mime", "text/plain"}, {"size", static_cast<long long>(text.size())},
                                     {"storageMode", "inline"}, {"syncPolicy", "sync"}, {"updatedAt", at}});
    if (call(*d.app, "GET", "/resources/drive-entrys/" + id).status == 200) {
      EXPECT_EQ(call(*d.app, "PUT", "/resources/drive-entrys/" + id, entry).status, 200);
      EXPECT_EQ(call(*d.app, "PUT", "/resources/drive-blobs/" + id, Json::object({{"data", b64(text)}})).status, 200);
    } else {
      Json created = entry;
      created.set("id", id);
      EXPECT_EQ(call(*d.app, "POST", "/resources/drive-entrys", created).status, 200);
      EXPECT_EQ(call(*d.app, "POST", "/resources/drive-blobs", Json::object({{"id", id}, {"data", b64(text)}})).status, 200);
    }
  };
  auto blob_text = [&](Device& d) {
    const Json row = call(*d.app, "GET", "/resources/drive-blobs/" + id).body;
    const Json* item = row.find("item");
    return unb64(str(item != nullptr ? *item : row, "data"));
  };
  // path -> (local data, remote data) of the blob records, and every path listed.
  struct Listed {
    std::set<std::string> paths;
    std::string local, remote;
  };
  auto listed = [&](Device& d) {
    Listed out;
    const Json body = call(*d.app, "GET", "/sync/conflicts").body;
    const Json* items = body.find("items");
    if (items == nullptr) return out;
    for (const Json& item : items->items()) {
      out.paths.insert(str(item, "path"));
      if (str(item, "path") != blob_path) continue;
      auto side = [&](const char* key) {
        const Json* v = item.find(key);
        return v != nullptr ? unb64(str(*v, "data")) : std::string("-");
      };
      out.local = side("local");
      out.remote = side("remote");
    }
    return out;
  };

  write_file(a_, "base", 1);
  a_.write_pass();
  b_.write_pass();
  ASSERT_EQ(blob_text(b_), "base");

  write_file(a_, "from a", 2);
  write_file(b_, "from b", 3);
  a_.write_pass();
  b_.write_pass();  // b joins the histories
  a_.write_pass();  // a takes the join by fast-forward
  const std::set<std::string> both = {entry_path, blob_path};
  const Listed on_b = listed(b_), on_a = listed(a_);
  EXPECT_EQ(on_b.paths, both);
  EXPECT_EQ(on_b.local, "from b");
  EXPECT_EQ(on_b.remote, "from a");
  EXPECT_EQ(on_a.paths, both) << "the fast-forwarding device sees the conflict too";
  EXPECT_EQ(on_a.local, "from a") << "its own version stays reachable";
  EXPECT_EQ(on_a.remote, "from b");
  EXPECT_EQ(blob_text(a_), "from b");
  // The short listing names the file and carries neither side's bytes.
  const Json brief = call(*a_.app, "GET", "/sync/conflicts", Json::object({{"values", false}})).body;
  ASSERT_NE(brief.find("items"), nullptr) << brief.dump();
  for (const Json& item : brief.find("items")->items()) {
    EXPECT_EQ(item.find("local"), nullptr) << item.dump();
    EXPECT_EQ(str(item, "name"), str(item, "path") == entry_path ? "conflict.txt" : "") << item.dump();
  }

  // On disk the record is sealed as the blob itself is.
  const std::string on_disk = output_of("cat " + q(a_.work / "sync-conflicts" / blob_path));
  EXPECT_NE(on_disk.find("ciphertext"), std::string::npos) << on_disk;
  EXPECT_EQ(on_disk.find(b64("from a")), std::string::npos) << on_disk;

  // A restart keeps the list, each side as it was.
  a_.app = std::make_unique<api_core::ApiApp>();
  open(a_, "a");
  const Listed reopened = listed(a_);
  EXPECT_EQ(reopened.paths, both);
  EXPECT_EQ(reopened.local, "from a");
  EXPECT_EQ(reopened.remote, "from b");

  // Keeping its own version on the device that did not join writes it over
  // the joined one; the other device takes the settlement with its next round.
  for (const std::string& path : {entry_path, blob_path}) {
    const api_core::Response r =
        call(*a_.app, "POST", "/sync/conflicts/resolve", Json::object({{"path", path}, {"choice", "local"}}));
    EXPECT_EQ(r.status, 200) << r.body.dump();
  }
  EXPECT_TRUE(listed(a_).paths.empty());
  EXPECT_EQ(blob_text(a_), "from a");
  a_.write_pass();
  b_.write_pass();
  EXPECT_TRUE(listed(b_).paths.empty()) << "settled on one device, settled on both";
  EXPECT_EQ(blob_text(b_), "from a");
  EXPECT_FALSE(fs::exists(b_.work / "sync-conflicts" / blob_path));
}

}  // namespace
