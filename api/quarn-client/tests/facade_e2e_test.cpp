// Three users talking only through the facade and their mailboxes: each has
// an API application on its own thread, logged in on a bare repository on
// the local disk, in a home and data folder of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

#include "git_core/workdir.hpp"
#include "people_fixture.hpp"
#include "quarn_client/connect.hpp"
#include "quarn_client/ops.hpp"
#include "quarn_client/web_storage.hpp"
#include "task_runner.hpp"
#include "facade_road.hpp"

namespace quarn_client {
namespace {

using namespace road;

using api_core::Response;
using handle::ApiHandle;
using handle::ApiHandlePtr;
using parlora_ui::data::models::Chat;
using parlora_ui::data::models::DeliveryStatus;
using parlora_ui::data::models::Message;
using people_test::HermeticHome;
using people_test::q;
using people_test::sh;
using support::Json;
using testing::run;
using ui_adapter::AppState;
using ui_adapter::SentMessageCache;
namespace fs = std::filesystem;

class Facade : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new HermeticHome();
    for (const char* name : {"alice", "bob", "carol"}) {
      auto c = std::make_unique<Client>();
      c->name = name;
      start(*c, home_->root());
      clients_[name] = std::move(c);
    }
  }
  static void TearDownTestSuite() {
    clients_.clear();
    delete home_;
  }
  void SetUp() override {
    for (auto& [n, c] : clients_) ASSERT_FALSE(c->profile_id.empty()) << n;
  }
  static Client& user(const std::string& n) { return *clients_.at(n); }
  static inline HermeticHome* home_ = nullptr;
  static inline std::map<std::string, std::unique_ptr<Client>> clients_;
};

TEST_F(Facade, ADirectMessageTravelsIsReadAndKeepsItsIds) {
  Client& alice = user("alice");
  Client& bob = user("bob");
  add(alice, bob);
  add(bob, alice);
  const std::string text = "Three bytes for Bob";
  const std::string client_id = "9001";
  const std::string data = support::base64_encode(std::vector<std::uint8_t>{1, 2, 3});

  SentMessageCache entry;
  entry.client_id = client_id;
  entry.to_contact_id = alice.contact_of["bob"];
  entry.body = text;
  entry.attachment = parlora_ui::data::models::MessageAttachment{"b.bin", "application/octet-stream", std::nullopt, 3};
  entry.chat_id = ui_adapter::contact_chat_id(alice.contact_of["bob"]);
  entry.created_ms = ui_adapter::now_millis();
  alice.cache.push_back(entry);
  ops::SendRequest req{alice.contact_of["bob"], text, client_id, std::nullopt,
                       ops::SendAttachment{"b.bin", "application/octet-stream", 3, data}, false};
  auto sent = run(ops::send_text(alice.api, req));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  const std::string api_id = text_of(*sent, "id");
  ASSERT_FALSE(api_id.empty()) << sent->dump();
  alice.cache[0].api_id = api_id;
  alice.cache[0].accepted = true;

  // Bob sees nothing new until he polls.
  AppState bob_before = snapshot(bob);
  EXPECT_EQ(find_text(direct_chat(bob_before, bob, "alice"), text), nullptr);
  poll(bob);
  AppState bob_after = snapshot(bob);
  const Message* got = find_text(direct_chat(bob_after, bob, "alice"), text);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(got->author.is_contact());
  ASSERT_TRUE(got->attachment.has_value());
  EXPECT_EQ(got->attachment->data_url, "data:application/octet-stream;base64," + data);
  EXPECT_EQ(direct_chat(bob_after, bob, "alice")->id, direct_chat(bob_before, bob, "alice")->id);

  // Alice: one message, delivered, with the id of her cache entry.
  AppState a1 = snapshot(alice);
  const Chat* chat = direct_chat(a1, alice, "bob");
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(own_texts(chat), std::vector<std::string>{text});
  const Message* mine = find_text(chat, text);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->id, ui_adapter::client_message_id(client_id));
  EXPECT_EQ(mine->delivery, DeliveryStatus::Delivered);

  // A draft and a read cursor carried over stay on Bob's chat even after
  // Carol becomes a contact ahead of him in the API's order.
  a1.drafts[chat->id] = "half typed";
  a1.read_cursors[chat->id] = 1;
  add(alice, user("carol"));
  ok(bob, "POST", "/messages/" + got_id_of(bob, text) + "/read");
  poll(alice);
  AppState a2 = snapshot(alice);
  a2.retain_session(a1);
  const Chat* again = direct_chat(a2, alice, "bob");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->id, chat->id);
  EXPECT_EQ(a2.drafts[again->id], "half typed");
  EXPECT_EQ(a2.read_cursors[again->id], 1u);
  const Message* read = find_text(again, text);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->id, mine->id);
  EXPECT_EQ(read->delivery, DeliveryStatus::Read);
  // Once the cache entry is gone the listed row shows the message, once,
  // read, under the id of its API row in every snapshot.
  alice.cache.clear();
  AppState a3 = snapshot(alice);
  const Message* listed = find_text(direct_chat(a3, alice, "bob"), text);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->delivery, DeliveryStatus::Read);
  EXPECT_EQ(listed->id, ui_adapter::row_message_id(api_id));
  EXPECT_EQ(own_texts(direct_chat(a3, alice, "bob")), std::vector<std::string>{text});
  EXPECT_EQ(find_text(direct_chat(snapshot(alice), alice, "bob"), text)->id, listed->id);
}

TEST_F(Facade, AGroupMessageShowsOnceInTheGroupChat) {
  Client& alice = user("alice");
  Client& bob = user("bob");
  Client& carol = user("carol");
  for (Client* a : {&alice, &bob, &carol}) {
    for (Client* b : {&alice, &bob, &carol}) {
      if (a != b) add(*a, *b);
    }
  }
  Json made = ok(alice, "POST", "/groups",
                 Json::object({{"title", "Trio"},
                               {"memberContactIds", Json::array({alice.contact_of["bob"], alice.contact_of["carol"]})}}));
  const Json* group = made.find("group");
  ASSERT_NE(group, nullptr) << made.dump();
  const std::string gid = text_of(*group, "id");
  const std::string text = "All three of us";
  SentMessageCache entry;
  entry.client_id = "7007";
  entry.to_contact_id = alice.contact_of["bob"];
  entry.body = text;
  entry.group_id = gid;
  entry.chat_id = ui_adapter::group_chat_id(gid);
  entry.created_ms = ui_adapter::now_millis();
  alice.cache = {entry};
  auto sent = run(ops::send_text(
      alice.api, ops::SendRequest{alice.contact_of["bob"], text, entry.client_id, gid, std::nullopt, true}));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  alice.cache[0].api_id = text_of(*sent, "id");
  alice.cache[0].accepted = true;

  auto check = [&](const AppState& s, const char* when) {
    const Chat* g = s.chat(ui_adapter::group_chat_id(gid));
    ASSERT_NE(g, nullptr) << when;
    EXPECT_EQ(own_texts(g), std::vector<std::string>{text}) << when;
    for (const char* other : {"bob", "carol"}) {
      EXPECT_EQ(find_text(direct_chat(s, alice, other), text), nullptr) << when << " " << other;
    }
  };
  check(snapshot(alice), "with its cache entry");
  alice.cache.clear();
  check(snapshot(alice), "listed by the API");

  poll(bob);
  AppState b = snapshot(bob);
  const Chat* bg = b.chat(ui_adapter::group_chat_id(gid));
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(own_texts(bg), std::vector<std::string>{text});
  EXPECT_EQ(find_text(direct_chat(b, bob, "alice"), text), nullptr);
}

TEST_F(Facade, ReadMarkingAndAddingMembers) {
  Client& alice = user("alice");
  Client& bob = user("bob");
  Client& carol = user("carol");
  add(alice, bob);
  add(bob, alice);
  add(alice, carol);
  add(carol, alice);
  const std::string text = "Mark me read";
  auto sent = run(ops::send_text(alice.api, ops::SendRequest{alice.contact_of["bob"], text, "8008", std::nullopt,
                                                             std::nullopt, false}));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  poll(bob);
  EXPECT_GE(direct_chat(snapshot(bob), bob, "alice")->unread, 1u);
  run(ops::mark_inbox_read(bob.api, bob.contact_of["alice"]));
  poll(alice);
  // The state outlives the message pointer found in it.
  const AppState alice_state = snapshot(alice);
  const Message* mine = find_text(direct_chat(alice_state, alice, "bob"), text);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->delivery, DeliveryStatus::Read);
  // The marking stamped Bob's rows: a fresh session (no cursors of its own)
  // starts with the chat read, and marking again posts nothing.
  EXPECT_EQ(direct_chat(snapshot(bob), bob, "alice")->unread, 0u);
  const std::string bob_log = people_test::output_of("git --git-dir=" + q(bob.bare) + " log --oneline");
  run(ops::mark_inbox_read(bob.api, bob.contact_of["alice"]));
  EXPECT_EQ(people_test::output_of("git --git-dir=" + q(bob.bare) + " log --oneline"), bob_log);

  Json made = ok(alice, "POST", "/groups",
                 Json::object({{"title", "Pair"}, {"memberContactIds", Json::array({alice.contact_of["bob"]})}}));
  const std::string gid = text_of(*made.find("group"), "id");
  ASSERT_FALSE(gid.empty()) << made.dump();
  auto added = run(ops::add_group_members(alice.api, gid, {alice.contact_of["carol"]}));
  ASSERT_TRUE(added.has_value()) << added.error();
  // The group row names its members by profile.
  EXPECT_NE(ok(alice, "GET", "/groups").dump().find(carol.profile_id), std::string::npos);
  auto refused = run(ops::add_group_members(alice.api, "no-such-group", {alice.contact_of["carol"]}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Add members: ")) << refused.error();
  EXPECT_EQ(refused.error().find('{'), std::string::npos) << refused.error();
}

TEST_F(Facade, LoginChecksAndTheSavedConnection) {
  auto made = run(ApiHandle::memory());
  ASSERT_TRUE(made.has_value());
  ops::LoginRequest blank = login_of(user("alice"));
  blank.password = "  ";
  EXPECT_EQ(run(ops::login(*made, blank)).error(), "Encryption password is required.");
  ops::LoginRequest no_url = login_of(user("alice"));
  no_url.remotes = {{"  ", "", ""}};
  EXPECT_EQ(run(ops::login(*made, no_url)).error(), "Git URL is required.");
  EXPECT_EQ(run((*made)->dispatch("GET", "/profile")).status, 401);

  // A working folder with commits of its own while the remote moved on.
  const fs::path origin = home_->root() / "diverge.git";
  ASSERT_EQ(sh("git init -q --bare " + q(origin)), 0);
  Client d{"dora", origin, *made, {}, {}, {}, {}};
  auto first = run(ops::login(d.api, login_of(d)));
  ASSERT_TRUE(first.has_value()) << first.error();
  ok(d, "POST", "/profile/setup", Json::object({{"displayName", "dora"}, {"handle", "dora"}}));
  ok(d, "POST", "/push");
  const fs::path work = git_core::stable_workdir("db", origin.string());
  const fs::path other = home_->root() / "diverge-other";
  ASSERT_EQ(sh("git clone -q " + q(origin) + " " + q(other) + " && cd " + q(other) +
               " && echo x > other.txt && git add -A && git commit -q -m other && git push -q origin HEAD"),
            0);
  ASSERT_EQ(sh("cd " + q(work) + " && echo y > local.txt && git add -A && git commit -q -m local"), 0);
  auto again = run(ApiHandle::memory());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(run(ops::login(*again, login_of(d))).error(), ops::kAdoptRemote);

  // The saved connection round-trips through the session files, secrets empty.
  connect::SavedConnect saved;
  saved.remotes = {{"https://dora:tok@git.example.org/m.git", "dora", "tok"}};
  saved.encryption_password = "pw-dora";
  saved.token = "tok";
  web_storage::native_save_json("quarn:connect", saved.for_persist());
  auto loaded = web_storage::native_load_connect("quarn:connect");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, saved.for_persist());
  EXPECT_FALSE(loaded->has_plaintext_token());
  EXPECT_TRUE(loaded->encryption_password.empty());
  EXPECT_EQ(loaded->remotes[0].url, "https://git.example.org/m.git");
  EXPECT_EQ(loaded->remotes[0].username, "dora");
}

}  // namespace
}  // namespace quarn_client
