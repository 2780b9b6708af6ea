#pragma once
// The open store as the application sees it: the store's database handle
// (schema, in-memory documents, generated data API and, for a mailbox, its
// git side) and what the routes ask of it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db_core/database.hpp"
#include "db_core/schema.hpp"
#include "db_core/storage.hpp"
#include "git_core/sync.hpp"
#include "graphql_core/schema.hpp"
#include "support/json.hpp"

namespace db_core {
class GitBackend;
}

namespace api_core {

// One tracked remote as the remote listings show it.
struct RemoteListing {
  std::string url;
  std::string git_name;
  bool needs_edit = false;
};

class Database {
 public:
  // Runs one request and answers the response JSON; stands in for the data
  // API where a test wants to see the texts the routes send.
  using Executor = std::function<support::Json(const graphql_core::Request&)>;

  explicit Database(db_core::Database db) : db_(std::move(db)) {}
  // An in-memory store on the schema (a built-in schema always opens).
  explicit Database(const db_core::Schema& schema);

  const db_core::Schema& schema() const { return db_.schema(); }
  db_core::MemoryBackend& backend() const { return db_.backend(); }
  const db_core::Database& store() const { return db_; }

  // Resolver, parse and validation failures are part of the response.
  support::Json execute(const graphql_core::Request& request) const;
  // Takes the request's string variables over instead of copying them.
  support::Json execute(graphql_core::Request&& request) const;
  void set_executor(Executor executor) { executor_ = std::move(executor); }

  // The git side; empty while the store lives only in memory.
  const db_core::GitBackend* git() const { return db_.git.get(); }
  bool has_git() const { return db_.git != nullptr; }
  std::optional<std::string> git_workdir() const;
  std::vector<std::pair<std::string, std::string>> git_remotes() const;
  std::vector<RemoteListing> git_remote_listings() const;
  void set_socks_proxy(const std::optional<std::string>& proxy) const;
  // None without a git side.
  std::optional<git_core::SyncReport> own_sync_report() const;
  std::optional<support::Json> last_sync_metrics() const;
  // The local write pass after a change, then one round of the own handle;
  // the recorded metrics cover both. With sync in the background the round
  // is split: its local half (a fast-forward the last network half found
  // due) runs first, here, and the network half (push, fetch) goes to the
  // sync supervisor's threads, so that the caller never waits on a remote.
  db_core::DbResult<db_core::SyncOutcome> push_local() const;
  void set_background_sync(bool on) { background_sync_ = on; }
  bool background_sync() const { return background_sync_; }
  // Whether the own handle's network half is running or due on the sync
  // supervisor's threads (a push on its way).
  bool own_round_running() const;
  // The local half of the own handle's round (see push_local), and its
  // network half handed on when due.
  db_core::DbResult<void> settle_own_round() const;
  // The own handle's next round commits and pushes; nothing without a git side.
  void mark_git_dirty() const;
  // Without values, as the short conflict list reads them (db_core::conflicts).
  db_core::DbResult<std::vector<db_core::DocumentConflict>> conflicts(bool values = true) const;
  db_core::DbResult<void> resolve_conflict(std::string_view path, const db_core::ConflictChoice& choice) const;

 private:
  db_core::Database db_;
  Executor executor_;
  bool background_sync_ = false;
};

}  // namespace api_core
