#include <gtest/gtest.h>

#include "api_core/routes.hpp"
#include "crypto_core/rsa.hpp"
#include "people_fixture.hpp"
#include "support/encoding.hpp"

namespace people_test {
namespace {

TEST(PeopleProfile, ReadShowsNoSecretKeysAndUpdateKeepsThem) {
  api_core::ApiApp app;
  log_in(app, "me", {1}, "");
  app.session().device_id = "dev";
  execute(app, R"(mutation { updateProfilePublic(publicKey: "PK", protocolBundles: "PB") { id } })");
  execute(app, R"(mutation { updateProfileSecrets(displayName: "Me", handle: "me", privateKey: "SK") { handle } })");

  auto got = call(app, "GET", "/profile");
  ASSERT_EQ(got.status, 200) << got.body.dump();
  EXPECT_EQ(got.body.find("secrets")->dump(), R"({"displayName":"Me","handle":"me"})");
  EXPECT_EQ(str(*got.body.find("public"), "publicKey"), "PK");
  EXPECT_EQ(str(got.body, "deviceId"), "dev");
  EXPECT_EQ(got.body.find("devices")->dump(), "[]");
  EXPECT_EQ(got.body.dump().find("SK"), std::string::npos);

  struct Case {
    support::Json body;
    std::uint16_t status;
    std::string error;
  };
  for (const auto& c : {Case{support::Json::object({{"handle", "x"}}), 400, "bad request: displayName required"},
                        Case{support::Json::object({{"displayName", 5}, {"handle", "x"}}), 400,
                             "bad request: displayName: invalid type: integer `5`, expected a string"},
                        Case{support::Json::object({{"displayName", "x"}}), 400, "bad request: handle required"},
                        Case{support::Json::object({{"displayName", ""}, {"handle", ""}}), 200, ""}}) {
    auto r = call(app, "PUT", "/profile", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(str(r.body, "error"), c.error);
  }
  auto stored = execute(app, "{ profileSecrets { displayName handle privateKey protocolSecrets } }");
  EXPECT_EQ(stored.find("data")->find("profileSecrets")->sorted().dump(),
            R"({"displayName":"","handle":"","privateKey":"SK","protocolSecrets":""})");
}

// The profile key signs only hellos for onion links and answers to a live
// link's challenge, and the signature proves the key and the text.
TEST(PeopleProfile, HelloSignaturesCoverOnlyHellos) {
  api_core::ApiApp app;
  auto pair = crypto_core::rsa::generate_key_pair();
  ASSERT_TRUE(pair.has_value());
  const std::string message = std::string(api_core::routes::person::kHelloSignaturePrefix) + "abc.onion\n5\n{}";
  auto no_profile = call(app, "POST", "/peer/hello-signature", support::Json::object({{"message", message}}));
  EXPECT_EQ(no_profile.status, 401) << no_profile.body.dump();
  log_in(app, "me", std::vector<std::uint8_t>(pair->public_key.begin(), pair->public_key.end()), "");
  app.session().private_key.assign(pair->private_key.begin(), pair->private_key.end());
  struct Case {
    support::Json body;
    std::uint16_t status;
  };
  const std::string challenge = support::base64_encode(std::vector<std::uint8_t>(32, 7));
  for (const auto& c : {Case{support::Json::object(), 400}, Case{support::Json::object({{"message", "any text"}}), 400},
                        Case{support::Json::object({{"message", 5}}), 400},
                        Case{support::Json::object({{"challenge", "any text"}}), 400},
                        Case{support::Json::object({{"challenge", support::base64_encode(std::vector<std::uint8_t>(31, 7))}}), 400},
                        Case{support::Json::object({{"challenge", challenge}, {"message", message}}), 400}}) {
    auto r = call(app, "POST", "/peer/hello-signature", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body.dump();
    EXPECT_EQ(r.body.find("signature"), nullptr);
  }
  auto signed_hello = call(app, "POST", "/peer/hello-signature", support::Json::object({{"message", message}}));
  ASSERT_EQ(signed_hello.status, 200) << signed_hello.body.dump();
  auto signature = support::base64_decode(str(signed_hello.body, "signature"));
  ASSERT_TRUE(signature.has_value());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  EXPECT_TRUE(crypto_core::rsa::verify(pair->public_key, std::span(bytes, message.size()), *signature));
  EXPECT_FALSE(crypto_core::rsa::verify(pair->public_key, std::span(bytes, message.size() - 1), *signature));

  // A live challenge is answered for the own profile id only.
  namespace person = api_core::routes::person;
  auto answered = call(app, "POST", "/peer/hello-signature", support::Json::object({{"challenge", challenge}}));
  ASSERT_EQ(answered.status, 200) << answered.body.dump();
  const std::string key = support::base64_encode(pair->public_key);
  const std::string proof = str(answered.body, "signature");
  EXPECT_TRUE(person::live_hello_proven(key, challenge, "me", proof));
  EXPECT_FALSE(person::live_hello_proven(key, challenge, "someone-else", proof));
  EXPECT_FALSE(person::live_hello_proven(key, support::base64_encode(std::vector<std::uint8_t>(32, 8)), "me", proof));
  EXPECT_FALSE(person::live_hello_proven(key, challenge, "me", str(signed_hello.body, "signature")))
      << "an onion hello's signature answers no challenge";
}

}  // namespace
}  // namespace people_test
