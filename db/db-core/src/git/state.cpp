// Construction, the shared cells, remote health, metrics, the failure-text
// tests and the remote options of the git backend.
#include <algorithm>
#include <mutex>
#include <set>

#include "db_core/git/backend.hpp"
#include "git/cells.hpp"
#include "support/json.hpp"

namespace db_core {

GitBackend::GitBackend(GitBackend&&) noexcept = default;
GitBackend& GitBackend::operator=(GitBackend&&) noexcept = default;
GitBackend::~GitBackend() = default;

namespace {
// A fixed address: commits of the mailbox name no person.
constexpr std::string_view kSignatureName = "db";
constexpr std::string_view kSignatureEmail = "db@quarn.invalid";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  const std::string lower = ascii_lower(text);
  return std::ranges::any_of(words, [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::vector<RemoteHealth> health_for(const std::vector<TrackedRemote>& remotes,
                                     const RemoteHealthState& state) {
  std::vector<RemoteHealth> out;
  out.reserve(remotes.size());
  for (const auto& r : remotes) out.push_back({state, r.spec.url});
  return out;
}
}  // namespace

std::vector<RemoteSpec> ConnectOpts::normalized_remotes() const {
  std::vector<RemoteSpec> out;
  std::set<std::string> seen;
  for (const auto& r : remotes) {
    std::string url(git_core::trim(r.url));
    if (url.empty() || !seen.insert(url).second) continue;
    out.push_back({std::move(url), r.username, r.token});
  }
  return out;
}

GitBackend GitBackend::from_parts(std::string workdir, std::vector<TrackedRemote> remotes,
                                  std::optional<std::string> cors_proxy,
                                  std::optional<std::string> password, Schema schema) {
  GitBackend b;
  b.cells_ = std::make_unique<Cells>();
  b.cells_->health.set(health_for(remotes, RemoteHealthState::ok()));
  b.workdir_ = std::move(workdir);
  b.remotes_ = std::move(remotes);
  b.signature_ = git_core::Signature(std::string(kSignatureName), std::string(kSignatureEmail));
  b.schema_ = std::move(schema);
  b.cors_proxy_ = std::move(cors_proxy);
  b.password_ = std::move(password);
  return b;
}

void GitBackend::mark_dirty() const {
  if (auto h = supervisor_.get(workdir_)) h->mark_dirty();
}
void GitBackend::request_force() const {
  if (auto h = supervisor_.get(workdir_)) h->request_force();
}
void GitBackend::set_status(SyncStatus status) const { cells_->status.set(std::move(status)); }
SyncStatus GitBackend::status() const { return cells_->status.get(); }

void GitBackend::set_socks_proxy(std::optional<std::string> proxy) const {
  std::optional<std::string> value;
  if (proxy) {
    std::string trimmed(git_core::trim(*proxy));
    if (!trimmed.empty()) value = std::move(trimmed);
  }
  cells_->socks.set(std::move(value));
}
std::optional<std::string> GitBackend::socks_proxy() const { return cells_->socks.get(); }

void GitBackend::mark_synced_generation(std::optional<std::uint64_t> generation) const {
  cells_->synced_generation.set(generation);
}
std::optional<std::uint64_t> GitBackend::synced_generation() const { return cells_->synced_generation.get(); }
std::vector<RemoteSnapshot> GitBackend::remote_snapshots() const { return cells_->snapshots.get(); }
void GitBackend::set_remote_snapshots(std::vector<RemoteSnapshot> s) const { cells_->snapshots.set(std::move(s)); }
FileMap GitBackend::flushed_snapshot() const { return cells_->flushed.get(); }
void GitBackend::set_flushed_snapshot(FileMap snapshot) const {
  cells_->flushed_stamps.set(std::nullopt);
  cells_->flushed.set(std::move(snapshot));
  cells_->tree_paths.set(std::nullopt);
}

void GitBackend::apply_health(const std::vector<Class>& classes,
                              const std::optional<std::vector<DivergingRemote>>& diverging) const {
  std::set<std::size_t> diverged;
  if (diverging)
    for (const auto& d : *diverging) diverged.insert(d.index);
  std::vector<RemoteHealth> out;
  out.reserve(remotes_.size());
  for (std::size_t i = 0; i < remotes_.size(); ++i) {
    RemoteHealthState state;
    if (i >= classes.size()) {
      state = RemoteHealthState::unreachable("unknown");
    } else {
      const Class& c = classes[i];
      switch (c.kind) {
        case Class::Kind::Unreachable: state = RemoteHealthState::unreachable(c.text); break;
        case Class::Kind::Empty: state = RemoteHealthState::empty(); break;
        case Class::Kind::Foreign: state = RemoteHealthState::foreign(c.text); break;
        case Class::Kind::SameApp:
          state = diverged.contains(i) && diverged.size() >= 2 ? RemoteHealthState::conflicting()
                                                                : RemoteHealthState::ok();
          break;
      }
    }
    out.push_back({std::move(state), remotes_[i].spec.url});
  }
  cells_->health.set(std::move(out));
}

void GitBackend::reset_health(const RemoteHealthState& state) const {
  cells_->health.set(health_for(remotes_, state));
}

void GitBackend::set_health_state(std::size_t index, RemoteHealthState state) const {
  cells_->health.update([&](std::vector<RemoteHealth>& list) {
    if (index < list.size()) list[index].state = std::move(state);
  });
}
void GitBackend::set_health_unreachable(std::size_t index, std::string text) const {
  set_health_state(index, RemoteHealthState::unreachable(std::move(text)));
}
std::vector<RemoteHealth> GitBackend::remote_health() const { return cells_->health.get(); }

void GitBackend::mark_push_ok() const { clear_write_denied(); }

void GitBackend::record_push_failure(std::size_t index, std::string text) const {
  if (looks_permission_denied(text)) cells_->write_denied.set(text);
  set_health_unreachable(index, std::move(text));
}
void GitBackend::clear_write_denied() const { cells_->write_denied.set(std::nullopt); }
std::optional<std::string> GitBackend::write_denied_message() const { return cells_->write_denied.get(); }
std::vector<RecoveredFile> GitBackend::recovered_files() const { return cells_->recovered.get(); }

git_core::SyncReport GitBackend::own_sync_report() const {
  if (auto h = supervisor_.get(workdir_)) return h->status();
  return {};
}

bool GitBackend::network_round_running() const {
  auto h = supervisor_.get(workdir_);
  return h && h->with_state([](const git_core::HandleState& s) { return s.network_busy; });
}

std::vector<RemoteListingRow> GitBackend::listed_remote_rows() const {
  const auto health = remote_health();
  const auto denied = write_denied_message();
  const auto report = own_sync_report();
  std::vector<RemoteListingRow> rows;
  rows.reserve(remotes_.size());
  for (std::size_t i = 0; i < remotes_.size(); ++i) {
    const auto& r = remotes_[i];
    const bool health_test = std::ranges::any_of(health, [&](const RemoteHealth& h) {
      return h.url == r.spec.url && h.state.kind == RemoteHealthState::Kind::Unreachable &&
             looks_permission_denied(h.state.text);
    });
    bool push_test = false;
    if (i == 0) {
      push_test = denied && looks_permission_denied(*denied);
    } else if (i - 1 < report.extra_fetch_errors.size()) {
      push_test = looks_permission_denied(report.extra_fetch_errors[i - 1]);
    }
    rows.push_back({r.spec.url, r.git_name, health_test || push_test});
  }
  return rows;
}

void GitBackend::record_metrics(SyncMetrics metrics, std::uint64_t start_ms) const {
  const std::uint64_t now = git_core::now_ms();
  metrics.total_ms = now > start_ms ? now - start_ms : 0;
  cells_->metrics.set(std::move(metrics));
}
SyncMetrics GitBackend::last_sync_metrics() const { return cells_->metrics.get(); }

support::Json SyncMetrics::to_json() const {
  std::vector<support::Json> names;
  for (const auto& s : skipped) names.emplace_back(s);
  return support::Json::object({
      {"classify_ms", support::Json(static_cast<unsigned long long>(classify_ms))},
      {"commit_ms", support::Json(static_cast<unsigned long long>(commit_ms))},
      {"flush_ms", support::Json(static_cast<unsigned long long>(flush_ms))},
      {"load_ms", support::Json(static_cast<unsigned long long>(load_ms))},
      {"pull_ms", support::Json(static_cast<unsigned long long>(pull_ms))},
      {"push_ms", support::Json(static_cast<unsigned long long>(push_ms))},
      {"skipped", support::Json::array(std::move(names))},
      {"status_ms", support::Json(static_cast<unsigned long long>(status_ms))},
      {"total_ms", support::Json(static_cast<unsigned long long>(total_ms))},
  });
}

// The three classes the git engine also tells apart share its word lists, so
// that a remote refused in a sync round is refused here too; the permission
// test reads git's wording of a refusal, never bare status digits.
bool GitBackend::looks_permission_denied(std::string_view text) {
  return git_core::looks_permission_denied(text);
}

bool GitBackend::looks_divergent(std::string_view text) { return git_core::looks_divergent(text); }

bool GitBackend::looks_no_remote(std::string_view text) { return git_core::looks_no_remote(text); }

bool GitBackend::looks_empty_fetch(std::string_view text) {
  return contains_any(text, {"couldn't find remote ref", "could not find remote", "no matching", "no refs",
                             "does not have any refs", "remote head", "unborn"});
}

git_core::RemoteOpts remote_opts(const RemoteSpec& spec, const std::optional<std::string>& cors_proxy,
                                 const std::optional<std::string>& socks_proxy, std::string_view git_name) {
  git_core::RemoteOpts opts = git_core::RemoteOpts{}.with_remote(git_name);
  if (cors_proxy) opts = opts.with_cors_proxy(*cors_proxy);
  if (socks_proxy) opts = opts.with_socks_proxy(*socks_proxy);
  git_core::GitAuth auth{spec.username, spec.token};
  // A URL stored with its credentials inside, before they were kept apart.
  if (auth.username.empty() && auth.password.empty()) auth = git_core::split_url_credentials(spec.url).auth;
  if (auth.is_set()) opts = opts.with_auth(std::move(auth));
  return opts;
}

git_core::RemoteOpts GitBackend::opts_for(const TrackedRemote& remote) const {
  const auto socks = socks_proxy();
  return remote_opts(remote.spec, cors_proxy_, socks, remote.git_name);
}

}  // namespace db_core
