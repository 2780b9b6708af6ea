// Work-tree operations done in process through libgit2.
#include <dirent.h>
#include <fcntl.h>
#include <git2.h>
#include <openssl/evp.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "git_core/ignore.hpp"
#include "git_core/repo.hpp"
#include "internal.hpp"
#include "text.hpp"

namespace git_core {
namespace fs = std::filesystem;

// Reads, writes, stages and commits files of a git work tree inside the process, using file system
// calls for the tree and libgit2 for the index, objects and commits. A relative path is cleaned,
// split into segments and walked folder by folder through descriptors, so the final step acts on a
// folder already held open. Changes go to the work tree first, then into an index in memory, then
// to the index file, and last into a commit on HEAD. No repository handle outlives a call: the
// object keeps the folder, and each operation opens the repository and index again.
void detail::ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

namespace {
using detail::ensure_libgit2;

// Shared by the check before an open and the handling of the open's own failure, so both report a
// link in the same words.
constexpr const char* kSymlinkRefused = "path must not contain a symbolic link";
constexpr const char* kGitDirRefused = "path must not be inside .git";

// Turns libgit2's last error into an Error, with credentials stripped since such messages can
// quote a remote URL. Without a message, `what` is used: "reading HEAD" becomes "reading HEAD
// failed". Call it right after the failing call, before another libgit2 call replaces the message.
Error lib_error(const char* what) {
  const git_error* e = git_error_last();
  if (e && e->message && *e->message) return Error(strip_url_credentials(e->message));
  return Error(std::string(what) + " failed");
}

// Takes the number as an argument so that a caller can save errno before a clean-up call changes
// it.
Error os_error(int err) { return Error(detail::errno_text(err)); }

// Sole owner of a file descriptor, closed on destruction. Declaring the moves removes the copies,
// so two objects cannot close the same number; -1 stands for holding nothing.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this test a self-move would close the descriptor and then keep -1.
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    // Zero is a valid descriptor, hence >= 0 rather than a test for non-zero.
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Frees a libgit2 object with its matching function when the scope ends. libgit2 fills `p`
// directly through &x.p, so it must still be null at that moment or the earlier object leaks. Keep
// it in place and pass it by reference: a copy would free the same pointer twice.
template <typename T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  ~Owned() {
    if (p) Free(p);
  }
};
using RepoPtr = Owned<git_repository, git_repository_free>;
using IndexPtr = Owned<git_index, git_index_free>;
using StatusPtr = Owned<git_status_list, git_status_list_free>;
using ObjectPtr = Owned<git_object, git_object_free>;
using ReferencePtr = Owned<git_reference, git_reference_free>;
using CommitPtr = Owned<git_commit, git_commit_free>;
using TreePtr = Owned<git_tree, git_tree_free>;
using SignaturePtr = Owned<git_signature, git_signature_free>;

// The flag keeps libgit2 from climbing to parent folders: for /a/b without a repository, one in /a
// is not opened in its place. The handle lands in the caller's `out`, which frees it.
Result<void> open_repo(const fs::path& dir, RepoPtr& out) {
  ensure_libgit2();
  if (git_repository_open_ext(&out.p, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return std::unexpected(lib_error("opening the repository"));
  return {};
}

// The index file when there is one, else HEAD's tree, else empty.
Result<void> load_index(git_repository* repo, IndexPtr& idx) {
  // This succeeds with an empty index even when there is no index file, so the file itself is
  // looked for next.
  if (git_repository_index(&idx.p, repo) != 0) return std::unexpected(lib_error("loading the index"));
  std::error_code ec;
  if (fs::exists(fs::path(git_repository_path(repo)) / "index", ec)) return {};
  ObjectPtr tree;
  // With no index file the entries come from HEAD. Starting from an empty index instead, staging
  // one file and writing it would make every other committed file look deleted. Before the first
  // commit the lookup fails, and the index rightly stays empty.
  if (git_revparse_single(&tree.p, repo, "HEAD^{tree}") == 0) {
    if (git_index_read_tree(idx.p, reinterpret_cast<git_tree*>(tree.p)) != 0)
      return std::unexpected(lib_error("reading HEAD's tree into the index"));
  }
  // The failed HEAD lookup is an expected case; clearing it keeps its message from turning up in a
  // later lib_error.
  git_error_clear();
  return {};
}

// Splits at slashes and drops empty and "." parts: "a//b/./c/" gives a, b, c, and an empty string
// gives no segments, which callers take as the work folder itself. A ".." would be kept, so pass
// the path through normalize_rel_str first.
std::vector<std::string> segments_of(const std::string& norm) {
  std::vector<std::string> segs;
  std::size_t start = 0;
  while (start <= norm.size()) {
    auto slash = norm.find('/', start);
    // The last part ends at the string's end; `start` then becomes size + 1, which ends the loop.
    if (slash == std::string::npos) slash = norm.size();
    std::string seg = norm.substr(start, slash - start);
    if (!seg.empty() && seg != ".") segs.push_back(std::move(seg));
    start = slash + 1;
  }
  return segs;
}

// Compared in lower case because on a file system that ignores case ".GIT" opens the same folder.
bool is_git_dir_name(const std::string& seg) { return detail::lower_ascii(seg) == ".git"; }

// Temporary files of write_file: the prefix marks them for the clean-up
// after a crash; the process id and a counter keep writers apart.
constexpr std::string_view kTempPrefix = ".quarn-write-";

// For process 812 and the first call, "notes.md" gives ".quarn-write-812-0-notes.md".
// collect_temps reads the process id back from between the prefix and the next dash, so the order
// of the parts must stay. The name is cut to 64 bytes to keep the result below the usual 255-byte
// limit of a file name.
std::string temp_name(const std::string& name) {
  static std::atomic<std::uint64_t> counter{0};
  return std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         name.substr(0, 64);
}


// Refuses a component that is a symbolic link, so that nothing read or
// written through the work tree can land outside it.
Result<void> refuse_link(int dirfd, const std::string& name, bool& exists) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing name is an answer, not a failure: it comes back as success with `exists` false,
    // and the caller decides what that means.
    if (errno != ENOENT) return std::unexpected(os_error(errno));
    exists = false;
    return {};
  }
  exists = true;
  if (S_ISLNK(st.st_mode)) return std::unexpected(Error(kSymlinkRefused));
  return {};
}

// Opens the folders `segs[0..count)` below the work tree one by one without
// following links. `missing` is set instead of failing when one does not
// exist and `create` is false.
Result<Fd> open_dirs(const fs::path& root, const std::vector<std::string>& segs, std::size_t count,
                     bool create, bool* missing) {
  // The root may itself be reached through a link; the refusal applies to the components below it.
  Fd cur(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cur.fd < 0) return std::unexpected(os_error(errno));
  for (std::size_t i = 0; i < count; ++i) {
    bool exists = false;
    if (auto r = refuse_link(cur.fd, segs[i], exists); !r) return std::unexpected(r.error());
    if (!exists) {
      // With `missing` given, the deepest folder that does exist is returned. It is not the
      // requested one, so the caller has to look at the flag before using the descriptor.
      if (!create) {
        if (missing) {
          *missing = true;
          return cur;
        }
        return std::unexpected(os_error(ENOENT));
      }
      // EEXIST is accepted because another process may have made the folder since the check; the
      // open below then finds out whether it really is one.
      if (::mkdirat(cur.fd, segs[i].c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(os_error(errno));
    }
    // O_NOFOLLOW covers the gap after refuse_link: a component swapped for a link in between makes
    // the open fail instead of leading elsewhere.
    Fd next(::openat(cur.fd, segs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) {
      if (errno == ELOOP) return std::unexpected(Error(kSymlinkRefused));
      return std::unexpected(os_error(errno));
    }
    // The move closes the parent folder, so descriptors do not pile up with the depth of the path.
    cur = std::move(next);
  }
  return cur;
}

// Loops because write may take less than it was given: if 60 of 100 bytes are accepted, the next
// call starts at byte 60 with the remaining 40. An empty span succeeds without a call.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal arrived before anything was written; the same range is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<Bytes> read_all(int fd) {
  Bytes out;
  struct stat st {};
  // The size is only a hint to spare reallocations. Files under /proc report 0 and still have
  // content, so the loop below reads until read returns 0.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// libgit2's index entries hold both parts of a time in 32 bits, so the wider system values are
// narrowed here.
git_index_time to_index_time(const struct timespec& ts) {
  return git_index_time{static_cast<std::int32_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

// The last resort of status(): a set of flags that fits none of its kinds is still shown, as a
// number.
std::string describe_status(unsigned flags) {
  return "status flags " + std::to_string(flags);
}

}  // namespace

// Cleans a path given relative to the work tree: "//docs/a.md" becomes "docs/a.md", while "/", "."
// and an empty string become the empty string, meaning the work folder. Inner "." parts and
// doubled slashes stay in the result; segments_of drops them when the path is walked.
Result<std::string> normalize_rel_str(std::string_view rel) {
  std::string_view t = trim(rel);
  while (t.starts_with('/')) t.remove_prefix(1);
  if (t.empty() || t == ".") return std::string();
  std::size_t start = 0;
  while (start <= t.size()) {
    auto slash = t.find('/', start);
    if (slash == std::string_view::npos) slash = t.size();
    // Whole parts are compared, so "a..b" passes while "docs/../x" is refused, even though that
    // one would stay inside the tree.
    if (t.substr(start, slash - start) == "..") return std::unexpected(Error("path must not contain '..'"));
    start = slash + 1;
  }
  return std::string(t);
}

// Joins the path to the work folder and checks by its text alone, without touching the disk, that
// the result lies below it. Links are not seen here; open_dirs and refuse_link deal with those.
// The file operations in this namespace call it for the check and drop the returned path.
Result<fs::path> abs_path(const fs::path& workdir, std::string_view rel) {
  auto norm = normalize_rel_str(rel);
  if (!norm) return std::unexpected(norm.error());
  if (norm->empty()) return workdir;
  fs::path joined = workdir / *norm;
  auto w = workdir.lexically_normal();
  auto j = joined.lexically_normal();
  auto wi = w.begin(), ji = j.begin();
  // Goes component by component rather than by string prefix: with the work folder /srv/work, the
  // path /srv/workspace shares the prefix but differs in its second name.
  for (; wi != w.end(); ++wi, ++ji) {
    if (wi->empty() && std::next(wi) == w.end()) break;  // trailing separator of the work folder
    if (ji == j.end() || *wi != *ji) return std::unexpected(Error("path escapes workdir"));
  }
  return joined;
}

// Makes the folder with its parents if needed, then a repository that is not bare, so its data
// lies in `dir`/.git. The handle is freed on return; the object keeps the path.
Result<NativeRepo> NativeRepo::init(const fs::path& dir) {
  ensure_libgit2();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(Error(ec.message()));
  RepoPtr repo;
  if (git_repository_init(&repo.p, dir.c_str(), 0) != 0)
    return std::unexpected(lib_error("initialising the repository"));
  return NativeRepo(dir);
}

// Opens the repository once to prove that it can be opened, then lets the handle go.
Result<NativeRepo> NativeRepo::open(const fs::path& dir) {
  RepoPtr repo;
  if (auto r = open_repo(dir, repo); !r) return std::unexpected(r.error());
  return NativeRepo(dir);
}

bool NativeRepo::exists_sync(const fs::path& dir) {
  struct stat st {};
  if (::stat((dir / ".git").c_str(), &st) != 0) return false;
  // In linked work trees and submodules .git is a regular file that points to the real folder, so
  // both kinds count. The contents are not examined.
  return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode);
}

Result<void> NativeRepo::remove_workdir_sync(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  // A folder that is already gone counts as removed.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(Error(ec.message()));
  return {};
}

namespace {

// Whether a git process other than this one works in `dir`: its current
// folder is the tree or lies inside it.
bool git_runs_in(const fs::path& dir) {
  std::error_code ec;
  // The cwd links under /proc hold resolved paths, so the root has to be resolved too before the
  // texts can be compared.
  const fs::path root = fs::weakly_canonical(dir, ec);
  if (ec) return false;
  const std::string self = std::to_string(::getpid());
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Process folders under /proc have names made of digits alone; the other entries are not
    // processes.
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (pid == self) continue;
    std::error_code link_ec;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", link_ec);
    // A process that has ended meanwhile, or whose link may not be read, is passed over.
    if (link_ec) continue;
    const std::string where = cwd.string();
    const std::string top = root.string();
    // The added slash keeps a sibling out: /srv/work-old starts with /srv/work but not with
    // /srv/work/.
    if (where != top && !where.starts_with(top + "/")) continue;
    std::string comm;
    if (Fd f(::open((entry.path() / "comm").c_str(), O_RDONLY | O_CLOEXEC)); f.fd >= 0) {
      if (auto bytes = read_all(f.fd)) comm.assign(bytes->begin(), bytes->end());
    }
    // A prefix test, because git hands work to helpers with names such as git-remote-https.
    if (comm.starts_with("git")) return true;
  }
  return false;
}

// Temporary files of write_file anywhere in the tree, the repository's own
// folder aside.
void collect_temps(const fs::path& dir, const fs::path& root, std::vector<std::string>& out) {
  // The error code is local to this level, so a folder that cannot be opened adds nothing and does
  // not stop the walk of its siblings.
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == ".git") continue;
    std::error_code type_ec;
    // Skipping links keeps the walk inside the tree and free of cycles. It has to come before
    // is_directory, which follows links.
    if (entry.is_symlink(type_ec)) continue;
    if (entry.is_directory(type_ec)) {
      collect_temps(entry.path(), root, out);
    } else if (name.starts_with(kTempPrefix)) {
      // One of a writer that still runs is not a leftover.
      const std::string pid = name.substr(kTempPrefix.size(), name.find('-', kTempPrefix.size()) - kTempPrefix.size());
      // A file bearing this process's own id does count as a leftover, since a killed run may have
      // had the same id. For that reason this must not run while another thread here is inside
      // put_file: its temporary file would be taken away.
      if (!pid.empty() && pid != std::to_string(::getpid()) && fs::exists("/proc/" + pid, type_ec)) continue;
      out.push_back(fs::relative(entry.path(), root, type_ec).string());
    }
  }
}

}  // namespace

// Runs in three steps: stale git locks, then temporary files, then the exclude pattern. The result
// names what was removed relative to `dir`, locks first. `wait_ms` bounds only the wait for a
// running git.
Result<std::vector<std::string>> NativeRepo::clear_crash_leftovers(const fs::path& dir, std::uint64_t wait_ms) {
  std::vector<std::string> removed;
  // The locks a killed git leaves behind: the index, HEAD, the packed and
  // loose references and the configuration. Any of them blocks every later
  // write for good.
  const fs::path git_dir = dir / ".git";
  std::error_code ec;
  // A function rather than a list taken once, because a git that is finishing drops its locks
  // while this code waits. Each call looks at the disk afresh.
  auto locks = [&] {
    std::vector<std::string> found;
    for (const char* name : {"index.lock", "HEAD.lock", "ORIG_HEAD.lock", "packed-refs.lock", "config.lock"}) {
      if (fs::exists(git_dir / name, ec)) found.push_back(name);
    }
    std::error_code walk_ec;
    // Loose references can be nested, as in refs/heads/topic/x.lock, hence the recursive walk. If
    // refs does not exist the error code is set and the loop does not start.
    for (fs::recursive_directory_iterator it(git_dir / "refs", fs::directory_options::none, walk_ec), end;
         !walk_ec && it != end; it.increment(walk_ec)) {
      if (it->is_regular_file(walk_ec) && it->path().extension() == ".lock") {
        found.push_back(fs::relative(it->path(), git_dir, walk_ec).generic_string());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  if (!locks().empty()) {
    // A git child that outlived a killed parent finishes its step and drops
    // its locks itself; only a lock that nobody holds is stale.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // Looks again every 20 ms, so a wait of 100 ms means about five rounds. It ends as soon as the
    // locks are gone or no git is left, and at the latest at the deadline.
    while (!locks().empty() && git_runs_in(dir) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Asked again because the wait may have ended at the deadline with git still at work; its
    // locks are then left alone and the call goes on without an error.
    if (!git_runs_in(dir)) {
      for (const std::string& rel : locks()) {
        if (!fs::remove(git_dir / rel, ec) && ec) return std::unexpected(Error(ec.message()));
        removed.push_back(".git/" + rel);
      }
    }
  }
  std::vector<std::string> temps;
  collect_temps(dir, dir, temps);
  std::sort(temps.begin(), temps.end());
  for (const std::string& rel : temps) {
    // A temporary file that cannot be deleted is not a failure; it is just absent from the result.
    if (fs::remove(dir / rel, ec)) removed.push_back(rel);
  }
  // Between a crash and the next opening a leftover must not be committed.
  const fs::path exclude = dir / ".git" / "info" / "exclude";
  // The same prefix that temp_name uses, so the ignore rule follows if the prefix is changed.
  const std::string pattern = std::string(kTempPrefix) + "*";
  std::string text;
  if (Fd f(::open(exclude.c_str(), O_RDONLY | O_CLOEXEC)); f.fd >= 0) {
    if (auto bytes = read_all(f.fd)) text.assign(bytes->begin(), bytes->end());
  }
  // The search for the pattern keeps repeated calls from adding the line again and again.
  if (fs::is_directory(dir / ".git", ec) && text.find(pattern) == std::string::npos) {
    fs::create_directories(exclude.parent_path(), ec);
    Fd f(::open(exclude.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (f.fd < 0) return std::unexpected(os_error(errno));
    // If the file's last line has no line end, one is added first; otherwise the pattern would
    // join that line, turning "*.log" into "*.log.quarn-write-*".
    std::string line = (text.empty() || text.ends_with('\n') ? "" : "\n") + pattern + "\n";
    if (auto w = write_all(f.fd, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()),
                                                               line.size()));
        !w) {
      return std::unexpected(w.error());
    }
  }
  return removed;
}

// Answers with an empty text, meaning no rules, in each failing case: no file, a link, something
// other than a regular file, a read error or text that is not UTF-8. Callers cannot tell these
// apart.
std::string NativeRepo::gitignore_text(const fs::path& dir) {
  // O_NONBLOCK keeps the open from hanging when the name belongs to a pipe without a writer; the
  // type is checked only after the open.
  Fd fd(::open((dir / ".gitignore").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) return {};
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto bytes = read_all(fd.fd);
  if (!bytes) return {};
  std::string text(bytes->begin(), bytes->end());
  return detail::is_valid_utf8(text) ? text : std::string();
}

// Walks to the parent folder, then opens the last name relative to that descriptor, so renaming a
// folder above it in the meantime cannot redirect the read.
Result<Bytes> NativeRepo::read_file(std::string_view rel) const {
  auto norm = normalize_rel_str(rel);
  if (!norm) return std::unexpected(norm.error());
  if (auto a = abs_path(dir_, rel); !a) return std::unexpected(a.error());
  auto segs = segments_of(*norm);
  // No segments means the work folder itself, reported the way reading a folder is.
  if (segs.empty()) return std::unexpected(os_error(EISDIR));
  auto parent = open_dirs(dir_, segs, segs.size() - 1, false, nullptr);
  if (!parent) return std::unexpected(parent.error());
  // The value is not needed: when the file is missing, the openat below reports ENOENT itself.
  bool exists = false;
  if (auto r = refuse_link(parent->fd, segs.back(), exists); !r) return std::unexpected(r.error());
  Fd fd(::openat(parent->fd, segs.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(errno == ELOOP ? Error(kSymlinkRefused) : os_error(errno));
  struct stat st {};
  // A folder can be opened for reading without an error, so it has to be told apart here.
  if (::fstat(fd.fd, &st) == 0 && S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
  return read_all(fd.fd);
}

namespace {

// What this program keeps in git is ciphertext (sealed messages, the
// envelopes of encrypted documents), which zlib barely shrinks and would
// spend most of a large write on: a blob is written as a loose object in
// zlib's stored form (level 0), as git writes it with core.compression 0.
// (libgit2's own loose writer at level 0 writes no zlib stream at all.)
// A blob's object id. The processor's SHA-1 instructions take a
// multi-megabyte document in a fraction of the time libgit2's portable
// hash needs; the id is the same.
Result<git_oid> blob_id(std::span<const std::uint8_t> bytes) {
  // Git hashes a header ahead of the content: for "hello" that is "blob 5", a zero byte, then the
  // five letters. The + 1 in the first update takes in the string's closing zero, giving 7 header
  // bytes.
  const std::string header = "blob " + std::to_string(bytes.size());
  git_oid id{};
  unsigned int size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool hashed = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
                      EVP_DigestUpdate(ctx, header.c_str(), header.size() + 1) == 1 &&
                      EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1 &&
                      EVP_DigestFinal_ex(ctx, id.id, &size) == 1 && size == GIT_OID_RAWSZ;
  EVP_MD_CTX_free(ctx);
  if (!hashed) return std::unexpected(Error("hashing the blob failed"));
  return id;
}

// Works out the id first, and writes only if the object database lacks it. The object is built
// under a temporary name and renamed when complete, so a reader never meets a partly written
// object under its final name.
Result<git_oid> write_stored_blob(git_repository* repo, std::span<const std::uint8_t> bytes) {
  auto hashed = blob_id(bytes);
  if (!hashed) return hashed;
  const git_oid id = *hashed;
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) != 0) return std::unexpected(lib_error("opening the object database"));
  // Covers packed objects as well as loose ones, so content already in a pack is not written
  // again.
  const bool known = git_odb_exists(odb, &id) != 0;
  git_odb_free(odb);
  git_error_clear();
  if (known) return id;

  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  // The loose layout: the first two hex digits name the folder and the other 38 the file. The
  // common folder is used because linked work trees share one object store.
  const fs::path folder = fs::path(git_repository_commondir(repo)) / "objects" / std::string(hex, 2);
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  // In the target folder itself, so the rename stays within one file system. The tmp_obj_ prefix
  // is the one git gives its own unfinished objects.
  const fs::path temp = folder / ("tmp_obj_" + temp_name(std::string(hex + 2)));
  // Loose objects are read-only, as git makes them; the mode applies to later opens, so this
  // descriptor can still write. O_EXCL refuses a name that is already there.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444));
  if (fd.fd < 0) return std::unexpected(os_error(errno));
  auto discard = [&](Error e) -> Result<git_oid> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  // The zero byte is added as a string of length one, because a plain "\0" literal would count as
  // empty and add nothing.
  const std::string header = "blob " + std::to_string(bytes.size()) + std::string(1, '\0');
  z_stream z{};
  if (deflateInit(&z, Z_NO_COMPRESSION) != Z_OK) return discard(Error("deflate: cannot start"));
  std::vector<std::uint8_t> out(1 << 20);
  // Pushes one piece of input through zlib and writes out what comes of it. A full output buffer
  // means more may be waiting, so it goes round again. With Z_FINISH it continues until zlib
  // reports the end of the stream, without which the object would lack its closing checksum.
  auto feed = [&](const std::uint8_t* data, std::size_t n, int flush) -> Result<void> {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return std::unexpected(Error("deflate failed"));
      if (auto w = write_all(fd.fd, std::span(out.data(), out.size() - z.avail_out)); !w) return w;
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return {};
  };
  Result<void> written = feed(reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), Z_NO_FLUSH);
  // The content in slices a zlib length can hold.
  for (std::size_t at = 0; written && at < bytes.size();) {
    // zlib counts input in an unsigned int, so 2.5 GiB goes in as slices of 1, 1 and 0.5 GiB.
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1u << 30);
    written = feed(bytes.data() + at, n, Z_NO_FLUSH);
    at += n;
  }
  if (written) written = feed(nullptr, 0, Z_FINISH);
  // Placed before the error check so that zlib's memory is released on both paths.
  deflateEnd(&z);
  if (!written) return discard(written.error());
  // Closed by hand because some write errors show up only at close. The exchange leaves -1 behind,
  // so the destructor does not close the number a second time.
  if (::close(std::exchange(fd.fd, -1)) != 0) return discard(os_error(errno));
  const fs::path final_path = folder / std::string(hex + 2);
  // If another writer got there first, its object is replaced by one with the same id and thus the
  // same content.
  if (::rename(temp.c_str(), final_path.c_str()) != 0) return discard(os_error(errno));
  return id;
}

// Accepts exactly 40 hex digits. The length is tested because git_oid_fromstrn also takes shorter
// ids and pads them. An absent or malformed id gives nullopt, which makes put_file write the blob
// itself.
std::optional<git_oid> parse_id(const std::optional<std::string>& hex) {
  git_oid id;
  if (!hex || hex->size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, hex->data(), hex->size()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

// One file of the work tree replaced whole: the new content goes to a file
// of its own in the same folder and only then takes the name, so a kill at
// any moment leaves the old file or the new one, never a cut one. With
// `sync` the content reaches the disk before the rename. Staged in `idx`
// unless the ignore rules match it; answers whether it was.
Result<bool> put_file(const fs::path& dir, git_repository* repo, git_index* idx, std::string_view ignore_text,
                      std::string_view rel, std::span<const std::uint8_t> bytes, bool sync,
                      std::optional<git_oid> stored = std::nullopt) {
  auto norm = normalize_rel_str(rel);
  if (!norm) return std::unexpected(norm.error());
  if (auto a = abs_path(dir, rel); !a) return std::unexpected(a.error());
  auto segs = segments_of(*norm);
  if (segs.empty()) return std::unexpected(os_error(EISDIR));
  // Writing into the repository's own folder could plant hooks or config.
  if (std::any_of(segs.begin(), segs.end(), is_git_dir_name)) return std::unexpected(Error(kGitDirRefused));
  // Creates the missing folders, so a change can introduce a file at any depth.
  auto parent = open_dirs(dir, segs, segs.size() - 1, true, nullptr);
  if (!parent) return std::unexpected(parent.error());
  bool exists = false;
  if (auto r = refuse_link(parent->fd, segs.back(), exists); !r) return std::unexpected(r.error());
  std::optional<mode_t> mode;  // a new file takes the process's usual one
  if (exists) {
    struct stat old {};
    if (::fstatat(parent->fd, segs.back().c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(os_error(errno));
    }
    if (S_ISDIR(old.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(old.st_mode)) return std::unexpected(Error("can only stage regular files"));
    // Keeps only the permission bits: 0100755 becomes 0755. They are carried over because the
    // rename puts a new file in place of the old one.
    mode = old.st_mode & 07777;
  }
  const std::string temp = temp_name(segs.back());
  // Created through the parent's descriptor, in the folder of the target, since a rename is atomic
  // only within one file system.
  Fd fd(::openat(parent->fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.fd < 0) return std::unexpected(os_error(errno));
  auto discard = [&](Error e) -> Result<bool> {
    ::unlinkat(parent->fd, temp.c_str(), 0);
    return std::unexpected(std::move(e));
  };
  // fchmod is not subject to the umask, so the old permissions come back exactly.
  if (mode && ::fchmod(fd.fd, *mode) != 0) return discard(os_error(errno));
  if (auto w = write_all(fd.fd, bytes); !w) return discard(w.error());
  // Has to come before the rename; otherwise a power loss could leave the new name on a file whose
  // content never reached the disk.
  if (sync && ::fdatasync(fd.fd) != 0) return discard(os_error(errno));
  if (::renameat(parent->fd, temp.c_str(), parent->fd, segs.back().c_str()) != 0) return discard(os_error(errno));

  // Checked after the rename: an ignored file is still written to the work tree and only stays out
  // of the index.
  if (path_is_ignored(rel, ignore_text)) return false;
  struct stat st {};
  // Taken from the open descriptor after the rename, which can change the ctime. Git compares
  // these values with the file's to decide whether it was modified, so an earlier reading could
  // make it look changed.
  if (::fstat(fd.fd, &st) != 0) return std::unexpected(os_error(errno));
  // A given id is used as it stands, without hashing the bytes again. It has to belong to exactly
  // these bytes, and its object must already be stored.
  auto id = stored ? Result<git_oid>(*stored) : write_stored_blob(repo, bytes);
  if (!id) return std::unexpected(id.error());
  git_index_entry entry{};
  // Starts from the existing entry so that fields not set below keep their values.
  if (const git_index_entry* old = git_index_get_bypath(idx, norm->c_str(), 0)) entry = *old;
  entry.ctime = to_index_time(st.st_ctim);
  entry.mtime = to_index_time(st.st_mtim);
  entry.dev = static_cast<std::uint32_t>(st.st_dev);
  entry.ino = static_cast<std::uint32_t>(st.st_ino);
  entry.uid = st.st_uid;
  entry.gid = st.st_gid;
  // The index format holds the size modulo 2^32: a file of 5 GiB is recorded as 1 GiB.
  entry.file_size = static_cast<std::uint32_t>(st.st_size);
  entry.mode = 0100644;
  entry.id = *id;
  // Borrowed from `norm`, which must live until the add; git_index_add stores its own copy of the
  // path.
  entry.path = norm->c_str();
  if (git_index_add(idx, &entry) != 0) return std::unexpected(lib_error("adding the index entry"));
  return true;
}

// One file of the work tree removed, and from the index at every stage.
Result<void> drop_file(const fs::path& dir, git_index* idx, std::string_view rel) {
  auto norm = normalize_rel_str(rel);
  if (!norm) return std::unexpected(norm.error());
  if (auto a = abs_path(dir, rel); !a) return std::unexpected(a.error());
  auto segs = segments_of(*norm);
  if (std::any_of(segs.begin(), segs.end(), is_git_dir_name)) return std::unexpected(Error(kGitDirRefused));
  if (segs.empty()) return std::unexpected(os_error(EISDIR));
  bool missing = false;
  // When a parent folder does not exist the file is gone already. That is no error, and the index
  // is still cleaned below.
  auto parent = open_dirs(dir, segs, segs.size() - 1, false, &missing);
  if (!parent) return std::unexpected(parent.error());
  if (!missing) {
    bool exists = false;
    if (auto r = refuse_link(parent->fd, segs.back(), exists); !r) return r;
    // Flag 0 removes files only; a folder at this path makes the call fail.
    if (exists && ::unlinkat(parent->fd, segs.back().c_str(), 0) != 0) return std::unexpected(os_error(errno));
  }
  // Stage 0 is the normal entry, and 1 to 3 are the base, ours and theirs of a conflict. Removing
  // them all settles a conflicted path as deleted.
  for (int stage = 0; stage <= 3; ++stage) {
    while (git_index_get_bypath(idx, norm->c_str(), stage) != nullptr) {
      if (git_index_remove(idx, norm->c_str(), stage) != 0)
        return std::unexpected(lib_error("removing the index entry"));
    }
  }
  // The last lookup at a stage finds nothing and leaves an error message behind, which is dropped
  // here.
  git_error_clear();
  return {};
}

}  // namespace

// Replaces and stages one file, with its content synced before the rename.
Result<void> NativeRepo::write_file(std::string_view rel, std::span<const std::uint8_t> bytes) const {
  RepoPtr repo;
  if (auto r = open_repo(dir_, repo); !r) return r;
  IndexPtr idx;
  if (auto r = load_index(repo.p, idx); !r) return r;
  auto staged = put_file(dir_, repo.p, idx.p, gitignore_text(dir_), rel, bytes, true);
  if (!staged) return std::unexpected(staged.error());
  // An ignored file leaves the index untouched, so there is nothing to write. If writing the index
  // fails, the new content is already in the work tree and shows up as a change that is not
  // staged.
  if (*staged && git_index_write(idx.p) != 0) return std::unexpected(lib_error("writing the index"));
  return {};
}

// Deletes the file, then its index entries, and writes the index even when the file was not there,
// since an entry may have remained.
Result<void> NativeRepo::remove_file(std::string_view rel) const {
  RepoPtr repo;
  if (auto r = open_repo(dir_, repo); !r) return r;
  IndexPtr idx;
  if (auto r = load_index(repo.p, idx); !r) return r;
  if (auto r = drop_file(dir_, idx.p, rel); !r) return r;
  if (git_index_write(idx.p) != 0) return std::unexpected(lib_error("writing the index"));
  return {};
}

namespace {

// The changes written and staged in `idx`, in order; without
// `each_on_disk_first` their contents reach the disk together at the end.
Result<void> stage_changes(const fs::path& dir, git_repository* repo, git_index* idx,
                           const std::vector<FileChange>& changes, bool each_on_disk_first,
                           const std::vector<std::optional<std::string>>& stored) {
  // Returns before the sync at the end, which would be costly for nothing.
  if (changes.empty()) return {};
  std::string ignore_text = NativeRepo::gitignore_text(dir);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const FileChange& change = changes[i];
    // A change without bytes is a removal; empty bytes are a file of length zero.
    if (change.bytes) {
      // `stored` runs parallel to `changes`. It may be shorter or empty, and then the blobs for
      // the remaining changes are written by put_file.
      const std::optional<git_oid> known = i < stored.size() ? parse_id(stored[i]) : std::nullopt;
      auto staged = put_file(dir, repo, idx, ignore_text, change.path, *change.bytes, each_on_disk_first, known);
      if (!staged) return std::unexpected(staged.error());
    } else if (auto r = drop_file(dir, idx, change.path); !r) {
      return r;
    }
    // The ignore rules a change writes hold for the changes after it.
    if (normalize_rel_str(change.path).value_or("") == ".gitignore") ignore_text = NativeRepo::gitignore_text(dir);
  }
  if (!each_on_disk_first) {
    // Every content on the disk at once before the index names it.
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // syncfs flushes the whole file system holding the folder, so its cost does not grow by one
    // sync per changed file.
    if (folder.fd < 0 || ::syncfs(folder.fd) != 0) return std::unexpected(os_error(errno));
  }
  return {};
}

// The tree of `idx` written: the index's cached trees stand for every
// folder no change touched, and the cache is brought up to date for the
// index write that follows.
Result<git_oid> write_index_tree(git_index* idx) {
  // Refused by libgit2 while the index holds conflict entries, so an unresolved conflict ends the
  // commit here.
  git_oid tree_id;
  if (git_index_write_tree(&tree_id, idx) != 0) return std::unexpected(lib_error("writing the tree"));
  return tree_id;
}

// A commit of `tree_id` on top of HEAD, unless HEAD already holds that tree
// or, before the first commit, the tree is empty: git's "nothing to commit".
Result<bool> commit_tree_on_head(git_repository* repo, const git_oid& tree_id, std::string_view message,
                                 const Signature& who) {
  CommitPtr parent;
  git_oid head_id;
  const int head = git_reference_name_to_id(&head_id, repo, "HEAD");
  // HEAD is followed through its branch to a commit id. Not found or unborn means there is no
  // commit yet, and this one becomes the first; other failures stop the call.
  if (head == 0) {
    if (git_commit_lookup(&parent.p, repo, &head_id) != 0) return std::unexpected(lib_error("reading HEAD"));
    // Equal tree ids mean equal content throughout, so no file needs to be compared.
    if (git_oid_equal(git_commit_tree_id(parent.p), &tree_id)) return false;
  } else if (head != GIT_ENOTFOUND && head != GIT_EUNBORNBRANCH) {
    return std::unexpected(lib_error("reading HEAD"));
  }
  git_error_clear();
  TreePtr tree;
  if (git_tree_lookup(&tree.p, repo, &tree_id) != 0) return std::unexpected(lib_error("reading the tree"));
  if (!parent.p && git_tree_entrycount(tree.p) == 0) return false;
  // One signature, with the current time, serves as both author and committer.
  SignaturePtr sig;
  const std::string name(who.name), email(who.email);
  if (git_signature_now(&sig.p, name.c_str(), email.c_str()) != 0)
    return std::unexpected(lib_error("making the signature"));
  // As `git commit -m` stores it: the message ends with a newline.
  std::string text(message);
  if (!text.ends_with('\n')) text.push_back('\n');
  // Before the first commit the slot is null, and the count of 0 passed below keeps it from being
  // read.
  const git_commit* parents[] = {parent.p};
  git_oid id;
  // HEAD moves only from the parent read above, so a commit made meanwhile
  // by another writer fails this one instead of being dropped.
  if (git_commit_create(&id, repo, "HEAD", sig.p, sig.p, nullptr, text.c_str(), tree.p, parent.p ? 1 : 0,
                        parents) != 0)
    return std::unexpected(lib_error("committing"));
  return true;
}

}  // namespace

// Writes and stages without committing. The index file is replaced once, after all changes; if one
// change fails, earlier files are already replaced on disk but the index file stays as it was.
Result<void> NativeRepo::apply_changes(const std::vector<FileChange>& changes, bool each_on_disk_first,
                                       const std::vector<std::optional<std::string>>& stored) const {
  if (changes.empty()) return {};
  RepoPtr repo;
  if (auto r = open_repo(dir_, repo); !r) return r;
  IndexPtr idx;
  if (auto r = load_index(repo.p, idx); !r) return r;
  if (auto r = stage_changes(dir_, repo.p, idx.p, changes, each_on_disk_first, stored); !r) return r;
  if (git_index_write(idx.p) != 0) return std::unexpected(lib_error("writing the index"));
  return {};
}

// Goes on even without changes, because the index may hold staged work from an interrupted pass or
// `adopt` may name files. True means a commit was made, false that HEAD already had this tree.
Result<bool> NativeRepo::apply_and_commit(const std::vector<FileChange>& changes, bool each_on_disk_first,
                                          std::string_view message, const Signature& sig,
                                          const std::vector<std::string>& adopt,
                                          const std::vector<std::optional<std::string>>& stored) const {
  RepoPtr repo;
  if (auto r = open_repo(dir_, repo); !r) return std::unexpected(r.error());
  IndexPtr idx;
  if (auto r = load_index(repo.p, idx); !r) return std::unexpected(r.error());
  if (auto r = stage_changes(dir_, repo.p, idx.p, changes, each_on_disk_first, stored); !r)
    return std::unexpected(r.error());
  if (!adopt.empty()) {
    // Read after the changes are applied, so a .gitignore written among them counts for the
    // adopted files.
    const std::string ignore_text = gitignore_text(dir_);
    for (const std::string& rel : adopt) {
      auto norm = normalize_rel_str(rel);
      // Adoption is for files that lie in the tree but are not yet tracked. An entry at stage 0 is
      // left as it is, even if the file differs from it.
      if (!norm || norm->empty() || git_index_get_bypath(idx.p, norm->c_str(), 0) != nullptr) continue;
      if (path_is_ignored(*norm, ignore_text)) continue;
      auto segs = segments_of(*norm);
      if (std::any_of(segs.begin(), segs.end(), is_git_dir_name)) continue;
      // Only a regular file reached without a link, as every other read here.
      auto parent = open_dirs(dir_, segs, segs.size() - 1, false, nullptr);
      // An adopted path that cannot be reached is skipped, while a failing change ends the whole
      // call.
      if (!parent) continue;
      struct stat st {};
      if (::fstatat(parent->fd, segs.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if (git_index_add_bypath(idx.p, norm->c_str()) != 0) return std::unexpected(lib_error("adding the index entry"));
    }
  }
  auto tree_id = write_index_tree(idx.p);
  if (!tree_id) return std::unexpected(tree_id.error());
  // The index reaches the disk before the commit that names its tree: a kill
  // in between leaves staged changes, which the next pass commits.
  if (git_index_write(idx.p) != 0) return std::unexpected(lib_error("writing the index"));
  return commit_tree_on_head(repo.p, *tree_id, message, sig);
}

// Writes the blobs of the changes ahead of time and touches neither work tree nor index. The
// result has one slot per change, to be passed as `stored` with the same list. A slot stays empty
// for a removal, an ignored path or one that put_file would refuse.
Result<std::vector<std::optional<std::string>>> NativeRepo::store_objects(
    const std::vector<FileChange>& changes) const {
  std::vector<std::optional<std::string>> out(changes.size());
  if (changes.empty()) return out;
  RepoPtr repo;
  if (auto r = open_repo(dir_, repo); !r) return std::unexpected(r.error());
  // Which paths get staged follows the ignore rules as the changes leave
  // them, the way the changes are applied one after the other.
  std::string ignore_text = gitignore_text(dir_);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const FileChange& change = changes[i];
    const auto norm = normalize_rel_str(change.path);
    // Not reported here: the same path fails with its message when the changes are applied.
    if (!norm) continue;
    const bool is_ignore_file = *norm == ".gitignore";
    if (change.bytes) {
      const auto segs = segments_of(*norm);
      if (!segs.empty() && std::none_of(segs.begin(), segs.end(), is_git_dir_name) &&
          !path_is_ignored(change.path, ignore_text)) {
        auto id = write_stored_blob(repo.p, *change.bytes);
        if (!id) return std::unexpected(id.error());
        char hex[GIT_OID_HEXSZ + 1];
        git_oid_tostr(hex, sizeof hex, &*id);
        out[i] = std::string(hex);
      }
    }
    // The new .gitignore is not on disk yet, so its rules come from the change itself: if an
    // earlier change adds rules matching "a.log", a later "a.log" gets no object. A removed or
    // non-UTF-8 file means no rules, as in gitignore_text.
    if (is_ignore_file) {
      const std::string text = change.bytes ? std::string(change.bytes->begin(), change.bytes->end()) : std::string();
      ignore_text = detail::is_valid_utf8(text) ? text : std::string();
    }
  }
  // Every object on the disk at once, names and folders too: one sync for a
  // pass of thousands of documents rather than one per object.
  if (std::ranges::any_of(out, [](const auto& id) { return id.has_value(); })) {
    // The common folder, where write_stored_blob puts the objects, rather than the work tree.
    Fd folder(::open(git_repository_commondir(repo.p), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0 || ::syncfs(folder.fd) != 0) return std::unexpected(os_error(errno));
  }
  return out;
}

// Tells "not there" from failure: a malformed id, an unknown one or the id of something other than
// a blob gives an empty optional, and an error is returned when the repository cannot be opened.
Result<std::optional<Bytes>> NativeRepo::read_object(std::string_view hex) const {
  const auto id = parse_id(std::string(hex));
  if (!id) return std::optional<Bytes>{};
  RepoPtr repo;
  if (auto r = open_repo(dir_, repo); !r) return std::unexpected(r.error());
  git_blob* blob = nullptr;
  if (git_blob_lookup(&blob, repo.p, &*id) != 0) {
    git_error_clear();
    return std::optional<Bytes>{};
  }
  const auto* data = static_cast<const std::uint8_t*>(git_blob_rawcontent(blob));
  // Copied because the raw pointer belongs to the blob and ends with the free below.
  Bytes bytes(data, data + git_blob_rawsize(blob));
  git_blob_free(blob);
  return std::optional<Bytes>(std::move(bytes));
}

Result<std::vector<DirEntry>> NativeRepo::list(std::string_view rel) const {
  auto norm = normalize_rel_str(rel);
  if (!norm) return std::unexpected(norm.error());
  if (auto a = abs_path(dir_, rel); !a) return std::unexpected(a.error());
  auto segs = segments_of(*norm);
  auto folder = open_dirs(dir_, segs, segs.size(), false, nullptr);
  if (!folder) return std::unexpected(folder.error());
  // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
  // folder->fd usable for the fstatat calls and still owned by Fd.
  int dup = ::fcntl(folder->fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return std::unexpected(os_error(errno));
  DIR* d = ::fdopendir(dup);
  if (!d) {
    // Saved first, since close may change errno.
    int err = errno;
    ::close(dup);
    return std::unexpected(os_error(err));
  }
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // reset before each call.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        int err = errno;
        ::closedir(d);
        return std::unexpected(os_error(err));
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == ".git") continue;
    DirEntry entry;
    // Bytes that are not UTF-8 are replaced, so such a name may not open the file when passed
    // back.
    entry.name = detail::lossy_utf8(name);
    struct stat st {};
    bool have_stat = ::fstatat(folder->fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Some file systems do not report the type with the entry; it then has to come from the stat,
    // and a failed stat becomes an error.
    if (e->d_type == DT_UNKNOWN) {
      if (!have_stat) {
        int err = errno;
        ::closedir(d);
        return std::unexpected(os_error(err));
      }
      entry.is_dir = S_ISDIR(st.st_mode);
    } else {
      entry.is_dir = e->d_type == DT_DIR;
    }
    // An entry that vanished between readdir and fstatat is still listed, without a size being
    // set. For a link the size is that of the link itself, not of its target.
    if (!entry.is_dir && have_stat) entry.size = static_cast<std::uint64_t>(st.st_size);
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  // Ordered by bytes, so "B" comes before "a".
  std::stable_sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// Reports differences between HEAD and index and between index and work tree. One path can appear
// twice: a new file that is staged and then edited gives "staged" and "modified".
Result<std::vector<StatusEntry>> NativeRepo::status() const {
  RepoPtr repo;
  if (auto r = open_repo(dir_, repo); !r) return std::unexpected(r.error());
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Without the recursive option, a folder holding only untracked files comes as a single entry
  // rather than one per file.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
  StatusPtr list;
  if (git_status_list_new(&list.p, repo.p, &opts) != 0) return std::unexpected(lib_error("reading the status"));
  const std::string ignore = gitignore_text(dir_);
  std::vector<StatusEntry> out;
  auto delta_path = [](const git_diff_delta* d) -> std::string {
    if (!d) return {};
    // For a rename this is the new name; the old side steps in when the new one has no path.
    const char* p = d->new_file.path ? d->new_file.path : d->old_file.path;
    return detail::lossy_utf8(p ? p : "");
  };
  const std::size_t n = git_status_list_entrycount(list.p);
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.p, i);
    if (!e) continue;
    const unsigned s = e->status;
    // Comes first and skips the rest, so a conflicted path is reported once.
    if (s & GIT_STATUS_CONFLICTED) {
      out.push_back({delta_path(e->index_to_workdir ? e->index_to_workdir : e->head_to_index), "conflict"});
      continue;
    }
    const unsigned idx_bits = s & (GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                                   GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE);
    if (idx_bits) {
      std::string kind;
      // Flags can be combined and the first match wins: a file both renamed and modified in the
      // index is "modified".
      if (idx_bits & GIT_STATUS_INDEX_MODIFIED) kind = "modified";
      else if (idx_bits & (GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_RENAMED)) kind = "staged";
      else kind = "typechange in index";
      out.push_back({delta_path(e->head_to_index), kind});
    }
    const unsigned wt_bits = s & (GIT_STATUS_WT_NEW | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED |
                                  GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED | GIT_STATUS_WT_UNREADABLE);
    if (wt_bits) {
      std::string kind;
      if (wt_bits & GIT_STATUS_WT_NEW) kind = "untracked";
      else if (wt_bits & GIT_STATUS_WT_DELETED) kind = "deleted";
      else if (wt_bits & GIT_STATUS_WT_MODIFIED) kind = "modified";
      else if (wt_bits & GIT_STATUS_WT_TYPECHANGE) kind = "typechange";
      else if (wt_bits & GIT_STATUS_WT_RENAMED) kind = "renamed";
      else kind = "unreadable";
      std::string path = delta_path(e->index_to_workdir);
      // Applies this program's own ignore rules on top of libgit2's. Other kinds are kept, since a
      // tracked file is reported even if a rule matches it.
      if (kind == "untracked" && path_is_ignored(path, ignore)) continue;
      out.push_back({std::move(path), kind});
    }
    // Catches a status that neither group above covers, instead of dropping it silently.
    if (!idx_bits && !wt_bits && s != GIT_STATUS_CURRENT && !(s & GIT_STATUS_IGNORED))
      out.push_back({delta_path(e->index_to_workdir ? e->index_to_workdir : e->head_to_index), describe_status(s)});
  }
  // Before the first commit there is no HEAD tree to compare with, so whatever the index holds is
  // staged.
  if (git_repository_head_unborn(repo.p) == 1) {
    IndexPtr idx;
    if (git_repository_index(&idx.p, repo.p) != 0) return std::unexpected(lib_error("loading the index"));
    std::unordered_set<std::string> seen;
    for (const auto& x : out) seen.insert(x.path);
    const std::size_t count = git_index_entrycount(idx.p);
    for (std::size_t i = 0; i < count; ++i) {
      const git_index_entry* ie = git_index_get_byindex(idx.p, i);
      if (!ie) continue;
      std::string p = detail::lossy_utf8(ie->path);
      // insert answers false for a path already listed, which keeps entries found above from
      // appearing again and folds several stages of one path into one line.
      if (seen.insert(p).second) out.push_back({std::move(p), "staged"});
    }
  }
  git_error_clear();
  // Stable, so for a path with two entries the index one stays ahead of the work tree one.
  std::stable_sort(out.begin(), out.end(), [](const StatusEntry& a, const StatusEntry& b) { return a.path < b.path; });
  return out;
}

}  // namespace git_core
