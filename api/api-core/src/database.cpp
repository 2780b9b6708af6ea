#include "api_core/database.hpp"

#include <cstdlib>
#include <string_view>
#include <iostream>

#include "db_core/git/backend.hpp"
#include "db_core/git/database_git.hpp"
#include "db_core/graphql.hpp"

namespace api_core {
namespace {

db_core::Database open_memory(const db_core::Schema& schema) {
  db_core::DbResult<db_core::Database> db = db_core::Database::memory(schema);
  if (!db) {
    std::cerr << "in-memory store: " << db.error().display() << '\n';
    std::abort();
  }
  return std::move(*db);
}

}  // namespace

Database::Database(const db_core::Schema& schema) : db_(open_memory(schema)) {}

support::Json Database::execute(const graphql_core::Request& request) const {
  if (executor_) return executor_(request);
  return db_core::response_json(db_.execute(request));
}

support::Json Database::execute(graphql_core::Request&& request) const {
  if (executor_) return executor_(request);
  return db_core::response_json(db_.execute(std::move(request)));
}

std::optional<std::string> Database::git_workdir() const {
  if (!db_.git) return std::nullopt;
  return db_.git->workdir();
}

std::vector<std::pair<std::string, std::string>> Database::git_remotes() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (db_.git) {
    for (const db_core::TrackedRemote& r : db_.git->remotes()) out.emplace_back(r.spec.url, r.git_name);
  }
  return out;
}

std::vector<RemoteListing> Database::git_remote_listings() const {
  std::vector<RemoteListing> out;
  if (db_.git) {
    for (const db_core::RemoteListingRow& r : db_.git->listed_remote_rows()) {
      out.push_back({r.url, r.git_name, r.needs_edit});
    }
  }
  return out;
}

void Database::set_socks_proxy(const std::optional<std::string>& proxy) const {
  if (db_.git) db_.git->set_socks_proxy(proxy);
}

std::optional<git_core::SyncReport> Database::own_sync_report() const {
  if (!db_.git) return std::nullopt;
  return db_.git->own_sync_report();
}

std::optional<support::Json> Database::last_sync_metrics() const {
  if (!db_.git) return std::nullopt;
  return db_.git->last_sync_metrics().to_json();
}

bool Database::own_round_running() const { return db_.git && db_.git->network_round_running(); }

void Database::mark_git_dirty() const { db_core::mark_git_dirty(db_); }

namespace {

// What the own handle held before a round, to tell afterwards which of the
// round's phases ran.
struct HandleBefore {
  bool dirty = false;
  bool auth_blocked = false;
  bool force = false;
  std::uint64_t last_round_ms = 0;
  std::optional<std::string> last_pushed;
};

std::optional<git_core::SyncHandle> own_handle(const db_core::Database& db) {
  auto supervisor = db_core::git_supervisor(db);
  if (!supervisor || !db.git) return std::nullopt;
  return supervisor->get(db.git->workdir());
}

void erase_skipped(db_core::SyncMetrics& m, std::string_view phase) {
  std::erase_if(m.skipped, [&](const std::string& s) { return s == phase; });
}

}  // namespace

db_core::DbResult<void> Database::settle_own_round() const {
  auto settled = db_core::run_local_round(db_);
  // The remote is looked at again once per poll interval (a listing, in
  // process), for what the user's other devices pushed.
  if (settled) db_core::post_network_round(db_);
  return settled;
}

db_core::DbResult<db_core::SyncOutcome> Database::push_local() const {
  if (background_sync_ && db_.git && !db_.git->remotes().empty()) {
    // What another device pushed comes first, so that this write lands on
    // top of it instead of beside it. Should that fail (a lock in the way),
    // the write is still flushed into the working tree, where the next pass
    // or the next start finds it.
    auto settled = db_core::run_local_round(db_);
    auto outcome = db_core::push_local(db_);
    if (!outcome) return outcome;
    if (!settled) return std::unexpected(settled.error());
    db_core::post_network_round(db_);
    return outcome;
  }
  const std::uint64_t start = git_core::now_ms();
  auto outcome = db_core::push_local(db_);
  if (!outcome || !db_.git || db_.git->remotes().empty()) return outcome;
  const std::optional<git_core::SyncHandle> handle = own_handle(db_);
  if (!handle) return outcome;
  const HandleBefore before = handle->with_state([](git_core::HandleState& s) {
    return HandleBefore{s.dirty, s.auth_blocked, s.force, s.last_round_ms, s.report.last_pushed};
  });
  // The request's writes are all in the commit just made, so the own handle
  // pushes it now rather than leaving it on the disk; a clean pass only
  // fetches when the last round is older than the poll interval.
  const std::uint64_t round_start = git_core::now_ms();
  if (auto r = db_core::run_sync_round(db_, git_core::SyncPolicy{0, git_core::kSyncPollMs}); !r)
    return std::unexpected(r.error());
  const std::uint64_t round_end = git_core::now_ms();

  // The write pass recorded its phases before the round ran; the round's own
  // work (push, fetch and fast-forward, reload of what a pull brought) is
  // part of the same pass and belongs in its metrics.
  const auto [ran, report] = handle->with_state([&](git_core::HandleState& s) {
    return std::pair{s.last_round_ms != before.last_round_ms, s.report};
  });
  if (!ran) return outcome;
  db_core::SyncMetrics metrics = db_.git->last_sync_metrics();
  const bool read_write = before.dirty;
  const bool pushed = read_write && !before.auth_blocked &&
                      (before.force || !(report.head && before.last_pushed && *report.head == *before.last_pushed));
  if (pushed) {
    erase_skipped(metrics, "push");
    metrics.push_ms = report.push_ms;
  }
  // A read-write round fetches the primary remote and fast-forwards onto it
  // when behind; a fetch-only round merges nothing, so its fetch counts in
  // the total only. Only a pull brings anything to load.
  if (read_write) {
    erase_skipped(metrics, "pull");
    metrics.pull_ms = report.fetch_ms + report.pull_ms;
  }
  if (read_write && report.pull_ms > 0) {
    erase_skipped(metrics, "load");
    const std::uint64_t round_ms = round_end > round_start ? round_end - round_start : 0;
    const std::uint64_t git_ms = report.commit_ms + report.push_ms + report.fetch_ms + report.pull_ms;
    metrics.load_ms = round_ms > git_ms ? round_ms - git_ms : 0;
  }
  db_.git->record_metrics(std::move(metrics), start);
  return outcome;
}

db_core::DbResult<std::vector<db_core::DocumentConflict>> Database::conflicts(bool values) const {
  return db_core::conflicts(db_, values);
}

db_core::DbResult<void> Database::resolve_conflict(std::string_view path,
                                                   const db_core::ConflictChoice& choice) const {
  return db_core::resolve_conflict(db_, path, choice);
}

}  // namespace api_core
