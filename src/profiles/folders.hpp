#pragma once
// What a mailbox folder chosen in the connect panel is, before the login
// writes into it or the reset deletes it. A mailbox is a git working tree
// whose "schemaVersion.json" names this application's "messaging" store.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Trailing slashes are not part of it: "x/" is "x".
std::expected<std::filesystem::path, std::string> folder_path(std::string_view text);

// The folder a login opens, resolved once: the chosen one, or the folder a
// chosen link leads to (`link` then names the link, for the user to be told).
struct LoginFolder {
  std::filesystem::path dir;
  std::optional<std::filesystem::path> link;
};

// Whether a login may open or create a mailbox there: a missing folder, an
// empty one or a mailbox; a missing one is created owner-only (0700) and an
// existing one is made so. With `replacing` (the adopt of a remote's
// mailbox) only a mailbox is accepted, as for the reset. Nothing is written
// when the answer is an error.
std::expected<LoginFolder, std::string> prepare_login_folder(std::string_view text, bool replacing = false);

// Whether the reset may delete it: a mailbox (not a link), and not the home
// folder or one of the base folders of the desktop's data, configuration,
// cache, state or runtime files.
std::expected<std::filesystem::path, std::string> check_reset_folder(std::string_view text);

// Deletes the mailbox in a folder that `check_reset_folder` accepts, checking
// it again first: only the mailbox's own entries go (links among them are
// removed, never followed), and the folder with them when nothing else is
// in it. Answers the names of what stays, sorted.
std::expected<std::vector<std::string>, std::string> delete_mailbox_folder(std::string_view text);

}  // namespace quarn_app::profiles
