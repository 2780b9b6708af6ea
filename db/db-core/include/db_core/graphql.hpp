#pragma once
// The GraphQL data API generated from a store's schema: the state its
// resolvers share, the conversions between JSON and GraphQL values, the
// loaders of stored rows, and the builders of the object types and roots.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db_core/error.hpp"
#include "db_core/schema.hpp"
#include "db_core/storage.hpp"
#include "graphql_core/schema.hpp"
#include "support/json.hpp"

namespace db_core {

// The declared schema and the store every resolver of a generated schema
// works on. The schema never changes while the engine lives.
// The small members of listed rows, kept by each document's stamp so that a
// listing parses only the rows written since the last one. Text members too
// long to be worth keeping (a file's contents) are left out and read again
// from the store when a field asks for them.
class RowSummaries {
 public:
  RowSummaries();
  // The row at `path` as a listing hands it out.
  DbResult<support::Json> summary(const MemoryBackend& backend, std::string_view path, bool* partial) const;
  // The row a write just stored under `stamp`, kept as a listing would
  // have read it back.
  void remember(std::string_view path, std::uint64_t stamp, const support::Json& row) const;
  // Forgets rows under `dir` that are not in `kept`.
  void prune(std::string_view dir, const std::vector<std::string>& kept) const;

  // Longer text members than this are read again when asked for.
  static constexpr std::size_t kLongText = 4096;

 private:
  void keep(std::string_view path, std::uint64_t stamp, const support::Json& row, bool reorder) const;

  struct Cells;
  std::shared_ptr<Cells> cells_;
};

struct Engine {
  Engine(Schema s, MemoryBackend b) : schema(std::move(s)), backend(std::move(b)) {}

  Schema schema;
  MemoryBackend backend;
  RowSummaries summaries;
};
using EngineRef = std::shared_ptr<Engine>;

// One loaded row, handed from a resolver to the fields of its object type.
struct Doc {
  std::string type_name;
  std::string path;  // as the loader or mutation used it
  support::Json value;
  // Long text members were left out of `value`; a field reads them from the
  // store.
  bool partial = false;
  bool operator==(const Doc&) const = default;
};

// ---- requests and responses

// A JSON null stands for no variables.
graphql_core::Request request_from(std::string_view query, support::Json variables);
// {"data": ...} with "errors" only when there are some.
support::Json response_json(graphql_core::Response response);

// ---- conversions

graphql_core::TypeRef gql_type_ref(FieldType type, bool required);
// Never null: a member of another kind gives the type's zero value.
support::Json scalar_from_json(FieldType type, const support::Json& json);
std::optional<support::Json> arg_value(const graphql_core::ResolverContext& ctx,
                                       std::string_view name);
// A string argument's text; anything else (absent, null, a number...) is none.
std::optional<std::string> arg_id(const graphql_core::ResolverContext& ctx, std::string_view name);
// The members a create or update writes: declared fields but "id", non-null.
support::Json updates_from_args(const graphql_core::ResolverContext& ctx, const TypeDef& type);
DbResult<std::string> nested_field_name(const TypeDef& parent, std::string_view child);
std::string instance_dir_of_row(std::string_view row_path);

// ---- loaders

DbResult<Doc> load_at(const Engine& engine, const TypeDef& type, std::string_view path);
DbResult<Doc> load_document(const Engine& engine, const TypeDef& type);
// No row when a collection row cannot be loaded for whatever reason.
DbResult<std::optional<Doc>> load_by_id(const Engine& engine, const TypeDef& type,
                                        std::string_view id);
// The rows of one collection, in listing order.
DbResult<std::vector<Doc>> load_collection(const Engine& engine, const TypeDef& type);
std::vector<Doc> load_nested(const Engine& engine, const TypeDef& nested, const Doc& parent,
                             std::string_view field, std::int64_t limit, std::int64_t offset);
DbResult<std::optional<Doc>> resolve_relation(const Engine& engine, const Doc& row,
                                              const TypeDef& related, std::string_view foreign_key);
DbResult<std::optional<Doc>> resolve_parent(const Engine& engine, const Doc& row,
                                            const TypeDef& parent);

// ---- builders

// These only build; their one failure is a field name given twice to one
// object, which the builder refuses.
DbResult<graphql_core::ObjectType> object_type(EngineRef engine, const TypeDef& type);
DbResult<graphql_core::ObjectType> query_object(EngineRef engine);
DbResult<graphql_core::ObjectType> mutation_object(EngineRef engine);
// Both add to `root`; a field name it already has ends the build.
DbResult<void> add_collection_mutations(graphql_core::ObjectType& root, EngineRef engine,
                                        const TypeDef& type);
DbResult<void> add_nested_mutations(graphql_core::ObjectType& root, EngineRef engine,
                                    const TypeDef& type);
DbResult<graphql_core::Schema> build_schema(EngineRef engine);

}  // namespace db_core
