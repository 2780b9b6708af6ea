#include "parlora_ui/volume/native.hpp"
#include "support/encoding.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "parlora_ui/volume/path_util.hpp"
#include "parlora_ui/volume/zip.hpp"
#include "text.hpp"

namespace parlora_ui::volume {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes now and reports the result; a write's last error can show here.
  int close_now() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_ = -1;
};

std::string system_text(int err) { return std::system_category().message(err); }

VolumeError io_error(int err) { return VolumeError::io(system_text(err)); }

VolumeError escapes() { return VolumeError::invalid("path escapes volume root"); }

// The volume path as segments: surrounding "/" stripped, empty segments
// dropped, "." and ".." refused before anything touches the disk.
VolumeResult<std::vector<std::string>> segments_of(std::string_view path) {
  std::vector<std::string> out;
  std::string_view rest = strip_slashes(path);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return std::unexpected(VolumeError::invalid("invalid path segment"));
    if (!segment.empty()) out.emplace_back(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

// The first count segments joined, or "." for none.
std::string relative(const std::vector<std::string>& segments, std::size_t count) {
  if (count == 0) return ".";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

}  // namespace

struct NativeVolume::Root {
  int fd = -1;
  std::size_t path_length = 0;  // of the mounted folder's own path
  ~Root() {
    if (fd >= 0) ::close(fd);
  }

  // Opens rel below the folder. The kernel refuses, with EXDEV, any step
  // that would leave it: "..", an absolute link, a link climbing out,
  // whether or not its target exists.
  int open_beneath(const std::string& rel, int flags, mode_t mode = 0) const {
    if (path_length + 1 + rel.size() >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long r;
    do {
      r = ::syscall(SYS_openat2, fd, rel.c_str(), &how, sizeof how);
    } while (r < 0 && (errno == EINTR || errno == EAGAIN));
    return static_cast<int>(r);
  }

  // The folder at the first count segments, creating what is missing.
  VolumeResult<Fd> make_dirs(const std::vector<std::string>& segments, std::size_t count) const {
    Fd whole(open_beneath(relative(segments, count), O_PATH | O_DIRECTORY));
    if (whole) return whole;
    if (errno == EXDEV) return std::unexpected(escapes());
    if (errno != ENOENT) return std::unexpected(io_error(errno));
    Fd parent(open_beneath(".", O_PATH | O_DIRECTORY));
    if (!parent) return std::unexpected(io_error(errno));
    for (std::size_t i = 0; i < count; ++i) {
      const std::string rel = relative(segments, i + 1);
      Fd next(open_beneath(rel, O_PATH | O_DIRECTORY));
      if (!next && errno == ENOENT) {
        if (::mkdirat(parent.get(), segments[i].c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(io_error(errno));
        next = Fd(open_beneath(rel, O_PATH | O_DIRECTORY));
      }
      if (!next) return std::unexpected(errno == EXDEV ? escapes() : io_error(errno));
      parent = std::move(next);
    }
    return parent;
  }
};

NativeVolume::NativeVolume(std::filesystem::path root, std::string name, std::shared_ptr<const Root> fd)
    : root_(std::move(root)), name_(std::move(name)), fd_(std::move(fd)) {}

VolumeResult<NativeVolume> NativeVolume::open(const std::filesystem::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(io_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(VolumeError::invalid("not a directory: " + folder.string()));
  auto root = std::make_shared<Root>();
  root->fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root->fd < 0) return std::unexpected(io_error(errno));
  root->path_length = folder.native().size();
  std::string text = folder.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string name = std::filesystem::path(text).filename().native();
  if (name.empty() || name == "." || name == "..") name = folder.native();
  return NativeVolume(folder, support::lossy_utf8(name), std::move(root));
}

VolumeResult<std::filesystem::path> NativeVolume::resolve(std::string_view path) const {
  auto segments = segments_of(path);
  if (!segments) return std::unexpected(segments.error());
  // The deepest existing prefix, links followed below the folder, then the
  // missing rest as given.
  std::size_t have = segments->size();
  Fd fd;
  while (true) {
    fd = Fd(fd_->open_beneath(relative(*segments, have), O_PATH));
    if (fd) break;
    if (errno == EXDEV) return std::unexpected(escapes());
    if ((errno != ENOENT && errno != ENOTDIR) || have == 0) return std::unexpected(io_error(errno));
    --have;
  }
  char buf[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf - 1);
  if (n < 0) return std::unexpected(io_error(errno));
  std::filesystem::path out(std::string(buf, static_cast<std::size_t>(n)));
  for (std::size_t i = have; i < segments->size(); ++i) out /= (*segments)[i];
  return out;
}

VolumeResult<std::vector<DirEntry>> NativeVolume::list(std::string_view path) const { return list_where(path, nullptr); }

VolumeResult<std::vector<DirEntry>> NativeVolume::list_where(std::string_view path,
                                                             const std::function<bool(const DirEntry&)>& keep) const {
  auto segments = segments_of(path);
  if (!segments) return std::unexpected(segments.error());
  int fd = fd_->open_beneath(relative(*segments, segments->size()), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(VolumeError::not_found(std::string(path)));
    return std::unexpected(errno == EXDEV ? escapes() : io_error(errno));
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return std::unexpected(io_error(err));
  }
  std::vector<DirEntry> out;
  while (true) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) {
        int err = errno;
        ::closedir(dir);
        return std::unexpected(io_error(err));
      }
      break;
    }
    std::string_view raw = d->d_name;
    if (raw == "." || raw == "..") continue;
    DirEntry e;
    e.name = support::lossy_utf8(raw);
    // The entry's own kind comes with the listing on most file systems; only
    // a file's size needs its metadata, and only for files that are kept.
    if (d->d_type == DT_DIR) {
      e.is_dir = true;
    } else if (d->d_type != DT_UNKNOWN && keep && !keep(e)) {
      continue;
    } else {
      struct stat st;
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        e.is_dir = S_ISDIR(st.st_mode);
        if (!e.is_dir) e.size = static_cast<std::uint64_t>(st.st_size);
      } else {
        e.size = 0;
      }
      if (!e.is_dir && keep && !keep(e)) continue;
    }
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  sort_entries(out);
  return out;
}

namespace {

// Up to limit bytes from fd, which holds a regular file of size_hint bytes
// as last seen.
VolumeResult<Bytes> read_up_to(int fd, std::uint64_t size_hint, std::size_t limit) {
  // One byte of room past the size seen, to notice a file that grows.
  Bytes out(static_cast<std::size_t>(std::min<std::uint64_t>(size_hint + 1, limit)));
  std::size_t got = 0;
  while (got < limit) {
    if (got == out.size()) out.resize(std::min<std::size_t>(out.size() * 2 + 1, limit));
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

VolumeResult<Bytes> NativeVolume::read(std::string_view path) const {
  // A prefix one byte past the limit tells a file that is too large, also
  // one that grew after it was looked at.
  auto out = read_prefix(path, static_cast<std::size_t>(kMaxFileSize) + 1);
  if (out && out->size() > kMaxFileSize) return std::unexpected(VolumeError::io("file too large: " + std::string(path)));
  return out;
}

VolumeResult<Bytes> NativeVolume::read_prefix(std::string_view path, std::size_t limit) const {
  auto segments = segments_of(path);
  if (!segments) return std::unexpected(segments.error());
  // Not blocking on open: a pipe without a writer would hold the caller forever.
  Fd fd(fd_->open_beneath(relative(*segments, segments->size()), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return std::unexpected(VolumeError::not_found(std::string(path)));
    return std::unexpected(errno == EXDEV ? escapes() : io_error(errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(VolumeError::invalid("is a directory: " + std::string(path)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(VolumeError::invalid("not a regular file: " + std::string(path)));
  // A file past the largest whole read is refused before any of it is read.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size >= limit && limit > kMaxFileSize) return std::unexpected(VolumeError::io("file too large: " + std::string(path)));
  return read_up_to(fd.get(), size, limit);
}

VolumeResult<void> NativeVolume::write(std::string_view path, std::span<const std::uint8_t> data) const {
  auto segments = segments_of(path);
  if (!segments) return std::unexpected(segments.error());
  if (segments->empty()) return std::unexpected(io_error(EISDIR));
  auto parent = fd_->make_dirs(*segments, segments->size() - 1);
  if (!parent) return std::unexpected(parent.error());
  Fd fd(fd_->open_beneath(relative(*segments, segments->size()), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY,
                          0666));
  if (!fd) return std::unexpected(errno == EXDEV ? escapes() : io_error(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(VolumeError::invalid("not a regular file: " + std::string(path)));
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (fd.close_now() != 0) return std::unexpected(io_error(errno));
  return {};
}

VolumeResult<void> NativeVolume::create_dir(std::string_view path) const {
  auto segments = segments_of(path);
  if (!segments) return std::unexpected(segments.error());
  auto dir = fd_->make_dirs(*segments, segments->size());
  if (!dir) return std::unexpected(dir.error());
  return {};
}

namespace {

// Removes the folder name inside parent with everything below it. Nothing
// here follows a link: a folder is entered only through a descriptor opened
// without following, so an entry swapped for a link while the walk runs is
// removed as the link it has become, never walked through.
VolumeResult<void> remove_tree(int parent, const std::string& name) {
  struct Frame {
    Fd fd;
    std::string name;
    std::vector<std::string> children;
    std::size_t next = 0;
  };
  auto enter = [](int at, const std::string& n) -> VolumeResult<std::optional<Frame>> {
    Fd fd(::openat(at, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOTDIR || errno == ELOOP) {
        // No longer a folder: remove whatever took its place.
        if (::unlinkat(at, n.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(io_error(errno));
        return std::optional<Frame>();
      }
      if (errno == ENOENT) return std::optional<Frame>();
      return std::unexpected(io_error(errno));
    }
    int listing = ::dup(fd.get());
    if (listing < 0) return std::unexpected(io_error(errno));
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
      int err = errno;
      ::close(listing);
      return std::unexpected(io_error(err));
    }
    Frame f{std::move(fd), n, {}, 0};
    while (true) {
      errno = 0;
      dirent* d = ::readdir(dir);
      if (!d) {
        int err = errno;
        ::closedir(dir);
        if (err != 0) return std::unexpected(io_error(err));
        break;
      }
      std::string_view c = d->d_name;
      if (c != "." && c != "..") f.children.emplace_back(c);
    }
    return std::optional<Frame>(std::move(f));
  };

  std::vector<Frame> stack;
  auto first = enter(parent, name);
  if (!first) return std::unexpected(first.error());
  if (!*first) return {};
  stack.push_back(std::move(**first));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      const std::string child = top.children[top.next++];
      if (::unlinkat(top.fd.get(), child.c_str(), 0) == 0 || errno == ENOENT) continue;
      if (errno != EISDIR) return std::unexpected(io_error(errno));
      auto sub = enter(top.fd.get(), child);
      if (!sub) return std::unexpected(sub.error());
      if (*sub) stack.push_back(std::move(**sub));
      continue;
    }
    const std::string done = top.name;
    stack.pop_back();
    const int at = stack.empty() ? parent : stack.back().fd.get();
    if (::unlinkat(at, done.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(io_error(errno));
  }
  return {};
}

}  // namespace

VolumeResult<void> NativeVolume::remove(std::string_view path, bool recursive) const {
  auto segments = segments_of(path);
  if (!segments) return std::unexpected(segments.error());
  // The mounted folder itself is never removed through the volume.
  if (segments->empty()) return std::unexpected(VolumeError::invalid("cannot remove root"));
  // Only the parent is resolved: the entry itself, a link included, is what
  // goes, never the place a link points to.
  Fd parent(fd_->open_beneath(relative(*segments, segments->size() - 1), O_PATH | O_DIRECTORY));
  if (!parent) {
    if (errno == ENOENT) return std::unexpected(VolumeError::not_found(std::string(path)));
    return std::unexpected(errno == EXDEV ? escapes() : io_error(errno));
  }
  const std::string& name = segments->back();
  struct stat st;
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::unexpected(VolumeError::not_found(std::string(path)));
    return std::unexpected(io_error(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return std::unexpected(io_error(errno));
    return {};
  }
  if (!recursive) {
    if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(io_error(errno));
    return {};
  }
  return remove_tree(parent.get(), name);
}

VolumeResult<void> NativeVolume::rename(std::string_view from, std::string_view to) const {
  auto f = segments_of(from);
  if (!f) return std::unexpected(f.error());
  auto t = segments_of(to);
  if (!t) return std::unexpected(t.error());
  // The mounted folder itself is never moved or replaced.
  if (f->empty() || t->empty()) return std::unexpected(VolumeError::invalid("cannot rename root"));
  // Both parents are resolved below the folder; the last components are
  // taken as they are, so a link is moved as a link.
  Fd from_parent(fd_->open_beneath(relative(*f, f->size() - 1), O_PATH | O_DIRECTORY));
  if (!from_parent) return std::unexpected(errno == EXDEV ? escapes() : io_error(errno));
  auto to_parent = fd_->make_dirs(*t, t->size() - 1);
  if (!to_parent) return std::unexpected(to_parent.error());
  if (::renameat(from_parent.get(), f->back().c_str(), to_parent->get(), t->back().c_str()) != 0)
    return std::unexpected(io_error(errno));
  return {};
}

}  // namespace parlora_ui::volume
