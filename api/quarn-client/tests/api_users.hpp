#pragma once
// Users of the facade as the interface's tests need them: each an in-memory
// API on its own thread, logged in on a bare repository in a hermetic home,
// with a profile and this device, and contacts added by their mailboxes and
// verified. The interface state comes from a real snapshot through the
// adapter, as the session host makes it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "people_fixture.hpp"
#include "quarn_client/ops.hpp"
#include "quarn_client/ui_adapter.hpp"
#include "task_runner.hpp"

namespace quarn_client::testing {

struct ApiUser {
  ApiUser(std::string handle, std::string shown) : name(std::move(handle)), display_name(std::move(shown)) {}
  std::string name;
  std::string display_name;
  std::filesystem::path bare;
  handle::ApiHandlePtr api;
  std::string profile_id;
  std::map<std::string, std::string> contact_of;  // other user -> this user's contact row id
  std::vector<ui_adapter::SentMessageCache> cache;
};

inline std::string json_text(const support::Json& j, std::string_view key) {
  const support::Json* v = j.is_object() ? j.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The answer of a request that must succeed.
inline support::Json api_ok(ApiUser& u, std::string_view method, std::string_view path,
                            support::Json body = support::Json::object()) {
  api_core::Response r = run(u.api->dispatch(method, path, std::move(body)));
  EXPECT_EQ(r.status, 200) << u.name << " " << method << " " << path << ": " << r.body.dump();
  return r.body;
}

// The login on the user's own mailbox.
inline ops::LoginRequest api_login_request(const ApiUser& u) {
  ops::LoginRequest login;
  login.remotes = {{u.bare.string(), "", ""}};
  login.password = "pw-" + u.name;
  return login;
}

// A fresh user with the handle `name`, shown as `display_name`.
inline void start_api_user(ApiUser& u, const std::filesystem::path& root) {
  if (u.display_name.empty()) u.display_name = u.name;
  u.bare = root / (u.name + ".git");
  ASSERT_EQ(people_test::sh("git init -q --bare " + people_test::q(u.bare)), 0);
  auto made = run(handle::ApiHandle::memory());
  ASSERT_TRUE(made.has_value()) << made.error();
  u.api = *made;
  auto logged = run(ops::login(u.api, api_login_request(u)));
  ASSERT_TRUE(logged.has_value()) << logged.error();
  const support::Json setup = api_ok(
      u, "POST", "/profile/setup", support::Json::object({{"displayName", u.display_name}, {"handle", u.name}}));
  u.profile_id = json_text(setup, "id");
  ASSERT_FALSE(u.profile_id.empty()) << setup.dump();
  api_ok(u, "POST", "/devices/ensure", support::Json::object({{"id", u.name + "-laptop"}, {"label", "Laptop"}}));
}

// `a` adds `b` by its mailbox, under `b`'s display name, and verifies it.
inline void add_api_contact(ApiUser& a, const ApiUser& b) {
  if (a.contact_of.contains(b.name)) return;
  const support::Json added = api_ok(
      a, "POST", "/contacts", support::Json::object({{"gitUrl", b.bare.string()}, {"displayName", b.display_name}}));
  a.contact_of[b.name] = json_text(added, "id");
  api_ok(a, "POST", "/contacts/" + a.contact_of[b.name] + "/verify");
}

// The interface state of one snapshot fetch, through the adapter.
inline ui_adapter::AppState api_snapshot(ApiUser& u) {
  auto s = run(ops::fetch_snapshot(u.api));
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
  if (!s) return ui_adapter::AppState::empty();
  return std::move(*s).to_app_state(u.cache);
}

// The interface id of `a`'s contact (and direct chat) of `b`.
inline std::uint64_t contact_ui_id(const ApiUser& a, const std::string& b) {
  return ui_adapter::contact_chat_id(a.contact_of.at(b));
}

}  // namespace quarn_client::testing
