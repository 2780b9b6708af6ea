#pragma once
// Sync handles (one per repository work folder), their registry with the
// threads that run rounds' network work, and the sync round that commits,
// pushes, fetches and fast-forwards. A round never merges: diverged
// histories are only reported.
//
// A round asks the remote for its branch heads first (git_core/listing.hpp)
// and pushes only when the remote lacks HEAD, fetches only when a head moved:
// a round over a remote that did not move starts no git process.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_core/error.hpp"
#include "git_core/options.hpp"
#include "git_core/repo.hpp"

namespace git_core {

// Wall-clock milliseconds since the epoch, 0 before it.
std::uint64_t now_ms();

// Any value other than ReadWrite acts as FetchOnly.
enum class SyncMode : std::uint8_t { ReadWrite = 0, FetchOnly = 1 };

struct SyncSpec {
  std::string url;  // primary remote; empty when there is none
  std::string workdir;  // also the handle's key in the registry
  RemoteOpts opts;
  std::vector<RemoteOpts> extra_remotes;
  Signature signature;
  SyncMode mode = SyncMode::ReadWrite;

  SyncSpec(std::string url_, std::string workdir_, SyncMode mode_);
  SyncSpec with_opts(RemoteOpts o) &&;
  SyncSpec with_extra_remotes(std::vector<RemoteOpts> r) &&;
  SyncSpec with_signature(Signature s) &&;
};

inline constexpr std::string_view kDefaultSyncName = "sync";
inline constexpr std::string_view kDefaultSyncEmail = "sync@quarn.invalid";
inline constexpr std::string_view kSyncCommitMessage = "Sync from database";

struct SyncReport {
  std::vector<std::string> extra_fetch_errors;
  std::optional<std::string> head;
  std::optional<std::string> last_pushed;
  std::optional<std::string> remote_tip;
  std::optional<std::string> error;
  std::uint64_t commit_ms = 0;
  std::uint64_t fetch_ms = 0;
  std::uint64_t pull_ms = 0;
  std::uint64_t push_ms = 0;
  bool fetched = false;  // the round fetched the primary remote (a head moved, or it could not be listed)
  bool dirty = false;
  bool diverged = false;
  bool write_denied = false;
  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

struct HandleState {
  SyncSpec spec;
  SyncReport report;
  bool dirty = false;
  std::uint64_t dirty_since_ms = 0;
  std::uint64_t last_round_ms = 0;
  bool auth_blocked = false;
  bool force = false;
  // The network half of a round on the supervisor's threads: one at a
  // time, and once more after it when asked while it ran.
  bool network_busy = false;
  bool network_again = false;
};

// A shared reference to one handle's state; copies share it.
class SyncHandle {
 public:
  explicit SyncHandle(SyncSpec spec);

  void mark_dirty() const;
  void request_force() const;
  SyncReport status() const;
  bool is_stopped() const { return false; }

  // Runs `f` on the state under the handle's lock.
  template <typename F>
  auto with_state(F&& f) const {
    std::lock_guard lock(inner_->mutex);
    return f(inner_->state);
  }
  bool same_as(const SyncHandle& other) const { return inner_ == other.inner_; }
  // Runs `f` as the handle's one round at a time: two rounds of one clone
  // (a poll beside the program's own round) would run git in one folder at
  // once, and the one that lost the folder's locks would report what the
  // clone held before. A round asked while one runs waits for it.
  template <typename F>
  auto in_round(F&& f) const {
    std::lock_guard lock(inner_->round);
    return f();
  }

 private:
  struct Inner {
    explicit Inner(SyncSpec spec) : state{std::move(spec), {}, false, 0, 0, false, false, false, false} {}
    std::mutex round;
    std::mutex mutex;
    HandleState state;
  };
  std::shared_ptr<Inner> inner_;
};

// The registry of handles keyed by work-folder text; copies share it.
class SyncSupervisor {
 public:
  SyncSupervisor();

  std::optional<SyncHandle> get(std::string_view key) const;
  // Opens, clones or initialises the repository, points the primary remote
  // at the SyncSpec's URL, and registers a fresh handle (replacing any earlier one).
  std::expected<SyncHandle, Error> ensure(SyncSpec spec) const;
  bool claim_run() const;

  // The handle registered under the `SyncSpec`'s folder, its remote options
  // (the credentials and the proxy) replaced by the ones given here; or a
  // fresh handle for that folder, registered without touching the disk: its
  // first round clones.
  SyncHandle adopt(SyncSpec spec) const;

  // Runs `job` on one of the supervisor's threads (started on first use, at
  // most kSyncThreads of them), in the order posted. A job must not hold the
  // supervisor itself. Jobs already posted still run when the last copy of
  // the supervisor goes, which waits for them.
  void post(std::function<void()> job) const;
  // Runs the jobs on the supervisor's threads, at most `limit` at a time,
  // and `done` once after the last of them (on the thread that ran it; at
  // once on the caller's when there are none).
  void run_all(std::vector<std::function<void()>> jobs, std::size_t limit, std::function<void()> done) const;
  // run_all, waited for on the calling thread.
  void run_all_and_wait(std::vector<std::function<void()>> jobs, std::size_t limit) const;
  // The network half of the handle's round (network_round) on the
  // supervisor's threads; asked while one runs, it runs once more after it.
  void post_network_round(const SyncHandle& handle) const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

struct SyncPolicy {
  std::uint64_t min_dirty_age_ms = 0;
  std::uint64_t min_interval_ms = 0;
};

// How long after its last round a handle fetches again.
inline constexpr std::uint64_t kSyncPollMs = 10000;
// The most threads a supervisor runs rounds' network work on.
inline constexpr std::size_t kSyncThreads = 12;
// How much nicer than the program those threads run (and the git programs
// they start).
inline constexpr int kSyncNice = 10;

// One round as the policy allows: a dirty read-write handle commits, pushes,
// fetches and fast-forwards (tick_read_write); any other handle whose last
// round is old enough fetches (tick_fetch_only).
std::expected<SyncReport, Error> tick(const SyncHandle& handle, const SyncPolicy& policy);
// Lists the remote and fetches it when a head moved (or the listing failed,
// for a read-write handle); a fetch-only handle whose folder holds no
// repository yet clones it. A listing or fetch failure is the report's
// error.
std::expected<void, Error> tick_fetch_only(const SyncHandle& handle, const SyncSpec& spec);
std::expected<void, Error> tick_read_write(const SyncHandle& handle, const SyncSpec& spec,
                                           bool auth_blocked, bool force);
// tick_read_write in its two halves, for a caller that keeps network work
// off the thread that owns the work tree. The network half lists the
// remote, pushes when it lacks HEAD, fetches when a head moved and tells
// whether the branch is behind; it writes no file of the work tree, so it
// may run beside local writes. The local half commits what the tree holds
// that HEAD does not, and fast-forwards the branch when the last network
// half found the remote ahead.
std::expected<void, Error> network_round(const SyncHandle& handle);
std::expected<void, Error> local_round(const SyncHandle& handle);
// The tip of `name`/HEAD, else `name`/main, else `name`/master; in process.
std::optional<std::string> remote_tip(const NativeRepo& repo, std::string_view name);
// Each remote listed and fetched when a head moved or it could not be
// listed; one error text per remote, empty for none.
std::vector<std::string> fetch_extra_remotes(const NativeRepo& repo,
                                             const std::vector<RemoteOpts>& remotes);

bool looks_permission_denied(std::string_view text);
bool looks_no_remote(std::string_view text);
bool looks_divergent(std::string_view text);

}  // namespace git_core
