#pragma once
// The typed operations the interface uses instead of composing requests:
// fetching a snapshot, logging in, sending a text, choosing the API contact
// of a chat, and reading attached remotes.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quarn_client/connect.hpp"
#include "quarn_client/handle.hpp"
#include "quarn_client/ui_adapter.hpp"
#include "support/json.hpp"
#include "ui_runtime/task.hpp"

namespace quarn_client::ops {

using handle::ApiHandlePtr;
template <typename T>
using Async = ui_runtime::Task<std::expected<T, std::string>>;

struct Snapshot {
  support::Json profile;
  std::vector<support::Json> contacts;
  std::vector<support::Json> inbox;
  std::vector<support::Json> outbound;
  std::vector<support::Json> sent;
  std::vector<support::Json> groups;

  ui_adapter::AppState to_app_state(const std::vector<ui_adapter::SentMessageCache>& cache) &&;
};

struct LoginRequest {
  std::vector<connect::SavedRemote> remotes;
  std::string password;
  std::string cors_proxy;
  bool local_only = false;
  std::string workdir;
  bool overwrite = false;
};

struct SendAttachment {
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  std::string data;
};

struct SendRequest {
  std::string to_contact_id;
  std::string text;
  std::optional<std::string> client_id;
  std::optional<std::string> group_id;
  std::optional<SendAttachment> attachment;
  bool live = false;
};

// One attached git remote as the remote panels show it.
struct AttachedRemote {
  std::string url;
  std::string git_name;
  bool needs_edit = false;
  bool operator==(const AttachedRemote&) const = default;
};

// Interface contact id -> API contact id.
using ContactIdTable = std::map<std::uint64_t, std::string>;

inline constexpr const char* kAdoptRemote = "__ADOPT_REMOTE__";

// The JSON value written with the kind of each value before its contents.
std::string debug_render(const support::Json& value);

Async<Snapshot> fetch_snapshot(ApiHandlePtr api);
Async<support::Json> login(ApiHandlePtr api, LoginRequest request);
// The body `login` would send, or its input error; nothing is sent.
std::expected<support::Json, std::string> login_body(const LoginRequest& request);
Async<support::Json> send_text(ApiHandlePtr api, SendRequest request);
// The path and body `send_text` sends.
std::pair<std::string, support::Json> send_request(const SendRequest& request);

std::optional<std::string> send_to_contact_api_id(const ui_adapter::AppState& state, std::uint64_t chat_id,
                                                  const ContactIdTable& table);
std::string slug_handle(std::string_view display_name);
std::optional<AttachedRemote> attached_remote_from(const support::Json& row);
std::vector<AttachedRemote> attached_remotes(const support::Json& answer);

}  // namespace quarn_client::ops
