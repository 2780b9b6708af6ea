// The typed operations' requests and their checks before anything is sent.
#include <gtest/gtest.h>

#include "messaging_fixture.hpp"
#include "quarn_client/ops.hpp"
#include "task_runner.hpp"

namespace quarn_client::ops {
namespace {

using support::Json;

TEST(Login, ChecksItsInputBeforeSending) {
  LoginRequest blank;
  blank.password = "   ";
  blank.remotes = {{"https://h/r.git", "u", "t"}};
  EXPECT_EQ(login_body(blank).error(), "Encryption password is required.");
  LoginRequest no_url;
  no_url.password = " pw ";
  no_url.remotes = {{"  ", "u", "t"}, {"", "", ""}};
  EXPECT_EQ(login_body(no_url).error(), "Git URL is required.");
  no_url.local_only = true;
  no_url.workdir = "/w";
  no_url.cors_proxy = "  https://proxy  ";
  auto local = login_body(no_url);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->dump(), R"({"password":" pw ","localOnly":true,"workdir":"/w","corsProxy":"https://proxy"})");
  LoginRequest remote;
  remote.password = "pw";
  remote.remotes = {{"", "", ""}, {"https://h/r.git", "u", "t"}};
  remote.workdir = "/w";
  remote.overwrite = true;
  // A remote login names its folder too: without it the mailbox would be
  // cloned into a folder of the API's choosing, not the one the user chose.
  EXPECT_EQ(login_body(remote)->dump(),
            R"({"password":"pw","remotes":[{"url":"","username":"","token":""},)"
            R"({"url":"https://h/r.git","username":"u","token":"t"}],"overwriteLocal":true,"workdir":"/w"})");
  remote.workdir = "";
  EXPECT_EQ(login_body(remote)->find("workdir"), nullptr);
}

TEST(Login, AFailedCheckSendsNothing) {
  auto made = testing::run(handle::ApiHandle::memory());
  ASSERT_TRUE(made.has_value());
  LoginRequest blank;
  blank.password = "";
  blank.local_only = true;
  EXPECT_EQ(testing::run(login(*made, blank)).error(), "Encryption password is required.");
  // The store is still untouched: no session was opened.
  api_core::Response s = testing::run((*made)->dispatch("GET", "/contacts"));
  EXPECT_EQ(s.status, 401);
  // Every snapshot request needs a login; the first failure names its list.
  auto snap = testing::run(fetch_snapshot(*made));
  ASSERT_FALSE(snap.has_value());
  EXPECT_TRUE(snap.error().starts_with("profile: ")) << snap.error();
}

TEST(FetchSnapshot, AFailingGroupListStillGivesASnapshot) {
  api_core::testing::User u("me");
  u.add_contact(Json::object({{"peerProfileId", "p1"}, {"displayName", "Ann"}}));
  auto refuse = [&u](std::string fragment) { u.refuse_requests(std::move(fragment)); };
  auto api = handle::ApiHandle::create(std::move(u.app()));
  refuse("roups");
  ASSERT_NE(testing::run(api->dispatch("GET", "/groups")).status, 200);
  auto snap = testing::run(fetch_snapshot(api));
  ASSERT_TRUE(snap.has_value()) << snap.error();
  EXPECT_TRUE(snap->groups.empty());
  ASSERT_EQ(snap->contacts.size(), 1u);
  auto state = std::move(*snap).to_app_state({});
  EXPECT_EQ(state.contacts[0].display_name, "Ann");
  refuse("ontact");
  auto failed = testing::run(fetch_snapshot(api));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("contacts: ")) << failed.error();
}

TEST(SendText, ChoosesThePathAndFillsTheBody) {
  SendRequest direct{"c1", "hi", "17", std::nullopt, SendAttachment{"a.txt", "text/plain", 3, "AQID"}, true};
  auto [path, body] = send_request(direct);
  EXPECT_EQ(path, "/messages/direct");
  EXPECT_EQ(body.dump(),
            R"({"toContactId":"c1","body":"hi","id":"17","attachmentName":"a.txt","attachmentMime":"text/plain",)"
            R"("attachmentSize":3,"attachmentData":"AQID","driveShare":true,"drivePath":"a.txt","driveScopeKind":"contact"})");
  SendRequest group{"c1", "hi", std::nullopt, "g1", SendAttachment{"a", "b/c", 0, ""}, true};
  auto [gpath, gbody] = send_request(group);
  EXPECT_EQ(gpath, "/messages/send");
  EXPECT_EQ(gbody.find("driveScopeKind")->as_string(), "group");
  EXPECT_EQ(gbody.find("groupId")->as_string(), "g1");
  EXPECT_EQ(send_request(SendRequest{"c1", "x", {}, {}, {}, false}).first, "/messages/send");
  // A live text waits for its receipt with its row.
  EXPECT_EQ(send_request(SendRequest{"c1", "x", "18", {}, {}, true}).second.dump(),
            R"({"toContactId":"c1","body":"x","id":"18","awaitReceipt":true})");
}

TEST(SendToContact, PicksTheRightApiContact) {
  using namespace parlora_ui::data::models;
  Contact pending;
  pending.id = 1;
  pending.status = "Pending";
  Contact active = pending;
  active.id = 2;
  active.status = "Active";
  Chat direct;
  direct.id = 10;
  direct.kind = DirectChat{2};
  Chat group;
  group.id = 20;
  group.kind = GroupChat{"T", "", {1, 2}};
  Chat lonely;
  lonely.id = 21;
  lonely.kind = GroupChat{"T", "", {}};
  Chat ai;
  ai.id = kLocalAiId;
  ai.kind = LocalAiChat{};
  auto state = parlora_ui::state::AppState::make({pending, active}, {direct, group, lonely, ai}, {}, {});
  const ContactIdTable table{{1, "api-1"}, {2, "api-2"}, {5, "api-5"}};
  EXPECT_EQ(send_to_contact_api_id(state, 10, table), "api-2");
  EXPECT_EQ(send_to_contact_api_id(state, 20, table), "api-2");
  EXPECT_EQ(send_to_contact_api_id(state, 20, ContactIdTable{{1, "api-1"}}), "api-1");
  EXPECT_EQ(send_to_contact_api_id(state, 21, table), std::nullopt);
  EXPECT_EQ(send_to_contact_api_id(state, kLocalAiId, table), std::nullopt);
  EXPECT_EQ(send_to_contact_api_id(state, 5, table), "api-5");
  EXPECT_EQ(send_to_contact_api_id(state, 6, table), std::nullopt);
}

TEST(SlugHandle, KeepsLowerCaseLettersAndDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Ada Lovelace! ", "ada_lovelace"},
      {"?!.", "user"},
      {"\xC3\x89mile Zola", "mile_zola"},
      {"a__b", "a__b"},
      {"\xE3\x80\x80R2D2\xC2\xA0", "r2d2"},
      {"", "user"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(slug_handle(in), want) << in;
}

TEST(AttachedRemotes, ReadTheRowsThatNameAUrl) {
  auto answer = support::parse_json(R"({"remotes":[{"url":"u1","gitName":"origin2","needsEdit":true},
    {"url":"u2","gitName":5,"needsEdit":"yes"},{"gitName":"x"},7]})");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(attached_remotes(*answer),
            (std::vector<AttachedRemote>{{"u1", "origin2", true}, {"u2", "origin", false}}));
}

TEST(AnswerText, TheErrorTextElseTheAnswerAsJson) {
  const struct {
    const char* body;
    const char* text;
  } cases[] = {
      {R"({"error":"storage: the password does not open this mailbox","authFailed":true})",
       "storage: the password does not open this mailbox"},
      {R"({"error":"","n":1})", R"({"error":"","n":1})"},
      {R"({"error":{"code":3}})", R"({"error":{"code":3}})"},
      {R"([1,true,null])", "[1,true,null]"},
      {"null", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(*support::parse_json(c.body)), c.text) << c.body;
}


TEST(ReadMarking, TakesOnlyTheChatsUnreadRows) {
  auto v = support::parse_json(R"({"messages":[
    {"id":"d1","fromContactId":"c1"},
    {"id":"g1","fromContactId":"c1","groupId":"G"},
    {"id":"d2","fromContactId":"c2"},
    {"id":"g2","fromContactId":"c2","groupId":"G"},
    {"id":"read","fromContactId":"c1","readAt":17},
    {"id":"d3","fromContactId":"c1","groupId":"","readAt":null},
    {"id":7,"fromContactId":"c1"},
    {"fromContactId":"c1"},
    {"id":"other","fromContactId":"c1","groupId":"H"},
    "not a row",
    {"id":"d4","fromContactId":"c1","readAt":0},
    {"id":"gread","fromContactId":"c2","groupId":"G","readAt":3}]})");
  ASSERT_TRUE(v.has_value());
  struct Case {
    ReadScope scope;
    std::string id;
    std::vector<std::string> posted;
  };
  const Case cases[] = {
      {ReadScope::Contact, "c1", {"d1", "d3", "d4"}},
      {ReadScope::Contact, "c2", {"d2"}},
      {ReadScope::Group, "G", {"g1", "g2"}},
      {ReadScope::Group, "H", {"other"}},
      {ReadScope::Group, "", {}},
      {ReadScope::Contact, "nobody", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unread_inbox_ids(*v, c.scope, c.id), c.posted) << c.id;
  }
  for (const char* odd : {R"({"messages":{}})", R"([])", R"({"messages":null})", R"("x")"}) {
    EXPECT_TRUE(unread_inbox_ids(*support::parse_json(odd), ReadScope::Contact, "c1").empty()) << odd;
  }
}

}  // namespace
}  // namespace quarn_client::ops
