#include "api_core/database.hpp"

#include <cstdlib>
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

db_core::DbResult<db_core::SyncOutcome> Database::push_local() const {
  auto outcome = db_core::push_local(db_);
  if (!outcome || !db_.git || db_.git->remotes().empty()) return outcome;
  // The request's writes are all in the commit just made, so the own handle
  // pushes it now rather than leaving it on the disk; a clean pass only
  // fetches when the last round is older than the poll interval.
  if (auto r = db_core::run_sync_round(db_, git_core::SyncPolicy{0, git_core::kSyncPollMs}); !r)
    return std::unexpected(r.error());
  return outcome;
}

db_core::DbResult<std::vector<db_core::DocumentConflict>> Database::conflicts() const {
  return db_core::conflicts(db_);
}

db_core::DbResult<void> Database::resolve_conflict(std::string_view path,
                                                   const db_core::ConflictChoice& choice) const {
  return db_core::resolve_conflict(db_, path, choice);
}

}  // namespace api_core
