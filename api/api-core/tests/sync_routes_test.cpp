#include <gtest/gtest.h>

#include "api_core/app.hpp"
#include "json_text.hpp"

namespace api_core {
namespace {

using testing::parse;

using support::Json;

ApiApp app_with_profile() {
  ApiApp app;
  app.session().logged_in = true;
  app.session().password = "pw";
  app.session().profile_id = "p";
  app.session().private_key = {1};
  return app;
}

db_core::DocumentConflict conflict(std::string path, std::vector<std::string> remotes) {
  db_core::DocumentConflict c;
  c.path = std::move(path);
  c.type_name = "Contact";
  c.id = "c1";
  c.local = Json::object({{"v", "local"}});
  for (const std::string& r : remotes) c.remotes.push_back({r, Json::object({{"v", r}})});
  return c;
}

TEST(SyncRoutesInMemory, StatusPushAndSync) {
  ApiApp app = app_with_profile();
  EXPECT_EQ(app.dispatch("GET", "/sync/status", Json::object()).body.dump(), R"({"own_push":{}})");
  Response push = app.dispatch("POST", "/push", Json::object());
  ASSERT_EQ(push.status, 200);
  EXPECT_EQ(push.body.find("push")->as_bool(), true);
  EXPECT_EQ(push.body.find("outcome")->as_string(), "Synced");
  EXPECT_TRUE(push.body.find("metrics")->is_null());
  EXPECT_TRUE(push.body.find("total_ms")->is_integer());
  app.database().backend().set_conflicts({conflict("contacts/c1.json", {"origin"})});
  Response sync = app.dispatch("POST", "/sync", Json::object());
  EXPECT_EQ(sync.body.find("sync")->as_bool(), true);
  EXPECT_EQ(sync.body.find("outcome")->as_string(), "Conflict");
}

TEST(SyncRoutesInMemory, ConflictsAreListedAndResolved) {
  ApiApp app = app_with_profile();
  app.database().backend().set_conflicts({conflict("contacts/c1.json", {"origin", "backup-2"}),
                                          conflict("contacts/c2.json", {}),
                                          conflict("contacts/c3.json", {"origin"})});
  Response list = app.dispatch("GET", "/sync/conflicts", Json::object());
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body.find("items")->items()[0].dump(),
            R"({"id":"c1","local":{"v":"local"},"path":"contacts/c1.json","remote":{"v":"origin"},"typeName":"Contact"})");
  EXPECT_TRUE(list.body.find("items")->items()[1].find("remote")->is_null());

  Response first = app.dispatch("POST", "/sync/conflicts/resolve", parse(R"({"path": "contacts/c1.json", "choice": "remote"})"));
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.body.dump(), R"({"path":"contacts/c1.json","resolved":true})");
  auto stored = app.database().backend().read("contacts/c1.json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::string(stored->begin(), stored->end()), "{\n  \"v\": \"origin\"\n}");

  // Only exactly "remote" picks the remote version; the local one is what the store holds.
  ASSERT_TRUE(app.database().backend().write("contacts/c3.json", "{\n  \"v\": \"local\"\n}"));
  ASSERT_EQ(app.dispatch("POST", "/sync/conflicts/resolve", parse(R"({"path": "contacts/c3.json", "choice": "Remote"})")).status, 200);
  stored = app.database().backend().read("contacts/c3.json");
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(std::string(stored->begin(), stored->end()), "{\n  \"v\": \"local\"\n}");

  Response missing = app.dispatch("POST", "/sync/conflicts/resolve", parse(R"({"path": "contacts/none.json"})"));
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body.find("error")->as_string(), "storage: not found: contacts/none.json");
  Response no_path = app.dispatch("POST", "/sync/conflicts/resolve", parse(R"({"path": 3})"));
  EXPECT_EQ(no_path.body.dump(), R"({"error":"bad request: path: invalid type: integer `3`, expected a string"})");
  EXPECT_EQ(app.dispatch("GET", "/sync/conflicts", Json::object()).body.find("items")->size(), 1u);
}

TEST(SyncRoutesInMemory, SocksProxyIsTrimmedOrCleared) {
  ApiApp app = app_with_profile();
  struct Case {
    const char* body;
    const char* answer;
    std::optional<std::string> stored;
  } cases[] = {
      {R"({"socksProxy": "  socks5h://127.0.0.1:9050 "})", R"({"socksProxy":"socks5h://127.0.0.1:9050"})",
       "socks5h://127.0.0.1:9050"},
      {R"({"socksProxy": "   "})", R"({"socksProxy":null})", std::nullopt},
      {R"({"socksProxy": 9050})", R"({"error":"bad request: socksProxy: invalid type: integer `9050`, expected a string"})",
       "old"},
      {R"({})", R"({"socksProxy":null})", std::nullopt},
  };
  for (const Case& c : cases) {
    app.session().socks_proxy = "old";
    Response r = app.dispatch("POST", "/sync/socks", parse(c.body));
    EXPECT_EQ(r.body.dump(), c.answer) << c.body;
    EXPECT_EQ(app.session().socks_proxy, c.stored) << c.body;
  }
}

}  // namespace
}  // namespace api_core
