#pragma once
// A handle on one git work tree. Local work runs in process; history and
// network work runs the git program (see run.hpp). Every operation returns
// its result when it returns: the work, git children included, is done on
// the calling thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git_core/error.hpp"
#include "git_core/options.hpp"

namespace git_core {

using Bytes = std::vector<std::uint8_t>;
template <typename T>
using Result = std::expected<T, Error>;

// The contract of a repository handle.
class GitRepo {
 public:
  virtual ~GitRepo() = default;

  virtual Result<std::vector<StatusEntry>> status() const = 0;
  virtual Result<Bytes> read_file(std::string_view rel) const = 0;
  virtual Result<void> write_file(std::string_view rel, std::span<const std::uint8_t> bytes) const = 0;
  virtual Result<void> remove_file(std::string_view rel) const = 0;
  virtual Result<std::vector<DirEntry>> list(std::string_view rel) const = 0;
  virtual Result<std::string> commit(std::string_view message, const Signature& sig) const = 0;
  virtual Result<std::optional<Bytes>> read_file_at(std::string_view rev, std::string_view rel) const = 0;
  virtual Result<std::vector<std::string>> list_files_at(std::string_view rev) const = 0;
  virtual Result<std::optional<std::string>> rev_parse(std::string_view rev) const = 0;
  virtual Result<bool> is_ancestor(std::string_view a, std::string_view b) const = 0;
  virtual Result<std::vector<BranchInfo>> list_branches() const = 0;
  virtual Result<void> fetch(const RemoteOpts& opts) const = 0;
  virtual Result<void> pull(const RemoteOpts& opts) const = 0;
  virtual Result<void> push(const RemoteOpts& opts) const = 0;
  virtual Result<void> push_force_with_lease(const RemoteOpts& opts) const = 0;
  virtual Result<void> add_remote(std::string_view name, std::string_view url) const = 0;
  virtual Result<void> remove_remote(std::string_view name) const = 0;
};

class NativeRepo final : public GitRepo {
 public:
  static Result<NativeRepo> init(const std::filesystem::path& dir);
  static Result<NativeRepo> open(const std::filesystem::path& dir);
  static Result<NativeRepo> clone(std::string_view url, const std::filesystem::path& dest,
                                  const RemoteOpts& opts);

  static bool exists_sync(const std::filesystem::path& dir);
  static Result<void> remove_workdir_sync(const std::filesystem::path& dir);
  // What a process killed in the middle of a write leaves in a work tree:
  // the index lock of a git process that no longer runs (one that still runs
  // in the tree is waited for, up to `wait_ms`), and the temporary files of
  // `write_file`. Answers the paths removed, relative to `dir`.
  static Result<std::vector<std::string>> clear_crash_leftovers(const std::filesystem::path& dir,
                                                                std::uint64_t wait_ms = 10000);
  // The top-level ".gitignore" as UTF-8; empty when missing or not UTF-8.
  static std::string gitignore_text(const std::filesystem::path& dir);
  static Result<void> fetch_sync(const std::filesystem::path& dir, const RemoteOpts& opts);
  static Result<std::vector<BranchInfo>> list_branches_sync(const std::filesystem::path& dir);

  const std::filesystem::path& workdir() const { return dir_; }

  Result<std::vector<StatusEntry>> status() const override;
  Result<Bytes> read_file(std::string_view rel) const override;
  Result<void> write_file(std::string_view rel, std::span<const std::uint8_t> bytes) const override;
  Result<void> remove_file(std::string_view rel) const override;
  // Writes and removes the files in order, each as `write_file` and
  // `remove_file` would, with one load and one write of the index for all of
  // them. Without `each_on_disk_first` the contents reach the disk together
  // at the end (one sync of the file system) rather than one by one: a power
  // cut may then leave new names on old or empty contents, so a caller that
  // asks for it keeps the changes elsewhere to apply again.
  // `stored` holds what `store_objects` answered for these changes: their
  // objects are neither hashed nor written again.
  Result<void> apply_changes(const std::vector<FileChange>& changes, bool each_on_disk_first,
                             const std::vector<std::optional<std::string>>& stored = {}) const;
  // `apply_changes`, then the index committed in process on top of HEAD,
  // still with one load and one write of the index: only the folders of the
  // changed paths get new trees. Nothing is committed when the index holds
  // HEAD's tree (or, before the first commit, nothing at all); answers
  // whether a commit was made. Of the tree's other files only those in
  // `adopt` that the index does not name yet are staged first, as `git add`
  // would (regular files the ignore rules leave out); the tree is not
  // walked.
  Result<bool> apply_and_commit(const std::vector<FileChange>& changes, bool each_on_disk_first,
                                std::string_view message, const Signature& sig,
                                const std::vector<std::string>& adopt = {},
                                const std::vector<std::optional<std::string>>& stored = {}) const;
  // Each written change's content stored as a git object, on the disk before
  // this answers, so that a record of the changes can name a content by its
  // id instead of holding it: the hex id of each change `apply_changes` would
  // stage, nothing for removals and for paths the ignore rules leave out (a
  // change's ".gitignore" holding for the changes after it).
  Result<std::vector<std::optional<std::string>>> store_objects(const std::vector<FileChange>& changes) const;
  // A blob's content by its hex id; nothing when the repository lacks it.
  Result<std::optional<Bytes>> read_object(std::string_view id) const;
  Result<std::vector<DirEntry>> list(std::string_view rel) const override;
  Result<std::string> commit(std::string_view message, const Signature& sig) const override;
  Result<std::optional<Bytes>> read_file_at(std::string_view rev, std::string_view rel) const override;
  Result<std::vector<std::string>> list_files_at(std::string_view rev) const override;
  Result<std::optional<std::string>> rev_parse(std::string_view rev) const override;
  Result<bool> is_ancestor(std::string_view a, std::string_view b) const override;
  Result<std::vector<BranchInfo>> list_branches() const override;
  Result<void> fetch(const RemoteOpts& opts) const override;
  Result<void> pull(const RemoteOpts& opts) const override;
  Result<void> push(const RemoteOpts& opts) const override;
  Result<void> push_force_with_lease(const RemoteOpts& opts) const override;
  // Pushes HEAD to a backup remote, plain or with lease, leaving the branch's
  // upstream where it is: setting it to a backup would turn the next pull
  // from the primary into an error.
  Result<void> push_backup(const RemoteOpts& opts, bool force_with_lease) const;
  Result<void> add_remote(std::string_view name, std::string_view url) const override;
  Result<void> remove_remote(std::string_view name) const override;

 private:
  explicit NativeRepo(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// The path rules every path-taking operation applies.
// Normalised relative path: trimmed, leading "/" removed, "" for the root;
// a ".." segment fails.
Result<std::string> normalize_rel_str(std::string_view rel);
// The work folder joined with the normalised path; fails when it would leave it.
Result<std::filesystem::path> abs_path(const std::filesystem::path& workdir, std::string_view rel);

}  // namespace git_core
