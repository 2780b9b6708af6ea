#include <gtest/gtest.h>

#include "people_fixture.hpp"

namespace people_test {
namespace {

support::Json run(api_core::ApiApp& app, const std::string& text) {
  graphql_core::Request request;
  request.query = text;
  request.variables = support::Json::object();
  return app.database().execute(request);
}

TEST(PeopleProfile, ReadShowsNoSecretKeysAndUpdateKeepsThem) {
  api_core::ApiApp app;
  log_in(app, "me", {1}, "");
  app.session().device_id = "dev";
  run(app, R"(mutation { updateProfilePublic(publicKey: "PK", protocolBundles: "PB") { id } })");
  run(app, R"(mutation { updateProfileSecrets(displayName: "Me", handle: "me", privateKey: "SK") { handle } })");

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
  auto stored = run(app, "{ profileSecrets { displayName handle privateKey protocolSecrets } }");
  EXPECT_EQ(stored.find("data")->find("profileSecrets")->sorted().dump(),
            R"({"displayName":"","handle":"","privateKey":"SK","protocolSecrets":""})");
}

}  // namespace
}  // namespace people_test
