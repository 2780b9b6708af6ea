#pragma once
// The small local store outside the mailbox: JSON records in the data
// folder's "session" subfolder and plain texts in "kv", one file per key.
// Loads answer none when nothing usable is stored (a saved connection that
// does not read is removed, since it may hold secrets); saves never report.
// Each use of a subfolder clears the temporary files that writers killed
// half-way left in it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_client/connect.hpp"

namespace quarn_client::web_storage {

std::filesystem::path data_dir();
std::string default_mailbox_dir();
std::filesystem::path default_tor_state_dir();
std::string key_filename(std::string_view key);
// The data folder's subfolder; it and the data folder are made owner-only
// (0700) when this creates them or finds them open to others.
std::optional<std::filesystem::path> ensure_subdir(std::string_view name);

std::optional<connect::SavedConnect> native_load_connect(std::string_view key);
void native_save_json(std::string_view key, const connect::SavedConnect& record);
std::optional<connect::MailboxProfiles> native_load_profiles(std::string_view key);
void native_save_json(std::string_view key, const connect::MailboxProfiles& record);
// A record's JSON text as stored, for records whose reader lives elsewhere;
// none when missing, unreadable or not valid UTF-8.
std::optional<std::string> native_load_json_text(std::string_view key);
void native_save_json_text(std::string_view key, std::string_view json);
std::optional<std::string> native_load_string(std::string_view key);
void native_save_string(std::string_view key, std::string_view text);

// Replaces the file's whole content so that a crash leaves either the old or
// the new content, never a part: a temporary file beside it, flushed to the
// device, then renamed over it. The file is created with `mode` (less the
// umask), owner-only unless asked otherwise: what the session keeps is
// nobody else's to read. False when any step failed.
bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

}  // namespace quarn_client::web_storage
