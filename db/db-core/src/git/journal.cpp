/*
 * Makes a change to several files survive a crash partway through. A pass first stores file
 * contents as objects where it can, then writes a journal listing each step, then changes the tree
 * and perhaps commits, and last removes the journal. If the process or the power dies in between,
 * the journal is still there, and finish_interrupted decodes it, reads back the named objects and
 * applies the steps once more. The order carries the guarantee: the journal must be on the disk
 * before the tree is touched, and must go only after the changes succeed.
 */
#include "git/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "db_core/git/backend.hpp"

namespace db_core::flush_journal {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJournalMagic = "quarn flush journal 1\n";
constexpr std::string_view kJournalEnd = "end\n";
constexpr std::string_view kJournalName = "quarn-flush-journal";

// Takes the error number as an argument because cleanup calls such as close and unlink may
// overwrite errno before the message is built.
DbError journal_error(std::string_view what, int err) {
  return DbError::storage(std::string(what) + ": " + std::strerror(err));
}

// Big-endian and always eight bytes, whatever the machine: 258 is written as six zero bytes, then
// 1, then 2.
void put_u64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

bool take_u64(std::string_view& in, std::uint64_t& v) {
  if (in.size() < 8) return false;
  v = 0;
  // The cast to unsigned char matters: where char is signed, a byte of 0xFF would widen to -1 and
  // set all the higher bits.
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  in.remove_prefix(8);
  return true;
}

// Reads a length and then that many bytes. The length is checked against what is left before it is
// narrowed or used, so a cut journal fails here. The result is a view into the input and lives
// only as long as it does.
bool take_text(std::string_view& in, std::string_view& out) {
  std::uint64_t size = 0;
  if (!take_u64(in, size) || size > in.size()) return false;
  out = in.substr(0, static_cast<std::size_t>(size));
  in.remove_prefix(static_cast<std::size_t>(size));
  return true;
}

// A rename or unlink changes the folder, not the file, so the folder itself needs an fsync before
// the new state of the name is sure to outlast a power cut.
DbResult<void> sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(journal_error("opening the repository folder", errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(journal_error("syncing the repository folder", err));
  return {};
}

// The text in pieces: the headers are built here, a file's bytes are only
// pointed at, so a large file is not copied once more before it is written.
struct Pieces {
  std::vector<std::string> heads;  // one before each file's bytes, and the end
  // Views into the steps' own bytes, so the steps must outlive this and stay unchanged.
  std::vector<std::string_view> bodies;
};

// A head keeps growing over removals and object steps and is closed only when a 'W' step needs its
// bytes placed. For the steps R, W, O there are two heads and one body: the first head holds the
// magic, the count, R and the start of W, the second holds O and the end mark. There is thus one
// more head than bodies.
Pieces pieces_of(const std::vector<Step>& steps, const std::vector<std::optional<std::string>>& objects) {
  Pieces out;
  std::string head(kJournalMagic);
  put_u64(head, steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // The objects list may be shorter than the steps, or empty; a step without an object carries
    // its bytes in the journal.
    const std::optional<std::string>* object = i < objects.size() && objects[i] ? &objects[i] : nullptr;
    // R is a removal, O names a stored object and W has the contents inline. An object belongs
    // only with a step that has bytes, since decode reads nothing after the path of an R.
    head.push_back(!step.bytes ? 'R' : object ? 'O' : 'W');
    put_u64(head, step.path.size());
    head += step.path;
    if (object) {
      put_u64(head, (*object)->size());
      head += **object;
      continue;
    }
    if (!step.bytes) continue;
    put_u64(head, step.bytes->size());
    out.heads.push_back(std::move(head));
    head.clear();
    out.bodies.emplace_back(reinterpret_cast<const char*>(step.bytes->data()), step.bytes->size());
  }
  head += kJournalEnd;
  out.heads.push_back(std::move(head));
  return out;
}

bool write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  // A write may take only part of the text, so the loop goes on from where the last one stopped.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is set here for the caller's message.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The whole text under the name, on the disk before it has the name.
DbResult<void> write_journal(const fs::path& path, const Pieces& text) {
  const fs::path temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(journal_error("writing the journal", errno));
  bool written = true;
  for (std::size_t i = 0; written && i < text.heads.size(); ++i) {
    // The last head has no body after it, hence the bounds check.
    written = write_all(fd, text.heads[i]) && (i >= text.bodies.size() || write_all(fd, text.bodies[i]));
  }
  if (!written || ::fdatasync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(journal_error("writing the journal", err));
  }
  ::close(fd);
  // The rename swaps the name in one step, so a reader finds the old state or the complete
  // journal, not a half-written one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(journal_error("writing the journal", err));
  }
  return sync_folder(path.parent_path());
}

// Gone from the disk for good before anything else is written: a journal
// that came back after a later pass would put older files over newer ones.
DbResult<void> drop_journal(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) {
    // An absent journal is already the wanted result, so dropping twice is no error.
    if (errno == ENOENT) return {};
    return std::unexpected(journal_error("removing the journal", errno));
  }
  return sync_folder(path.parent_path());
}

std::optional<std::string> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<std::string> journal_path(const std::string& workdir) {
  const fs::path git_dir = fs::path(workdir) / ".git";
  struct stat st {};
  // Because lstat does not follow links, a .git that is a symlink or a plain file gives no path,
  // and the pass then runs without a journal.
  if (::lstat(git_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return (git_dir / kJournalName).string();
}

// Joins heads and bodies in the same order as write_journal, so the bytes are the same as those on
// the disk.
std::string encode(const std::vector<Step>& steps, const std::vector<std::optional<std::string>>& objects) {
  const Pieces pieces = pieces_of(steps, objects);
  std::string out;
  for (std::size_t i = 0; i < pieces.heads.size(); ++i) {
    out += pieces.heads[i];
    if (i < pieces.bodies.size()) out += pieces.bodies[i];
  }
  return out;
}

// All or nothing: any malformed part gives nullopt, not the steps read so far. The count is not
// used to reserve memory, so a damaged, huge count simply runs out of input.
std::optional<std::vector<Entry>> decode(std::string_view in) {
  if (!in.starts_with(kJournalMagic)) return std::nullopt;
  in.remove_prefix(kJournalMagic.size());
  std::uint64_t count = 0;
  if (!take_u64(in, count)) return std::nullopt;
  std::vector<Entry> steps;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (in.empty() || (in[0] != 'W' && in[0] != 'R' && in[0] != 'O')) return std::nullopt;
    const char kind = in[0];
    in.remove_prefix(1);
    std::string_view path;
    if (!take_text(in, path) || path.empty()) return std::nullopt;
    Entry step{std::string(path), std::nullopt, std::nullopt};
    if (kind != 'R') {
      std::string_view bytes;
      if (!take_text(in, bytes)) return std::nullopt;
      if (kind == 'W') step.bytes = Bytes(bytes.begin(), bytes.end());
      else step.object = std::string(bytes);
    }
    steps.push_back(std::move(step));
  }
  // What is left must be exactly the end mark, which rejects both a cut text and extra bytes after
  // it.
  if (in != kJournalEnd) return std::nullopt;
  return steps;
}

namespace {

DbResult<bool> apply_then_commit(const git_core::NativeRepo& repo, const std::vector<Step>& steps,
                                 const git_core::Signature* commit_as, const std::vector<std::string>& adopt,
                                 const std::vector<std::optional<std::string>>& objects = {}) {
  // With the journal on the disk the files need not reach it one by one: a
  // power cut before the journal goes finishes the pass again.
  const bool journaled = steps.size() > 1 && journal_path(repo.workdir().string()).has_value();
  // Without a signature the files are changed but nothing is committed, so the answer is false.
  if (!commit_as) {
    auto done = repo.apply_changes(steps, !journaled, objects);
    if (!done) return std::unexpected(DbError::storage(done.error().message));
    return false;
  }
  auto done = repo.apply_and_commit(steps, !journaled, kCommitMessage, *commit_as, adopt, objects);
  if (!done) return std::unexpected(DbError::storage(done.error().message));
  return *done;
}

}  // namespace

DbResult<void> apply(const git_core::NativeRepo& repo, const std::vector<Step>& steps) {
  if (auto r = apply_then_commit(repo, steps, nullptr, {}); !r) return std::unexpected(r.error());
  return {};
}

// If applying fails, the journal stays on the disk, and finish_interrupted can complete the pass
// later.
DbResult<bool> apply_whole(const git_core::NativeRepo& repo, const std::vector<Step>& steps,
                           const git_core::Signature* commit_as, const std::vector<std::string>& adopt) {
  // One file is replaced whole by its own rename.
  const std::optional<std::string> path = steps.size() > 1 ? journal_path(repo.workdir().string()) : std::nullopt;
  std::vector<std::optional<std::string>> objects;
  if (path) {
    auto stored = repo.store_objects(steps);
    if (!stored) return std::unexpected(DbError::storage(stored.error().message));
    objects = std::move(*stored);
    if (auto w = write_journal(*path, pieces_of(steps, objects)); !w) return std::unexpected(w.error());
  }
  auto done = apply_then_commit(repo, steps, commit_as, adopt, objects);
  if (!done) return done;
  if (path) {
    if (auto d = drop_journal(*path); !d) return std::unexpected(d.error());
  }
  return done;
}

// True only if a journal was replayed; false if there was none or it was unreadable and dropped.
// The replay changes files but makes no commit.
DbResult<bool> finish_interrupted(const git_core::NativeRepo& repo) {
  const std::optional<std::string> path = journal_path(repo.workdir().string());
  if (!path) return false;
  // A journal killed while it was written never had its name: its pass had
  // not touched the tree yet.
  ::unlink((*path + ".tmp").c_str());
  const std::optional<std::string> text = read_whole(*path);
  if (!text) return false;
  std::optional<std::vector<Entry>> entries = decode(*text);
  // The objects a journal names were on the disk before it was: one that is
  // gone was taken by hand, and the journal reads as cut.
  std::vector<Step> steps;
  for (std::size_t i = 0; entries && i < entries->size(); ++i) {
    Entry& entry = (*entries)[i];
    if (entry.object) {
      auto read = repo.read_object(*entry.object);
      // A failed read is not a missing object: the error is returned and the journal kept, so a
      // later call can try again.
      if (!read) return std::unexpected(DbError::storage(read.error().message));
      if (!*read) {
        entries.reset();
        break;
      }
      entry.bytes = std::move(**read);
    }
    steps.push_back({std::move(entry.path), std::move(entry.bytes)});
  }
  if (!entries) {
    std::fprintf(stderr, "quarn: dropped an unreadable write journal in %s\n", repo.workdir().c_str());
    if (auto d = drop_journal(*path); !d) return std::unexpected(d.error());
    return false;
  }
  // The name is qualified because the vector argument can also bring std::apply into the lookup,
  // where it would match the non-const steps better. The journal is dropped only afterwards, so a
  // crash during the replay leaves it to be run again.
  if (auto r = flush_journal::apply(repo, steps); !r) return std::unexpected(r.error());
  if (auto d = drop_journal(*path); !d) return std::unexpected(d.error());
  return true;
}

}  // namespace db_core::flush_journal
