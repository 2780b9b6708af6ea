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

// What a refused answer says, for a person: the API's "error" text when it
// carries one, else the answer as JSON.
std::string answer_text(const support::Json& body);

Async<Snapshot> fetch_snapshot(ApiHandlePtr api);
Async<support::Json> login(ApiHandlePtr api, LoginRequest request);
// The body `login` would send, or its input error; nothing is sent.
std::expected<support::Json, std::string> login_body(const LoginRequest& request);
Async<support::Json> send_text(ApiHandlePtr api, SendRequest request);
// The path and body `send_text` sends.
std::pair<std::string, support::Json> send_request(const SendRequest& request);

// One poll of the contacts' mailboxes that holds the API thread only while
// it reads and ingests: the listings and fetches run on the sync
// supervisor's threads first, then "POST /messages/poll" takes what moved.
// The answer is that request's.
ui_runtime::Task<api_core::Response> poll_mailboxes(ApiHandlePtr api);
// Ends once the pushes the user's writes handed to the sync supervisor's
// threads have ended (for whoever reads the mailbox's remote next); false
// when the API thread stopped first.
ui_runtime::Task<bool> pushes_done(ApiHandlePtr api);

// Which chat's inbox messages a read marking takes: a contact's direct
// messages, or every member's messages in one group.
enum class ReadScope { Contact, Group };
// The ids a marking posts, in the answer's order: rows of the chat whose id
// is a text and that carry no read stamp yet. A contact's marking leaves its
// group messages to the group's chat.
std::vector<std::string> unread_inbox_ids(const support::Json& inbox_answer, ReadScope scope, std::string_view id);
// Marks the chat's unread inbox messages read, one after another; a failed
// marking is left for the next run, which posts it again.
ui_runtime::Task<void> mark_inbox_read(ApiHandlePtr api, std::string contact_id);
ui_runtime::Task<void> mark_group_inbox_read(ApiHandlePtr api, std::string group_id);
// Adds API contacts to a group; the error is "Add members: " and the answer.
Async<support::Json> add_group_members(ApiHandlePtr api, std::string group_id, std::vector<std::string> contact_ids);

std::optional<std::string> send_to_contact_api_id(const ui_adapter::AppState& state, std::uint64_t chat_id,
                                                  const ContactIdTable& table);
std::string slug_handle(std::string_view display_name);
std::optional<AttachedRemote> attached_remote_from(const support::Json& row);
std::vector<AttachedRemote> attached_remotes(const support::Json& answer);

}  // namespace quarn_client::ops
