#pragma once
// Sync handles (one per repository work folder), their registry, and the
// sync round that commits, pushes, fetches and fast-forwards. A round never
// merges: diverged histories are only reported.
#include <cstdint>
#include <expected>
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

 private:
  struct Inner {
    explicit Inner(SyncSpec spec) : state{std::move(spec), {}, false, 0, 0, false, false} {}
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

std::expected<SyncReport, Error> tick(const SyncHandle& handle, const SyncPolicy& policy);
std::expected<void, Error> tick_fetch_only(const SyncHandle& handle, const SyncSpec& spec);
std::expected<void, Error> tick_read_write(const SyncHandle& handle, const SyncSpec& spec,
                                           bool auth_blocked, bool force);
std::optional<std::string> remote_tip(const NativeRepo& repo, std::string_view name);
std::vector<std::string> fetch_extra_remotes(const NativeRepo& repo,
                                             const std::vector<RemoteOpts>& remotes);

bool looks_permission_denied(std::string_view text);
bool looks_no_remote(std::string_view text);
bool looks_divergent(std::string_view text);

}  // namespace git_core
