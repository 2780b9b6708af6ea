#include "support/encoding.hpp"
#include "quarn_client/web_storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>

#include "git_core/workdir.hpp"
#include "support/record.hpp"

namespace quarn_client::web_storage {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return out;
}

std::optional<fs::path> session_file(std::string_view key) {
  auto dir = ensure_subdir("session");
  if (!dir) return std::nullopt;
  return *dir / (key_filename(key) + ".json");
}

template <typename T>
std::optional<T> load_record(std::string_view key, bool drop_unreadable = false) {
  auto path = session_file(key);
  if (!path) return std::nullopt;
  auto text = read_whole(*path);
  if (!text) return std::nullopt;
  auto value = support::from_json_text<T>(*text);
  if (!value) {
    // A record nothing will read again must not keep what it holds.
    if (drop_unreadable) {
      std::error_code ec;
      fs::remove(*path, ec);
    }
    return std::nullopt;
  }
  return std::move(*value);
}

constexpr std::string_view kTempMark = ".tmp-";

// ".<name>.tmp-<pid>-<random>": the writer's process id tells a leftover of a
// killed writer from the file of one that still runs.
std::string temp_name_for(const fs::path& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return "." + path.filename().string() + std::string(kTempMark) + std::to_string(::getpid()) + "-" +
         std::to_string(rng());
}

bool live_writer(std::string_view name) {
  const std::size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos) return false;
  const std::string_view rest = name.substr(mark + kTempMark.size());
  const std::size_t dash = rest.find('-');
  // Older leftovers carry no process id.
  if (dash == std::string_view::npos || dash == 0) return false;
  const std::string pid(rest.substr(0, dash));
  if (pid.find_first_not_of("0123456789") != std::string::npos) return false;
  // This process's own are being written by one of its threads.
  std::error_code ec;
  return fs::exists("/proc/" + pid, ec);
}

// Temporary files of writes a kill cut short.
void clear_write_leftovers(const fs::path& dir) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".") || name.find(kTempMark) == std::string::npos) continue;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec) || live_writer(name)) continue;
    fs::remove(entry.path(), type_ec);
  }
}

void save_text(const std::optional<fs::path>& path, std::string_view text) {
  if (path) (void)write_file_atomic(*path, text);
}

}  // namespace

fs::path data_dir() { return git_core::app_data_root() / "amber-lantern-works" / "quarn"; }

std::string default_mailbox_dir() {
  const std::string raw = (data_dir() / "mailbox").string();
  if (support::is_valid_utf8(raw)) return raw;
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n != 0 && i + n <= raw.size() && support::is_valid_utf8(std::string_view(raw).substr(i, n))) {
      out.append(raw, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

fs::path default_tor_state_dir() { return git_core::app_data_root() / "amber-lantern-works" / "api"; }

std::string key_filename(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size();) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > key.size()) n = 1;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += keep ? static_cast<char>(c) : '_';
    i += n;
  }
  return out.empty() ? "key" : out;
}

std::optional<fs::path> ensure_subdir(std::string_view name) {
  const fs::path dir = data_dir() / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  // The data folder and its parts are the owner's alone, also when they were
  // there before the program.
  for (const fs::path& d : {data_dir(), dir}) {
    const auto perms = fs::status(d, ec).permissions();
    if (!ec && (perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
      fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
  }
  clear_write_leftovers(dir);
  return dir;
}

bool write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  const fs::path tmp = path.parent_path() / temp_name_for(path);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself is made durable with the folder.
  const int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::optional<connect::SavedConnect> native_load_connect(std::string_view key) {
  // An older or damaged record may hold tokens: one that does not read is
  // removed rather than kept for ever.
  return load_record<connect::SavedConnect>(key, true);
}

void native_save_json(std::string_view key, const connect::SavedConnect& record) {
  save_text(session_file(key), connect::to_json(record).dump());
}

std::optional<connect::MailboxProfiles> native_load_profiles(std::string_view key) {
  return load_record<connect::MailboxProfiles>(key);
}

void native_save_json(std::string_view key, const connect::MailboxProfiles& record) {
  save_text(session_file(key), connect::to_json(record).dump());
}

std::optional<std::string> native_load_json_text(std::string_view key) {
  auto path = session_file(key);
  if (!path) return std::nullopt;
  auto text = read_whole(*path);
  if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

void native_save_json_text(std::string_view key, std::string_view json) { save_text(session_file(key), json); }

std::optional<std::string> native_load_string(std::string_view key) {
  auto dir = ensure_subdir("kv");
  if (!dir) return std::nullopt;
  auto text = read_whole(*dir / key_filename(key));
  if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

void native_save_string(std::string_view key, std::string_view text) {
  auto dir = ensure_subdir("kv");
  if (dir) save_text(*dir / key_filename(key), text);
}

}  // namespace quarn_client::web_storage
