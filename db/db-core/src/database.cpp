/*
 * Opens a store for a wanted schema and puts the GraphQL API on top of it. The stored version
 * stamp decides the route: no stamp means bootstrapping, an equal version needs at most the schema
 * file, an older one is migrated a version at a time, and a newer one or another app is refused.
 * Only once the store matches does the engine take over schema and backend, and requests then run
 * against the GraphQL schema built from that engine.
 */
#include "db_core/database.hpp"

#include <utility>

#include "db_core/bootstrap.hpp"
#include "support/try.hpp"
#include "unicode.hpp"

namespace db_core {

namespace {

constexpr std::string_view kStamp = "schemaVersion.json";

// Invalid UTF-8 becomes U+FFFD so the schema reader reports a schema error
// rather than an encoding failure.
std::string lossy_utf8(const Bytes& bytes) {
  std::string_view in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(in.size());
  for (std::size_t pos = 0; pos < in.size();) {
    std::size_t len = 1;
    int cp = unicode::decode(in, pos, len);
    if (cp < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(in.substr(pos, len));
    // Moves on by the length the decoder left in `len`, so whatever it rejected as one piece
    // becomes a single U+FFFD.
    pos += len;
  }
  return out;
}

}  // namespace

DbResult<std::optional<Schema>> load_store_schema(const StorageBackend& backend) {
  auto bytes = backend.read("schema.json");
  if (!bytes) return missing_store_schema(bytes.error());
  SUPPORT_TRY_ASSIGN(Schema schema, Schema::from_json_str(lossy_utf8(*bytes)));
  return std::optional<Schema>(std::move(schema));
}

// Expects `wanted` to be validated already. A null `plan` is fine as long as no step between
// versions is needed.
DbResult<void> migrate_with_plan(StorageBackend& backend, const Schema& wanted,
                                 const MigrationPlan* plan, std::uint32_t from) {
  const std::uint32_t to = wanted.version;
  if (from >= to) return ensure_schema_json(backend, wanted);
  // Version 0 has no earlier layout to convert, so the store is set up directly and no plan is
  // asked for.
  if (from == 0) return bootstrap(backend, wanted);
  if (plan == nullptr) return std::unexpected(DbError::NoMigration{from, to});
  SUPPORT_TRY_ASSIGN(std::optional<Schema> stored, load_store_schema(backend));
  if (!stored) return std::unexpected(DbError::schema("schema.json missing; cannot migrate"));
  // The steps start from the schema the store was written with, and each operation changes this
  // copy along with the files, so the next one sees the layout as it now is.
  Schema working = std::move(*stored);
  // Going from 2 to 4 looks up 2 to 3 and then 3 to 4; a single migration from 2 to 4 would not be
  // found.
  for (std::uint32_t v = from; v < to; ++v) {
    const Migration* step = plan->find(v, v + 1);
    if (step == nullptr) return std::unexpected(DbError::NoMigration{v, to});
    for (const MigrationOp& op : step->ops) SUPPORT_TRY(migration::apply_op(backend, working, op));
    working.version = step->to;
    // Stamped after each step, so if a later one fails, the next open starts from the last version
    // completed.
    SUPPORT_TRY(write_schema_stamps(backend, working));
  }
  // Replaces the schema the steps arrived at with the wanted one, so the stored file has exactly
  // its text.
  SUPPORT_TRY(write_schema_stamps(backend, wanted));
  return ensure_drive_gitignore(backend, wanted);
}

DbResult<void> open_or_bootstrap_with_plan(StorageBackend& backend, const Schema& wanted,
                                           const MigrationPlan* plan) {
  SUPPORT_TRY(wanted.validate());
  auto bytes = backend.read(kStamp);
  if (!bytes) return bootstrap(backend, wanted);
  auto stamp = SchemaVersionFile::from_json_str(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!stamp) return std::unexpected(DbError::invalid_json(std::string(kStamp), stamp.error()));
  // The app is compared before the versions, whose numbers mean nothing between different apps.
  if (stamp->app != wanted.app) return std::unexpected(DbError::AppMismatch{stamp->app, wanted.app});
  // A store stamped 5 is refused when 4 is wanted, as plans only lead upwards.
  if (stamp->version > wanted.version)
    return std::unexpected(DbError::SchemaNewer{stamp->version, wanted.version});
  if (stamp->version == wanted.version) return ensure_schema_json(backend, wanted);
  return migrate_with_plan(backend, wanted, plan, stamp->version);
}

DbResult<Database> Database::open_with_plan(MemoryBackend backend, Schema schema,
                                            const MigrationPlan* plan) {
  // Works on the same documents the engine gets below, since moving the backend only hands on its
  // shared cells. `plan` is not kept beyond this call.
  SUPPORT_TRY(open_or_bootstrap_with_plan(backend, schema, plan));
  auto engine = std::make_shared<Engine>(Engine{std::move(schema), std::move(backend)});
  SUPPORT_TRY_ASSIGN(graphql_core::Schema gql, build_schema(engine));
  return Database(std::move(engine), std::make_shared<const graphql_core::Schema>(std::move(gql)));
}

DbResult<Database> Database::open(MemoryBackend backend, Schema schema) {
  return open_with_plan(std::move(backend), std::move(schema), nullptr);
}

DbResult<Database> Database::memory(Schema schema) { return open(MemoryBackend(), std::move(schema)); }

DbResult<Database> Database::open_with_migrations(MemoryBackend backend, Schema schema,
                                                  std::vector<Migration> migrations) {
  // A local plan is enough, because opening has finished with it before this returns.
  MigrationPlan plan{std::move(migrations)};
  return open_with_plan(std::move(backend), std::move(schema), &plan);
}

graphql_core::Response Database::execute(const graphql_core::Request& request) const {
  return graphql_core::execute(*gql_, request);
}

graphql_core::Response Database::execute(graphql_core::Request&& request) const {
  return graphql_core::execute(*gql_, std::move(request));
}

}  // namespace db_core
