// Merging the mailboxes of two devices of one user.
#include <gtest/gtest.h>

#include "people/merge.hpp"
#include "people_fixture.hpp"

namespace people_test {
namespace {

std::vector<support::Json> rows(api_core::ApiApp& app, const std::string& query, const std::string& member) {
  auto r = execute_ok(app, query);
  const support::Json* data = r.find("data");
  return data != nullptr && data->find(member) != nullptr ? data->find(member)->items() : std::vector<support::Json>{};
}

const support::Json* row_with(const std::vector<support::Json>& list, std::string_view key, std::string_view value) {
  for (const auto& r : list) {
    if (str(r, key) == value) return &r;
  }
  return nullptr;
}

TEST(MergePlanRules, RowsConflictsAndSurvivor) {
  using api_core::people::Survivor;
  std::vector<std::string> conflicts;
  const auto local = parse(R"([{"id":"a","n":1,"m":2},{"id":"b","n":1},{"n":9},{"id":""},{"id":"a","n":7},{"id":"c","n":1}])");
  const auto remote = parse(R"([{"m":2,"n":1,"id":"a"},{"id":"b","n":1.0},{"id":"d"},{"id":5}])");
  auto merged = api_core::people::union_by_key(local.items(), remote.items(), Survivor::Remote, "id", "group", conflicts);
  EXPECT_EQ(support::Json::array(merged).dump(), R"([{"id":"a","n":1,"m":2},{"id":"b","n":1.0},{"id":"c","n":1},{"id":"d"}])");
  EXPECT_EQ(conflicts, std::vector<std::string>{"group:b"});

  struct Case {
    const char* body;
    const char* error;
  };
  for (const auto& c : {Case{R"({})", nullptr}, Case{R"({"survivor":5})", nullptr}, Case{R"({"survivor":"remote"})", nullptr},
                        Case{R"({"survivor":"Remote"})", "bad request: survivor must be local or remote, got Remote"}}) {
    auto s = api_core::people::survivor_from(parse(c.body));
    if (c.error == nullptr) {
      EXPECT_TRUE(s.has_value()) << c.body;
    } else {
      EXPECT_EQ(s.error().display(), c.error);
    }
  }

  // Only the remote side's key texts decide whether a difference counts.
  auto side = [](const char* text) { return api_core::people::side_from_json(parse(text)); };
  auto plan = api_core::people::preview_merge(side(R"({"profileId":"p","publicKey":"A"})"),
                                              side(R"({"profileId":"p","publicKey":""})"), Survivor::Local);
  EXPECT_TRUE(plan.conflicts.empty());
  plan = api_core::people::preview_merge(side(R"({"profileId":"p","contacts":5})"),
                                         side(R"({"profileId":"q","publicKey":"B","displayName":"x"})"), Survivor::Remote);
  EXPECT_EQ(plan.conflicts, (std::vector<std::string>{"profile", "profile-secrets"}));
  EXPECT_EQ(plan.survivor_profile_id, "q");
  EXPECT_EQ(plan.retired_profile_id, "");  // the unreadable local side has no id
  EXPECT_EQ(api_core::people::retired_after_merge({"z", "a"}, "m"), (std::vector<std::string>{"a", "m", "z"}));
  EXPECT_EQ(api_core::people::retired_after_merge({"b", "a"}, "a"), (std::vector<std::string>{"a", "b"}));
}

class PeopleMerge : public ::testing::Test {
 protected:
  PeopleMerge() {
    const std::string sk_a = support::base64_encode(std::vector<std::uint8_t>(80, 7));
    setup(a_, "A", {1, 1}, sk_a);
    setup(b_, "B", {2, 2}, support::base64_encode(std::vector<std::uint8_t>(80, 9)));
    execute_ok(a_, R"(mutation { createContact(peerProfileId: "bob-id", gitUrl: "/srv/bob.git", displayName: "Bob", token: "tA", peerPublicKey: "KB") { id } })");
    execute_ok(a_, R"(mutation { createGroup(id: "g1", title: "A title", memberProfileIds: "[\"bob-id\"]") { id } })");
    execute_ok(a_, R"(mutation { createOutboundMessage(id: "o1", recipientId: "bob-id", senderId: "me", ciphertext: "c1", body: "hi") { id } })");
    execute_ok(b_, R"(mutation { createContact(peerProfileId: "bob-id", gitUrl: "/srv/bob.git", displayName: "Bobby", token: "tB") { id } })");
    execute_ok(b_, R"(mutation { createContact(peerProfileId: "carol-id", gitUrl: "/srv/carol.git", displayName: "Carol", token: "tC", peerPublicKey: "KC", peerProtocolBundles: "BC", clockOffsetMs: 40) { id } })");
    execute_ok(b_, R"(mutation { createGroup(id: "g1", title: "B title", memberProfileIds: "[]") { id } })");
    execute_ok(b_, R"(mutation { createGroup(id: "g2", title: "Two", memberProfileIds: "[\"carol-id\"]", createdAt: 77) { id } })");
    execute_ok(b_, R"(mutation { createInboxMessage(id: "i2", senderId: "carol-id", body: "file", outboundMessageId: "co1", fromContactId: "c", attachmentName: "a.txt", attachmentSize: 3, attachmentData: "YWJj", groupId: "g2") { id } })");
    execute_ok(b_, R"(mutation { createOutboundMessage(id: "o2", recipientId: "carol-id", senderId: "me-b", ciphertext: "c2", body: "yo", groupId: "g2", ackReadReceiptIds: "[\"r\"]") { id } })");
    call(b_, "POST", "/devices/ensure", support::Json::object({{"id", "dev-b"}, {"label", "Tablet"}}));
  }

  void setup(api_core::ApiApp& app, const std::string& name, std::vector<std::uint8_t> key, const std::string& sk) {
    execute_ok(app, "mutation($k: String!) { updateProfilePublic(publicKey: $k, protocolBundles: \"PB" + name + "\") { id } }",
        support::Json::object({{"k", support::base64_encode(key)}}));
    execute_ok(app, "mutation($sk: String!) { updateProfileSecrets(displayName: \"" + name + "\", handle: \"h\", privateKey: $sk, protocolSecrets: \"PS" + name + "\") { handle } }",
        support::Json::object({{"sk", sk}}));
    auto r = execute_ok(app, "{ profilePublic { id } }");
    log_in(app, str(*r.find("data")->find("profilePublic"), "id"), std::move(key), "PB" + name);
  }

  support::Json snapshot(api_core::ApiApp& app) {
    return call(app, "GET", "/devices/snapshot", support::Json::object({{"includeSecrets", true}})).body;
  }

  api_core::ApiApp a_;
  api_core::ApiApp b_;
};

TEST_F(PeopleMerge, PreviewThenApplyKeepsEveryMergedField) {
  const support::Json local = snapshot(a_);
  const support::Json remote = snapshot(b_);
  const std::string pid_b = str(remote, "profileId");
  auto body = [&](const char* survivor, support::Json confirm) {
    return support::Json::object({{"local", local}, {"remote", remote}, {"survivor", survivor}, {"confirm", confirm}});
  };
  auto preview = call(a_, "POST", "/devices/merge-preview", body("remote", nullptr));
  ASSERT_EQ(preview.status, 200) << preview.body.dump();
  EXPECT_EQ(preview.body.find("conflicts")->dump(),
            R"([{"path":"profile"},{"path":"profile-secrets"},{"path":"contact:bob-id"},{"path":"group:g1"}])");
  EXPECT_EQ(str(preview.body, "survivorProfileId"), pid_b);
  EXPECT_EQ(str(preview.body, "retiredProfileId"), str(local, "profileId"));

  for (const auto& unconfirmed : {support::Json(), support::Json(false)}) {
    auto held = call(a_, "POST", "/devices/merge-apply", body("local", unconfirmed));
    ASSERT_EQ(held.status, 200) << held.body.dump();
    EXPECT_EQ(held.body.find("applied")->as_bool(), false);
    EXPECT_EQ(held.body.find("needsConfirm")->as_bool(), true);
  }
  // Only the boolean confirms; a text is refused before anything is read.
  auto texted = call(a_, "POST", "/devices/merge-apply", body("local", "true"));
  EXPECT_EQ(texted.status, 400);
  EXPECT_EQ(str(texted.body, "error"), "bad request: confirm: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(rows(a_, "{ contacts { id } }", "contacts").size(), 1u);

  auto applied = call(a_, "POST", "/devices/merge-apply", body("local", true));
  ASSERT_EQ(applied.status, 200) << applied.body.dump();
  EXPECT_EQ(applied.body.find("retiredProfileIds")->dump(), support::Json::array({pid_b}).dump());
  EXPECT_EQ(call(a_, "GET", "/devices/retired").body.find("retiredProfileIds")->dump(),
            support::Json::array({pid_b}).dump());

  const auto contacts = rows(a_, "{ contacts { id peerProfileId displayName token peerPublicKey peerProtocolBundles clockOffsetMs connectionStatus } }", "contacts");
  ASSERT_EQ(contacts.size(), 2u);
  const auto* bob = row_with(contacts, "peerProfileId", "bob-id");
  EXPECT_EQ(str(*bob, "token"), "tA");
  EXPECT_EQ(str(*bob, "displayName"), "Bob");
  const auto* carol = row_with(contacts, "peerProfileId", "carol-id");
  ASSERT_NE(carol, nullptr);
  EXPECT_EQ(str(*carol, "token"), "tC");
  EXPECT_EQ(str(*carol, "peerPublicKey"), "KC");
  EXPECT_EQ(str(*carol, "peerProtocolBundles"), "BC");
  EXPECT_EQ(carol->find("clockOffsetMs")->as_int(), 40);

  const auto groups = rows(a_, "{ groups { id title createdAt } }", "groups");
  EXPECT_EQ(str(*row_with(groups, "id", "g1"), "title"), "A title");
  ASSERT_NE(row_with(groups, "id", "g2"), nullptr);
  EXPECT_EQ(row_with(groups, "id", "g2")->find("createdAt")->as_int(), 77);

  const auto inbox = rows(a_, "{ inboxMessages { id attachmentName attachmentSize attachmentData groupId outboundMessageId } }", "inboxMessages");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].sorted().dump(),
            R"({"attachmentData":"YWJj","attachmentName":"a.txt","attachmentSize":3,"groupId":"g2","id":"i2","outboundMessageId":"co1"})");
  const auto sent = rows(a_, "{ outboundMessages { id body groupId ackReadReceiptIds senderId } }", "outboundMessages");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(row_with(sent, "id", "o2")->sorted().dump(),
            R"({"ackReadReceiptIds":"[\"r\"]","body":"yo","groupId":"g2","id":"o2","senderId":"me-b"})");
  const auto devices = rows(a_, "{ devices { id label } }", "devices");
  EXPECT_EQ(str(*row_with(devices, "id", "dev-b"), "label"), "Tablet");

  // Applying again finds everything in place.
  auto again = call(a_, "POST", "/devices/merge-apply", body("local", true));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(rows(a_, "{ inboxMessages { id } }", "inboxMessages").size(), 1u);
  EXPECT_EQ(rows(a_, "{ outboundMessages { id } }", "outboundMessages").size(), 2u);
}

TEST_F(PeopleMerge, RemoteSurvivorNeedsItsSecrets) {
  support::Json local = snapshot(a_);
  support::Json remote = snapshot(b_);
  support::Json bare = remote;
  bare.set("protocolSecrets", " ");
  auto refused = call(a_, "POST", "/devices/merge-apply",
                      support::Json::object({{"local", local}, {"remote", bare}, {"survivor", "remote"}, {"confirm", true}}));
  EXPECT_EQ(str(refused.body, "error"),
            "bad request: survivor secrets are not on this device; open that mailbox with the same password");
  support::Json short_key = remote;
  short_key.set("privateKey", support::base64_encode(std::vector<std::uint8_t>(63, 1)));
  auto incomplete = call(a_, "POST", "/devices/merge-apply",
                         support::Json::object({{"local", local}, {"remote", short_key}, {"survivor", "remote"}, {"confirm", true}}));
  EXPECT_EQ(str(incomplete.body, "error"), "bad request: survivor identity is incomplete");
  // A refused merge has written nothing: no record of the other device, no
  // device row, no retired id, and nothing new to push.
  EXPECT_EQ(row_with(rows(a_, "{ contacts { peerProfileId } }", "contacts"), "peerProfileId", "carol-id"), nullptr);
  EXPECT_EQ(row_with(rows(a_, "{ groups { id } }", "groups"), "id", "g2"), nullptr);
  EXPECT_EQ(row_with(rows(a_, "{ devices { id } }", "devices"), "id", "dev-b"), nullptr);
  EXPECT_EQ(rows(a_, "{ inboxMessages { id } }", "inboxMessages").size(), 0u);
  EXPECT_EQ(snapshot(a_).dump(), local.dump());

  auto adopted = call(a_, "POST", "/devices/merge-apply",
                      support::Json::object({{"local", local}, {"remote", remote}, {"survivor", "remote"}, {"confirm", true}}));
  ASSERT_EQ(adopted.status, 200) << adopted.body.dump();
  EXPECT_EQ(a_.session().public_key, (std::vector<std::uint8_t>{2, 2}));
  EXPECT_EQ(a_.session().protocol_secrets, "PSB");
  const auto pub = execute_ok(a_, "{ profilePublic { id publicKey protocolBundles retiredProfileIds } }");
  EXPECT_EQ(str(*pub.find("data")->find("profilePublic"), "protocolBundles"), "PBB");
  // This device keeps its own profile id, so the retired list is not written.
  EXPECT_EQ(str(*pub.find("data")->find("profilePublic"), "id"), str(local, "profileId"));
  EXPECT_EQ(adopted.body.find("retiredProfileIds")->dump(), support::Json::array({str(local, "profileId")}).dump());
  EXPECT_EQ(call(a_, "GET", "/devices/retired").body.dump(), R"({"retiredProfileIds":[]})");
}

}  // namespace
}  // namespace people_test
