#include <gtest/gtest.h>

#include "api_core/app.hpp"
#include "api_core/schema.hpp"

namespace api_core {
namespace {

using support::Json;

std::string error_of(const Response& r) {
  const Json* e = r.body.find("error");
  return e != nullptr && e->is_string() ? e->as_string() : "<no error>";
}

enum class State { Fresh, LoggedIn, WithProfile };

void put_in(ApiApp& app, State state) {
  Session& s = app.session();
  if (state == State::Fresh) return;
  s.logged_in = true;
  s.password = "pw";
  if (state == State::WithProfile) {
    s.profile_id = "p1";
    s.private_key = {1, 2, 3};
  }
}

struct DispatchCase {
  State state;
  const char* method;
  const char* path;
  std::uint16_t status;
  const char* error;  // nullptr: a success answer
};

TEST(Dispatch, MethodsGuardsAndLookupInTheirOrder) {
  const DispatchCase cases[] = {
      {State::Fresh, "PATCH", "/auth/session", 400, "bad request: invalid method"},
      {State::WithProfile, "PATCH", "/nowhere", 400, "bad request: invalid method"},
      {State::Fresh, " GET", "/auth/session", 400, "bad request: invalid method"},
      {State::Fresh, "get", "  /auth/session\n", 200, nullptr},
      {State::Fresh, "GET", "/auth/session", 200, nullptr},
      {State::Fresh, "GET", "/auth/session/", 401, "unauthorized: login required"},
      {State::Fresh, "POST", "/auth/session", 401, "unauthorized: login required"},
      {State::WithProfile, "POST", "/auth/session", 404, "not found: /auth/session"},
      {State::Fresh, "GET", "/sync/attach-remote", 401, "unauthorized: login required"},
      {State::WithProfile, "GET", "/sync/attach-remote", 404, "not found: /sync/attach-remote"},
      {State::WithProfile, "PUT", "/sync/detach-remote", 404, "not found: /sync/detach-remote"},
      {State::Fresh, "GET", "/nowhere", 401, "unauthorized: login required"},
      {State::LoggedIn, "GET", "/nowhere", 401, "unauthorized: profile setup required"},
      {State::WithProfile, "GET", " /nowhere ", 404, "not found: /nowhere"},
      {State::WithProfile, "GET", "", 404, "not found: "},
      {State::WithProfile, "GET", "/", 404, "not found: /"},
      {State::WithProfile, "GET", "/Contacts", 404, "not found: /Contacts"},
      {State::Fresh, "POST", "/auth/logout", 401, "unauthorized: login required"},
      {State::LoggedIn, "POST", "/auth/logout", 200, nullptr},
      {State::LoggedIn, "POST", "/profile/setup", 200, nullptr},
      // Only the guard looks at the prefix; the table has no such route.
      {State::LoggedIn, "POST", "/profile/setup-extra", 404, "not found: /profile/setup-extra"},
      {State::LoggedIn, "POST", "/profile/rotate-prekeys", 401, "unauthorized: profile setup required"},
      {State::LoggedIn, "GET", "/sync/status", 401, "unauthorized: profile setup required"},
      {State::WithProfile, "GET", "/sync/status", 200, nullptr},
      {State::WithProfile, "delete", "/groups/g/members/p", 404,
       "not found: group g not found"},
      {State::LoggedIn, "GET", "/resources/devices", 401, "unauthorized: profile setup required"},
      {State::Fresh, "POST", "/sync/attach-remote", 401, "unauthorized: login required"},
      {State::LoggedIn, "POST", "/sync/detach-remote", 401, "unauthorized: profile setup required"},
      {State::WithProfile, "POST", "/sync/attach-remote", 400,
       "bad request: no local git repo to attach a remote to"},
  };
  for (const DispatchCase& c : cases) {
    ApiApp app;
    put_in(app, c.state);
    Response r = app.dispatch(c.method, c.path, Json::object());
    EXPECT_EQ(r.status, c.status) << c.method << " [" << c.path << "]";
    if (c.error != nullptr) {
      EXPECT_EQ(r.body, Json::object({{"error", c.error}})) << c.method << " [" << c.path << "]";
    } else {
      EXPECT_EQ(r.body.find("error"), nullptr) << c.method << " [" << c.path << "] " << error_of(r);
    }
  }
}

TEST(Dispatch, ExtraGuardsRunAfterTheSessionTestAndNeverBeforeSpecialPaths) {
  int calls = 0;
  Router router = default_router().guard([&](const Session&) -> ApiResult<void> {
    ++calls;
    return std::unexpected(ApiError::conflict("held"));
  });
  ApiApp app(std::move(router), Database(messaging_schema()));
  EXPECT_EQ(error_of(app.dispatch("GET", "/sync/status", Json::object())), "unauthorized: login required");
  EXPECT_EQ(calls, 0);
  put_in(app, State::WithProfile);
  Response r = app.dispatch("GET", "/sync/status", Json::object());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(error_of(r), "conflict: held");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(app.dispatch("GET", "/auth/session", Json::object()).status, 200);
  EXPECT_EQ(app.dispatch("POST", "/auth/login", Json::object()).status, 400);  // password first
  EXPECT_EQ(calls, 1);
}

TEST(Dispatch, GeneratedRouteWithoutSchemaIsAStorageError) {
  Router router = Router().generated_route(Method::Get, "/resources/things", "Thing", GeneratedOp::List);
  ApiApp app(std::move(router), Database(messaging_schema()));
  put_in(app, State::WithProfile);
  Response r = app.dispatch("GET", "/resources/things", Json::object());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(error_of(r), "storage: router has no schema for generated routes");
}

TEST(Dispatch, PeerFlagReachesHandlers) {
  ApiApp app;
  put_in(app, State::WithProfile);
  for (const char* path : {"/push", "/sync/conflicts/resolve", "/sync/socks"}) {
    Response r = app.dispatch_from("POST", path, Json::object(), true);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(error_of(r), "unauthorized: push is local-only") << path;
  }
  EXPECT_EQ(error_of(app.dispatch_from("GET", "/sync/conflicts", Json::object(), true)),
            "unauthorized: push is local-only");
  EXPECT_EQ(app.dispatch_from("POST", "/sync", Json::object(), true).status, 200);
  EXPECT_EQ(app.dispatch_from("GET", "/sync/status", Json::object(), true).status, 200);
}

TEST(Errors, DisplayStatusesAndConversions) {
  struct Case {
    ApiError error;
    std::uint16_t status;
    const char* text;
  } cases[] = {
      {ApiError::unauthorized("x"), 401, "unauthorized: x"},
      {ApiError::not_found("/x"), 404, "not found: /x"},
      {ApiError::bad_request("x"), 400, "bad request: x"},
      {ApiError::conflict("x"), 409, "conflict: x"},
      {ApiError::storage(""), 500, "storage: "},
      {ApiError::crypto("x"), 500, "crypto: x"},
      {ApiError::from(db_core::DbError::storage("x")), 500, "storage: storage: x"},
      {ApiError::from(db_core::DbError::not_found("a/b")), 500, "storage: not found: a/b"},
      {ApiError::from(git_core::Error("fatal: bad")), 500, "storage: fatal: bad"},
      {ApiError::from(crypto_core::error::Error::DecryptionFailed), 500, "crypto: decryption failed"},
  };
  for (const Case& c : cases) {
    Response r = Response::err(c.error);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.body, Json::object({{"error", c.text}}));
  }
  // Quotes and control characters are the JSON writer's business.
  EXPECT_EQ(Response::err(ApiError::bad_request("a\"b\n")).body.dump(), R"({"error":"bad request: a\"b\n"})");
}

TEST(Guards, SessionAndProfile) {
  Session s;
  s.logged_in = true;
  EXPECT_EQ(require_session(s).error().message, "login required");
  EXPECT_EQ(require_profile(s).error().message, "login required");
  s.password = "pw";
  EXPECT_TRUE(require_session(s));
  EXPECT_EQ(require_profile(s).error().message, "profile setup required");
  s.profile_id = "p";
  EXPECT_EQ(require_profile(s).error().message, "profile setup required");
  s.private_key = {1};
  EXPECT_TRUE(require_profile(s));
  s.logged_in = false;
  EXPECT_EQ(require_profile(s).error(), ApiError::unauthorized("login required"));
}

}  // namespace
}  // namespace api_core
