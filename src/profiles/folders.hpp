#pragma once
// What a mailbox folder chosen in the connect panel is, before the login
// writes into it or the reset deletes it. A mailbox is a git working tree
// whose "schemaVersion.json" names this application's "messaging" store.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarn_app::profiles {

enum class FolderKind {
  Missing,  // nothing there yet
  Empty,    // an empty folder, or one holding only a repository without commits
  Mailbox,  // a mailbox of this application
  Link,     // a symbolic link
  File,     // something that is not a folder
  Other,    // a folder with other contents
};

// The kind of what is at `dir`; the last component is never followed when
// it is a link. An error text when the folder cannot be read.
std::expected<FolderKind, std::string> inspect_folder(const std::filesystem::path& dir);

// The folder text as a path: refused when it is blank, not valid UTF-8 (or
// holds the replacement character a lossy conversion leaves) or relative.
std::expected<std::filesystem::path, std::string> folder_path(std::string_view text);

// Whether a login may open or create a mailbox there: a missing folder, an
// empty one or a mailbox; a missing one is created owner-only (0700).
// Nothing is written when the answer is an error.
std::expected<void, std::string> prepare_login_folder(std::string_view text);

// Whether the reset may delete it: a mailbox (not a link), and not the home
// folder or one of the base folders of the desktop's data, configuration,
// cache, state or runtime files.
std::expected<std::filesystem::path, std::string> check_reset_folder(std::string_view text);

// Deletes a folder that `check_reset_folder` accepts, checking it again
// first; links inside are removed, never followed.
std::expected<void, std::string> delete_mailbox_folder(std::string_view text);

}  // namespace quarn_app::profiles
