/*
 * Turns client actions into API requests and the answers into values or error texts. Plain
 * functions build the request bodies and pick fields out of the answers; the coroutines around
 * them post through ApiHandle::dispatch or dispatch_while_ok and await the result. Login, send and
 * member changes return the body on status 200 and otherwise a prefixed text made by answer_text,
 * while marking messages read reports nothing. Fields of an answer are tested for presence and
 * type before use, so a malformed one reads as absent.
 */
#include "quarn_client/ops.hpp"

#include <fmt/core.h>
#include <support/text.hpp>

namespace quarn_client::ops {

using api_core::Response;
using support::Json;

namespace {

// The rows are copied, so the answer stays whole. A body that is no object, a missing key or a
// value that is no array gives an empty list.
std::vector<Json> list_member(const Json& body, std::string_view key) {
  const Json* v = body.is_object() ? body.find(key) : nullptr;
  return v != nullptr && v->is_array() ? v->items() : std::vector<Json>{};
}

// The rows are moved out of the answer, not copied.
std::vector<Json> take_list(Json& body, std::string_view key) {
  Json* v = body.is_object() ? body.find(key) : nullptr;
  return v != nullptr && v->is_array() ? std::move(v->items()) : std::vector<Json>{};
}

// Only a JSON boolean counts: the number 1 or the string "true" gives false.
bool is_true(const Json& body, std::string_view key) {
  const Json* v = body.is_object() ? body.find(key) : nullptr;
  return v != nullptr && v->is_bool() && v->as_bool();
}

}  // namespace

// A non-empty "error" string wins. Anything else, even {"error":""}, is shown as the whole body in
// JSON, so the text is not blank.
std::string answer_text(const Json& body) {
  if (const Json* e = body.is_object() ? body.find("error") : nullptr; e != nullptr && e->is_string() && !e->as_string().empty()) {
    return e->as_string();
  }
  return body.dump();
}

ui_adapter::AppState Snapshot::to_app_state(const std::vector<ui_adapter::SentMessageCache>& cache) && {
  return ui_adapter::app_state_from_api_with_groups(profile, contacts, inbox, outbound, sent, cache, groups);
}

Async<Snapshot> fetch_snapshot(ApiHandlePtr api) {
  // The six lists as one job on the API thread: one hand-off each way
  // instead of six, and no other request changes the mailbox between them.
  // The job stops at the first refused list, as separate requests would.
  static constexpr std::string_view kPaths[] = {"/profile",          "/contacts",     "/messages/inbox",
                                                "/messages/outbound", "/messages/sent", "/groups"};
  // Groups have no name here because the loop below checks the required lists only. The order must
  // match kPaths, since both are used with the same index.
  static constexpr std::string_view kNames[] = {"profile", "contacts", "inbox", "outbound", "sent"};
  std::vector<handle::ApiHandle::Request> requests;
  for (std::string_view p : kPaths) requests.push_back({"GET", std::string(p)});
  auto pending = api->dispatch_while_ok(std::move(requests));
  std::vector<Response> answers = co_await std::move(pending);
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (i >= answers.size()) co_return std::unexpected(std::string(kNames[i]) + ": storage: the API thread stopped");
    // The refused answer is the last one in the list, so this return comes before the index runs
    // out. If contacts answers 500, there are two answers and i = 1 gives "contacts: " and the
    // error.
    if (answers[i].status != 200) co_return std::unexpected(std::string(kNames[i]) + ": " + answer_text(answers[i].body));
  }
  Snapshot s;
  s.profile = std::move(answers[0].body);
  s.contacts = take_list(answers[1].body, "contacts");
  s.inbox = take_list(answers[2].body, "messages");
  s.outbound = take_list(answers[3].body, "messages");
  s.sent = take_list(answers[4].body, "messages");
  // A store without groups still gives a snapshot.
  if (answers.size() > 5 && answers[5].status == 200) s.groups = take_list(answers[5].body, "groups");
  co_return s;
}

// Checks the input before anything is posted; the error text can be shown as it is. The password
// is trimmed for the test only and is sent exactly as typed.
std::expected<Json, std::string> login_body(const LoginRequest& q) {
  if (support::trim_ascii_space(q.password).empty()) return std::unexpected(std::string("Encryption password is required."));
  Json body;
  if (q.local_only) {
    body = Json::object({{"password", q.password}, {"localOnly", true}, {"workdir", q.workdir}});
  } else {
    bool any = false;
    Json remotes = Json::array();
    for (const connect::SavedRemote& r : q.remotes) {
      // One filled URL is enough. Blank rows are not dropped, so with one blank and one filled
      // remote both are sent, in their order.
      any = any || !support::trim_ascii_space(r.url).empty();
      remotes.push_back(Json::object({{"url", r.url}, {"username", r.username}, {"token", r.token}}));
    }
    if (!any) return std::unexpected(std::string("Git URL is required."));
    body = Json::object({{"password", q.password}, {"remotes", std::move(remotes)}, {"overwriteLocal", q.overwrite}});
    // The folder the user chose; without one the API picks its own.
    if (!q.workdir.empty()) body.push("workdir", q.workdir);
  }
  // Unlike the password, the proxy is sent trimmed, and a blank one is left out. This applies to
  // both kinds of login.
  if (const std::string_view proxy = support::trim_ascii_space(q.cors_proxy); !proxy.empty()) body.push("corsProxy", std::string(proxy));
  return body;
}

Async<Json> login(ApiHandlePtr api, LoginRequest request) {
  auto body = login_body(request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto pending7 = api->dispatch("POST", "/auth/login", std::move(*body));
  Response r = co_await std::move(pending7);
  // is_true also proves that the body is an object, which the find below relies on. The
  // adoptRemote case returns kAdoptRemote without a prefix, so a caller can compare for it; any
  // other 409 ends as an ordinary "Login failed" text.
  if (r.status == 409 && is_true(r.body, "needsOverwrite")) {
    const Json* action = r.body.find("action");
    if (action != nullptr && action->is_string() && action->as_string() == "adoptRemote") {
      co_return std::unexpected(std::string(kAdoptRemote));
    }
  }
  if (r.status == 200) co_return std::move(r.body);
  co_return std::unexpected("Login failed: " + answer_text(r.body));
}

// Optional fields are left out of the body when they are not set, rather than sent as null or
// empty.
std::pair<std::string, Json> send_request(const SendRequest& q) {
  Json body = Json::object({{"toContactId", q.to_contact_id}, {"body", q.text}});
  if (q.client_id) body.push("id", *q.client_id);
  if (q.group_id) body.push("groupId", *q.group_id);
  if (q.attachment) {
    body.push("attachmentName", q.attachment->name);
    body.push("attachmentMime", q.attachment->mime);
    body.push("attachmentSize", static_cast<long long>(q.attachment->size));
    body.push("attachmentData", q.attachment->data);
    body.push("driveShare", true);
    body.push("drivePath", q.attachment->name);
    body.push("driveScopeKind", q.group_id ? "group" : "contact");
  }
  // A group message takes /messages/send even when q.live is set. A live file to one contact takes
  // /messages/direct, but without awaitReceipt.
  const bool direct = q.live && !q.group_id;
  // A text that goes live waits with its row for the peer's receipt (the
  // engine carries it, by mailbox if need be); a file has its own transfer.
  if (direct && !q.attachment) body.push("awaitReceipt", true);
  std::string path = direct ? "/messages/direct" : "/messages/send";
  return {std::move(path), std::move(body)};
}

Async<Json> send_text(ApiHandlePtr api, SendRequest request) {
  auto [path, body] = send_request(request);
  auto pending8 = api->dispatch("POST", path, std::move(body));
  Response r = co_await std::move(pending8);
  if (r.status == 200) co_return std::move(r.body);
  co_return std::unexpected("Send: " + answer_text(r.body));
}

// Returns the ids of one chat's unread messages in inbox order. Rows without a string id are
// skipped, since they could not be named in the request to /messages/read.
std::vector<std::string> unread_inbox_ids(const Json& inbox_answer, ReadScope scope, std::string_view id) {
  std::vector<std::string> out;
  const Json* rows = inbox_answer.is_object() ? inbox_answer.find("messages") : nullptr;
  if (rows == nullptr || !rows->is_array()) return out;
  auto text = [](const Json& row, std::string_view key) -> const std::string* {
    const Json* v = row.find(key);
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
  };
  for (const Json& row : rows->items()) {
    if (!row.is_object()) continue;
    const std::string* row_id = text(row, "id");
    if (row_id == nullptr) continue;
    // The store lists a row never marked with the stamp 0.
    if (ui_adapter::i64_from_field(row, "readAt") >= 1) continue;
    const std::string* group = text(row, "groupId");
    if (scope == ReadScope::Group) {
      // An empty id must match nothing here, because a row outside any group may carry an empty
      // groupId and would otherwise compare equal.
      if (id.empty() || group == nullptr || *group != id) continue;
    } else {
      const std::string* from = text(row, "fromContactId");
      // A sender's group messages do not belong to the direct chat: a row from "c1" with groupId
      // "g1" counts for the group g1 and not for the contact c1.
      if (from == nullptr || *from != id || (group != nullptr && !group->empty())) continue;
    }
    out.push_back(*row_id);
  }
  return out;
}

namespace {

ui_runtime::Task<void> mark_read(ApiHandlePtr api, ReadScope scope, std::string id) {
  auto pending9 = api->dispatch("GET", "/messages/inbox");
  Response r = co_await std::move(pending9);
  if (r.status != 200) co_return;
  // All of the chat's unread messages in one request: one write, one commit
  // and one push however many there are.
  Json ids = Json::array();
  for (std::string& message : unread_inbox_ids(r.body, scope, id)) ids.push_back(std::move(message));
  // With nothing unread no write is requested at all.
  if (ids.size() == 0) co_return;
  auto pending10 = api->dispatch("POST", "/messages/read", Json::object({{"ids", std::move(ids)}}));
  (void)co_await std::move(pending10);
}

}  // namespace

ui_runtime::Task<void> mark_inbox_read(ApiHandlePtr api, std::string contact_id) {
  return mark_read(std::move(api), ReadScope::Contact, std::move(contact_id));
}

ui_runtime::Task<void> mark_group_inbox_read(ApiHandlePtr api, std::string group_id) {
  return mark_read(std::move(api), ReadScope::Group, std::move(group_id));
}

Async<Json> add_group_members(ApiHandlePtr api, std::string group_id, std::vector<std::string> contact_ids) {
  Json ids = Json::array();
  for (std::string& c : contact_ids) ids.push_back(std::move(c));
  auto pending11 =
      api->dispatch("POST", "/groups/" + group_id + "/members", Json::object({{"memberContactIds", std::move(ids)}}));
  Response r = co_await std::move(pending11);
  if (r.status == 200) co_return std::move(r.body);
  co_return std::unexpected("Add members: " + answer_text(r.body));
}

// Finds the API id to send to. A chat the state does not know is looked up as if chat_id were a
// contact id. In a group, connected members come first: with 3 offline and 5 "Live", the result is
// the entry for 5, or the one for 3 if 5 is not in the table.
std::optional<std::string> send_to_contact_api_id(const ui_adapter::AppState& state, std::uint64_t chat_id,
                                                  const ContactIdTable& table) {
  auto entry = [&](std::uint64_t id) -> std::optional<std::string> {
    auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
  const auto* chat = state.chat(chat_id);
  if (chat == nullptr) return entry(chat_id);
  if (const auto* d = chat->direct()) return entry(d->contact_id);
  if (const auto* g = chat->group()) {
    for (std::uint64_t m : g->member_ids) {
      const auto* c = state.contact(m);
      if (c == nullptr) continue;
      std::string s = c->status;
      for (char& ch : s) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      if (s != "live" && s != "connecting" && s != "active") continue;
      if (auto e = entry(m)) return e;
    }
    // The second pass ignores status and also takes members the state has no contact for, as long
    // as the table lists them.
    for (std::uint64_t m : g->member_ids) {
      if (auto e = entry(m)) return e;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Makes a lower-case ASCII handle. " Blue-Café 7! " gives "blue_caf__7": the hyphen, the é and the
// space each become one underscore, runs are kept, and underscores at the ends are cut.
std::string slug_handle(std::string_view name) {
  // Unicode white space at the ends: ASCII blanks and the common multi-byte
  // spaces (no-break, the U+2000 block, line and paragraph separators,
  // narrow no-break, medium mathematical, ideographic).
  auto lead_space = [](std::string_view s) -> std::size_t {
    // The result is the byte length of one space at the front, or 0 for none, which also ends the
    // stripping loops below.
    if (s.empty()) return 0;
    const unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (s.starts_with("\xC2\x85") || s.starts_with("\xC2\xA0")) return 2;
    if (s.starts_with("\xE1\x9A\x80") || s.starts_with("\xE3\x80\x80")) return 3;
    if (s.size() >= 3 && c == 0xE2) {
      const unsigned char b = static_cast<unsigned char>(s[1]), d = static_cast<unsigned char>(s[2]);
      if (b == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
      if (b == 0x81 && d == 0x9F) return 3;
    }
    return 0;
  };
  auto trail_space = [&](std::string_view s) -> std::size_t {
    // The last one, two and three bytes are tried as a complete space. The length must equal n, so
    // a stray tail byte of a longer character does not match.
    for (std::size_t n : {1u, 2u, 3u}) {
      if (s.size() >= n && lead_space(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
  };
  while (std::size_t n = lead_space(name)) name.remove_prefix(n);
  while (std::size_t n = trail_space(name)) name.remove_suffix(n);
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // The length comes from the high bits of the first UTF-8 byte, so a character of several bytes
    // gives one underscore. An unexpected byte counts as one, and so does a character cut off at
    // the end of the name.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > name.size()) len = 1;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) out += static_cast<char>(c);
    else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else out += '_';
    i += len;
  }
  const auto b = out.find_first_not_of('_');
  // An empty name, or one such as "!!!" that leaves nothing but underscores, still gets a usable
  // handle.
  if (b == std::string::npos) return "user";
  return out.substr(b, out.find_last_not_of('_') - b + 1);
}

// Only the url is required. A missing or mistyped gitName becomes "origin", and needsEdit becomes
// false.
std::optional<AttachedRemote> attached_remote_from(const Json& row) {
  const Json* url = row.is_object() ? row.find("url") : nullptr;
  if (url == nullptr || !url->is_string()) return std::nullopt;
  AttachedRemote r;
  r.url = url->as_string();
  const Json* name = row.find("gitName");
  r.git_name = name != nullptr && name->is_string() ? name->as_string() : "origin";
  const Json* edit = row.find("needsEdit");
  r.needs_edit = edit != nullptr && edit->is_bool() && edit->as_bool();
  return r;
}

std::vector<AttachedRemote> attached_remotes(const Json& answer) {
  std::vector<AttachedRemote> out;
  for (const Json& row : list_member(answer, "remotes")) {
    if (auto r = attached_remote_from(row)) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace quarn_client::ops
