// Sync handles, their registry and the sync round.
#include "git_core/sync.hpp"

#include <support/encoding.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>
#include <unordered_map>

#include "git_core/listing.hpp"
#include "git_core/run.hpp"
#include "internal.hpp"
#include "text.hpp"

namespace git_core {
namespace fs = std::filesystem;
namespace {

std::uint64_t elapsed(std::uint64_t start) {
  std::uint64_t end = now_ms();
  return end > start ? end - start : 0;
}

bool any_of_words(const std::string& low, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (detail::contains(low, w)) return true;
  return false;
}

}  // namespace

std::uint64_t now_ms() { return support::now_ms(); }

SyncSpec::SyncSpec(std::string url_, std::string workdir_, SyncMode mode_)
    : url(std::move(url_)),
      workdir(std::move(workdir_)),
      signature(std::string(kDefaultSyncName), std::string(kDefaultSyncEmail)),
      mode(mode_) {}

SyncSpec SyncSpec::with_opts(RemoteOpts o) && {
  opts = std::move(o);
  return std::move(*this);
}
SyncSpec SyncSpec::with_extra_remotes(std::vector<RemoteOpts> r) && {
  extra_remotes = std::move(r);
  return std::move(*this);
}
SyncSpec SyncSpec::with_signature(Signature s) && {
  signature = std::move(s);
  return std::move(*this);
}

SyncHandle::SyncHandle(SyncSpec spec)
    : inner_(std::make_shared<Inner>(std::move(spec))) {}

void SyncHandle::mark_dirty() const {
  const std::uint64_t now = now_ms();
  with_state([&](HandleState& s) {
    s.dirty = true;
    s.dirty_since_ms = now;
    s.report.dirty = true;
  });
}

void SyncHandle::request_force() const {
  const std::uint64_t now = now_ms();
  with_state([&](HandleState& s) {
    s.force = true;
    s.dirty = true;
    s.dirty_since_ms = now;
    s.report.dirty = true;
  });
}

SyncReport SyncHandle::status() const {
  return with_state([](HandleState& s) { return s.report; });
}

namespace {

// The supervisor's threads. Each thread holds the pool, so a thread that
// outlives the supervisor (the last copy dropped inside a job) still has it.
class SyncPool : public std::enable_shared_from_this<SyncPool> {
 public:
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
      if (idle_ == 0 && threads_.size() < kSyncThreads) {
        threads_.emplace_back([self = shared_from_this()] { self->work(); });
      }
    }
    cv_.notify_one();
  }

  // Jobs already posted still run; the threads are waited for, except the
  // calling one when it is a thread of the pool.
  void stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (std::thread& t : threads) {
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else t.join();
    }
  }

 private:
  void work() {
    // Below the threads a person waits on (the interface's, the API's), and
    // so are the git programs it starts, which take the nice value of the
    // thread that starts them: on a machine with few cores a poll's fetches
    // then slow a send or a frame little.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::min(nice + kSyncNice, 19));
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

struct SyncSupervisor::Inner {
  mutable std::mutex registry_mutex;
  std::unordered_map<std::string, SyncHandle> registry;
  mutable std::mutex run_mutex;
  bool run_claimed = false;
  std::shared_ptr<SyncPool> pool = std::make_shared<SyncPool>();

  Inner() = default;
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;
  ~Inner() { pool->stop(); }
};

SyncSupervisor::SyncSupervisor() : inner_(std::make_shared<Inner>()) {}

std::optional<SyncHandle> SyncSupervisor::get(std::string_view key) const {
  std::lock_guard lock(inner_->registry_mutex);
  auto it = inner_->registry.find(std::string(key));
  if (it == inner_->registry.end()) return std::nullopt;
  return it->second;
}

std::expected<SyncHandle, Error> SyncSupervisor::ensure(SyncSpec spec) const {
  const std::string key = spec.workdir;
  const bool has_url = !trim(spec.url).empty();
  if (NativeRepo::exists_sync(spec.workdir)) {
    if (auto r = NativeRepo::open(spec.workdir); !r) return std::unexpected(r.error());
  } else if (has_url) {
    if (auto r = NativeRepo::clone(spec.url, spec.workdir, spec.opts); !r) return std::unexpected(r.error());
  } else {
    if (auto r = NativeRepo::init(spec.workdir); !r) return std::unexpected(r.error());
  }
  if (has_url) {
    if (auto repo = NativeRepo::open(spec.workdir)) (void)repo->add_remote(spec.opts.remote_name(), spec.url);
  }
  SyncHandle handle(std::move(spec));
  {
    std::lock_guard lock(inner_->registry_mutex);
    inner_->registry.insert_or_assign(key, handle);
  }
  return handle;
}

bool SyncSupervisor::claim_run() const {
  std::lock_guard lock(inner_->run_mutex);
  bool was = inner_->run_claimed;
  inner_->run_claimed = true;
  return !was;
}

SyncHandle SyncSupervisor::adopt(SyncSpec spec) const {
  std::lock_guard lock(inner_->registry_mutex);
  if (auto it = inner_->registry.find(spec.workdir); it != inner_->registry.end()) {
    it->second.with_state([&](HandleState& s) {
      s.spec.opts = spec.opts;
      s.spec.extra_remotes = spec.extra_remotes;
      return 0;
    });
    return it->second;
  }
  const std::string key = spec.workdir;
  SyncHandle handle(std::move(spec));
  inner_->registry.insert_or_assign(key, handle);
  return handle;
}

void SyncSupervisor::post(std::function<void()> job) const { inner_->pool->post(std::move(job)); }

void SyncSupervisor::run_all(std::vector<std::function<void()>> jobs, std::size_t limit,
                             std::function<void()> done) const {
  if (jobs.empty()) {
    if (done) done();
    return;
  }
  struct Batch {
    std::vector<std::function<void()>> jobs;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> lanes{0};
    std::function<void()> done;
  };
  auto batch = std::make_shared<Batch>();
  batch->jobs = std::move(jobs);
  batch->done = std::move(done);
  const std::size_t lanes = std::min(std::max<std::size_t>(limit, 1), batch->jobs.size());
  batch->lanes = lanes;
  for (std::size_t i = 0; i < lanes; ++i) {
    inner_->pool->post([batch] {
      for (std::size_t k = batch->next.fetch_add(1); k < batch->jobs.size(); k = batch->next.fetch_add(1)) {
        batch->jobs[k]();
      }
      if (batch->lanes.fetch_sub(1) == 1 && batch->done) batch->done();
    });
  }
}

void SyncSupervisor::run_all_and_wait(std::vector<std::function<void()>> jobs, std::size_t limit) const {
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> ended = finished->get_future();
  run_all(std::move(jobs), limit, [finished] { finished->set_value(); });
  ended.wait();
}

void SyncSupervisor::post_network_round(const SyncHandle& handle) const {
  const bool start = handle.with_state([](HandleState& s) {
    if (s.network_busy) {
      s.network_again = true;
      return false;
    }
    s.network_busy = true;
    return true;
  });
  if (!start) return;
  inner_->pool->post([handle] {
    for (;;) {
      (void)handle.in_round([&] { return network_round(handle); });
      const bool again = handle.with_state([](HandleState& s) {
        if (s.network_again) {
          s.network_again = false;
          return true;
        }
        s.network_busy = false;
        return false;
      });
      if (!again) return;
    }
  });
}

bool looks_permission_denied(std::string_view text) {
  // git's own wording of an HTTP refusal or a denied write, never bare
  // digits (which also occur inside URLs, hashes and hook output).
  const std::string low = detail::lower_ascii(text);
  return any_of_words(low, {"the requested url returned error: 401", "the requested url returned error: 403",
                            "http 401", "http 403", "401 unauthorized", "403 forbidden", "denied to",
                            "authentication failed", "unauthorized", "permission denied",
                            // No user name to answer the server's challenge with.
                            "could not read username",
                            // A bare "unpacker error" is not one: it also ends a push whose
                            // remote went away mid-way, which the next round retries. A
                            // refused write says why beside it.
                            "insufficient permission", "unable to create temporary object"});
}

bool looks_no_remote(std::string_view text) {
  const std::string low = detail::lower_ascii(text);
  if (any_of_words(low, {"no remote", "no remotes", "does not appear to be a git repository", "repository not found",
                         "could not read from remote"}))
    return true;
  return detail::contains(low, "origin") && detail::contains(low, "not found");
}

bool looks_divergent(std::string_view text) {
  if (looks_permission_denied(text)) return false;
  const std::string low = detail::lower_ascii(text);
  return any_of_words(low, {"fast-forward", "fast forward", "divergent", "diverged", "not possible to fast-forward",
                            "non-fast-forward", "updates were rejected", "cannot merge"});
}

namespace {

std::optional<std::string> tip_of(const TreeReader& clone, std::string_view name) {
  for (const char* suffix : {"/HEAD", "/main", "/master"}) {
    if (auto tip = clone.resolve(std::string(name) + suffix)) return tip;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> remote_tip(const NativeRepo& repo, std::string_view name) {
  auto clone = TreeReader::open(repo.workdir());
  return clone ? tip_of(*clone, name) : std::nullopt;
}

namespace {

std::optional<std::string> read_head(const NativeRepo& repo) { return resolve_in_process(repo.workdir(), "HEAD"); }

// The remote's tip and HEAD, read from one opening of the clone.
std::pair<std::optional<std::string>, std::optional<std::string>> tip_and_head(const NativeRepo& repo,
                                                                                std::string_view name) {
  auto clone = TreeReader::open(repo.workdir());
  if (!clone) return {};
  return {tip_of(*clone, name), clone->resolve("HEAD")};
}

// One remote brought up to date: listed, and fetched when a head moved (or,
// with `fetch_unlisted`, when it could not be listed).
struct Refreshed {
  std::optional<RemoteListing> listing;
  std::optional<std::string> error;
  std::uint64_t fetch_ms = 0;
  bool fetched = false;
};

// `clone` is the repository opened in process, for the listing and the
// tracking references (git reads the references again after the fetch).
Refreshed refresh_remote(const NativeRepo& repo, const TreeReader& clone, const RemoteOpts& opts,
                         bool fetch_unlisted) {
  Refreshed out;
  auto listed = clone.list_remote(opts);
  bool fetch = false;
  if (listed) {
    auto tracking = clone.tracking_heads(opts.remote_name());
    fetch = !tracking || !moved_heads(listed->heads, *tracking).empty();
    out.listing = std::move(*listed);
  } else if (fetch_unlisted) {
    fetch = true;
  } else {
    out.error = listed.error().message;
  }
  if (fetch) {
    const std::uint64_t start = now_ms();
    auto fetched = repo.fetch(opts);
    out.fetch_ms = std::max<std::uint64_t>(elapsed(start), 1);
    out.fetched = true;
    if (!fetched) out.error = fetched.error().message;
  }
  return out;
}

}  // namespace

std::vector<std::string> fetch_extra_remotes(const NativeRepo& repo, const std::vector<RemoteOpts>& remotes) {
  std::vector<std::string> out;
  out.reserve(remotes.size());
  auto clone = TreeReader::open(repo.workdir());
  for (const auto& r : remotes) {
    out.push_back(clone ? refresh_remote(repo, *clone, r, true).error.value_or(std::string()) : clone.error().message);
  }
  return out;
}

std::expected<void, Error> tick_fetch_only(const SyncHandle& handle, const SyncSpec& spec) {
  const bool fetch_only = static_cast<std::uint8_t>(spec.mode) != 0;
  std::error_code ec;
  const bool no_folder = !fs::exists(spec.workdir, ec) || fs::is_empty(spec.workdir, ec);
  if (fetch_only && no_folder && !trim(spec.url).empty()) {
    // A handle adopted before its clone was made: the first round makes it,
    // once the remote answers a listing, so a remote that is gone or refuses
    // costs no git process round after round.
    const std::uint64_t start = now_ms();
    const fs::path parent = fs::absolute(spec.workdir, ec).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    auto listed = list_remote_url(spec.url, parent, spec.opts);
    auto cloned = listed ? NativeRepo::clone(spec.url, spec.workdir, spec.opts)
                         : Result<NativeRepo>(std::unexpected(listed.error()));
    const std::uint64_t took = std::max<std::uint64_t>(elapsed(start), 1);
    if (!cloned) {
      handle.with_state([&](HandleState& s) {
        s.last_round_ms = now_ms();
        s.report.fetch_ms = took;
        s.report.fetched = listed.has_value();
        s.report.error = cloned.error().message;
      });
      return {};
    }
    auto [tip, head] = tip_and_head(*cloned, spec.opts.remote_name());
    handle.with_state([&](HandleState& s) {
      s.last_round_ms = now_ms();
      s.report.fetch_ms = took;
      s.report.fetched = true;
      s.report.remote_tip = tip;
      s.report.head = head;
      s.report.extra_fetch_errors.assign(spec.extra_remotes.size(), std::string());
      s.report.error.reset();
    });
    return {};
  }
  auto repo = NativeRepo::open(spec.workdir);
  if (!repo) return std::unexpected(repo.error());
  // One opening of the clone serves the whole round: a poll makes one for
  // every contact.
  auto clone = TreeReader::open(spec.workdir);
  if (!clone) return std::unexpected(clone.error());
  // A fetch-only handle reads its clone only: a remote it cannot list has
  // nothing it could fetch either. A read-write handle fetches all the same,
  // for git's own account of what is wrong.
  Refreshed primary = refresh_remote(*repo, *clone, spec.opts, !fetch_only);
  auto extra = fetch_extra_remotes(*repo, spec.extra_remotes);
  auto tip = tip_of(*clone, spec.opts.remote_name());
  auto head = clone->resolve("HEAD");
  handle.with_state([&](HandleState& s) {
    s.last_round_ms = now_ms();
    s.report.fetch_ms = primary.fetch_ms;
    s.report.fetched = primary.fetched;
    s.report.remote_tip = tip;
    s.report.head = head;
    s.report.extra_fetch_errors = std::move(extra);
    s.report.error = primary.error;
  });
  return {};
}

namespace {

// What the report says once HEAD and the remote's tip are known: a HEAD the
// remote holds is pushed, and anything else is waiting.
void settle_pushed(SyncReport& r) {
  if (r.head && r.remote_tip && *r.head == *r.remote_tip && !r.write_denied) r.last_pushed = r.head;
  r.dirty = !(r.head && r.last_pushed && *r.head == *r.last_pushed);
  if (r.write_denied) r.dirty = false;
}

// Commits what the tree holds that HEAD does not.
std::expected<void, Error> commit_step(const SyncHandle& handle, const SyncSpec& spec) {
  auto repo = NativeRepo::open(spec.workdir);
  if (!repo) return std::unexpected(repo.error());
  auto st = repo->status();
  if (!st) return std::unexpected(st.error());
  std::uint64_t commit_ms = 0;
  if (!st->empty()) {
    const std::uint64_t start = now_ms();
    auto c = repo->commit(kSyncCommitMessage, spec.signature);
    if (!c) return std::unexpected(c.error());
    commit_ms = std::max<std::uint64_t>(elapsed(start), 1);
  }
  const std::optional<std::string> head = read_head(*repo);
  handle.with_state([&](HandleState& s) {
    s.report.commit_ms = commit_ms;
    s.report.head = head;
  });
  return {};
}

// The fast-forward onto the remote's tip, when HEAD is behind it.
std::expected<void, Error> merge_step(const SyncHandle& handle, const SyncSpec& spec) {
  auto repo = NativeRepo::open(spec.workdir);
  if (!repo) return std::unexpected(repo.error());
  SyncReport r = handle.status();
  r.head = read_head(*repo);
  r.pull_ms = 0;
  if (r.head && r.remote_tip && *r.head != *r.remote_tip &&
      detail::is_ancestor_in_process(repo->workdir(), *r.head, *r.remote_tip) == true) {
    // The tip was fetched already: the fast-forward is local work.
    const std::uint64_t start = now_ms();
    auto merged = git_run_with_env(repo->workdir(), {"merge", "--ff-only", "-q", "--end-of-options", *r.remote_tip},
                                   std::nullopt, {});
    r.pull_ms = std::max<std::uint64_t>(elapsed(start), 1);
    if (!merged) {
      if (looks_divergent(merged.error().message)) r.diverged = true;
      else if (!r.error) r.error = merged.error().message;
    }
    r.head = read_head(*repo);
  }
  settle_pushed(r);
  handle.with_state([&](HandleState& s) {
    s.dirty = r.dirty;
    s.report = r;
  });
  return {};
}

}  // namespace

std::expected<void, Error> network_round(const SyncHandle& handle) {
  struct Inputs {
    SyncSpec spec;
    bool auth_blocked, force;
    SyncReport prev;
  };
  Inputs in = handle.with_state([](HandleState& s) { return Inputs{s.spec, s.auth_blocked, s.force, s.report}; });
  const SyncSpec& spec = in.spec;
  if (static_cast<std::uint8_t>(spec.mode) != 0 || trim(spec.url).empty()) return tick_fetch_only(handle, spec);
  auto repo = NativeRepo::open(spec.workdir);
  if (!repo) return std::unexpected(repo.error());
  const std::string name = spec.opts.remote_name();

  SyncReport r;
  r.commit_ms = in.prev.commit_ms;
  r.remote_tip = in.prev.remote_tip;
  r.last_pushed = in.prev.last_pushed;
  r.write_denied = in.auth_blocked;
  r.head = read_head(*repo);

  // What the remote holds decides: a remote that lists its heads is fetched
  // when one moved, before the push, so that a remote ahead is taken by
  // fast-forward instead of refusing a push; one that cannot be listed gets
  // the push and the fetch, and git's own words for what is wrong.
  auto listed = list_remote(repo->workdir(), spec.opts);
  bool fetch_after_push = !listed;
  auto fetch_primary = [&] {
    const std::uint64_t start = now_ms();
    auto fetched = repo->fetch(spec.opts);
    r.fetch_ms += std::max<std::uint64_t>(elapsed(start), 1);
    r.fetched = true;
    if (fetched) {
      r.remote_tip = remote_tip(*repo, name);
    } else if (!looks_no_remote(fetched.error().message) && !r.error) {
      r.error = fetched.error().message;
    }
  };
  std::optional<std::string> remote_branch;
  if (listed) {
    auto tracking = tracking_heads(repo->workdir(), name);
    if (!tracking || !moved_heads(listed->heads, *tracking).empty()) fetch_primary();
    const std::string branch = detail::head_branch(repo->workdir());
    if (auto it = listed->heads.find("refs/heads/" + branch); !branch.empty() && it != listed->heads.end())
      remote_branch = it->second;
  }

  bool push = false;
  if (!r.write_denied && r.head) {
    if (!listed) {
      push = in.force || !(r.last_pushed && *r.head == *r.last_pushed);
    } else if (remote_branch && *remote_branch == *r.head) {
      r.last_pushed = r.head;
    } else if (in.force) {
      push = true;
    } else {
      // A remote ahead of HEAD is fast-forwarded to, never pushed over.
      push = !(remote_branch && detail::is_ancestor_in_process(repo->workdir(), *r.head, *remote_branch) == true);
    }
  }
  if (push) {
    const std::uint64_t start = now_ms();
    auto pushed = in.force ? repo->push_force_with_lease(spec.opts) : repo->push(spec.opts);
    r.push_ms = std::max<std::uint64_t>(elapsed(start), 1);
    if (pushed) {
      r.last_pushed = r.head;
      r.error.reset();
      r.diverged = false;
      for (const auto& extra : spec.extra_remotes) (void)repo->push_backup(extra, in.force);
    } else {
      const std::string& text = pushed.error().message;
      if (looks_permission_denied(text)) {
        r.write_denied = true;
        r.error = text;
      } else if (looks_divergent(text)) {
        r.diverged = true;
        r.error = text;
      } else {
        // Also "repository not found" and "could not read from remote": the
        // commits are not on any remote, so the repository stays dirty.
        r.error = text;
      }
    }
  }
  if (fetch_after_push) fetch_primary();
  else r.remote_tip = remote_tip(*repo, name);

  r.extra_fetch_errors = fetch_extra_remotes(*repo, spec.extra_remotes);

  // Equal commits need no ancestry test; HEAD behind the tip is the local
  // half's fast-forward.
  if (r.head && r.remote_tip && *r.head != *r.remote_tip) {
    const bool local_has_remote = detail::is_ancestor_in_process(repo->workdir(), *r.remote_tip, *r.head) == true;
    const bool remote_has_local = detail::is_ancestor_in_process(repo->workdir(), *r.head, *r.remote_tip) == true;
    if (!local_has_remote && !remote_has_local) r.diverged = true;
  }
  settle_pushed(r);

  handle.with_state([&](HandleState& s) {
    s.dirty = r.dirty;
    s.force = false;
    s.auth_blocked = r.write_denied;
    s.last_round_ms = now_ms();
    s.report = r;
  });
  return {};
}

std::expected<void, Error> local_round(const SyncHandle& handle) {
  const SyncSpec spec = handle.with_state([](HandleState& s) { return s.spec; });
  if (auto c = commit_step(handle, spec); !c) return c;
  return merge_step(handle, spec);
}

std::expected<void, Error> tick_read_write(const SyncHandle& handle, const SyncSpec& spec, bool auth_blocked,
                                           bool force) {
  if (auto c = commit_step(handle, spec); !c) return c;
  if (trim(spec.url).empty()) {
    handle.with_state([&](HandleState& s) {
      s.dirty = false;
      s.report.dirty = false;
      s.report.last_pushed = s.report.head;
      s.report.error.reset();
    });
    return {};
  }
  handle.with_state([&](HandleState& s) {
    s.auth_blocked = auth_blocked;
    s.force = force;
    return 0;
  });
  if (auto n = network_round(handle); !n) return n;
  return merge_step(handle, spec);
}

namespace {

std::expected<SyncReport, Error> tick_in_round(const SyncHandle& handle, const SyncPolicy& policy) {
  struct Inputs {
    SyncSpec spec;
    bool dirty;
    std::uint64_t dirty_since_ms, last_round_ms;
    bool auth_blocked, force;
  };
  Inputs in = handle.with_state([](HandleState& s) {
    return Inputs{s.spec, s.dirty, s.dirty_since_ms, s.last_round_ms, s.auth_blocked, s.force};
  });
  const std::uint64_t now = now_ms();
  auto since = [&](std::uint64_t t) { return now > t ? now - t : 0; };
  const bool fetch_only = static_cast<std::uint8_t>(in.spec.mode) != 0;
  if (fetch_only) {
    if (since(in.last_round_ms) >= policy.min_interval_ms) {
      if (auto r = tick_fetch_only(handle, in.spec); !r) return std::unexpected(r.error());
    }
  } else if (in.dirty && since(in.dirty_since_ms) >= policy.min_dirty_age_ms) {
    if (auto r = tick_read_write(handle, in.spec, in.auth_blocked, in.force); !r) return std::unexpected(r.error());
  } else if (since(in.last_round_ms) >= policy.min_interval_ms && !trim(in.spec.url).empty()) {
    if (auto r = tick_fetch_only(handle, in.spec); !r) return std::unexpected(r.error());
  }
  return handle.status();
}

}  // namespace

std::expected<SyncReport, Error> tick(const SyncHandle& handle, const SyncPolicy& policy) {
  return handle.in_round([&] { return tick_in_round(handle, policy); });
}

}  // namespace git_core
