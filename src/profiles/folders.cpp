#include "profiles/folders.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <api_core/open.hpp>
#include <support/encoding.hpp>
#include <support/text.hpp>

namespace quarn_app::profiles {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::uintmax_t kStampLimit = 64 * 1024;

std::optional<std::string> read_small(const fs::path& file) {
  std::error_code ec;
  const auto st = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kStampLimit) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool is_git_dir(const fs::path& git) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(git, ec)) && !ec;
}

// A repository whose current branch has no commit yet: nothing in it can be
// lost, so its folder counts as empty.
bool is_unborn(const fs::path& git) {
  auto head = read_small(git / "HEAD");
  if (!head) return false;
  std::string_view h = support::trim_ascii_space(*head);
  constexpr std::string_view kRef = "ref: ";
  if (!h.starts_with(kRef)) return false;  // a detached head names a commit
  const std::string ref(support::trim_ascii_space(h.substr(kRef.size())));
  if (!ref.starts_with("refs/heads/") || ref.find("..") != std::string::npos) return false;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(git / ref, ec))) return false;
  if (auto packed = read_small(git / "packed-refs")) {
    if (packed->find(" " + ref + "\n") != std::string::npos || packed->ends_with(" " + ref)) return false;
  } else if (fs::exists(fs::symlink_status(git / "packed-refs", ec))) {
    return false;  // too large or unreadable: it may hold the branch
  }
  return true;
}

std::vector<fs::path> protected_folders() {
  std::vector<fs::path> out{"/"};
  const char* home = std::getenv("HOME");
  auto env = [](const char* name) -> std::optional<fs::path> {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return fs::path(v);
  };
  if (home != nullptr && *home != '\0') {
    const fs::path h(home);
    out.push_back(h);
    for (const char* rel : {".local/share", ".config", ".cache", ".local/state", ".local"}) out.push_back(h / rel);
  }
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    if (auto p = env(name)) out.push_back(*p);
  }
  return out;
}

fs::path normal(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) c = p.lexically_normal();
  std::string s = c.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// What the reset and the adopt both ask of a folder before they delete the
// mailbox in it: a mailbox, not a link, and not a folder that is more than a
// mailbox (the home folder, a desktop base folder). `what` is what would be
// done to it.
std::expected<void, std::string> check_mailbox(const fs::path& dir, std::string_view what) {
  auto kind = inspect_folder(dir);
  if (!kind) return std::unexpected(std::move(kind.error()));
  const std::string nothing = " Nothing was deleted.";
  if (*kind == FolderKind::Link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(dir, ec);
    return std::unexpected("The mailbox folder " + dir.string() + " is a link to " + target.string() + "; it is " +
                           std::string(what) + " only as the folder itself." + nothing);
  }
  if (*kind != FolderKind::Mailbox) return std::unexpected("This folder holds no mailbox." + nothing);
  const fs::path mine = normal(dir);
  for (const fs::path& p : protected_folders()) {
    if (normal(p) == mine) {
      return std::unexpected("This folder is not only a mailbox and is never " + std::string(what) + "." + nothing);
    }
  }
  return {};
}

}  // namespace

std::expected<FolderKind, std::string> inspect_folder(const fs::path& dir) {
  std::error_code ec;
  const auto st = fs::symlink_status(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected("Cannot read " + dir.string() + ": " + ec.message());
  if (!fs::exists(st)) return FolderKind::Missing;
  if (fs::is_symlink(st)) return FolderKind::Link;
  if (!fs::is_directory(st)) return FolderKind::File;
  const fs::path git = dir / ".git";
  if (api_core::is_mailbox_folder(dir)) return FolderKind::Mailbox;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected("Cannot read " + dir.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("Cannot read " + dir.string() + ": " + ec.message());
    if (it->path().filename() == ".git" && is_git_dir(git) && is_unborn(git)) continue;
    return FolderKind::Other;
  }
  return FolderKind::Empty;
}

std::expected<fs::path, std::string> folder_path(std::string_view text) {
  const std::string_view t = support::trim_ascii_space(text);
  if (t.empty()) return std::unexpected(std::string("Choose a mailbox folder."));
  if (!support::is_valid_utf8(t) || t.find(kReplacement) != std::string_view::npos) {
    return std::unexpected(std::string("The mailbox folder's name is not valid UTF-8 text; choose or rename the folder."));
  }
  if (t.find('\0') != std::string_view::npos) return std::unexpected(std::string("The mailbox folder's name holds a NUL byte."));
  std::string s(t);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  fs::path p{s};
  if (!p.is_absolute()) return std::unexpected("The mailbox folder must be a full path starting with /: " + std::string(t));
  return p;
}

std::expected<LoginFolder, std::string> prepare_login_folder(std::string_view text, bool replacing) {
  auto dir = folder_path(text);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::error_code ec;
  // A link is resolved here, once: the login then opens the folder it leads
  // to and nothing else, and the user is told which.
  LoginFolder out{*dir, std::nullopt};
  if (fs::is_symlink(fs::symlink_status(*dir, ec))) {
    out.dir = fs::canonical(*dir, ec);
    if (ec) return std::unexpected("The mailbox folder is a link that leads nowhere: " + dir->string());
    out.link = *dir;
  }
  ec.clear();
  if (replacing) {
    auto checked = check_mailbox(out.dir, "replaced");
    if (!checked) return std::unexpected(std::move(checked.error()));
  }
  auto kind = inspect_folder(out.dir);
  if (!kind) return std::unexpected(std::move(kind.error()));
  switch (*kind) {
    case FolderKind::Mailbox:
    case FolderKind::Empty: {
      // A folder the program takes over is the owner's alone, as one it makes.
      fs::permissions(out.dir, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (ec) return std::unexpected("Could not make the mailbox folder private: " + ec.message());
      return out;
    }
    case FolderKind::File: return std::unexpected("The mailbox folder is a file, not a folder: " + dir->string());
    case FolderKind::Other:
    case FolderKind::Link:
      return std::unexpected("This folder holds other files and no mailbox; choose an empty folder or a mailbox: " +
                             dir->string());
    case FolderKind::Missing: break;
  }
  fs::create_directories(out.dir.parent_path(), ec);
  if (ec) return std::unexpected("Could not create the mailbox folder: " + ec.message());
  if (!fs::create_directory(out.dir, ec) || ec) {
    return std::unexpected("Could not create the mailbox folder: " + (ec ? ec.message() : std::string("it appeared meanwhile")));
  }
  fs::permissions(out.dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected("Could not make the mailbox folder private: " + ec.message());
  return out;
}

std::expected<fs::path, std::string> check_reset_folder(std::string_view text) {
  auto dir = folder_path(text);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto checked = check_mailbox(*dir, "reset");
  if (!checked) return std::unexpected(std::move(checked.error()));
  return *dir;
}

std::expected<std::vector<std::string>, std::string> delete_mailbox_folder(std::string_view text) {
  auto dir = check_reset_folder(text);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto kept = api_core::clear_mailbox_entries(*dir);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (kept->empty()) {
    std::error_code ec;
    fs::remove(*dir, ec);  // empty now; a file put there meanwhile keeps it
  }
  return kept;
}

}  // namespace quarn_app::profiles
