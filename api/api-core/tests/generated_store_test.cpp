#include <gtest/gtest.h>

#include "api_core/app.hpp"
#include "api_core/schema.hpp"
#include "json_text.hpp"

namespace api_core {
namespace {

using testing::parse;

using support::Json;

ApiApp logged_in_app() {
  ApiApp app;
  app.session().logged_in = true;
  app.session().password = "pw";
  app.session().profile_id = "p";
  app.session().private_key = {1};
  return app;
}

// The generated texts run on the store's own data API: every route's text
// must parse, validate and do what the route says.
TEST(GeneratedRoutesOnTheStore, CollectionRoundTrip) {
  ApiApp app = logged_in_app();
  Response created = app.dispatch("POST", "/resources/devices",
                                  parse(R"({"id": "d1", "label": "Laptop", "createdAt": 7, "extra": true})"));
  ASSERT_EQ(created.status, 200) << created.body.dump();
  EXPECT_EQ(created.body.find("item")->find("label")->as_string(), "Laptop");

  Response updated = app.dispatch("PUT", "/resources/devices/d1", parse(R"({"id": "other", "platform": "linux", "label": null})"));
  ASSERT_EQ(updated.status, 200) << updated.body.dump();
  EXPECT_EQ(updated.body.find("item")->find("platform")->as_string(), "linux");
  EXPECT_EQ(updated.body.find("item")->find("label")->as_string(), "Laptop");  // null leaves it

  Response list = app.dispatch("GET", "/resources/devices", Json::object());
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body.find("items")->size(), 1u);
  EXPECT_EQ(list.body.find("items")->items()[0].find("id")->as_string(), "d1");

  Response got = app.dispatch("GET", "/resources/devices/d1", Json::object());
  EXPECT_EQ(got.status, 200);
  Response missing = app.dispatch("GET", "/resources/devices/nope", Json::object());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body.dump(), R"({"error":"not found: Device not found"})");

  Response quoted = app.dispatch("GET", "/resources/devices/a\"){x}", Json::object());
  EXPECT_EQ(quoted.status, 404) << quoted.body.dump();

  Response deleted = app.dispatch("DELETE", "/resources/devices/d1", Json::object());
  EXPECT_EQ(deleted.status, 200) << deleted.body.dump();
  EXPECT_EQ(deleted.body.dump(), R"({"deleted":true,"id":"d1"})");
  EXPECT_EQ(app.dispatch("GET", "/resources/devices", Json::object()).body.dump(), R"({"items":[]})");
}

TEST(GeneratedRoutesOnTheStore, DocumentsAndEveryListText) {
  ApiApp app = logged_in_app();
  Response pub = app.dispatch("PUT", "/resources/profile-public", parse(R"({"publicKey": "AQID"})"));
  ASSERT_EQ(pub.status, 200) << pub.body.dump();
  EXPECT_EQ(app.dispatch("GET", "/resources/profile-public", Json::object()).body.find("item")->find("publicKey")->as_string(),
            "AQID");
  Response bare = app.dispatch("PUT", "/resources/profile-public", Json::object());
  EXPECT_EQ(bare.status, 200) << bare.body.dump();
  for (const db_core::TypeDef& t : messaging_schema().types) {
    if (!t.storage.is_collection()) continue;
    Router r = default_router();
    std::string path;
    for (const Route& route : r.routes()) {
      if (!route.target.is_handler() && route.target.type_name == t.name && route.target.op == GeneratedOp::List) {
        path = "/" + route.segments[0] + "/" + route.segments[1];
      }
    }
    Response list = app.dispatch("GET", path, Json::object());
    EXPECT_EQ(list.status, 200) << t.name << " " << list.body.dump();
  }
}

}  // namespace
}  // namespace api_core
