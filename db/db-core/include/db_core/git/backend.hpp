#pragma once
// The git side of a mailbox database: the working tree that mirrors the
// in-memory store, the remotes it is kept in step with, and the state that
// the write pass, the sync rounds and the API share. Every mutable value sits
// in a cell of its own, locked only to copy or replace it.
//
// All operations run to completion on the calling thread, git children
// included; callers run passes on one backend one at a time.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db_core/error.hpp"
#include "db_core/schema.hpp"
#include "db_core/storage.hpp"
#include "git_core/options.hpp"
#include "git_core/repo.hpp"
#include "git_core/sync.hpp"

namespace db_core {

// Path to whole contents, keys ordered byte by byte.
using FileMap = std::map<std::string, Bytes>;

struct RemoteSpec {
  std::string url;
  std::string username;
  std::string token;
  bool operator==(const RemoteSpec&) const = default;
};

// How a mailbox is opened. An empty remote list is a local-only mailbox.
struct ConnectOpts {
  std::vector<RemoteSpec> remotes;
  std::optional<std::string> cors_proxy;
  std::optional<std::string> workdir;
  std::string password;
  bool overwrite_local = false;

  // Trimmed urls, blanks dropped, the first occurrence of a url kept.
  std::vector<RemoteSpec> normalized_remotes() const;
};

struct TrackedRemote {
  RemoteSpec spec;
  std::string git_name;
  bool operator==(const TrackedRemote&) const = default;
};

struct RemoteHealthState {
  enum class Kind : std::uint8_t { Ok, Empty, Unreachable, Foreign, Conflicting };
  Kind kind = Kind::Ok;
  std::string text;  // Unreachable: git's text; Foreign: the message

  static RemoteHealthState ok() { return {}; }
  static RemoteHealthState empty() { return {Kind::Empty, {}}; }
  static RemoteHealthState unreachable(std::string t) { return {Kind::Unreachable, std::move(t)}; }
  static RemoteHealthState foreign(std::string t) { return {Kind::Foreign, std::move(t)}; }
  static RemoteHealthState conflicting() { return {Kind::Conflicting, {}}; }
  bool operator==(const RemoteHealthState&) const = default;
};

struct RemoteHealth {
  RemoteHealthState state;
  std::string url;
  bool operator==(const RemoteHealth&) const = default;
};

struct RemoteSnapshot {
  std::string url;
  std::string commit;
  bool operator==(const RemoteSnapshot&) const = default;
};

// The timings of one pass, in milliseconds, and the phases it left out.
struct SyncMetrics {
  std::uint64_t flush_ms = 0;
  std::uint64_t status_ms = 0;
  std::uint64_t commit_ms = 0;
  std::uint64_t classify_ms = 0;
  std::uint64_t pull_ms = 0;
  std::uint64_t push_ms = 0;
  std::uint64_t load_ms = 0;
  std::uint64_t total_ms = 0;
  std::vector<std::string> skipped;

  // Members in ascending key order.
  support::Json to_json() const;
  bool operator==(const SyncMetrics&) const = default;
};

// The skipped entry of a pass whose working tree showed no change when it
// came to commit (beside "commit": no commit is made then).
inline constexpr std::string_view kStatusEmptySkip = "status_empty";
inline constexpr std::string_view kLocalDriveDir = ".drive-local";
inline constexpr std::uint64_t kBriefValueBytes = 64 * 1024;
inline constexpr std::string_view kCommitMessage = "Sync from database";
inline constexpr std::string_view kAuthFailedText = "authentication failed; check username and token";

struct RemoteListingRow {
  std::string url;
  std::string git_name;
  bool needs_edit = false;
  bool operator==(const RemoteListingRow&) const = default;
};

// What one remote holds, read from what its last fetch left locally.
struct Class {
  enum class Kind : std::uint8_t { Unreachable, Empty, Foreign, SameApp };
  Kind kind = Kind::Empty;
  std::string text;  // Unreachable: the failure; Foreign: the message; SameApp: the tip reference

  static Class unreachable(std::string t) { return {Kind::Unreachable, std::move(t)}; }
  static Class empty() { return {}; }
  static Class foreign(std::string t) { return {Kind::Foreign, std::move(t)}; }
  static Class same_app(std::string tip_ref) { return {Kind::SameApp, std::move(tip_ref)}; }
  bool operator==(const Class&) const = default;
};

struct DivergingRemote {
  std::string commit;
  std::size_t index = 0;
  std::string branch;
};

// A working-tree file that did not hold a readable document when loaded.
struct RecoveredFile {
  std::string path;
  std::string problem;    // why the file could not be read
  bool from_commit = false;  // true: the last commit's version was loaded; false: the file as it is
  bool operator==(const RecoveredFile&) const = default;
};

class GitBackend {
 public:
  static GitBackend from_parts(std::string workdir, std::vector<TrackedRemote> remotes,
                               std::optional<std::string> cors_proxy,
                               std::optional<std::string> password, Schema schema);
  GitBackend(GitBackend&&) noexcept;
  GitBackend& operator=(GitBackend&&) noexcept;
  ~GitBackend();

  const std::string& workdir() const { return workdir_; }
  const std::vector<TrackedRemote>& remotes() const { return remotes_; }
  // For the API's attach and detach of a remote, which own the backend then.
  std::vector<TrackedRemote>& remotes_mut() { return remotes_; }
  const git_core::Signature& signature() const { return signature_; }
  const Schema& schema() const { return schema_; }
  const std::optional<std::string>& cors_proxy() const { return cors_proxy_; }
  void set_cors_proxy(std::optional<std::string> proxy) { cors_proxy_ = std::move(proxy); }
  const std::optional<std::string>& password() const { return password_; }
  const git_core::SyncSupervisor& supervisor() const { return supervisor_; }

  // Shared state.
  void mark_dirty() const;
  void request_force() const;
  void set_status(SyncStatus status) const;
  SyncStatus status() const;
  void set_socks_proxy(std::optional<std::string> proxy) const;
  std::optional<std::string> socks_proxy() const;
  void mark_synced_generation(std::optional<std::uint64_t> generation) const;
  std::optional<std::uint64_t> synced_generation() const;
  // The conflicts recorded in the store, each from this device's side: the
  // device that joined the histories kept its own bytes and set the other
  // side aside, so for it "local" is what the store holds; for every other
  // device "local" is the version set aside (its own, for the device whose
  // push the join met) and the remote side is what the store holds.
  //
  // Without `values` the records are not read at all (a version set aside
  // may be a large file's bytes): each conflict names its document's path,
  // type and id, and holds as its local side the document as stored where
  // that is at most kBriefValueBytes (what names a file is small), else null.
  DbResult<std::vector<DocumentConflict>> conflicts_in(const StorageBackend& store, bool values = true) const;
  // This working tree's own name among the user's devices, kept beside the
  // repository (never committed) and made on first use.
  std::string device_id() const;
  std::vector<RemoteSnapshot> remote_snapshots() const;
  void set_remote_snapshots(std::vector<RemoteSnapshot> snapshots) const;
  FileMap flushed_snapshot() const;
  void set_flushed_snapshot(FileMap snapshot) const;

  // Remote health, write-denied message, metrics.
  void apply_health(const std::vector<Class>& classes,
                    const std::optional<std::vector<DivergingRemote>>& diverging) const;
  // One entry per tracked remote, all in `state` (the attach and detach rebuild).
  void reset_health(const RemoteHealthState& state) const;
  void set_health_state(std::size_t index, RemoteHealthState state) const;
  void set_health_unreachable(std::size_t index, std::string text) const;
  std::vector<RemoteHealth> remote_health() const;
  void mark_push_ok() const;
  void record_push_failure(std::size_t index, std::string text) const;
  void clear_write_denied() const;
  std::optional<std::string> write_denied_message() const;
  // The row files of the working tree that the last load found unreadable
  // (a cut or foreign file), with what was read in their place.
  std::vector<RecoveredFile> recovered_files() const;
  git_core::SyncReport own_sync_report() const;
  // Whether a network half of the own handle's round is running or waiting
  // to run on the supervisor's threads.
  bool network_round_running() const;
  std::vector<RemoteListingRow> listed_remote_rows() const;
  void record_metrics(SyncMetrics metrics, std::uint64_t start_ms) const;
  SyncMetrics last_sync_metrics() const;

  // Git failure texts.
  static bool looks_permission_denied(std::string_view text);
  static bool looks_divergent(std::string_view text);
  static bool looks_no_remote(std::string_view text);
  static bool looks_empty_fetch(std::string_view text);

  // Options of one tracked remote with the current proxies.
  git_core::RemoteOpts opts_for(const TrackedRemote& remote) const;

  // Registers the own sync handle (opening, cloning or creating the tree).
  DbResult<void> attach_worker() const;
  DbResult<void> fetch_for_attach(const git_core::NativeRepo& repo, const TrackedRemote& remote) const;

  DbResult<git_core::NativeRepo> repo() const;

  // The store into the working tree, then one commit.
  DbResult<git_core::NativeRepo> flush_and_commit(const StorageBackend& store, SyncMetrics& metrics) const;
  DbResult<void> flush_from(const StorageBackend& store) const;
  // The flush, and with `commit` the commit of what it staged in the same
  // index pass; answers whether a commit was made.
  DbResult<bool> flush_pass(const StorageBackend& store, bool commit) const;
  // The working tree into the store (replacing it) and the flushed snapshot.
  DbResult<void> load_into(StorageBackend& store) const;
  // One round of the own sync handle; what a pull brought is loaded into the store.
  DbResult<void> drive_sync(StorageBackend& store, git_core::SyncPolicy policy = {}) const;
  // The same round in halves, for a caller whose thread must not wait on the
  // network: the local half here (what the last network half found ahead on
  // the remote is fast-forwarded to and loaded into the store), the network
  // half handed to the supervisor's threads when a write waits to be pushed
  // or the last round is older than the poll interval.
  DbResult<void> drive_local(StorageBackend& store) const;
  void post_network_round() const;
  DbResult<SyncOutcome> push_local_with_store(StorageBackend& store) const;
  DbResult<SyncOutcome> sync_with_store(StorageBackend& store) const;

  Class classify_one(const git_core::NativeRepo& repo, const TrackedRemote& remote) const;
  DbResult<void> resolve_conflict_on(StorageBackend& store, std::string_view path,
                                     const ConflictChoice& choice) const;

 private:
  struct Cells;
  GitBackend() = default;
  DbResult<void> reload_after_pull(const git_core::NativeRepo& repo, StorageBackend& store) const;
  // Runs `step`, then loads into the store what it brought when HEAD moved.
  DbResult<void> reload_if_moved(StorageBackend& store, const std::function<DbResult<void>()>& step,
                                 bool* merged = nullptr) const;
  // When the last round found the own history diverged from the remote's:
  // joins them in a merge commit (a file changed on one side takes that
  // side; one changed on both keeps this device's bytes and records the
  // remote's as a conflict). Answers whether a merge was made.
  DbResult<bool> merge_diverged() const;
  // A pull whose load failed is loaded again before the next flush.
  DbResult<void> retry_reload(StorageBackend& store) const;
  void refresh_handle_proxy() const;

  std::string workdir_;
  std::vector<TrackedRemote> remotes_;
  git_core::Signature signature_;
  Schema schema_;
  std::optional<std::string> cors_proxy_;
  std::optional<std::string> password_;
  std::unique_ptr<Cells> cells_;
  git_core::SyncSupervisor supervisor_;
};

git_core::RemoteOpts remote_opts(const RemoteSpec& spec, const std::optional<std::string>& cors_proxy,
                                 const std::optional<std::string>& socks_proxy, std::string_view git_name);

// File walks. The working-tree walk leaves out ".git", ".drive-cas" and
// ".drive-local" at any depth; the folder walk leaves out nothing and never fails.
DbResult<FileMap> collect_repo_files(const git_core::NativeRepo& repo, std::string_view dir);
FileMap collect_repo_files_under(const git_core::NativeRepo& repo, std::string_view dir);
DbResult<FileMap> collect_store_files(const StorageBackend& store, std::string_view dir);
// The paths the working-tree walk would collect, without reading any file.
DbResult<std::vector<std::string>> list_repo_paths(const git_core::NativeRepo& repo, std::string_view dir);

// Makes the store hold exactly `documents`.
DbResult<void> replace_store(StorageBackend& store, const FileMap& documents);

// The store form of the record of a conflict a join made on the device
// `kept_by`: the document's path, type and id, and the remote's version
// (set aside; null where that side deleted the document).
support::Json conflict_record_value(const DocumentConflict& conflict, std::string_view kept_by);

// A drive document that stays on this device ("syncPolicy": "local").
bool is_local_only_drive_doc(std::string_view path, const Bytes& bytes);

// The remote-tracking reference that holds the remote's tip, if any.
std::optional<std::string> remote_rev(const git_core::NativeRepo& repo, std::string_view git_name);

}  // namespace db_core
