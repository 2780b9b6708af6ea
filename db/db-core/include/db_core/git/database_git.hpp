#pragma once
// A database opened on a mailbox working tree, its local write pass, its
// conflict questions and what the API reads of its git side. Every call works
// without a git backend too, with an empty answer or the store's own step.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db_core/database.hpp"
#include "db_core/git/backend.hpp"

namespace db_core {

// Loads the working tree into a new store, opens the database over it
// (bootstrap or migration), writes the store back and hands the backend over.
// No commit is made and no remote is contacted.
DbResult<Database> open_with_git_plan(GitBackend backend, Schema schema, const MigrationPlan* plan);

// The step after every API write.
DbResult<SyncOutcome> push_local(const Database& db);
// One round of the own sync handle under the given timings; what a pull
// brought is loaded into the store. Nothing happens without a git backend.
DbResult<void> run_sync_round(const Database& db, git_core::SyncPolicy policy);
// That round in its halves (GitBackend::drive_local, post_network_round).
DbResult<void> run_local_round(const Database& db);
void post_network_round(const Database& db);

// With `values` false each conflict comes without the remote side, and with
// the local side only where the document is small (see conflicts_in).
DbResult<std::vector<DocumentConflict>> conflicts(const Database& db, bool values = true);
DbResult<void> resolve_conflict(const Database& db, std::string_view path, const ConflictChoice& choice);

// The git facade.
std::vector<std::pair<std::string, std::string>> git_remotes(const Database& db);
std::optional<std::string> git_workdir(const Database& db);
std::optional<git_core::SyncSupervisor> git_supervisor(const Database& db);
void mark_git_dirty(const Database& db);
std::optional<git_core::SyncReport> own_sync_report(const Database& db);
void set_socks_proxy(const Database& db, std::optional<std::string> proxy);
std::optional<SyncMetrics> last_sync_metrics(const Database& db);
std::vector<RemoteListingRow> git_remote_listings(const Database& db);

}  // namespace db_core
