/*
 * Follows a login from its JSON body to a filled session. The body is read into ConnectOpts, the
 * opener turns these into a Database, and two profile queries on that database supply the keys and
 * the profile id. The application tests install a lambda as opener before they dispatch a login,
 * so each test decides which mailbox or error comes back. They then check the answer and the state
 * that app.session() is left with, after refusals and logouts too. The option and session helpers
 * are also tested on their own.
 */
#include <gtest/gtest.h>

#include "api_core/app.hpp"
#include "api_core/open.hpp"
#include "api_core/schema.hpp"
#include "git_core/workdir.hpp"
#include "json_text.hpp"

namespace api_core {
namespace {

using testing::parse;

using support::Json;

// Values count only when they have the expected JSON type. Of the five remotes, the blank address,
// the number, the bare string and the entry without an address are dropped, which leaves one. The
// number 1 does not pass for true either.
TEST(ConnectOpts, ReadsRemotesAndSwitchesByTheirJsonTypes) {
  auto opts = connect_opts_from_json(parse(R"({"remotes": [
      {"url": "  "}, {"url": 7}, "https://plain", {"url": " https://a.example/r.git ", "token": " t "},
      {"username": "u"}], "corsProxy": "   ", "overwriteLocal": 1})"),
                                     "pw");
  ASSERT_TRUE(opts);
  ASSERT_EQ(opts->remotes.size(), 1u);
  // The address is trimmed, but the token keeps its blanks, since they could belong to the secret.
  EXPECT_EQ(opts->remotes[0], (RemoteSpec{"https://a.example/r.git", "", " t "}));
  // A blank proxy is passed on as it was written; it is Session::remote_opts_for that later treats
  // it as no proxy.
  EXPECT_EQ(opts->cors_proxy, "   ");
  EXPECT_FALSE(opts->overwrite_local);
  EXPECT_EQ(opts->password, "pw");
  // A blank folder means the stable one of the first remote, the same on every login.
  EXPECT_EQ(opts->workdir, git_core::stable_workdir("db", "https://a.example/r.git"));
  // Neither a blank folder nor another password changes the result: the folder depends on the
  // address of the first remote.
  auto again = connect_opts_from_json(parse(R"({"remotes": [{"url": "https://a.example/r.git"}], "workdir": "  "})"), "x");
  EXPECT_EQ(again->workdir, opts->workdir);

  // Without a remote there is no address to derive a folder from, so the folder stays unset.
  auto local = connect_opts_from_json(parse(R"({"localOnly": true, "overwriteLocal": true})"), "pw");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->remotes.empty());
  EXPECT_FALSE(local->workdir);
  EXPECT_FALSE(local->cors_proxy);
  EXPECT_TRUE(local->overwrite_local);

  // A folder that is named in the body is used in local mode too, after trimming.
  auto folder = connect_opts_from_json(parse(R"({"localOnly": true, "workdir": " /tmp/m "})"), "pw");
  EXPECT_EQ(folder->workdir, "/tmp/m");

  // The text "true" is not the boolean, a list of unusable remotes counts as none, and a body that
  // is not an object is treated like an empty one. All four end in the same error.
  for (const char* body : {R"({"localOnly": "true"})", R"({})", R"({"remotes": [{"url": " "}]})", "[]"}) {
    auto r = connect_opts_from_json(parse(body), "pw");
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), ApiError::bad_request("remotes required unless localOnly is true"));
  }
}

// A token without a user name gives no credentials at all, and a blank proxy gives no proxy.
TEST(SessionRemoteOpts, ProxiesAndCredentialsOnlyWhenUsable) {
  Session s;
  s.connect.cors_proxy = "  ";
  git_core::RemoteOpts o = s.remote_opts_for("u", "", "token");
  EXPECT_FALSE(o.cors_proxy);
  EXPECT_FALSE(o.auth);
  EXPECT_FALSE(o.socks_proxy);
  EXPECT_EQ(o.remote_name(), "origin");
  // The proxies are read from the session on each call, so a change reaches the next options that
  // are built, while the ones already in o stay as they are.
  s.connect.cors_proxy = "https://cors";
  s.socks_proxy = "socks5h://127.0.0.1:9050";
  o = s.remote_opts_for("u", "alice", "token");
  EXPECT_EQ(o.cors_proxy, "https://cors");
  EXPECT_EQ(o.socks_proxy, "socks5h://127.0.0.1:9050");
  ASSERT_TRUE(o.auth);
  EXPECT_EQ(o.auth->username, "alice");
  // The token travels in the password field of the credentials.
  EXPECT_EQ(o.auth->password, "token");
}

// Members first get values that differ from their defaults, because one that clear() forgets would
// otherwise look cleared. A new session member needs a line in both halves.
TEST(SessionClear, ForgetsEverything) {
  Session s;
  s.password = "pw";
  s.logged_in = true;
  s.private_key = {1};
  s.public_key = {2};
  s.profile_id = "p";
  s.protocol_secrets = "{}";
  s.protocol_bundles = "{}";
  s.connect.remotes = {{"u", "n", "t"}};
  s.connect.password = "pw";
  s.connect.overwrite_local = true;
  s.device_id = "d";
  s.socks_proxy = "x";
  s.clear();
  EXPECT_FALSE(s.is_logged_in());
  EXPECT_FALSE(s.has_profile());
  EXPECT_TRUE(s.password.empty() && s.private_key.empty() && s.public_key.empty() && s.profile_id.empty());
  EXPECT_TRUE(s.protocol_secrets.empty() && s.protocol_bundles.empty() && s.device_id.empty());
  // Comparing with a default object covers the connection options in one go, the copy of the
  // password in them included.
  EXPECT_EQ(s.connect, ConnectOpts{});
  EXPECT_FALSE(s.socks_proxy);
}

std::string db_ops_probe(const Database& db) {
  // Tells a real store from the stub below. The stub finds neither profile name in this query and
  // would return no "devices" key, whereas an empty store answers with an empty list.
  return db.execute(graphql_core::Request{"{ devices { id } }", Json::object(), ""}).dump();
}

// Works without a login, so the tests can take the summary before, between and after logins and
// compare the results.
Json session_summary(ApiApp& app) {
  Response r = app.dispatch("GET", "/auth/session", Json::object());
  EXPECT_EQ(r.status, 200);
  return r.body;
}

// A mailbox whose data API answers the two profile queries of the login.
Database mailbox(Json profile_public, Json profile_secrets, std::vector<std::string>* seen = nullptr) {
  Database db(messaging_schema());
  // The lambda copies both documents because it leaves this function inside the returned database.
  // Of the query log only the pointer is copied, so the caller's vector has to live until the last
  // query has run.
  db.set_executor([=](const graphql_core::Request& req) {
    if (seen != nullptr) seen->push_back(req.query);
    Json data = Json::object();
    // Each key is added only if the query asks for it. A default Json passed as document stands
    // for a mailbox that has no such document.
    if (req.query.find("profilePublic") != std::string::npos) data.push("profilePublic", profile_public);
    if (req.query.find("profileSecrets") != std::string::npos) data.push("profileSecrets", profile_secrets);
    return Json::object({{"data", std::move(data)}});
  });
  return db;
}

TEST(AuthRoutes, LoginRouteSessionAndLogout) {
  ApiApp app;
  // Kept as the reference: the summary must equal it again after the refused logins and after the
  // logout.
  const Json before = session_summary(app);
  EXPECT_EQ(before.dump(),
            R"({"deviceId":"","hasProfile":false,"localOnly":false,"loggedIn":false,"profileId":"","remotes":[],"workdir":null})");

  // The route alone (as the login sequence replays it).
  for (const char* bad : {R"({"password": 5, "localOnly": true})", R"({"password": "  ", "localOnly": true})",
                          R"({"localOnly": true})"}) {
    // A password of the wrong type, a blank one and a missing one are all answered alike.
    Response r = app.run_public(Method::Post, "/auth/login", parse(bad), false);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body.find("error")->as_string(), "bad request: password is required");
  }
  // With a usable password the next check is reached, the one on remotes, which shows that the
  // password is examined first.
  Response no_remotes = app.run_public(Method::Post, "/auth/login", parse(R"({"password": "pw"})"), false);
  EXPECT_EQ(no_remotes.body.find("error")->as_string(),
            "bad request: remotes required unless localOnly is true");
  EXPECT_EQ(session_summary(app), before);

  // Blanks at both ends are removed, and the escaped tab with them, but the one between the words
  // stays part of the password.
  Response ok = app.run_public(Method::Post, "/auth/login",
                               parse(R"({"password": "  two words \t", "localOnly": true})"), false);
  EXPECT_EQ(ok.status, 200);
  // The route by itself only fills the session; this flag tells its caller that the mailbox still
  // has to be opened.
  EXPECT_EQ(ok.body.dump(), R"({"loggedIn":true,"needsDbOpen":true})");
  EXPECT_EQ(app.session().password, "two words");
  Json summary = session_summary(app);
  EXPECT_EQ(summary.find("loggedIn")->as_bool(), true);
  EXPECT_EQ(summary.find("localOnly")->as_bool(), true);
  EXPECT_TRUE(summary.find("workdir")->is_null());

  // The summary works out localOnly on each call and does not store it: it holds for a session
  // that is logged in and has no remotes. Adding a remote directly therefore turns it false, and
  // it was false before the login although there were no remotes.
  app.session().connect.remotes = {{"https://r", "", ""}};
  EXPECT_EQ(session_summary(app).find("localOnly")->as_bool(), false);

  Response out = app.dispatch("POST", "/auth/logout", Json::object());
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body.dump(), R"({"loggedIn":false})");
  EXPECT_EQ(session_summary(app), before);
}

// Runs the whole sequence through dispatch: the opener gets the trimmed password and the current
// schema, the two profile queries follow, and their answers end up in the session.
TEST(LoginSequence, OpensTheMailboxFillsTheSessionAndAnswersTheSummary) {
  ApiApp app;
  std::vector<std::string> seen;
  std::optional<ConnectOpts> opened_with;
  // Captures by reference, so the locals it writes to must still exist whenever a login is
  // dispatched.
  app.set_opener([&](const ConnectOpts& opts, const db_core::Schema& schema) -> ApiResult<Database> {
    opened_with = opts;
    EXPECT_EQ(schema.version, 13u);
    return mailbox(parse(R"({"id": "p1", "publicKey": "AQID", "protocolBundles": "{\"b\":1}", "retiredProfileIds": null})"),
                   parse(R"({"displayName": "A", "handle": "a", "privateKey": "BAUG", "protocolSecrets": "{\"s\":1}"})"),
                   &seen);
  });
  Response r = app.dispatch("POST", "/auth/login", parse(R"({"password": " pw ", "localOnly": true})"));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // The sequence answers with its own summary in place of the route's needsDbOpen. The comparison
  // is on text, so the order of the keys counts as well.
  EXPECT_EQ(r.body.dump(),
            R"({"hasProfile":true,"keptFiles":[],"localOnly":true,"loggedIn":true,"remotes":[],"workdir":null})");
  ASSERT_TRUE(opened_with);
  EXPECT_EQ(opened_with->password, "pw");
  // Pins the number, the order and the exact text of the queries. A field added to the session
  // sync has to be added here too.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "{ profilePublic { id publicKey protocolBundles retiredProfileIds } }",
                      "{ profileSecrets { displayName handle privateKey protocolSecrets } }"}));
  const Session& s = app.session();
  EXPECT_EQ(s.profile_id, "p1");
  // Keys are stored as Base64 text in the documents and held as bytes in the session: "AQID"
  // becomes 1, 2, 3.
  EXPECT_EQ(s.public_key, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(s.private_key, (std::vector<std::uint8_t>{4, 5, 6}));
  // The protocol values are JSON inside a string. The session keeps that inner text as it is and
  // does not parse it.
  EXPECT_EQ(s.protocol_bundles, R"({"b":1})");
  EXPECT_EQ(s.protocol_secrets, R"({"s":1})");
  // With a profile the protected routes open up.
  EXPECT_EQ(app.dispatch("GET", "/sync/status", Json::object()).status, 200);
}

// Covers two kinds of refusal: a body that is turned down before anything is opened, and an opener
// that fails.
TEST(LoginSequence, RefusalsLeaveTheApplicationAsItWas) {
  ApiApp app;
  int openings = 0;
  app.set_opener([&](const ConnectOpts&, const db_core::Schema&) -> ApiResult<Database> {
    ++openings;
    return std::unexpected(ApiError::from(
        db_core::DbError::storage("local workdir diverges from remote; confirm to adopt remote")));
  });
  for (const char* body : {R"({"password": "   "})", R"({"localOnly": true})", R"({"password": 3})"}) {
    Response r = app.dispatch("POST", "/auth/login", parse(body));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.find("error")->as_string(), "bad request: password is required");
  }
  // Three logins were refused and the opener has not run once, so the password is checked before
  // the mailbox is touched.
  EXPECT_EQ(openings, 0);
  Response r = app.dispatch("POST", "/auth/login", parse(R"({"password": "pw", "remotes": [{"url": "file:///r"}]})"));
  // A diverged folder is something the user can settle, so it becomes a conflict with the fields a
  // client needs to ask and try again. The overwriteLocal switch in the login body is where the
  // options carry such a consent.
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body.dump(),
            R"({"action":"adoptRemote","error":"storage: storage: local workdir diverges from remote; confirm to adopt remote","needsOverwrite":true})");
  EXPECT_FALSE(app.session().is_logged_in());

  // This is a storage error like the one before, yet it is answered with 500. The message and not
  // the kind of error makes the difference, so rewording the divergence text would change the
  // status.
  app.set_opener([&](const ConnectOpts&, const db_core::Schema&) -> ApiResult<Database> {
    return std::unexpected(ApiError::from(db_core::DbError::storage("no remotes configured")));
  });
  r = app.dispatch("POST", "/auth/login", parse(R"({"password": "pw", "remotes": [{"url": "file:///r"}]})"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.find("error")->as_string(), "storage: storage: no remotes configured");
}

// Three logins on one application, the second without a logout in between, so replacing the
// mailbox has to clear the session by itself.
TEST(LoginSequence, ASecondLoginOrALogoutKeepsNothingOfTheFirstMailbox) {
  ApiApp app;
  app.set_opener([](const ConnectOpts&, const db_core::Schema&) -> ApiResult<Database> {
    return mailbox(parse(R"({"id": "p1", "publicKey": "AQID"})"), parse(R"({"privateKey": "BAUG"})"));
  });
  ASSERT_EQ(app.dispatch("POST", "/auth/login", parse(R"({"password": "pw", "localOnly": true})")).status, 200);
  ASSERT_TRUE(app.session().has_profile());
  app.session().device_id = "dev";

  // A second mailbox without profile documents must not inherit the first one's keys.
  app.set_opener([](const ConnectOpts&, const db_core::Schema&) -> ApiResult<Database> {
    return mailbox(Json(), Json());
  });
  Response r = app.dispatch("POST", "/auth/login", parse(R"({"password": "other", "localOnly": true})"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("hasProfile")->as_bool(), false);
  EXPECT_TRUE(app.session().private_key.empty());
  EXPECT_TRUE(app.session().profile_id.empty());
  // The login succeeded, but this route also wants a profile, and the second mailbox has none. A
  // 200 here would mean that the first profile was still in use.
  EXPECT_EQ(app.dispatch("GET", "/sync/status", Json::object()).status, 401);

  // Logout closes the mailbox: a fresh store in memory takes its place.
  app.set_opener([](const ConnectOpts&, const db_core::Schema&) -> ApiResult<Database> {
    return mailbox(parse(R"({"id": "p1", "publicKey": "AQID"})"), parse(R"({"privateKey": "BAUG"})"));
  });
  ASSERT_EQ(app.dispatch("POST", "/auth/login", parse(R"({"password": "pw", "localOnly": true})")).status, 200);
  ASSERT_EQ(app.dispatch("POST", "/auth/logout", Json::object()).status, 200);
  EXPECT_FALSE(app.session().has_profile());
  // The stub mailbox could not produce this answer, so an empty list of devices shows that the
  // database was replaced and not just the session cleared.
  auto after = db_ops_probe(app.database());
  EXPECT_EQ(after, R"({"data":{"devices":[]}})");
}

// Unreadable keys are not an error: the members stay empty and the login goes on. The profile id
// is stored all the same, yet hasProfile is false, so an id without keys does not count as a
// profile.
TEST(LoginSequence, KeysThatAreNotBase64LeaveTheSessionMemberAndTheLoginSucceeds) {
  ApiApp app;
  app.set_opener([](const ConnectOpts&, const db_core::Schema&) -> ApiResult<Database> {
    return mailbox(parse(R"({"id": "p1", "publicKey": "not base64!"})"), parse(R"({"privateKey": "AQI"})"));
  });
  Response r = app.dispatch("POST", "/auth/login", parse(R"({"password": "pw", "localOnly": true})"));
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(app.session().public_key.empty());
  EXPECT_TRUE(app.session().private_key.empty());  // unpadded text is refused
  EXPECT_EQ(app.session().profile_id, "p1");
  EXPECT_FALSE(r.body.find("hasProfile")->as_bool());
}

// The opener succeeds here and the first query fails. In contrast to a failed opening, the session
// stays logged in, because the route has already run by the time the profile is read.
TEST(LoginSequence, AStoreErrorOfTheSessionSyncIsAnswered) {
  ApiApp app;
  app.set_opener([](const ConnectOpts&, const db_core::Schema&) -> ApiResult<Database> {
    Database db(messaging_schema());
    db.set_executor([](const graphql_core::Request&) {
      // This is the usual shape of a failed GraphQL answer, null data beside a list of errors. The
      // message of the error is what reaches the client, behind the storage prefix.
      return Json::object({{"data", nullptr}, {"errors", Json::array({Json::object({{"message", "boom"}})})}});
    });
    return db;
  });
  Response r = app.dispatch("POST", "/auth/login", parse(R"({"password": "pw", "localOnly": true})"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.find("error")->as_string(), "storage: boom");
  EXPECT_TRUE(app.session().is_logged_in());  // the login route ran on the new mailbox
}

// Both outcomes have to come through run_opening intact: the error with its kind and text, and the
// opened database.
TEST(OpenDatabase, TheWorkerResultComesBackToTheCaller) {
  auto r = run_opening([]() -> ApiResult<Database> { return std::unexpected(ApiError::conflict("x")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ApiError::conflict("x"));
  auto ok = run_opening([]() -> ApiResult<Database> { return Database(messaging_schema()); });
  EXPECT_TRUE(ok);
  // Only the tail is compared, because the directory in front of it is not fixed by this test.
  EXPECT_TRUE(default_mailbox_dir().ends_with("amber-lantern-works/quarn/mailbox"));
}

}  // namespace
}  // namespace api_core
