// The database's git side: opening on a working tree, the write pass, the
// conflict questions and the facade the API reads.
#include "db_core/git/database_git.hpp"

#include <memory>

namespace db_core {

// Loads the tree into a memory store, opens the database on it, with the plan's migrations if
// there is one, and writes the result back. A failure at any step returns the error and no
// database.
DbResult<Database> open_with_git_plan(GitBackend backend, Schema schema, const MigrationPlan* plan) {
  MemoryBackend store;
  if (auto r = backend.load_into(store); !r) return std::unexpected(r.error());
  auto db = plan ? Database::open_with_migrations(store, std::move(schema), plan->steps)
                 : Database::open(store, std::move(schema));
  if (!db) return std::unexpected(db.error());
  // Puts what opening or migrating changed into the working tree. This has to come before the next
  // line moves the backend away.
  if (auto r = backend.flush_from(db->backend()); !r) return std::unexpected(r.error());
  db->git = std::make_shared<GitBackend>(std::move(backend));
  return std::move(*db);
}

// Without a git side the storage backend's own sync answers; conflicts and resolve_conflict fall
// back in the same way.
DbResult<SyncOutcome> push_local(const Database& db) {
  if (!db.git) return db.backend().sync();
  return db.git->push_local_with_store(db.backend());
}

// A database without a git side has no round to run, which counts as success.
DbResult<void> run_sync_round(const Database& db, git_core::SyncPolicy policy) {
  if (!db.git) return {};
  return db.git->drive_sync(db.backend(), policy);
}

DbResult<void> run_local_round(const Database& db) {
  if (!db.git) return {};
  return db.git->drive_local(db.backend());
}

void post_network_round(const Database& db) {
  if (db.git) db.git->post_network_round();
}

// With values false, conflicts_in works from the record paths and does not read the versions set
// aside.
DbResult<std::vector<DocumentConflict>> conflicts(const Database& db, bool values) {
  if (!db.git) return db.backend().conflicts();
  return db.git->conflicts_in(db.backend(), values);
}

DbResult<void> resolve_conflict(const Database& db, std::string_view path, const ConflictChoice& choice) {
  if (!db.git) return db.backend().resolve_conflict(path, choice);
  return db.git->resolve_conflict_on(db.backend(), path, choice);
}

std::vector<std::pair<std::string, std::string>> git_remotes(const Database& db) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!db.git) return out;
  for (const auto& r : db.git->remotes()) out.emplace_back(r.spec.url, r.git_name);
  return out;
}

// No value means the database has no git side; the other optional getters here follow the same
// rule.
std::optional<std::string> git_workdir(const Database& db) {
  if (!db.git) return std::nullopt;
  return db.git->workdir();
}

std::optional<git_core::SyncSupervisor> git_supervisor(const Database& db) {
  if (!db.git) return std::nullopt;
  return db.git->supervisor();
}

void mark_git_dirty(const Database& db) {
  if (db.git) db.git->mark_dirty();
}

std::optional<git_core::SyncReport> own_sync_report(const Database& db) {
  if (!db.git) return std::nullopt;
  return db.git->own_sync_report();
}

// Without a git side the proxy is dropped, not kept for later.
void set_socks_proxy(const Database& db, std::optional<std::string> proxy) {
  if (db.git) db.git->set_socks_proxy(std::move(proxy));
}

std::optional<SyncMetrics> last_sync_metrics(const Database& db) {
  if (!db.git) return std::nullopt;
  return db.git->last_sync_metrics();
}

// An empty list can mean no git side or simply no rows.
std::vector<RemoteListingRow> git_remote_listings(const Database& db) {
  if (!db.git) return {};
  return db.git->listed_remote_rows();
}

}  // namespace db_core
