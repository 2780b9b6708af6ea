#pragma once
// A user's API application on its own thread, logged in on a bare
// repository with a mailbox folder of its own: the drive volume's store,
// content-addressed folder and pushes are the real ones. Its router answers
// the conflict list from `fake_conflicts()` (the store records none itself)
// and records each resolution in `resolutions()`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api_core/app.hpp"
#include "api_core/router.hpp"
#include "api_core/schema.hpp"
#include "db_core/database.hpp"
#include "quarn_client/handle.hpp"
#include "quarn_client/ops.hpp"
#include "support/json.hpp"
#include "task_runner.hpp"

namespace quarn_app::drive::testing {

namespace fs = std::filesystem;
using support::Json;

inline std::mutex& fake_mutex() {
  static std::mutex m;
  return m;
}
inline std::vector<Json>& fake_conflicts() {
  static std::vector<Json> records;
  return records;
}
inline std::vector<Json>& resolutions() {
  static std::vector<Json> seen;
  return seen;
}

inline api_core::ApiResult<api_core::Response> fake_list(api_core::Context) {
  std::lock_guard l(fake_mutex());
  return api_core::Response::ok(Json::object({{"items", Json::array(fake_conflicts())}}));
}
inline api_core::ApiResult<api_core::Response> fake_resolve(api_core::Context ctx) {
  std::lock_guard l(fake_mutex());
  resolutions().push_back(ctx.body);
  return api_core::Response::ok(Json::object({{"resolved", true}}));
}

// The application's own routes behind the two conflict routes of the test.
inline api_core::Router router_with_fake_conflicts() {
  using api_core::Method;
  api_core::Router r = api_core::Router::from_schema(api_core::messaging_schema())
                           .route(Method::Get, "/sync/conflicts", fake_list)
                           .route(Method::Post, "/sync/conflicts/resolve", fake_resolve);
  const api_core::Router real = api_core::default_router();
  for (const api_core::Route& route : real.routes()) {
    std::string pattern;
    for (const std::string& seg : route.segments) pattern += "/" + seg;
    if (pattern.empty()) pattern = "/";
    if (route.target.is_handler()) r = std::move(r).route(route.method, pattern, route.target.handler);
    else r = std::move(r).generated_route(route.method, pattern, route.target.type_name, route.target.op);
  }
  for (const api_core::Guard& g : real.guards()) r = std::move(r).guard(g);
  return r;
}

struct DriveUser {
  fs::path root;
  fs::path bare;
  fs::path workdir;
  std::string password = "pw-drive";
  quarn_client::handle::ApiHandlePtr api;
};

// A fresh user under `root` (created), logged in on its own bare remote.
inline DriveUser start_user(const fs::path& root, const std::string& name, const fs::path* bare = nullptr) {
  DriveUser u;
  u.root = root;
  fs::create_directories(root);
  u.bare = bare != nullptr ? *bare : root / (name + ".git");
  if (bare == nullptr) {
    const std::string cmd = "git init -q --bare '" + u.bare.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  u.workdir = root / (name + "-mailbox");
  auto db = db_core::Database::memory(api_core::messaging_schema());
  EXPECT_TRUE(db.has_value());
  u.api = quarn_client::handle::ApiHandle::create(
      api_core::ApiApp(router_with_fake_conflicts(), api_core::Database(std::move(*db))));
  quarn_client::ops::LoginRequest login;
  login.remotes = {{u.bare.string(), "", ""}};
  login.password = u.password;
  login.workdir = u.workdir.string();
  auto logged = quarn_client::testing::run(quarn_client::ops::login(u.api, login));
  EXPECT_TRUE(logged.has_value()) << (logged ? "" : logged.error());
  auto setup = quarn_client::testing::run(
      u.api->dispatch("POST", "/profile/setup", Json::object({{"displayName", name}, {"handle", name}})));
  EXPECT_EQ(setup.status, 200) << setup.body.dump();
  auto device = quarn_client::testing::run(
      u.api->dispatch("POST", "/devices/ensure", Json::object({{"id", name + "-laptop"}, {"label", "Laptop"}})));
  EXPECT_EQ(device.status, 200) << device.body.dump();
  return u;
}

// Waits for the user's pushes, drops the handle and removes the folder.
inline void finish(DriveUser& u, const fs::path& root) {
  if (u.api) quarn_client::testing::run(quarn_client::ops::pushes_done(u.api));
  u.api.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
}

inline fs::path temp_root(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("quarn-drive-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

}  // namespace quarn_app::drive::testing
