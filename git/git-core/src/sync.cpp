// Sync handles, their registry and the sync round.
#include "git_core/sync.hpp"

#include <support/encoding.hpp>

#include <unordered_map>

#include "text.hpp"

namespace git_core {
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

struct SyncSupervisor::Inner {
  mutable std::mutex registry_mutex;
  std::unordered_map<std::string, SyncHandle> registry;
  mutable std::mutex run_mutex;
  bool run_claimed = false;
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

std::optional<std::string> remote_tip(const NativeRepo& repo, std::string_view name) {
  for (const char* suffix : {"/HEAD", "/main", "/master"}) {
    auto r = repo.rev_parse(std::string(name) + suffix);
    if (r && *r) return **r;
  }
  return std::nullopt;
}

std::vector<std::string> fetch_extra_remotes(const NativeRepo& repo, const std::vector<RemoteOpts>& remotes) {
  std::vector<std::string> out;
  out.reserve(remotes.size());
  for (const auto& r : remotes) {
    auto f = repo.fetch(r);
    out.push_back(f ? std::string() : f.error().message);
  }
  return out;
}

namespace {

std::optional<std::string> read_head(const NativeRepo& repo) {
  auto r = repo.rev_parse("HEAD");
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

std::expected<void, Error> tick_fetch_only(const SyncHandle& handle, const SyncSpec& spec) {
  auto repo = NativeRepo::open(spec.workdir);
  if (!repo) return std::unexpected(repo.error());
  const std::uint64_t start = now_ms();
  auto fetched = repo->fetch(spec.opts);
  const std::uint64_t fetch_ms = elapsed(start);
  auto extra = fetch_extra_remotes(*repo, spec.extra_remotes);
  auto tip = remote_tip(*repo, spec.opts.remote_name());
  auto head = read_head(*repo);
  handle.with_state([&](HandleState& s) {
    s.last_round_ms = now_ms();
    s.report.fetch_ms = fetch_ms;
    s.report.remote_tip = tip;
    s.report.head = head;
    s.report.extra_fetch_errors = std::move(extra);
    s.report.error = fetched ? std::nullopt : std::optional<std::string>(fetched.error().message);
  });
  return {};
}

std::expected<void, Error> tick_read_write(const SyncHandle& handle, const SyncSpec& spec, bool auth_blocked,
                                           bool force) {
  auto repo = NativeRepo::open(spec.workdir);
  if (!repo) return std::unexpected(repo.error());
  auto st = repo->status();
  if (!st) return std::unexpected(st.error());
  std::uint64_t commit_ms = 0;
  if (!st->empty()) {
    const std::uint64_t start = now_ms();
    auto c = repo->commit(kSyncCommitMessage, spec.signature);
    if (!c) return std::unexpected(c.error());
    commit_ms = elapsed(start);
  }
  std::optional<std::string> head = read_head(*repo);

  if (trim(spec.url).empty()) {
    handle.with_state([&](HandleState& s) {
      s.dirty = false;
      s.report.dirty = false;
      s.report.head = head;
      s.report.last_pushed = head;
      s.report.commit_ms = commit_ms;
      s.report.error.reset();
    });
    return {};
  }

  SyncReport prev = handle.status();
  SyncReport r;
  r.commit_ms = commit_ms;
  r.remote_tip = prev.remote_tip;
  r.last_pushed = prev.last_pushed;
  r.write_denied = auth_blocked;
  r.head = head;

  const bool skip_push = r.write_denied || (head && r.last_pushed && *head == *r.last_pushed && !force);
  if (!skip_push) {
    const std::uint64_t start = now_ms();
    auto pushed = force ? repo->push_force_with_lease(spec.opts) : repo->push(spec.opts);
    r.push_ms = elapsed(start);
    if (pushed) {
      r.last_pushed = head;
      r.error.reset();
      r.diverged = false;
      for (const auto& extra : spec.extra_remotes)
        (void)repo->push_backup(extra, force);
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

  {
    const std::uint64_t start = now_ms();
    auto fetched = repo->fetch(spec.opts);
    r.fetch_ms = elapsed(start);
    if (fetched) {
      r.remote_tip = remote_tip(*repo, spec.opts.remote_name());
    } else if (!looks_no_remote(fetched.error().message) && !r.error) {
      r.error = fetched.error().message;
    }
  }

  r.extra_fetch_errors = fetch_extra_remotes(*repo, spec.extra_remotes);

  bool pulled_any = false;
  // Equal commits need no ancestry test: nothing is pulled either way.
  if (r.head && r.remote_tip && *r.head != *r.remote_tip) {
    auto a = repo->is_ancestor(*r.remote_tip, *r.head);
    auto b = repo->is_ancestor(*r.head, *r.remote_tip);
    const bool local_has_remote = a && *a;
    const bool remote_has_local = b && *b;
    const bool differ = *r.head != *r.remote_tip;
    if (!local_has_remote && !remote_has_local && differ) {
      r.diverged = true;
    } else if (remote_has_local && differ) {
      const std::uint64_t start = now_ms();
      auto pulled = repo->pull(spec.opts);
      r.pull_ms = elapsed(start);
      pulled_any = true;
      if (!pulled) {
        if (looks_divergent(pulled.error().message)) r.diverged = true;
        else if (!r.error) r.error = pulled.error().message;
      }
    }
  }

  // Only a pull moves HEAD within the round.
  if (pulled_any) r.head = read_head(*repo);
  if (r.head && r.remote_tip && *r.head == *r.remote_tip && !r.write_denied) r.last_pushed = r.head;
  r.dirty = !(r.head && r.last_pushed && *r.head == *r.last_pushed);
  if (r.write_denied) r.dirty = false;

  handle.with_state([&](HandleState& s) {
    s.dirty = r.dirty;
    s.force = false;
    s.auth_blocked = r.write_denied;
    s.last_round_ms = now_ms();
    s.report = r;
  });
  return {};
}

std::expected<SyncReport, Error> tick(const SyncHandle& handle, const SyncPolicy& policy) {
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

}  // namespace git_core
