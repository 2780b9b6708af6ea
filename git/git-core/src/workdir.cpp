#include "git_core/workdir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "internal.hpp"
#include "text.hpp"

namespace git_core {
namespace fs = std::filesystem;
namespace {

// A folder we own, that is not a link and that nobody else can enter.
bool make_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

std::string hex_digits(std::uint64_t v, int width) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (static_cast<int>(out.size()) < width) out.insert(out.begin(), '0');
  return out;
}

std::string path_text(const fs::path& p) { return detail::lossy_utf8(p.native()); }

}  // namespace

fs::path app_data_root() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share";
  return detail::temp_folder();
}

fs::path workdir_base() {
  // The shared temporary folder would let another local user plant a
  // repository (with hooks) under a predictable name, and a reboot would wipe
  // unpushed commits; so work folders live in a private folder of ours.
  const fs::path quarn = app_data_root() / "quarn";
  const fs::path base = quarn / "work";
  std::error_code ec;
  fs::create_directories(quarn.parent_path(), ec);
  if (make_private_dir(quarn) && make_private_dir(base)) return base;

  static std::mutex m;
  static std::optional<fs::path> fallback;
  std::lock_guard lock(m);
  if (!fallback) {
    std::string tmpl = (detail::temp_folder() / "quarn-work-XXXXXX").native();
    if (::mkdtemp(tmpl.data()) != nullptr) fallback = fs::path(tmpl);
    else fallback = base;  // nothing safer is available; callers' clone/init report the failure
  }
  return *fallback;
}

std::string stable_workdir(std::string_view name, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  std::string folder = "al-";
  folder += name;
  folder += '-';
  folder += hex_digits(h, 16);
  return path_text(workdir_base() / folder);
}

std::string suggest_workdir(std::string_view name) {
  static std::atomic<std::uint32_t> counter{0};
  const std::uint32_t n = counter.fetch_add(1);
  __extension__ using u128 = unsigned __int128;
  u128 ns = 0;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() > 0) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto sub = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    ns = static_cast<u128>(secs.count()) * 1000000000u + static_cast<u128>(sub.count());
  }
  std::string ns_hex;
  {
    static constexpr char kDigits[] = "0123456789abcdef";
    do {
      ns_hex.insert(ns_hex.begin(), kDigits[static_cast<unsigned>(ns & 0xF)]);
      ns >>= 4;
    } while (ns != 0);
  }
  std::string folder(name);
  folder += '-';
  folder += ns_hex;
  folder += '-';
  folder += hex_digits(n, 0);
  return path_text(workdir_base() / folder);
}

}  // namespace git_core
