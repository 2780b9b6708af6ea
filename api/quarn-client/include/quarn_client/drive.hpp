#pragma once
// The client side of the drive: entry rows through the API, file uploads
// with their blobs, entry changes, conflict resolution, the password sealing
// of blobs and the conflict preview texts.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_client/handle.hpp"
#include "support/json.hpp"
#include "ui_runtime/task.hpp"

namespace quarn_client::drive {

using handle::ApiHandlePtr;
template <typename T>
using Async = ui_runtime::Task<std::expected<T, std::string>>;

struct DriveEntry {
  std::string id;
  std::string scope_kind = "personal";
  std::string scope_id;
  std::string path;
  std::string name;
  std::string kind = "file";
  std::string mime;
  std::int64_t size = 0;
  std::string storage_mode = "inline";
  std::string content_hash;
  std::int64_t revision = 1;
  std::string sync_policy = "sync";
  bool starred = false;
  std::int64_t deleted_at = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t last_opened_at = 0;
  std::string imported_from_message_id;
  bool operator==(const DriveEntry&) const = default;

  static std::optional<DriveEntry> from_json(const support::Json& row);
  bool is_folder() const { return kind == "folder"; }
};

struct DriveScope {
  enum class Kind : std::uint8_t { Personal, Contact, Group };
  Kind kind = Kind::Personal;
  std::string id;
  static DriveScope personal() { return {Kind::Personal, {}}; }
  static DriveScope contact(std::string id) { return {Kind::Contact, std::move(id)}; }
  static DriveScope group(std::string id) { return {Kind::Group, std::move(id)}; }
  std::string kind_text() const;
  std::string id_text() const { return kind == Kind::Personal ? std::string() : id; }
};

Async<support::Json> require_ok(ApiHandlePtr api, std::string method, std::string path, support::Json body);
Async<std::vector<DriveEntry>> list_entries(ApiHandlePtr api);
Async<std::vector<DriveEntry>> list_scope(ApiHandlePtr api, DriveScope scope, bool trashed);
Async<DriveEntry> upsert_file(ApiHandlePtr api, DriveScope scope, std::string path, std::vector<std::uint8_t> bytes,
                              std::string sync_policy, std::string storage_mode,
                              std::optional<std::string> replace_id = std::nullopt);
// upsert_file once the entry the path has (replace_id) or has not
// (nullopt) is known: no listing. `named` is the content's name for the
// entry (empty: content_hash of the bytes). `push` false leaves the push to
// the caller, so that many files written together cost one push.
Async<DriveEntry> write_file_entry(ApiHandlePtr api, DriveScope scope, std::string path,
                                   std::vector<std::uint8_t> bytes, std::string sync_policy,
                                   std::string storage_mode, std::string named,
                                   std::optional<std::string> replace_id, bool push);
// The store's local push; its failure is the push's own to report.
Async<std::monostate> push(ApiHandlePtr api);
Async<DriveEntry> update_entry(ApiHandlePtr api, std::string id, support::Json body);
Async<std::monostate> resolve_drive_conflict(ApiHandlePtr api, std::string path, std::string choice);

// A folder entry at path (nothing is sent for the root).
Async<DriveEntry> upsert_folder(ApiHandlePtr api, DriveScope scope, std::string path, std::string sync_policy);
// Removes an entry for good, with its blob.
Async<std::monostate> delete_entry(ApiHandlePtr api, std::string id);
// The inline bytes of the entry `id`.
Async<std::vector<std::uint8_t>> get_blob(ApiHandlePtr api, std::string id);

// "report.docx" -> "report (conflict).docx", "notes" -> "notes (conflict).bin".
std::string conflict_copy_path(std::string_view path);
// Keeps the remote side of a drive conflict as a copy beside the local
// file, with the remote bytes, and only then resolves the conflict for the
// local side; a copy that cannot be stored leaves the conflict open.
Async<std::monostate> keep_both_drive_conflict(ApiHandlePtr api, support::Json record);

// "name.ext" -> "name (2).ext", "name (3).ext", ... : the first of base and
// its numbered forms that `taken` does not hold; base is made one harmless
// file name first.
std::string free_file_name(std::string_view wanted, const std::function<bool(const std::string&)>& taken);
// Stores bytes in scope under a free name beside the files already there
// (never over one), inline and synced.
Async<DriveEntry> store_beside(ApiHandlePtr api, DriveScope scope, std::string wanted, std::vector<std::uint8_t> bytes);

// Copies every chat attachment not yet in the drive into the scope of its
// contact or group; answers how many were stored.
Async<std::size_t> import_chat_attachments(ApiHandlePtr api);

struct StorageBreakdown {
  std::uint64_t total = 0;
  // ("Contacts" | "Groups" | "My Drive", bytes), in label order, only labels with files.
  std::vector<std::pair<std::string, std::uint64_t>> by_label;
  friend bool operator==(const StorageBreakdown&, const StorageBreakdown&) = default;
};
StorageBreakdown breakdown_of(const std::vector<DriveEntry>& entries);
Async<StorageBreakdown> storage_breakdown(ApiHandlePtr api);

std::string mime_for_name(std::string_view name);
std::string content_hash(std::span<const std::uint8_t> bytes);
// The name content is kept under in the content-addressed folder: 64 hex
// digits of HMAC-SHA-256 over the bytes, keyed by a key of the user's, so
// equal files share one name on every device of the user while the folder
// tells nobody else which files these are. The key comes from the password
// (Argon2id with a fixed salt, then HMAC-SHA-256 to a key of its own), the
// one secret all devices of a mailbox share; it is derived once per
// password in a process. An empty password gives "invalid input".
std::expected<std::string, std::string> content_name(std::string_view password, std::span<const std::uint8_t> bytes);
// Wipes the content name key this process keeps; signing out calls it.
void forget_content_name_key();
std::string basename(std::string_view path);
std::int64_t now_millis();
std::optional<support::Json> item(const support::Json& answer);
std::vector<support::Json> items(const support::Json& answer);
std::optional<std::string> str_field(const support::Json& value, std::string_view key);

// The password-sealed form of a blob's bytes, and back. Sealed bytes are
// written as bytes (a header, then the ciphertext); the older JSON envelope
// with base64 members is still opened.
std::expected<std::vector<std::uint8_t>, std::string> seal_bytes(std::string_view password,
                                                                 std::span<const std::uint8_t> plaintext);
std::expected<std::vector<std::uint8_t>, std::string> open_bytes(std::string_view password,
                                                                 std::span<const std::uint8_t> envelope);

// One side of a conflict as readable text, and a line-by-line comparison.
std::string conflict_side_text(const support::Json& side);

// One file's sync conflict as the user meets it: a drive entry's record and
// its bytes' record are one item, named by the file's name, with what each
// side holds (the text itself, or a line of size and kind for other bytes).
// A record of anything else is an item of its own.
struct FileConflict {
  std::string name;
  std::string path;       // the record whose settlement settles the item (the entry's first)
  support::Json record;   // that record as listed, for keeping both
  std::string mine;       // this device's version
  std::string theirs;     // the other device's
  friend bool operator==(const FileConflict&, const FileConflict&) = default;
};
// The listed records (with or without their values) as items, in the order
// their first record came; a record without a path is left out.
std::vector<FileConflict> file_conflicts(const std::vector<support::Json>& records);
// Names the items that only a file's bytes are in conflict for (no entry
// record to name them) from the entries as listed.
void name_from_entries(std::vector<FileConflict>& items, const std::vector<DriveEntry>& entries);
// The conflict list grouped; a file whose entry is not in conflict is named
// from the entry as stored. Without values the two versions are left empty.
Async<std::vector<FileConflict>> list_file_conflicts(ApiHandlePtr api, bool values);
std::vector<std::pair<char, std::string>> line_diff(std::string_view local, std::string_view remote);

}  // namespace quarn_client::drive
