// Making the user's identity and keeping its prekeys fresh.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "api_core/open.hpp"
#include "people/contact_ops.hpp"
#include "people_fixture.hpp"

namespace people_test {
namespace {

std::string stored(api_core::ApiApp& app, const std::string& doc, const std::string& field) {
  auto r = execute(app, "{ " + doc + " { " + field + " } }");
  return str(*r.find("data")->find(doc), field);
}

void logged_in_without_profile(api_core::ApiApp& app) {
  app.session().password = "pw";
  app.session().logged_in = true;
}

class PeopleSetup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logged_in_without_profile(*app_);
    first_ = new api_core::Response(call(*app_, "POST", "/profile/setup", support::Json::object({{"useDemoKeys", false}})));
  }
  static void TearDownTestSuite() {
    delete first_;
    delete app_;
  }
  static inline api_core::ApiApp* app_ = new api_core::ApiApp();
  static inline api_core::Response* first_ = nullptr;
};

TEST_F(PeopleSetup, SetupMakesAnRsa4096IdentityAndRefusesASecond) {
  ASSERT_EQ(first_->status, 200) << first_->body.dump();
  EXPECT_EQ(str(first_->body, "displayName"), "User");
  EXPECT_EQ(str(first_->body, "handle"), "user");
  const auto& s = app_->session();
  EXPECT_EQ(s.profile_id, str(first_->body, "id"));
  EXPECT_EQ(support::base64_encode(s.public_key), str(first_->body, "publicKey"));
  // A 4096-bit RSA SubjectPublicKeyInfo is 550 bytes.
  EXPECT_EQ(s.public_key.size(), 550u);
  EXPECT_EQ(stored(*app_, "profilePublic", "publicKey"), str(first_->body, "publicKey"));
  EXPECT_EQ(stored(*app_, "profilePublic", "protocolBundles"), s.protocol_bundles);
  EXPECT_EQ(stored(*app_, "profileSecrets", "protocolSecrets"), s.protocol_secrets);
  EXPECT_EQ(support::base64_decode(stored(*app_, "profileSecrets", "privateKey")).value(), s.private_key);

  const std::string bundles = s.protocol_bundles;
  auto again = call(*app_, "POST", "/profile/setup");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(str(again.body, "error"), "conflict: profile already exists");
  EXPECT_EQ(app_->session().protocol_bundles, bundles);

  // The same refusal holds on a fresh login over a mailbox that has a profile.
  app_->session().private_key.clear();
  EXPECT_EQ(call(*app_, "POST", "/profile/setup").status, 409);
  app_->session().private_key = support::base64_decode(stored(*app_, "profileSecrets", "privateKey")).value();
}

TEST_F(PeopleSetup, RotationRefillsPrekeysAndKeepsTheIdentity) {
  ASSERT_EQ(first_->status, 200);
  EXPECT_EQ(call(*app_, "POST", "/profile/rotate-prekeys").body.dump(), R"({"rotated":false})");
  EXPECT_EQ(str(app_->dispatch_from("POST", "/profile/rotate-prekeys", support::Json::object(), true).body, "error"),
            "unauthorized: prekey rotation is local-only");

  const std::string before = app_->session().protocol_bundles;
  auto secrets = parse(stored(*app_, "profileSecrets", "protocolSecrets"));
  for (const char* pool : {"signalOtpkPool", "signalOtpkIds"}) secrets.find(pool)->items().pop_back();
  auto written = execute(*app_, "mutation($s: String) { updateProfileSecrets(protocolSecrets: $s) { handle } }",
                     support::Json::object({{"s", secrets.dump()}}));
  ASSERT_EQ(written.find("errors"), nullptr) << written.dump();
  EXPECT_EQ(call(*app_, "POST", "/profile/rotate-prekeys").body.dump(), R"({"rotated":true})");
  EXPECT_EQ(stored(*app_, "profileSecrets", "protocolSecrets"), app_->session().protocol_secrets);
  EXPECT_EQ(stored(*app_, "profilePublic", "protocolBundles"), app_->session().protocol_bundles);
  EXPECT_EQ(stored(*app_, "profileSecrets", "handle"), "user");

  // A contact who stored the earlier bundles sees the same identity.
  const std::string key = str(first_->body, "publicKey");
  using api_core::people::HelloTrust;
  EXPECT_EQ(api_core::people::hello_trust(key, before, key, app_->session().protocol_bundles), HelloTrust::Match);

  api_core::ApiApp other;
  logged_in_without_profile(other);
  ASSERT_EQ(call(other, "POST", "/profile/setup", support::Json::object({{"displayName", "O"}})).status, 200);
  EXPECT_EQ(api_core::people::hello_trust(key, before, key, other.session().protocol_bundles), HelloTrust::Mismatch);

  execute(*app_, "mutation { updateProfileSecrets(protocolSecrets: \"\") { handle } }");
  EXPECT_EQ(str(call(*app_, "POST", "/profile/rotate-prekeys").body, "error"), "crypto: invalid protocol secrets");
}

TEST(PeopleSetupDemo, DemoKeysComeOnlyFromTheSetting) {
  HermeticHome home;
  api_core::ApiApp app;
  logged_in_without_profile(app);
  auto refused = call(app, "POST", "/profile/setup", support::Json::object({{"useDemoKeys", true}}));
  EXPECT_EQ(str(refused.body, "error"), "bad request: demo keys are not configured");

  fs::create_directories(api_core::data_dir());
  const auto file = api_core::data_dir() / "demo-keys.json";
  const std::vector<std::uint8_t> pub{1, 2, 3}, priv{4, 5, 6};
  std::ofstream(file) << support::Json::object({{"publicKey", support::base64_encode(pub)},
                                                {"privateKey", support::base64_encode(priv)}})
                             .dump();
  auto made = call(app, "POST", "/profile/setup", support::Json::object({{"useDemoKeys", true}, {"handle", ""}}));
  ASSERT_EQ(made.status, 200) << made.body.dump();
  EXPECT_EQ(str(made.body, "publicKey"), support::base64_encode(pub));
  EXPECT_EQ(str(made.body, "handle"), "");
  EXPECT_EQ(app.session().private_key, priv);
}

}  // namespace
}  // namespace people_test
