/*
 * Keeps byte values as files under one root folder, where a key such as "m/weights.gguf" names a
 * file in a subfolder. Each keyed operation lets path_for judge the key's text, then open_parent
 * walks to its folder by descriptors, and the last step acts on the final name relative to that
 * folder. A whole value is written to a temporary file and renamed; a download grows in a ".part"
 * file held by DiskPartial until commit renames it. The value's own name is thus given only to a
 * finished file.
 */
#include "ai_core/cache.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ai_core {

namespace fs = std::filesystem;

// Tries three sources in turn. An empty or relative XDG_CACHE_HOME is passed over, since the XDG
// rules demand an absolute path.
std::optional<fs::path> user_cache_root() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0]) return fs::path(home) / ".cache";
  // No HOME: the password database's home, as the desktop's own lookups do.
  std::vector<char> buf(16384);
  // The strings of pw point into buf, so the path has to be built while buf lives. getpwuid_r also
  // returns 0 for a user without an entry; only a null found tells that case apart.
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir && pw.pw_dir[0])
    return fs::path(pw.pw_dir) / ".cache";
  return std::nullopt;
}

std::expected<DiskCache, Error> DiskCache::user_cache() {
  auto root = user_cache_root();
  if (!root) return std::unexpected(Error::Cache);
  return DiskCache(*root / "ai");
}

// Cuts the key at each slash and refuses an empty segment or "..", so "/a", "a//b" and "a/" are
// InvalidInput while "a/b" passes. The keyed operations use only this verdict and reach the file
// through descriptors; open_parent relies on it, as it would follow a "..".
std::expected<fs::path, Error> DiskCache::path_for(std::string_view key) const {
  if (key.empty()) return std::unexpected(Error::InvalidInput);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = key.find('/', start);
    const std::string_view seg = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "..") return std::unexpected(Error::InvalidInput);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return root_ / fs::path(std::string(key));
}

// Replaces the extension where partial_path adds one: "weights.gguf" gives "weights.tmp" here and
// "weights.gguf.part" there, so a put and a download of one key write to different files.
fs::path DiskCache::temporary_path(const fs::path& final_path) {
  fs::path p = final_path;
  p.replace_extension("tmp");
  return p;
}

fs::path DiskCache::partial_path(const fs::path& final_path) {
  fs::path p = final_path;
  p += ".part";
  return p;
}

namespace {

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() { reset(-1); }
  void reset(int f) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

// The folder that holds a key's file, reached one segment at a time from the
// root without following a link, so no key leads out of the root; made on
// the way with `create`. ENOENT (or ENOTDIR) in errno when it is missing.
std::optional<Fd> open_parent(const fs::path& root, std::string_view key, bool create) {
  if (create) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return std::nullopt;
  }
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = key.find('/', start);
    if (slash == std::string_view::npos) return dir;
    const std::string seg(key.substr(start, slash - start));
    // EEXIST is no failure: whether the thing already there is a real folder is settled by the
    // openat below, which refuses links and plain files.
    if (create && ::mkdirat(dir.fd, seg.c_str(), 0777) != 0 && errno != EEXIST) return std::nullopt;
    const int next = ::openat(dir.fd, seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return std::nullopt;
    // The parent is closed only now, as openat needed it to look the segment up. For "a/b/c" the
    // loop opens a, then b, and returns b's descriptor, leaving c to the caller.
    dir.reset(next);
    start = slash + 1;
  }
}

std::string last_segment(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

bool missing(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

// An absent value is an empty optional, so a caller can tell a miss from a cache that cannot be
// read. A link in the last place fails the open with ELOOP, which is Error::Cache and not a miss.
std::expected<std::optional<inference::Bytes>, Error> DiskCache::get(std::string_view key) const {
  if (auto path = path_for(key); !path) return std::unexpected(path.error());
  auto parent = open_parent(root_, key, false);
  if (!parent) {
    if (missing(errno)) return std::optional<inference::Bytes>();
    return std::unexpected(Error::Cache);
  }
  const Fd file(::openat(parent->fd, last_segment(key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.fd < 0) {
    if (missing(errno)) return std::optional<inference::Bytes>();
    return std::unexpected(Error::Cache);
  }
  struct stat st{};
  // A read-only open succeeds on a folder too, so the type has to be checked before mapping.
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(Error::Cache);
  // Mapped through the open descriptor, so the file mapped is the one checked.
  auto mapped = inference::Bytes::map_file("/proc/self/fd/" + std::to_string(file.fd));
  if (!mapped) return std::unexpected(Error::Cache);
  return std::optional<inference::Bytes>(std::move(*mapped));
}

// Looks at the name without opening the file, so true does not promise that get can read it. A
// link or a folder under the key answers false.
std::expected<bool, Error> DiskCache::contains(std::string_view key) const {
  if (auto path = path_for(key); !path) return std::unexpected(path.error());
  auto parent = open_parent(root_, key, false);
  if (!parent) {
    if (missing(errno)) return false;
    return std::unexpected(Error::Cache);
  }
  struct stat st{};
  if (::fstatat(parent->fd, last_segment(key).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (missing(errno)) return false;
    return std::unexpected(Error::Cache);
  }
  return S_ISREG(st.st_mode);
}

// The old value stays readable until the rename. A failure may leave the temporary file behind;
// the next put for the key truncates it.
std::expected<void, Error> DiskCache::put(std::string_view key, std::span<const std::uint8_t> bytes) {
  auto path = path_for(key);
  if (!path) return std::unexpected(path.error());
  auto parent = open_parent(root_, key, true);
  if (!parent) return std::unexpected(Error::Cache);
  const std::string name = last_segment(key);
  const std::string tmp = temporary_path(fs::path(name)).string();
  const int fd = ::openat(parent->fd, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(Error::Cache);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::unexpected(Error::Cache);
    }
    done += static_cast<std::size_t>(n);
  }
  // The bytes must reach the disk before the rename, else a crash could leave the final name on a
  // file with missing content.
  if (::fsync(fd) != 0) {
    ::close(fd);
    return std::unexpected(Error::Cache);
  }
  // close can still report a write error, so the rename waits for its result.
  if (::close(fd) != 0) return std::unexpected(Error::Cache);
  if (::renameat(parent->fd, tmp.c_str(), parent->fd, name.c_str()) != 0) return std::unexpected(Error::Cache);
  return {};
}

// A key without a file or folder counts as removed, so a repeat succeeds. The ".part" file beside
// the value is not touched.
std::expected<void, Error> DiskCache::remove(std::string_view key) {
  if (auto path = path_for(key); !path) return std::unexpected(path.error());
  auto parent = open_parent(root_, key, false);
  if (!parent) {
    if (missing(errno)) return {};
    return std::unexpected(Error::Cache);
  }
  if (::unlinkat(parent->fd, last_segment(key).c_str(), 0) == 0 || missing(errno)) return {};
  return std::unexpected(Error::Cache);
}

namespace {

// Sizes by lstat, so a link counts its own length and is never followed.
std::expected<std::uint64_t, Error> walk(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return 0;
    return std::unexpected(Error::Cache);
  }
  std::uint64_t sum = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(Error::Cache);
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) return std::unexpected(Error::Cache);
    if (S_ISDIR(st.st_mode)) {
      auto sub = walk(it->path());
      if (!sub) return sub;
      sum += *sub;
    } else {
      sum += static_cast<std::uint64_t>(st.st_size);
    }
  }
  // A failed increment makes the iterator the end one and leaves the loop, so the error is looked
  // at again here; otherwise a partial sum would pass for the total.
  if (ec) return std::unexpected(Error::Cache);
  return sum;
}

}  // namespace

std::expected<std::uint64_t, Error> DiskCache::stored_bytes() const { return walk(root_); }

namespace {

// An open ".part" file. size_ is both where the next append lands and how far read_all goes. The
// folder's descriptor is held too, so commit and discard act in the folder that was opened even if
// its path changes meanwhile.
class DiskPartial final : public PartialFile {
 public:
  DiskPartial(Fd parent, std::string name, Fd file, std::uint64_t size)
      : parent_(std::move(parent)), name_(std::move(name)), file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  std::expected<void, Error> read_all(const std::function<bool(std::span<const std::uint8_t>)>& piece) override {
    std::vector<std::uint8_t> buf(1 << 20);
    std::uint64_t at = 0;
    while (at < size_) {
      const ssize_t n = ::pread(file_.fd, buf.data(), std::min<std::uint64_t>(buf.size(), size_ - at),
                                static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      // A read of 0 means the file ends before size_, so it is an error and not a normal end.
      if (n <= 0) return std::unexpected(Error::Cache);
      if (!piece(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n))))
        return std::unexpected(Error::Cancelled);
      at += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  std::expected<void, Error> append(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // size_ moves only once all the bytes are in: if 6 of 10 bytes land at size 100 and the next
      // write fails, size_ stays 100 and a retry writes over them.
      const ssize_t n = ::pwrite(file_.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(Error::Cache);
      done += static_cast<std::size_t>(n);
    }
    size_ += bytes.size();
    return {};
  }

  std::expected<void, Error> clear() override {
    if (::ftruncate(file_.fd, 0) != 0) return std::unexpected(Error::Cache);
    size_ = 0;
    return {};
  }

  std::expected<void, Error> commit() override {
    // Data first, then the name, as in put; the rename replaces an older value under the key.
    if (::fsync(file_.fd) != 0) return std::unexpected(Error::Cache);
    const std::string part = name_ + ".part";
    if (::renameat(parent_.fd, part.c_str(), parent_.fd, name_.c_str()) != 0) return std::unexpected(Error::Cache);
    return {};
  }

  void discard() override {
    const std::string part = name_ + ".part";
    ::unlinkat(parent_.fd, part.c_str(), 0);
    size_ = 0;
  }

 private:
  Fd parent_;
  std::string name_;
  Fd file_;
  std::uint64_t size_;
};

}  // namespace

std::expected<std::unique_ptr<PartialFile>, Error> DiskCache::open_partial(std::string_view key) {
  if (auto path = path_for(key); !path) return std::unexpected(path.error());
  auto parent = open_parent(root_, key, true);
  if (!parent) return std::unexpected(Error::Cache);
  std::string name = last_segment(key);
  const std::string part = name + ".part";
  // Without O_TRUNC the bytes of a stopped download stay, and their count, taken by fstat below,
  // becomes the starting size. The descriptor is opened for both ways because read_all and append
  // share it.
  Fd file(::openat(parent->fd, part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (file.fd < 0) return std::unexpected(Error::Cache);
  struct stat st{};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(Error::Cache);
  return std::make_unique<DiskPartial>(std::move(*parent), std::move(name), std::move(file),
                                       static_cast<std::uint64_t>(st.st_size));
}

}  // namespace ai_core
