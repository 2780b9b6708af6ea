// What of a mailbox folder is the mailbox's, and replacing a mailbox folder's
// history with a remote's without touching anything else in it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "api_core/open.hpp"
#include "api_core/schema.hpp"
#include "support/json.hpp"

namespace api_core {

namespace fs = std::filesystem;

namespace {

std::string first_segment(std::string_view path) {
  const std::size_t slash = path.find('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(0, slash));
}

}  // namespace

const std::vector<std::string>& mailbox_entry_names() {
  static const std::vector<std::string> names = [] {
    std::set<std::string> set{".git", ".gitignore", "schema.json", "schemaVersion.json", ".drive-cas", ".drive-local"};
    // Every version's documents and collections: a mailbox not migrated yet
    // holds the folders of its own version.
    for (std::uint32_t v = 1; v <= kMessagingVersion; ++v) {
      for (const db_core::TypeDef& type : messaging_schema_version(v).types) {
        if (type.storage.is_document()) set.insert(first_segment(type.storage.path));
        if (type.storage.is_collection()) set.insert(first_segment(type.storage.dir));
      }
    }
    return std::vector<std::string>(set.begin(), set.end());
  }();
  return names;
}

bool is_mailbox_folder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec)) || !fs::is_directory(fs::symlink_status(dir / ".git", ec))) {
    return false;
  }
  const auto stamp = fs::symlink_status(dir / "schemaVersion.json", ec);
  if (!fs::is_regular_file(stamp) || fs::file_size(dir / "schemaVersion.json", ec) > 64 * 1024) return false;
  std::ifstream in(dir / "schemaVersion.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = support::parse_json(text);
  if (!parsed || !parsed->is_object()) return false;
  const support::Json* app = parsed->find("app");
  return app != nullptr && app->is_string() && app->as_string() == "messaging";
}

std::expected<std::vector<std::string>, std::string> folder_entries_not_mailbox(const fs::path& dir) {
  const std::vector<std::string>& known = mailbox_entry_names();
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected("Cannot read " + dir.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("Cannot read " + dir.string() + ": " + ec.message());
    const std::string name = it->path().filename().string();
    if (!std::binary_search(known.begin(), known.end(), name)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<std::vector<std::string>, std::string> clear_mailbox_entries(const fs::path& dir) {
  if (!is_mailbox_folder(dir)) return std::unexpected("This folder holds no mailbox: " + dir.string());
  std::error_code ec;
  for (const std::string& name : mailbox_entry_names()) {
    // A link among them goes as a link: nothing is followed.
    fs::remove_all(dir / name, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return std::unexpected("Could not delete " + (dir / name).string() + ": " + ec.message());
    }
  }
  return folder_entries_not_mailbox(dir);
}

}  // namespace api_core
