#pragma once
// Users talking only through the facade and their mailboxes: each has an API
// application on its own thread, logged in on a bare repository on the
// local disk. Shared by the facade's road test and the chat screens' road
// test.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "people_fixture.hpp"
#include "quarn_client/handle.hpp"
#include "quarn_client/ops.hpp"
#include "quarn_client/ui_adapter.hpp"
#include "task_runner.hpp"

namespace quarn_client::road {

using api_core::Response;
using handle::ApiHandle;
using handle::ApiHandlePtr;
using parlora_ui::data::models::Chat;
using parlora_ui::data::models::Message;
using people_test::q;
using people_test::sh;
using support::Json;
using testing::run;
using ui_adapter::AppState;
using ui_adapter::SentMessageCache;
namespace fs = std::filesystem;

inline std::string text_of(const Json& j, std::string_view key) {
  const Json* v = j.is_object() ? j.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

struct Client {
  std::string name;
  fs::path bare;
  ApiHandlePtr api;
  std::string profile_id;
  std::map<std::string, std::string> contact_of;  // other user -> this user's contact row id
  std::vector<SentMessageCache> cache;
  std::string display_name;  // empty: the name
};

// A user not started yet, named `name` and shown as `shown`.
inline Client user(std::string name, std::string shown = {}) {
  Client c;
  c.name = std::move(name);
  c.display_name = std::move(shown);
  return c;
}

inline const std::string& shown_name(const Client& c) { return c.display_name.empty() ? c.name : c.display_name; }

// Every user's handle since the program started.
inline std::vector<std::weak_ptr<ApiHandle>>& started_handles() {
  static std::vector<std::weak_ptr<ApiHandle>> handles;
  return handles;
}

// Waits until the pushes the user's writes handed to the sync supervisor's
// threads have ended, as a person waits for the tick, so that what the
// user's mailbox holds next is all there.
inline void settle(const ApiHandlePtr& api) { run(ops::pushes_done(api)); }

// Every user's pushes ended: what one user wrote, through the facade or a
// page, is on the mailbox before anyone's next request.
inline void settle_all() {
  for (const std::weak_ptr<ApiHandle>& h : started_handles()) {
    if (ApiHandlePtr api = h.lock()) settle(api);
  }
}

inline Json ok(Client& c, std::string_view method, std::string_view path, Json body = Json::object()) {
  settle_all();
  Response r = run(c.api->dispatch(method, path, std::move(body)));
  EXPECT_EQ(r.status, 200) << c.name << " " << method << " " << path << ": " << r.body.dump();
  settle(c.api);
  return r.body;
}

// A poll the way the interface polls.
inline Json poll(Client& c) {
  settle_all();
  Response r = run(ops::poll_mailboxes(c.api));
  EXPECT_EQ(r.status, 200) << c.name << " poll: " << r.body.dump();
  settle(c.api);
  return r.body;
}

inline ops::LoginRequest login_of(const Client& c) {
  ops::LoginRequest l;
  l.remotes = {{c.bare.string(), "", ""}};
  l.password = "pw-" + c.name;
  return l;
}

inline void start(Client& c, const fs::path& root) {
  c.bare = root / (c.name + ".git");
  ASSERT_EQ(sh("git init -q --bare " + q(c.bare)), 0);
  auto made = run(ApiHandle::memory());
  ASSERT_TRUE(made.has_value()) << made.error();
  c.api = *made;
  started_handles().push_back(c.api);
  auto logged = run(ops::login(c.api, login_of(c)));
  ASSERT_TRUE(logged.has_value()) << logged.error();
  Json setup = ok(c, "POST", "/profile/setup", Json::object({{"displayName", shown_name(c)}, {"handle", c.name}}));
  c.profile_id = text_of(setup, "id");
  ASSERT_FALSE(c.profile_id.empty()) << setup.dump();
  ok(c, "POST", "/devices/ensure", Json::object({{"id", c.name + "-laptop"}, {"label", "Laptop"}}));
}

inline void add(Client& a, const Client& b) {
  if (a.contact_of.contains(b.name)) return;
  Json added = ok(a, "POST", "/contacts", Json::object({{"gitUrl", b.bare.string()}, {"displayName", shown_name(b)}}));
  a.contact_of[b.name] = text_of(added, "id");
  ok(a, "POST", "/contacts/" + a.contact_of[b.name] + "/verify");
}

inline AppState snapshot(Client& c) {
  auto s = run(ops::fetch_snapshot(c.api));
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
  if (!s) return AppState::empty();
  return std::move(*s).to_app_state(c.cache);
}

// The id of the user's inbox row with this text.
inline std::string got_id_of(Client& c, std::string_view text) {
  const Json inbox = ok(c, "GET", "/messages/inbox");
  const Json* rows = inbox.find("messages");
  if (rows == nullptr || !rows->is_array()) return {};
  for (const Json& row : rows->items()) {
    if (text_of(row, "body") == text) return text_of(row, "id");
  }
  ADD_FAILURE() << c.name << " has no row " << text;
  return {};
}

// The interface id of `owner`'s contact (and direct chat) of `other`.
inline std::uint64_t contact_ui_id(const Client& owner, const std::string& other) {
  return ui_adapter::contact_chat_id(owner.contact_of.at(other));
}

inline const Chat* direct_chat(const AppState& s, const Client& owner, const std::string& other) {
  return s.chat(contact_ui_id(owner, other));
}

inline std::vector<std::string> own_texts(const Chat* chat) {
  std::vector<std::string> out;
  if (chat == nullptr) return out;
  for (const Message& m : chat->messages) {
    if (!m.author.is_system()) out.push_back(m.text);
  }
  return out;
}

inline const Message* find_text(const Chat* chat, std::string_view text) {
  if (chat == nullptr) return nullptr;
  for (const Message& m : chat->messages) {
    if (m.text == text) return &m;
  }
  return nullptr;
}

}  // namespace quarn_client::road
