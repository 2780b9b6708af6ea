#pragma once
// Opening a store: bootstrap, accept or migrate it to the wanted schema, then
// serve the GraphQL API generated from that schema.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "db_core/error.hpp"
#include "db_core/graphql.hpp"
#include "db_core/migration.hpp"
#include "db_core/schema.hpp"
#include "db_core/storage.hpp"
#include "graphql_core/schema.hpp"

namespace db_core {

class GitBackend;

class Database {
 public:
  // The backend and schema are taken over; the plan is only read.
  static DbResult<Database> open_with_plan(MemoryBackend backend, Schema schema,
                                           const MigrationPlan* plan);
  static DbResult<Database> open(MemoryBackend backend, Schema schema);
  static DbResult<Database> memory(Schema schema);
  static DbResult<Database> open_with_migrations(MemoryBackend backend, Schema schema,
                                                 std::vector<Migration> migrations);

  graphql_core::Response execute(const graphql_core::Request& request) const;
  // Takes the request's string variables over instead of copying them.
  graphql_core::Response execute(graphql_core::Request&& request) const;

  const EngineRef& engine() const { return engine_; }
  const Schema& schema() const { return engine_->schema; }
  MemoryBackend& backend() const { return engine_->backend; }
  const graphql_core::Schema& graphql_schema() const { return *gql_; }

  // Set by the git-backed open once a mailbox is attached.
  std::shared_ptr<GitBackend> git;

 private:
  Database(EngineRef engine, std::shared_ptr<const graphql_core::Schema> gql)
      : engine_(std::move(engine)), gql_(std::move(gql)) {}

  EngineRef engine_;
  std::shared_ptr<const graphql_core::Schema> gql_;
};

// The steps of an open before the API is built.
DbResult<void> open_or_bootstrap_with_plan(StorageBackend& backend, const Schema& wanted,
                                           const MigrationPlan* plan);
// The stored "schema.json", or none when it is absent.
DbResult<std::optional<Schema>> load_store_schema(const StorageBackend& backend);
DbResult<void> migrate_with_plan(StorageBackend& backend, const Schema& wanted,
                                 const MigrationPlan* plan, std::uint32_t from);

}  // namespace db_core
