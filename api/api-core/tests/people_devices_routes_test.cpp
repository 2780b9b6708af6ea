/*
 * Drives the device routes of an in-process API app and checks what they answer: registering the
 * current device, listing devices, reading retired profile ids and taking a snapshot. State is
 * planted through GraphQL mutations or other routes, then read back through the device routes.
 * Several checks compare dumped JSON text, so key order and spacing count as part of the expected
 * result.
 */
#include <gtest/gtest.h>

#include "people_fixture.hpp"

namespace people_test {
namespace {

// The retired ids travel as raw text rather than a JSON array, which lets a test store malformed
// values. The fixed key "PK" is what the snapshot test later expects back.
void set_profile(api_core::ApiApp& app, const std::string& retired) {
  execute_ok(app,
      "mutation($publicKey: String!, $retiredProfileIds: String) { updateProfilePublic("
      "publicKey: $publicKey, retiredProfileIds: $retiredProfileIds) { id } }",
      support::Json::object({{"publicKey", "PK"}, {"retiredProfileIds", retired}}));
}

class PeopleDevices : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so devices and profile data do not carry over
  // between them.
  PeopleDevices() { log_in(app_, "me", {1}, "B"); }
  api_core::ApiApp app_;
};

TEST_F(PeopleDevices, EnsureCreatesThenRefreshes) {
  const auto before = static_cast<long long>(support::now_ms());
  // The padded id must come back trimmed: "  laptop " becomes "laptop".
  auto first = call(app_, "POST", "/devices/ensure",
                    support::Json::object({{"id", "  laptop "}, {"onionAddress", "me.onion"}}));
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(str(first.body, "deviceId"), "laptop");
  const support::Json& device = *first.body.find("device");
  // Contacts see the label: a plain kind of device, never "This device".
  EXPECT_EQ(str(device, "label"), "Device");
  EXPECT_EQ(str(device, "onionAddress"), "me.onion");
  const auto created = device.find("createdAt")->as_int();
  EXPECT_GE(created, before);
  EXPECT_EQ(device.find("lastSeenAt")->as_int(), created);
  EXPECT_EQ(app_.session().device_id, "laptop");

  // Plants a retired id so that the next ensure has something to clear; otherwise the empty check
  // below would prove nothing.
  execute_ok(app_, "mutation($id: ID!) { updateDevice(id: $id, retiredProfileId: \"old\") { id } }",
      support::Json::object({{"id", "laptop"}}));
  // Leaving out onionAddress blanks the stored "me.onion" instead of keeping it, while createdAt
  // survives.
  auto second = call(app_, "POST", "/devices/ensure", support::Json::object({{"id", "laptop"}, {"label", "Work"}}));
  const support::Json& again = *second.body.find("device");
  EXPECT_EQ(again.find("createdAt")->as_int(), created);
  // Not strictly greater, because both calls can land in the same millisecond.
  EXPECT_GE(again.find("lastSeenAt")->as_int(), created);
  EXPECT_EQ(str(again, "label"), "Work");
  EXPECT_EQ(str(again, "retiredProfileId"), "");
  EXPECT_EQ(str(again, "onionAddress"), "");
  // Said again within ten minutes, the same device writes nothing: its
  // stamp stays and the store sees no change.
  const auto generation = app_.database().backend().mutation_generation();
  auto third = call(app_, "POST", "/devices/ensure", support::Json::object({{"id", "laptop"}, {"label", "Work"}}));
  ASSERT_EQ(third.status, 200) << third.body.dump();
  EXPECT_EQ(third.body.find("device")->dump(), again.dump());
  EXPECT_EQ(app_.database().backend().mutation_generation(), generation);

  auto listed = call(app_, "GET", "/devices");
  EXPECT_EQ(str(listed.body, "deviceId"), "laptop");
  EXPECT_EQ(listed.body.find("devices")->size(), 1u);

  // Three spaces trim to nothing, so this counts as a missing id.
  EXPECT_EQ(str(call(app_, "POST", "/devices/ensure", support::Json::object({{"id", "   "}})).body, "error"),
            "bad request: id required");
  // The id is valid here, so the refusal comes from the final flag alone.
  EXPECT_EQ(str(app_.dispatch_from("POST", "/devices/ensure", support::Json::object({{"id", "x"}}), true).body,
                "error"),
            "unauthorized: device routes are local-only");
}

TEST_F(PeopleDevices, RetiredIdsReadStrictly) {
  struct Case {
    std::string stored;
    std::string answer;
  };
  EXPECT_EQ(call(app_, "GET", "/devices/retired").body.dump(), R"({"retiredProfileIds":[]})");
  // Stored order is kept, not sorted, and one non-string entry discards the whole list: ["a",1]
  // yields [], not ["a"].
  for (const auto& c : {Case{R"(["b","a"])", R"(["b","a"])"}, Case{R"(["a",1])", "[]"}, Case{"", "[]"},
                        Case{"not json", "[]"}}) {
    set_profile(app_, c.stored);
    EXPECT_EQ(call(app_, "GET", "/devices/retired").body.find("retiredProfileIds")->dump(), c.answer) << c.stored;
  }
}

TEST_F(PeopleDevices, SnapshotCarriesTheMailboxAndSecretsOnRequest) {
  auto empty = call(app_, "GET", "/devices/snapshot");
  ASSERT_EQ(empty.status, 200) << empty.body.dump();
  // The store names its profile document itself.
  empty.body.erase("profileId");
  // Secret fields are absent when the flag is omitted, not present and empty.
  EXPECT_EQ(empty.body.dump(),
            R"({"contacts":[],"devices":[],"displayName":"","groups":[],"handle":"","inbox":[],)"
            R"("protocolBundles":"","publicKey":"","retiredProfileIds":[],"sent":[]})");

  set_profile(app_, R"(["old"])");
  execute_ok(app_,
      "mutation { updateProfileSecrets(displayName: \"Me\", handle: \"me\", privateKey: \"SK\", protocolSecrets: "
      "\"PS\") { displayName } }",
      support::Json::object());
  call(app_, "POST", "/contacts", support::Json::object({{"gitUrl", "onion:x"}}));
  // An explicit false must behave like leaving the flag out.
  for (const auto& [flag, with] : {std::pair{support::Json(true), true}, std::pair{support::Json(false), false}}) {
    auto snap = call(app_, "GET", "/devices/snapshot", support::Json::object({{"includeSecrets", flag}}));
    EXPECT_EQ(str(snap.body, "publicKey"), "PK");
    EXPECT_EQ(str(snap.body, "displayName"), "Me");
    EXPECT_EQ(snap.body.find("retiredProfileIds")->dump(), R"(["old"])");
    EXPECT_EQ(snap.body.find("contacts")->size(), 1u);
    EXPECT_EQ(snap.body.contains("privateKey"), with);
    if (with) {
      EXPECT_EQ(str(snap.body, "protocolSecrets"), "PS");
    }
  }
}

}  // namespace
}  // namespace people_test
