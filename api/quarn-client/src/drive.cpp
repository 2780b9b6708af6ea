#include "quarn_client/drive.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "api_core/db_ops.hpp"
#include "api_core/file_names.hpp"
#include "crypto_core/error.hpp"
#include "crypto_core/password.hpp"
#include "crypto_core/password_envelope.hpp"
#include "quarn_client/ops.hpp"
#include "support/encoding.hpp"

namespace quarn_client::drive {

using api_core::Response;
using support::Json;

namespace {

std::optional<std::string> text(const Json& row, std::string_view key) {
  const Json* v = row.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}
std::optional<std::int64_t> integer(const Json& row, std::string_view key) {
  const Json* v = row.find(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int()) return v->as_int();
  if (v->is_uint()) {
    // Beyond the signed range the value cannot be held; it counts as absent.
    if (v->as_uint() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v->as_uint());
  }
  return std::nullopt;
}

std::string trim_slashes(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

bool ok_status(std::uint16_t s) { return s >= 200 && s <= 299; }

// Either request storing the blob is enough: a new row or an update.
Async<std::monostate> write_blob(ApiHandlePtr api, std::string id, std::string data) {
  auto pending1 = api->dispatch("POST", "/resources/drive-blobs", Json::object({{"id", id}, {"data", data}}));
  Response created = co_await std::move(pending1);
  auto pending2 = api->dispatch("PUT", "/resources/drive-blobs/" + id, Json::object({{"data", data}}));
  Response updated = co_await std::move(pending2);
  if (ok_status(created.status) || ok_status(updated.status)) co_return std::monostate{};
  co_return std::unexpected("PUT /resources/drive-blobs/" + id + ": " + ops::answer_text(updated.body));
}

}  // namespace

std::optional<DriveEntry> DriveEntry::from_json(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  auto id = text(row, "id");
  auto path = text(row, "path");
  if (!id || !path) return std::nullopt;
  DriveEntry e;
  e.id = std::move(*id);
  e.scope_kind = text(row, "scopeKind").value_or("personal");
  e.scope_id = text(row, "scopeId").value_or("");
  e.path = std::move(*path);
  if (auto n = text(row, "name")) {
    e.name = std::move(*n);
  } else {
    const auto slash = e.path.rfind('/');
    e.name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
  }
  e.kind = text(row, "kind").value_or("file");
  e.mime = text(row, "mime").value_or("");
  e.size = integer(row, "size").value_or(0);
  e.storage_mode = text(row, "storageMode").value_or("inline");
  e.content_hash = text(row, "contentHash").value_or("");
  e.revision = std::max<std::int64_t>(1, integer(row, "revision").value_or(1));
  e.sync_policy = text(row, "syncPolicy").value_or("sync");
  const Json* starred = row.find("starred");
  e.starred = starred != nullptr && starred->is_bool() && starred->as_bool();
  e.deleted_at = integer(row, "deletedAt").value_or(0);
  e.created_at = integer(row, "createdAt").value_or(0);
  e.updated_at = integer(row, "updatedAt").value_or(0);
  e.last_opened_at = integer(row, "lastOpenedAt").value_or(0);
  e.imported_from_message_id = text(row, "importedFromMessageId").value_or("");
  return e;
}

std::string DriveScope::kind_text() const {
  switch (kind) {
    case Kind::Contact: return "contact";
    case Kind::Group: return "group";
    case Kind::Personal: break;
  }
  return "personal";
}

Async<Json> require_ok(ApiHandlePtr api, std::string method, std::string path, Json body) {
  auto pending3 = api->dispatch(method, path, std::move(body));
  Response r = co_await std::move(pending3);
  if (ok_status(r.status)) co_return std::move(r.body);
  co_return std::unexpected(method + " " + path + ": " + ops::answer_text(r.body));
}

Async<std::vector<DriveEntry>> list_entries(ApiHandlePtr api) {
  auto pending4 = require_ok(api, "GET", "/resources/drive-entrys", Json::object());
  auto body = co_await std::move(pending4);
  if (!body) co_return std::unexpected(std::move(body.error()));
  std::vector<DriveEntry> out;
  for (const Json& row : items(*body)) {
    if (auto e = DriveEntry::from_json(row)) out.push_back(std::move(*e));
  }
  co_return out;
}

Async<std::vector<DriveEntry>> list_scope(ApiHandlePtr api, DriveScope scope, bool trashed) {
  auto pending5 = list_entries(api);
  auto all = co_await std::move(pending5);
  if (!all) co_return std::unexpected(std::move(all.error()));
  std::vector<DriveEntry> out;
  const std::string kind = scope.kind_text();
  const std::string id = scope.id_text();
  for (DriveEntry& e : *all) {
    if (e.scope_kind != kind || e.scope_id != id) continue;
    if (trashed != (e.deleted_at > 0)) continue;
    out.push_back(std::move(e));
  }
  co_return out;
}

Async<DriveEntry> upsert_file(ApiHandlePtr api, DriveScope scope, std::string path, std::vector<std::uint8_t> bytes,
                              std::string sync_policy, std::string storage_mode,
                              std::optional<std::string> replace_id) {
  if (!replace_id) {
    // Without a listing we cannot know whether the path already has an
    // entry; writing a second one would fork it, so the failure is ours.
    auto pending6 = list_scope(api, scope, false);
    auto listed = co_await std::move(pending6);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    const std::string wanted = trim_slashes(path);
    const DriveEntry* best = nullptr;
    for (const DriveEntry& e : *listed) {
      if (e.is_folder() || trim_slashes(e.path) != wanted) continue;
      if (best == nullptr || e.updated_at >= best->updated_at) best = &e;
    }
    if (best != nullptr) replace_id = best->id;
  }
  auto written = write_file_entry(api, std::move(scope), std::move(path), std::move(bytes), std::move(sync_policy),
                                  std::move(storage_mode), std::string(), std::move(replace_id), true);
  co_return co_await std::move(written);
}

Async<std::monostate> push(ApiHandlePtr api) {
  auto pending = api->dispatch("POST", "/push", Json::object());
  (void)co_await std::move(pending);
  co_return std::monostate{};
}

Async<DriveEntry> write_file_entry(ApiHandlePtr api, DriveScope scope, std::string path,
                                   std::vector<std::uint8_t> bytes, std::string sync_policy,
                                   std::string storage_mode, std::string named,
                                   std::optional<std::string> replace_id, bool and_push) {
  const std::int64_t now = now_millis();
  const std::string name = basename(path);
  const bool inline_blob = storage_mode == "inline";
  const std::string hash = named.empty() ? content_hash(bytes) : std::move(named);
  const std::string data = inline_blob ? support::base64_encode(bytes) : std::string();

  Json body = Json::object({{"scopeKind", scope.kind_text()},
                            {"scopeId", scope.id_text()},
                            {"path", path},
                            {"name", name},
                            {"kind", "file"},
                            {"mime", mime_for_name(name)},
                            {"size", static_cast<unsigned long long>(bytes.size())},
                            {"storageMode", storage_mode},
                            {"syncPolicy", sync_policy},
                            {"contentHash", hash},
                            {"revision", 1},
                            {"createdAt", static_cast<long long>(now)},
                            {"updatedAt", static_cast<long long>(now)}});
  std::expected<Json, std::string> answer = Json::object();
  if (!replace_id) {
    auto pending7 = require_ok(api, "POST", "/resources/drive-entrys", std::move(body));
    answer = co_await std::move(pending7);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
  } else {
    // The new content goes in before the entry names it.
    if (inline_blob) {
      auto pending8 = write_blob(api, *replace_id, data);
      auto blob = co_await std::move(pending8);
      if (!blob) co_return std::unexpected(std::move(blob.error()));
    }
    body.set("id", *replace_id);
    body.set("revision", static_cast<long long>(now));
    auto pending9 = require_ok(api, "PUT", "/resources/drive-entrys/" + *replace_id, std::move(body));
    answer = co_await std::move(pending9);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
  }
  auto stored_row = item(*answer);
  auto stored = stored_row ? DriveEntry::from_json(*stored_row) : std::nullopt;
  if (!stored) co_return std::unexpected(std::string("missing drive entry"));
  if (inline_blob && !replace_id) {
    auto pending10 = write_blob(api, stored->id, data);
    auto blob = co_await std::move(pending10);
    if (!blob) {
      // An entry naming content that was never stored would show a file
      // that cannot be opened.
      auto pending11 = api->dispatch("DELETE", "/resources/drive-entrys/" + stored->id, Json::object());
      (void)co_await std::move(pending11);
      co_return std::unexpected(std::move(blob.error()));
    }
  }
  if (and_push) {
    auto pending12 = api->dispatch("POST", "/push", Json::object());
    (void)co_await std::move(pending12);
  }
  co_return std::move(*stored);
}

Async<DriveEntry> update_entry(ApiHandlePtr api, std::string id, Json body) {
  auto pending13 = require_ok(api, "PUT", "/resources/drive-entrys/" + id, std::move(body));
  auto answer = co_await std::move(pending13);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto pending14 = api->dispatch("POST", "/push", Json::object());
  (void)co_await std::move(pending14);
  auto row = item(*answer);
  auto e = row ? DriveEntry::from_json(*row) : std::nullopt;
  if (!e) co_return std::unexpected(std::string("missing updated entry"));
  co_return std::move(*e);
}

Async<std::monostate> resolve_drive_conflict(ApiHandlePtr api, std::string path, std::string choice) {
  // A file's entry and its bytes are two records: the side chosen for the
  // entry is the side of its bytes too, so neither is left behind.
  std::vector<std::string> paths{path};
  auto listed_task = require_ok(api, "GET", "/sync/conflicts", Json::object());
  auto listed = co_await std::move(listed_task);
  if (listed) {
    const std::vector<Json> records = items(*listed);
    std::optional<std::string> entry_id;
    for (const Json& rec : records) {
      if (str_field(rec, "path") == std::optional<std::string>(path) &&
          str_field(rec, "typeName") == std::optional<std::string>("DriveEntry"))
        entry_id = str_field(rec, "id");
    }
    for (const Json& rec : records) {
      if (!entry_id || entry_id->empty()) break;
      const std::optional<std::string> blob_path = str_field(rec, "path");
      if (blob_path && *blob_path != path && str_field(rec, "typeName") == std::optional<std::string>("DriveBlob") &&
          str_field(rec, "id") == entry_id)
        paths.push_back(*blob_path);
    }
  }
  for (const std::string& p : paths) {
    auto pending15 = require_ok(api, "POST", "/sync/conflicts/resolve", Json::object({{"path", p}, {"choice", choice}}));
    auto r = co_await std::move(pending15);
    if (!r) co_return std::unexpected(std::move(r.error()));
  }
  // A remote side chosen is a write of this device's store, pushed like any other.
  auto push = api->dispatch("POST", "/push", Json::object());
  (void)co_await std::move(push);
  co_return std::monostate{};
}

Async<DriveEntry> upsert_folder(ApiHandlePtr api, DriveScope scope, std::string path, std::string sync_policy) {
  path = trim_slashes(path);
  const std::int64_t now = now_millis();
  if (path.empty()) {
    DriveEntry root;
    root.kind = "folder";
    root.scope_kind = scope.kind_text();
    root.scope_id = scope.id_text();
    co_return root;
  }
  Json body = Json::object({{"scopeKind", scope.kind_text()},
                            {"scopeId", scope.id_text()},
                            {"path", path},
                            {"name", basename(path)},
                            {"kind", "folder"},
                            {"storageMode", "inline"},
                            {"revision", 1},
                            {"syncPolicy", sync_policy},
                            {"createdAt", static_cast<long long>(now)},
                            {"updatedAt", static_cast<long long>(now)}});
  auto created_task = require_ok(api, "POST", "/resources/drive-entrys", std::move(body));
  auto created = co_await std::move(created_task);
  if (!created) co_return std::unexpected(std::move(created.error()));
  auto push = api->dispatch("POST", "/push", Json::object());
  (void)co_await std::move(push);
  auto row = item(*created);
  auto e = row ? DriveEntry::from_json(*row) : std::nullopt;
  if (!e) co_return std::unexpected(std::string("missing folder entry"));
  co_return std::move(*e);
}

Async<std::monostate> delete_entry(ApiHandlePtr api, std::string id) {
  auto gone_task = require_ok(api, "DELETE", "/resources/drive-entrys/" + id, Json::object());
  auto gone = co_await std::move(gone_task);
  if (!gone) co_return std::unexpected(std::move(gone.error()));
  auto blob = api->dispatch("DELETE", "/resources/drive-blobs/" + id, Json::object());
  (void)co_await std::move(blob);
  auto push = api->dispatch("POST", "/push", Json::object());
  (void)co_await std::move(push);
  co_return std::monostate{};
}

Async<std::vector<std::uint8_t>> get_blob(ApiHandlePtr api, std::string id) {
  auto answer_task = require_ok(api, "GET", "/resources/drive-blobs/" + id, Json::object());
  auto answer = co_await std::move(answer_task);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto row = item(*answer);
  const Json* data = row && row->is_object() ? row->find("data") : nullptr;
  if (data == nullptr || !data->is_string()) co_return std::unexpected(std::string("missing blob data"));
  auto bytes = support::base64_decode_long(data->as_string());
  if (!bytes) co_return std::unexpected("blob decode: " + bytes.error());
  co_return std::move(*bytes);
}

std::string conflict_copy_path(std::string_view path) {
  // A "." in a folder's name is no extension: the copy stays beside the file.
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string(path) + " (conflict).bin";
  return std::string(path.substr(0, dot)) + " (conflict)." + std::string(path.substr(dot + 1));
}

namespace {

// The remote bytes of the entry `id` as Base64: the remote side of its blob's
// own conflict when the blob conflicts too, else the blob as stored now.
Async<std::string> remote_blob_data(ApiHandlePtr api, std::string id) {
  auto listed_task = require_ok(api, "GET", "/sync/conflicts", Json::object());
  auto listed = co_await std::move(listed_task);
  if (listed) {
    for (const Json& rec : items(*listed)) {
      const bool blob = str_field(rec, "typeName") == std::optional<std::string>("DriveBlob") ||
                        str_field(rec, "path").value_or("").starts_with("drive-blobs/");
      if (!blob || str_field(rec, "id") != std::optional<std::string>(id)) continue;
      const Json* remote = rec.find("remote");
      if (remote == nullptr) continue;
      if (auto data = str_field(*remote, "data")) co_return std::move(*data);
    }
  }
  auto current_task = require_ok(api, "GET", "/resources/drive-blobs/" + id, Json::object());
  auto current = co_await std::move(current_task);
  if (!current) co_return std::unexpected(std::move(current.error()));
  auto row = item(*current);
  auto data = row ? str_field(*row, "data") : std::nullopt;
  if (!data) co_return std::unexpected(std::string("missing blob data"));
  co_return std::move(*data);
}

}  // namespace

Async<std::monostate> keep_both_drive_conflict(ApiHandlePtr api, Json record) {
  const Json* remote = record.is_object() ? record.find("remote") : nullptr;
  std::optional<Json> stored_entry;
  if (record.is_object() && str_field(record, "typeName") == std::optional<std::string>("DriveBlob")) {
    // Only the bytes are in conflict: the copy takes the entry as stored.
    auto entry_task = require_ok(api, "GET", "/resources/drive-entrys/" + str_field(record, "id").value_or(""), Json::object());
    auto got = co_await std::move(entry_task);
    if (!got) co_return std::unexpected("keep both: " + got.error());
    stored_entry = item(*got);
    if (stored_entry) remote = &*stored_entry;
  }
  if (remote != nullptr && remote->is_object()) {
    if (auto entry = DriveEntry::from_json(*remote)) {
      const std::string new_path = conflict_copy_path(entry->path);
      Json body = Json::object();
      for (const auto& [key, value] : remote->members()) {
        if (key != "id") body.set(key, value);
      }
      body.set("path", new_path);
      body.set("name", basename(new_path));
      // A content-addressed file keeps its bytes beside the mailbox under
      // its hash; an inline one needs them copied under the new entry.
      std::optional<std::string> data;
      if (entry->storage_mode != "cas") {
        auto data_task = remote_blob_data(api, entry->id);
        auto got = co_await std::move(data_task);
        if (!got) co_return std::unexpected("keep both: " + got.error());
        data = std::move(*got);
      }
      auto created_task = require_ok(api, "POST", "/resources/drive-entrys", std::move(body));
      auto created = co_await std::move(created_task);
      if (!created) co_return std::unexpected("keep both: " + created.error());
      auto row = item(*created);
      auto copy = row ? DriveEntry::from_json(*row) : std::nullopt;
      if (!copy) co_return std::unexpected(std::string("keep both: missing drive entry"));
      if (data) {
        auto blob_task = write_blob(api, copy->id, *data);
        auto blob = co_await std::move(blob_task);
        if (!blob) {
          // A copy without its bytes would stand for a version that is lost.
          auto undo = api->dispatch("DELETE", "/resources/drive-entrys/" + copy->id, Json::object());
          (void)co_await std::move(undo);
          co_return std::unexpected("keep both: " + blob.error());
        }
      }
    }
  }
  const std::string path = str_field(record, "path").value_or("");
  auto resolved_task = resolve_drive_conflict(api, path, "local");
  auto resolved = co_await std::move(resolved_task);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  auto push = api->dispatch("POST", "/push", Json::object());
  (void)co_await std::move(push);
  co_return std::monostate{};
}

std::string free_file_name(std::string_view wanted, const std::function<bool(const std::string&)>& taken) {
  const std::string base = api_core::messaging::safe_file_name(wanted);
  std::string name = base;
  for (int n = 2; taken(name); ++n) name = api_core::messaging::numbered_file_name(base, n);
  return name;
}

Async<DriveEntry> store_beside(ApiHandlePtr api, DriveScope scope, std::string wanted, std::vector<std::uint8_t> bytes) {
  auto listed_task = list_scope(api, scope, false);
  auto listed = co_await std::move(listed_task);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::set<std::string> paths;
  for (const DriveEntry& e : *listed) paths.insert(trim_slashes(e.path));
  const std::string name = free_file_name(wanted, [&](const std::string& p) { return paths.contains(p); });
  auto stored_task = upsert_file(api, std::move(scope), name, std::move(bytes), "sync", "inline");
  co_return co_await std::move(stored_task);
}

Async<std::size_t> import_chat_attachments(ApiHandlePtr api) {
  auto entries_task = list_entries(api);
  auto entries = co_await std::move(entries_task);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  std::set<std::string> imported_ids, hashes;
  for (const DriveEntry& e : *entries) {
    if (!e.imported_from_message_id.empty()) imported_ids.insert(e.imported_from_message_id);
    if (!e.content_hash.empty()) hashes.insert(e.content_hash);
  }
  std::vector<Json> messages;
  for (const char* route : {"/messages/inbox", "/messages/sent"}) {
    auto answer_task = require_ok(api, "GET", route, Json::object());
    auto answer = co_await std::move(answer_task);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const Json* list = answer->is_object() ? answer->find("messages") : nullptr;
    if (list != nullptr && list->is_array()) {
      for (const Json& m : list->items()) messages.push_back(m);
    }
  }
  std::size_t count = 0;
  for (const Json& m : messages) {
    const std::string name = str_field(m, "attachmentName").value_or("");
    const std::string data = str_field(m, "attachmentData").value_or("");
    if (name.empty() || data.empty()) continue;
    const std::string id = str_field(m, "id").value_or("");
    if (!id.empty() && imported_ids.contains(id)) continue;
    auto bytes = support::base64_decode_long(data);
    if (!bytes) continue;
    // Two messages of this run may carry the same bytes: the first one in
    // names them for the rest.
    std::string hash = content_hash(*bytes);
    if (hashes.contains(hash)) continue;
    const std::string group = str_field(m, "groupId").value_or("");
    const Json* from = m.is_object() ? m.find("fromContactId") : nullptr;
    const std::string contact =
        from != nullptr ? str_field(m, "fromContactId").value_or("") : str_field(m, "contactId").value_or("");
    std::optional<DriveScope> scope;
    if (!group.empty()) scope = DriveScope::group(group);
    else if (!contact.empty()) scope = DriveScope::contact(contact);
    if (!scope) continue;
    // Beside what the scope holds, never over a file of the same name.
    auto stored_task = store_beside(api, *scope, name, std::move(*bytes));
    auto stored = co_await std::move(stored_task);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    hashes.insert(std::move(hash));
    if (!id.empty()) {
      auto marked_task = update_entry(api, stored->id, Json::object({{"importedFromMessageId", id}}));
      auto marked = co_await std::move(marked_task);
      if (!marked) co_return std::unexpected(std::move(marked.error()));
    }
    ++count;
  }
  co_return count;
}

StorageBreakdown breakdown_of(const std::vector<DriveEntry>& entries) {
  StorageBreakdown out;
  std::map<std::string, std::uint64_t> by_label;
  for (const DriveEntry& e : entries) {
    if (e.kind != "file" || e.deleted_at > 0) continue;
    const std::uint64_t size = e.size > 0 ? static_cast<std::uint64_t>(e.size) : 0;
    out.total += size;
    const std::string label = e.scope_kind == "contact" ? "Contacts" : e.scope_kind == "group" ? "Groups" : "My Drive";
    by_label[label] += size;
  }
  out.by_label.assign(by_label.begin(), by_label.end());
  return out;
}

Async<StorageBreakdown> storage_breakdown(ApiHandlePtr api) {
  auto entries_task = list_entries(api);
  auto entries = co_await std::move(entries_task);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  co_return breakdown_of(*entries);
}

std::string mime_for_name(std::string_view name) {
  std::string n(name);
  for (char& c : n) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {".md", "text/markdown"},
      {".txt", "text/plain"},
      {".json", "application/json"},
      {".csv", "text/csv"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {".note", "application/x-quarn-note"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
  };
  for (const auto& [suffix, mime] : kTable) {
    if (std::string_view(n).ends_with(suffix)) return std::string(mime);
  }
  return "application/octet-stream";
}

std::string content_hash(std::span<const std::uint8_t> bytes) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  return support::hex_encode(std::span<const std::uint8_t>(digest, sizeof digest));
}

namespace {

// Argon2id of the password with a salt of its own for this one purpose,
// then HMAC-SHA-256 of that under a label: the key content names are made
// with. One derivation per password in this process.
struct NameKeyCache {
  std::mutex mutex;
  std::string cached_for;  // SHA-256 of the password the key is for
  std::array<std::uint8_t, 32> cached{};
};
NameKeyCache& name_key_cache() {
  static NameKeyCache c;
  return c;
}

std::expected<std::array<std::uint8_t, 32>, std::string> name_key(std::string_view password) {
  NameKeyCache& c = name_key_cache();
  auto& cached_for = c.cached_for;
  auto& cached = c.cached;
  if (password.empty()) return std::unexpected(std::string("invalid input"));
  std::uint8_t tag[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const std::uint8_t*>(password.data()), password.size(), tag);
  const std::string tag_text(reinterpret_cast<const char*>(tag), sizeof tag);
  std::lock_guard lock(c.mutex);
  if (cached_for == tag_text) return cached;
  static constexpr std::string_view kSaltLabel = "quarn drive names";  // 16 bytes after the cut
  const std::array<std::uint8_t, crypto_core::password::salt_size> salt = [] {
    std::array<std::uint8_t, crypto_core::password::salt_size> out{};
    std::uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const std::uint8_t*>(kSaltLabel.data()), kSaltLabel.size(), d);
    std::memcpy(out.data(), d, out.size());
    return out;
  }();
  auto derived = crypto_core::password::derive_key(password, salt);
  if (!derived) return std::unexpected(crypto_core::error::to_string(derived.error()));
  static constexpr std::string_view kLabel = "drive content name";
  std::array<std::uint8_t, 32> key{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), derived->data(), static_cast<int>(derived->size()),
           reinterpret_cast<const std::uint8_t*>(kLabel.data()), kLabel.size(), key.data(), &len) == nullptr ||
      len != key.size()) {
    return std::unexpected(std::string("content name key failed"));
  }
  cached = key;
  cached_for = tag_text;
  return key;
}

}  // namespace

void forget_content_name_key() {
  NameKeyCache& c = name_key_cache();
  std::lock_guard lock(c.mutex);
  OPENSSL_cleanse(c.cached.data(), c.cached.size());
  c.cached_for.clear();
}

std::expected<std::string, std::string> content_name(std::string_view password, std::span<const std::uint8_t> bytes) {
  auto key = name_key(password);
  if (!key) return std::unexpected(std::move(key.error()));
  std::uint8_t mac[32];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()), bytes.data(), bytes.size(), mac, &len) ==
          nullptr ||
      len != sizeof mac) {
    return std::unexpected(std::string("content name failed"));
  }
  return support::hex_encode(std::span<const std::uint8_t>(mac, sizeof mac));
}

std::string basename(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::int64_t now_millis() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::optional<Json> item(const Json& answer) {
  const Json* v = answer.is_object() ? answer.find("item") : nullptr;
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::vector<Json> items(const Json& answer) {
  const Json* v = answer.is_object() ? answer.find("items") : nullptr;
  return v != nullptr && v->is_array() ? v->items() : std::vector<Json>{};
}

std::optional<std::string> str_field(const Json& value, std::string_view key) {
  return api_core::db_ops::str_field(value, key);
}

namespace {

// The sealed form on disk: this magic, the record's three identifiers, the
// key salt's length, the salt, the nonce, the key salt, then the
// ciphertext with its tag to the end. A JSON envelope starts with "{" or
// "[", never with this.
constexpr std::string_view kSealMagic = "QDRVSEAL";
constexpr std::size_t kSaltBytes = 16, kNonceBytes = 12;

std::vector<std::uint8_t> write_sealed(const crypto_core::password::PasswordCiphertext& r) {
  std::vector<std::uint8_t> out;
  out.reserve(kSealMagic.size() + 4 + r.salt.size() + r.nonce.size() + r.key_salt.size() + r.ciphertext.size());
  out.insert(out.end(), kSealMagic.begin(), kSealMagic.end());
  out.push_back(r.version);
  out.push_back(r.kdf);
  out.push_back(r.aead);
  out.push_back(static_cast<std::uint8_t>(r.key_salt.size()));
  out.insert(out.end(), r.salt.begin(), r.salt.end());
  out.insert(out.end(), r.nonce.begin(), r.nonce.end());
  out.insert(out.end(), r.key_salt.begin(), r.key_salt.end());
  out.insert(out.end(), r.ciphertext.begin(), r.ciphertext.end());
  return out;
}

std::optional<crypto_core::password::PasswordCiphertext> read_sealed(std::span<const std::uint8_t> in) {
  const std::size_t head = kSealMagic.size() + 4;
  if (in.size() < head + kSaltBytes + kNonceBytes) return std::nullopt;
  crypto_core::password::PasswordCiphertext r;
  r.version = in[kSealMagic.size()];
  r.kdf = in[kSealMagic.size() + 1];
  r.aead = in[kSealMagic.size() + 2];
  const std::size_t key_salt = in[kSealMagic.size() + 3];
  if (in.size() < head + kSaltBytes + kNonceBytes + key_salt) return std::nullopt;
  auto at = in.begin() + static_cast<std::ptrdiff_t>(head);
  r.salt.assign(at, at + kSaltBytes);
  at += kSaltBytes;
  r.nonce.assign(at, at + kNonceBytes);
  at += kNonceBytes;
  r.key_salt.assign(at, at + static_cast<std::ptrdiff_t>(key_salt));
  at += static_cast<std::ptrdiff_t>(key_salt);
  r.ciphertext.assign(at, in.end());
  return r;
}

bool is_sealed_form(std::span<const std::uint8_t> in) {
  return in.size() >= kSealMagic.size() && std::equal(kSealMagic.begin(), kSealMagic.end(), in.begin());
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> seal_bytes(std::string_view password,
                                                                 std::span<const std::uint8_t> plaintext) {
  auto sealed = crypto_core::password::encrypt_record(password, plaintext);
  if (!sealed) return std::unexpected(crypto_core::error::to_string(sealed.error()));
  return write_sealed(*sealed);
}

std::expected<std::vector<std::uint8_t>, std::string> open_bytes(std::string_view password,
                                                                 std::span<const std::uint8_t> envelope) {
  std::optional<crypto_core::password::PasswordCiphertext> record;
  if (is_sealed_form(envelope)) {
    record = read_sealed(envelope);
    if (!record) return std::unexpected(std::string("invalid ciphertext"));
  } else {
    // Files sealed before the byte form: a JSON envelope of base64 members.
    auto env = crypto_core::password::read_envelope(support::to_string(envelope));
    if (!env) return std::unexpected(env.error().text());
    auto decoded = crypto_core::password::from_envelope(*env);
    if (!decoded) return std::unexpected(decoded.error().message);
    record = std::move(*decoded);
  }
  auto plain = crypto_core::password::decrypt_bytes(password, *record);
  if (!plain) return std::unexpected(crypto_core::error::to_string(plain.error()));
  return std::vector<std::uint8_t>(plain->begin(), plain->end());
}

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// The bytes a blob document carries, if it carries any.
std::optional<std::vector<std::uint8_t>> blob_bytes(const Json& side) {
  const Json* data = side.is_object() ? side.find("data") : nullptr;
  if (data == nullptr || !data->is_string()) return std::nullopt;
  auto bytes = support::base64_decode_long(data->as_string());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::string conflict_side_text(const Json& side) {
  if (auto bytes = blob_bytes(side)) {
    std::string s = support::to_string(*bytes);
    if (valid_utf8(s)) return s;
    return std::to_string(bytes->size()) + " binary bytes";
  }
  return side.dump_pretty(2);
}

namespace {

bool is_entry_record(const Json& rec) {
  return str_field(rec, "typeName") == std::optional<std::string>("DriveEntry") ||
         (str_field(rec, "typeName").value_or("").empty() && str_field(rec, "path").value_or("").starts_with("drive/"));
}
bool is_blob_record(const Json& rec) {
  return str_field(rec, "typeName") == std::optional<std::string>("DriveBlob") ||
         (str_field(rec, "typeName").value_or("").empty() && str_field(rec, "path").value_or("").starts_with("drive-blobs/"));
}

// The drive id a record stands for: its own, else the stem of its file.
std::string drive_id_of(const Json& rec) {
  if (auto id = str_field(rec, "id"); id && !id->empty()) return *id;
  std::string path = str_field(rec, "path").value_or("");
  if (const auto slash = path.rfind('/'); slash != std::string::npos) path.erase(0, slash + 1);
  if (path.ends_with(".json")) path.resize(path.size() - 5);
  return path;
}

const Json* side_of(const Json& rec, std::string_view key) {
  const Json* v = rec.is_object() ? rec.find(key) : nullptr;
  return v;
}

// "conflict.txt · 6 bytes · text/plain": what an entry says of its file.
std::string entry_line(const Json& entry) {
  if (entry.is_null()) return "Deleted on this side";
  std::string out = str_field(entry, "name").value_or(str_field(entry, "path").value_or("file"));
  if (auto size = integer(entry, "size")) out += " \u00b7 " + std::to_string(*size) + " bytes";
  if (auto mime = str_field(entry, "mime"); mime && !mime->empty()) out += " \u00b7 " + *mime;
  return out;
}

// A blob side as shown: its text, or its size and kind where it is no text.
std::string blob_line(const Json& blob, const std::string& mime) {
  if (blob.is_null()) return "Deleted on this side";
  auto bytes = blob_bytes(blob);
  if (!bytes) return "Contents not stored inline";
  std::string s = support::to_string(*bytes);
  if (valid_utf8(s)) return s;
  return "Binary file \u00b7 " + std::to_string(bytes->size()) + " bytes" + (mime.empty() ? std::string() : " \u00b7 " + mime);
}

}  // namespace

std::vector<FileConflict> file_conflicts(const std::vector<Json>& records) {
  struct Group {
    const Json* entry = nullptr;
    const Json* blob = nullptr;
    const Json* other = nullptr;
  };
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
  for (const Json& rec : records) {
    if (!rec.is_object() || !str_field(rec, "path")) continue;
    const bool entry = is_entry_record(rec), blob = is_blob_record(rec);
    const std::string key = entry || blob ? "drive:" + drive_id_of(rec) : "record:" + *str_field(rec, "path");
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) order.push_back(key);
    (entry ? it->second.entry : blob ? it->second.blob : it->second.other) = &rec;
  }
  std::vector<FileConflict> out;
  for (const std::string& key : order) {
    const Group& g = groups[key];
    FileConflict c;
    const Json& main = g.entry != nullptr ? *g.entry : g.blob != nullptr ? *g.blob : *g.other;
    c.path = str_field(main, "path").value_or("");
    c.record = main;
    c.name = str_field(main, "name").value_or("");
    const Json null_side;
    auto side = [&](const Json* rec, std::string_view which) -> const Json& {
      const Json* v = rec != nullptr ? side_of(*rec, which) : nullptr;
      return v != nullptr ? *v : null_side;
    };
    if (g.other != nullptr) {
      if (c.name.empty()) {
        const std::string type = str_field(main, "typeName").value_or("");
        c.name = type.empty() ? c.path : type + " " + str_field(main, "id").value_or("");
      }
      if (side_of(main, "local") != nullptr || side_of(main, "remote") != nullptr) {
        c.mine = conflict_side_text(side(g.other, "local"));
        c.theirs = conflict_side_text(side(g.other, "remote"));
      }
      out.push_back(std::move(c));
      continue;
    }
    for (std::string_view which : {"local", "remote"}) {
      if (!c.name.empty()) break;
      c.name = str_field(side(g.entry, which), "name").value_or("");
    }
    const bool has_values = side_of(main, "local") != nullptr || side_of(main, "remote") != nullptr;
    if (has_values) {
      for (auto [which, shown] : {std::pair{"local", &c.mine}, std::pair{"remote", &c.theirs}}) {
        const Json& entry = side(g.entry, which);
        const std::string mime = str_field(entry, "mime").value_or("");
        if (g.blob != nullptr) *shown = blob_line(side(g.blob, which), mime);
        else *shown = entry_line(entry);
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

void name_from_entries(std::vector<FileConflict>& items, const std::vector<DriveEntry>& entries) {
  for (FileConflict& c : items) {
    if (!c.name.empty() || !is_blob_record(c.record)) continue;
    const std::string id = drive_id_of(c.record);
    for (const DriveEntry& e : entries)
      if (e.id == id) c.name = e.name;
  }
}

Async<std::vector<FileConflict>> list_file_conflicts(ApiHandlePtr api, bool values) {
  auto listed_task = require_ok(api, "GET", "/sync/conflicts", Json::object({{"values", values}}));
  auto listed = co_await std::move(listed_task);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::vector<FileConflict> out = file_conflicts(items(*listed));
  for (FileConflict& c : out) {
    if (!c.name.empty() || !is_blob_record(c.record)) continue;
    // Only the bytes are in conflict: the entry as stored names the file.
    auto entry_task = require_ok(api, "GET", "/resources/drive-entrys/" + drive_id_of(c.record), Json::object());
    auto entry = co_await std::move(entry_task);
    auto row = entry ? item(*entry) : std::nullopt;
    c.name = row ? str_field(*row, "name").value_or("") : std::string();
    if (c.name.empty()) c.name = c.path;
  }
  co_return out;
}

std::vector<std::pair<char, std::string>> line_diff(std::string_view local, std::string_view remote) {
  auto lines = [](std::string_view t) {
    std::vector<std::string_view> out;
    while (!t.empty()) {
      const auto nl = t.find('\n');
      std::string_view line = t.substr(0, nl);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      out.push_back(line);
      if (nl == std::string_view::npos) break;
      t.remove_prefix(nl + 1);
    }
    return out;
  };
  const auto a = lines(local), b = lines(remote);
  std::vector<std::pair<char, std::string>> out;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i < a.size() && i < b.size()) {
      if (a[i] == b[i]) out.emplace_back(' ', std::string(a[i]));
      else {
        out.emplace_back('-', std::string(a[i]));
        out.emplace_back('+', std::string(b[i]));
      }
    } else if (i < a.size()) {
      out.emplace_back('-', std::string(a[i]));
    } else {
      out.emplace_back('+', std::string(b[i]));
    }
  }
  return out;
}

}  // namespace quarn_client::drive
