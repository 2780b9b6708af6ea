/*
 * Makes one scratch root for the whole test program, points git's environment at it, and gives
 * tests shell-driven git helpers and a ready-made backend. The environment object registered at
 * namespace scope has to run first, because root_dir() stays empty until its SetUp and TempDir
 * builds its folders below that root. Commands are built as shell strings with paths quoted by q.
 * Helpers that run a git command to change a repository assert on its exit status, while those
 * that query one return trimmed output, so a failed query looks like an empty answer. NotingStore
 * wraps a memory store to show which documents a pass read.
 */
#pragma once
// Scaffolding for the git-backed database tests: a hermetic git setup (no
// user or system configuration; identities are set per repository), fresh
// folders, bare repositories as remotes, and a small mailbox schema with an
// encrypted type and drive documents.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db_core/git/backend.hpp"
#include "db_core/schema.hpp"
#include "db_core/storage.hpp"

namespace gitfx {

namespace fs = std::filesystem;

// The function is inline, so its static is one object shared by each source file that includes
// this header.
inline fs::path& root_dir() {
  static fs::path root;
  return root;
}

class HermeticGit : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/db-git-test-XXXXXX";
    root_dir() = ::mkdtemp(tmpl);
    fs::create_directories(root_dir() / "home");
    fs::create_directories(root_dir() / "tmp");
    const fs::path cfg = root_dir() / "home" / ".gitconfig";
    // The temporary stream closes at the end of this statement, so the file is complete before git
    // first runs. The tests' remotes are plain paths, which need the file protocol, and "main" is
    // the branch the helpers name.
    std::ofstream(cfg) << "[init]\n\tdefaultBranch = main\n[protocol \"file\"]\n\tallow = always\n";
    ::setenv("HOME", (root_dir() / "home").c_str(), 1);
    ::setenv("GIT_CONFIG_GLOBAL", cfg.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("XDG_CONFIG_HOME", (root_dir() / "home" / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_dir() / "home" / ".local" / "share").c_str(), 1);
    ::setenv("TMPDIR", (root_dir() / "tmp").c_str(), 1);
    // Inherited values would win over the setup here: GIT_DIR would send commands to another
    // repository, and the name variables override the user.name that set_identity writes.
    for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "ALL_PROXY", "all_proxy", "http_proxy", "https_proxy",
                          "HTTP_PROXY", "HTTPS_PROXY", "GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"})
      ::unsetenv(v);
  }
  void TearDown() override {
    // With an error_code, remove_all reports failure instead of throwing, so leftovers cannot fail
    // the run.
    std::error_code ec;
    fs::remove_all(root_dir(), ec);
  }
};

// An inline variable is initialized once however many test files include the header, so the
// environment is registered once. Googletest owns the object; do not delete it.
inline ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new HermeticGit);

// Quotes a path as one shell word. A single quote inside closes the string, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'.
inline std::string q(const fs::path& p) {
  std::string out = "'";
  for (char c : p.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// std::system returns a wait status, not the exit code, so it is decoded here; a shell killed by a
// signal gives -1.
inline int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Drops the exit status and strips only trailing line ends, so multi-line output keeps its inner
// breaks and can be compared with "a\nb".
inline std::string sh_out(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class TempDir {
 public:
  // Needs the "tmp" folder that HermeticGit::SetUp creates, so make one inside a test or fixture,
  // not at namespace scope.
  TempDir() {
    std::string tmpl = (root_dir() / "tmp" / "t-XXXXXX").native();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // Entries cannot be deleted from a folder without write permission, so that is given back
    // first.
    sh("chmod -R u+w " + q(path_) + " 2>/dev/null");
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, while the other object might still be using
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Pass a relative path: an absolute one replaces path_ altogether.
  fs::path operator/(const std::string& rel) const { return path_ / rel; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A failed ASSERT leaves only this helper, so the calling test carries on; the same holds for the
// other void helpers.
inline void make_bare(const fs::path& path) { ASSERT_EQ(sh("git init -q --bare -b main " + q(path)), 0); }

// The global configuration written in SetUp has no user, so commits need this in each repository.
inline void set_identity(const fs::path& repo) {
  ASSERT_EQ(sh("git -C " + q(repo) + " config user.name Tester && git -C " + q(repo) +
               " config user.email tester@example.invalid"),
            0);
}

inline void git_clone(const fs::path& url, const fs::path& dest) {
  ASSERT_EQ(sh("git clone -q " + q(url) + " " + q(dest) + " 2>/dev/null"), 0);
  // Cloning does not copy the source's configuration, so the identity is set again here.
  set_identity(dest);
}

inline void git_init(const fs::path& dir) {
  ASSERT_EQ(sh("git init -q -b main " + q(dir)), 0);
  set_identity(dir);
}

inline void write_text(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// A missing file reads as an empty string, the same as an empty file.
inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The content must differ from what is committed: with nothing staged, git commit exits non-zero
// and the assertion fails.
inline void commit_file(const fs::path& repo, const std::string& rel, const std::string& content,
                        const std::string& message = "change") {
  write_text(repo / rel, content);
  ASSERT_EQ(sh("cd " + q(repo) + " && git add -- " + q(rel) + " && git commit -q -m " + q(message)), 0);
}

// An unknown revision, or HEAD before the first commit, gives "". Two missing heads therefore
// compare equal.
inline std::string head_of(const fs::path& repo, const std::string& rev = "HEAD") {
  return sh_out("git -C " + q(repo) + " rev-parse --verify -q " + q(rev) + " 2>/dev/null");
}

inline int commit_count(const fs::path& repo) {
  const std::string n = sh_out("git -C " + q(repo) + " rev-list --count HEAD 2>/dev/null");
  // Without commits rev-list fails and prints nothing, and std::stoi would throw on that.
  return n.empty() ? 0 : std::stoi(n);
}

// One subject a line, newest first.
inline std::string subjects(const fs::path& repo) {
  return sh_out("git -C " + q(repo) + " log --format=%s 2>/dev/null");
}

// Paths in the HEAD commit, one a line.
inline std::string committed_files(const fs::path& repo, const std::string& rev = "HEAD") {
  return sh_out("git -C " + q(repo) + " ls-tree -r --name-only " + q(rev) + " 2>/dev/null");
}

inline db_core::Bytes bytes(std::string_view s) { return db_core::Bytes(s.begin(), s.end()); }
inline std::string text(const db_core::Bytes& b) { return std::string(b.begin(), b.end()); }

// "profile.json" plain, "secret.json" encrypted, drive documents under "drive/".
inline db_core::Schema mailbox_schema() {
  using namespace db_core;
  Schema s;
  // The classification tests compare this name, case included, with "app" in a remote's
  // schemaVersion.json.
  s.app = "messaging";
  s.version = 1;
  TypeDef profile;
  profile.name = "Profile";
  profile.storage = StorageKind::document("profile.json");
  profile.fields = {{"id", FieldType::Id, true}, {"name", FieldType::String, false}};
  TypeDef secret;
  secret.name = "Secret";
  secret.storage = StorageKind::document("secret.json");
  // A backend made without a password fails its flush once the store holds this document.
  secret.encrypted = true;
  secret.fields = {{"id", FieldType::Id, true}, {"value", FieldType::String, false}};
  TypeDef drive;
  drive.name = "DriveEntry";
  drive.storage = StorageKind::collection("drive");
  drive.fields = {{"id", FieldType::Id, true}, {"name", FieldType::String, false},
                  {"syncPolicy", FieldType::String, false}};
  s.types = {profile, secret, drive};
  return s;
}

inline db_core::TrackedRemote tracked(const fs::path& url, std::string git_name) {
  // The two blank strings leave the remote without credentials.
  return {{url.native(), "", ""}, std::move(git_name)};
}

// Nothing has to exist at the work path yet. Pass std::nullopt as the password to get a backend
// that cannot seal; the std::nullopt inside the call is the CORS proxy.
inline db_core::GitBackend make_backend(const fs::path& work, std::vector<db_core::TrackedRemote> remotes = {},
                                        std::optional<std::string> password = std::string("pw")) {
  return db_core::GitBackend::from_parts(work.native(), std::move(remotes), std::nullopt, std::move(password),
                                         mailbox_schema());
}

inline void put(db_core::StorageBackend& store, std::string_view path, std::string_view content) {
  ASSERT_TRUE(store.write(path, content));
}


// A store that notes which documents' bytes a pass took from it, stamped
// like the memory store or not.
class NotingStore final : public db_core::StorageBackend {
 public:
  explicit NotingStore(bool stamped) : stamped_(stamped) {}
  db_core::DbResult<db_core::Bytes> read(std::string_view path) const override {
    // Noted before the read, so a lookup that finds nothing is recorded too.
    taken.emplace_back(path);
    return inner.read(path);
  }
  db_core::DbResult<void> write(std::string_view path, std::span<const std::uint8_t> bytes) override {
    return inner.write(path, bytes);
  }
  using db_core::StorageBackend::write;
  db_core::DbResult<std::vector<db_core::StoreEntry>> list(std::string_view dir) const override {
    return inner.list(dir);
  }
  db_core::DbResult<void> remove(std::string_view path) override { return inner.remove(path); }
  db_core::DbResult<db_core::SyncOutcome> sync() override { return inner.sync(); }
  db_core::DbResult<std::vector<db_core::DocumentConflict>> conflicts() const override { return inner.conflicts(); }
  db_core::DbResult<void> resolve_conflict(std::string_view path, const db_core::ConflictChoice& c) override {
    return inner.resolve_conflict(path, c);
  }
  std::optional<std::uint64_t> mutation_generation() const override { return inner.mutation_generation(); }
  std::optional<db_core::ChangedDocuments> read_changed(const db_core::KnownStamps& known) const override {
    // Without stamps a caller gets no change list, and whatever it then fetches through read is
    // noted there.
    if (!stamped_) return std::nullopt;
    auto changed = inner.read_changed(known);
    for (const auto& entry : changed->changed) taken.push_back(entry.first);
    return changed;
  }
  // Returns the paths noted since the last call and starts afresh. Sorting frees the expectations
  // from the order of reading; a path read twice appears twice.
  std::vector<std::string> take() {
    std::vector<std::string> out = std::move(taken);
    taken.clear();
    std::sort(out.begin(), out.end());
    return out;
  }

  db_core::MemoryBackend inner;
  // Mutable because the const methods read and read_changed add to it.
  mutable std::vector<std::string> taken;

 private:
  bool stamped_;
};

}  // namespace gitfx
