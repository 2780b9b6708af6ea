#include "db_core/graphql.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "db_core/bootstrap.hpp"
#include "db_core/layout.hpp"
#include "db_core/path.hpp"
#include "support/try.hpp"

namespace db_core {

using graphql_core::Field;
using graphql_core::FieldValue;
using graphql_core::ObjectType;
using graphql_core::ResolverContext;
using graphql_core::ResolverResult;
using graphql_core::TypeRef;
using support::Json;

namespace {

constexpr std::string_view kBuildFailed = "schema build failed (duplicate or invalid GraphQL fields)";

std::optional<std::int64_t> as_i64(const Json& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_uint() && v.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.as_uint());
  return std::nullopt;
}

std::unexpected<std::string> fail(const DbError& e) { return std::unexpected(e.message()); }
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

FieldValue doc_value(Doc doc) { return FieldValue::owned<Doc>(std::move(doc)); }
FieldValue optional_doc(std::optional<Doc> doc) {
  return doc ? doc_value(std::move(*doc)) : FieldValue::null();
}

// Every type a generated field names comes from the schema the engine holds,
// so the lookup only misses for a schema that validation would refuse.
const TypeDef* lookup(const Engine& engine, std::string_view name) {
  return engine.schema.type_by_name(name);
}

DbResult<void> add(ObjectType& object, Field field) {
  if (!object.add_field(std::move(field))) return std::unexpected(DbError::graphql(std::string(kBuildFailed)));
  return {};
}

TypeRef non_null(std::string name) { return TypeRef::non_null(TypeRef::named(std::move(name))); }

}  // namespace

// ---- requests and responses

graphql_core::Request request_from(std::string_view query, Json variables) {
  graphql_core::Request request;
  request.query = std::string(query);
  request.variables = variables.is_null() ? Json::object() : std::move(variables);
  return request;
}

Json response_json(graphql_core::Response response) { return std::move(response).to_json(); }

// ---- conversions

TypeRef gql_type_ref(FieldType type, bool required) {
  TypeRef named = TypeRef::named(std::string(type == FieldType::Id ? "ID" : field_type_name(type)));
  return required ? TypeRef::non_null(std::move(named)) : named;
}

Json scalar_from_json(FieldType type, const Json& json) {
  switch (type) {
    case FieldType::String:
    case FieldType::Id:
      return json.is_string() ? json : Json("");
    case FieldType::Int:
      return Json(static_cast<long long>(as_i64(json).value_or(0)));
    case FieldType::Boolean:
      return Json(json.is_bool() && json.as_bool());
  }
  return Json();
}

std::optional<Json> arg_value(const ResolverContext& ctx, std::string_view name) {
  if (const Json* v = ctx.arg(name)) return *v;
  return std::nullopt;
}

std::optional<std::string> arg_id(const ResolverContext& ctx, std::string_view name) {
  // Enum values reach resolvers as their names, so a string covers both.
  const Json* v = ctx.arg(name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

Json updates_from_args(const ResolverContext& ctx, const TypeDef& type) {
  Json out = Json::object();
  for (const FieldDef& f : type.fields) {
    if (f.name == "id") continue;
    const Json* v = ctx.arg(f.name);
    if (v == nullptr) continue;
    switch (f.type) {
      case FieldType::String:
      case FieldType::Id:
        if (v->is_null()) continue;
        // A text is taken over: a file's contents are not copied again.
        set_member_sorted(out, f.name,
                          v->is_string() ? ctx.take_arg(f.name) : Json(graphql_core::json_literal_text(*v)));
        break;
      case FieldType::Int:
        if (auto i = as_i64(*v)) set_member_sorted(out, f.name, Json(static_cast<long long>(*i)));
        break;
      case FieldType::Boolean:
        if (v->is_bool()) set_member_sorted(out, f.name, *v);
        break;
    }
  }
  return out;
}

DbResult<std::string> nested_field_name(const TypeDef& parent, std::string_view child) {
  for (const NestedField& n : parent.nested)
    if (n.typeName == child) return n.field;
  return std::unexpected(
      DbError::schema(parent.name + " has no nested collection " + std::string(child)));
}

std::string instance_dir_of_row(std::string_view row_path) {
  std::size_t slash = row_path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(row_path.substr(0, slash));
}

// ---- loaders

struct RowSummaries::Cells {
  struct Entry {
    std::uint64_t stamp = 0;
    Json value;
    bool partial = false;
  };
  std::mutex lock;
  std::map<std::string, Entry, std::less<>> rows;
};

RowSummaries::RowSummaries() : cells_(std::make_shared<Cells>()) {}

DbResult<Json> RowSummaries::summary(const MemoryBackend& backend, std::string_view path, bool* partial) const {
  *partial = false;
  const std::optional<std::uint64_t> stamp = backend.stamp(path);
  if (stamp) {
    std::lock_guard lock(cells_->lock);
    auto it = cells_->rows.find(path);
    if (it != cells_->rows.end() && it->second.stamp == *stamp) {
      *partial = it->second.partial;
      return it->second.value;
    }
  }
  SUPPORT_TRY_ASSIGN(Json value, read_json(backend, path));
  // The stamp is taken before the read: a write between the two gives the
  // next listing a new stamp, so nothing older is ever kept under a newer one.
  if (stamp) keep(path, *stamp, value, false);
  // This listing already holds the whole row.
  return value;
}

void RowSummaries::keep(std::string_view path, std::uint64_t stamp, const Json& row, bool reorder) const {
  if (!row.is_object()) return;
  Cells::Entry entry{stamp, Json::object(), false};
  for (const auto& member : row.members()) {
    if (member.second.is_string() && member.second.as_string().size() > kLongText) {
      entry.partial = true;
      continue;
    }
    entry.value.members().push_back(member);
  }
  // Read back, a row's members come in key order.
  if (reorder) entry.value = canonical_json(entry.value);
  std::lock_guard lock(cells_->lock);
  cells_->rows.insert_or_assign(std::string(path), std::move(entry));
}

void RowSummaries::remember(std::string_view path, std::uint64_t stamp, const Json& row) const {
  keep(path, stamp, row, true);
}

namespace {

// A collection row written by a mutation: the next listing need not parse
// it back.
DbResult<void> write_listed_row(Engine& e, std::string_view path, const Json& row) {
  SUPPORT_TRY_ASSIGN(std::uint64_t stamp, e.backend.write_stamped(path, document_bytes(row)));
  e.summaries.remember(path, stamp, row);
  return {};
}

}  // namespace

void RowSummaries::prune(std::string_view dir, const std::vector<std::string>& kept) const {
  std::string prefix(dir);
  if (!prefix.empty()) prefix.push_back('/');
  std::lock_guard lock(cells_->lock);
  for (auto it = cells_->rows.lower_bound(prefix); it != cells_->rows.end() && it->first.starts_with(prefix);) {
    if (std::ranges::find(kept, it->first) == kept.end()) it = cells_->rows.erase(it);
    else ++it;
  }
}

DbResult<Doc> load_at(const Engine& engine, const TypeDef& type, std::string_view path) {
  SUPPORT_TRY_ASSIGN(Json value, read_json(engine.backend, path));
  return Doc{type.name, std::string(path), std::move(value)};
}

DbResult<Doc> load_document(const Engine& engine, const TypeDef& type) {
  SUPPORT_TRY_ASSIGN(std::string path, document_path(type));
  return load_at(engine, type, path);
}

DbResult<std::optional<Doc>> load_by_id(const Engine& engine, const TypeDef& type,
                                        std::string_view id) {
  switch (type.storage.kind) {
    case StorageKind::Kind::Document: {
      SUPPORT_TRY_ASSIGN(Doc doc, load_document(engine, type));
      const Json* stored = doc.value.is_object() ? doc.value.find("id") : nullptr;
      std::string_view stored_id = stored && stored->is_string() ? std::string_view(stored->as_string()) : "";
      if (stored_id != id) return std::optional<Doc>{};
      return std::optional<Doc>{std::move(doc)};
    }
    case StorageKind::Kind::Collection: {
      SUPPORT_TRY_ASSIGN(std::string path, collection_row_path(type, id));
      auto doc = load_at(engine, type, path);
      if (!doc) return std::optional<Doc>{};
      return std::optional<Doc>{std::move(*doc)};
    }
    case StorageKind::Kind::Nested:
      break;
  }
  return std::unexpected(DbError::schema("cannot load nested " + type.name + " by id without parent"));
}

DbResult<std::vector<Doc>> load_collection(const Engine& engine, const TypeDef& type) {
  if (!type.storage.is_collection())
    return std::unexpected(DbError::schema(type.name + " is not a collection"));
  const std::string& dir = type.storage.dir;
  auto listing = engine.backend.list(dir);
  std::vector<Doc> rows;
  if (!listing) return rows;
  const bool folders = !type.nested.empty();
  for (const StoreEntry& entry : *listing) {
    if (entry.name == ".keep") continue;
    if (entry.is_dir != folders) continue;
    std::string path;
    if (folders) {
      SUPPORT_TRY_ASSIGN(path, collection_row_path(type, entry.name));
    } else {
      path = join_path(dir, entry.name);
    }
    bool partial = false;
    auto value = engine.summaries.summary(engine.backend, path, &partial);
    if (!value) {
      if (value.error().kind() == DbErrorKind::NotFound) continue;
      return std::unexpected(value.error());
    }
    rows.push_back(Doc{type.name, path, std::move(*value), partial});
  }
  std::vector<std::string> kept;
  kept.reserve(rows.size());
  for (const Doc& row : rows) kept.push_back(row.path);
  engine.summaries.prune(dir, kept);
  return rows;
}

std::vector<Doc> load_nested(const Engine& engine, const TypeDef& nested, const Doc& parent,
                             std::string_view field, std::int64_t limit, std::int64_t offset) {
  std::string dir = join_path(instance_dir_of_row(parent.path), field);
  std::vector<Doc> rows;
  auto listing = engine.backend.list(dir);
  if (!listing) return rows;
  std::int64_t skip = offset > 0 ? offset : 0;
  for (const StoreEntry& entry : *listing) {
    if (entry.is_dir || !entry.name.ends_with(".json")) continue;
    auto doc = load_at(engine, nested, join_path(dir, entry.name));
    if (!doc) continue;
    // Only rows that load count toward the offset.
    if (skip > 0) {
      --skip;
      continue;
    }
    if (limit > 0 && static_cast<std::int64_t>(rows.size()) >= limit) break;
    rows.push_back(std::move(*doc));
  }
  return rows;
}

DbResult<std::optional<Doc>> resolve_relation(const Engine& engine, const Doc& row,
                                              const TypeDef& related, std::string_view foreign_key) {
  const Json* key = row.value.is_object() ? row.value.find(foreign_key) : nullptr;
  if (key == nullptr || !key->is_string() || key->as_string().empty()) return std::optional<Doc>{};
  return load_by_id(engine, related, key->as_string());
}

DbResult<std::optional<Doc>> resolve_parent(const Engine& engine, const Doc& row,
                                            const TypeDef& parent) {
  SUPPORT_TRY_ASSIGN(std::string instance, parent_instance_dir_of_nested(row.path));
  if (!parent.storage.is_collection())
    return std::unexpected(DbError::schema(parent.name + " parent is not a collection"));
  SUPPORT_TRY_ASSIGN(std::string id, instance_id_from_dir(parent.storage.dir, instance));
  return load_by_id(engine, parent, id);
}

// ---- object types

DbResult<ObjectType> object_type(EngineRef engine, const TypeDef& type) {
  ObjectType object(type.name);
  for (const FieldDef& f : type.fields) {
    Field field(f.name, gql_type_ref(f.type, f.required),
                [engine, name = f.name, kind = f.type](const ResolverContext& ctx) -> ResolverResult {
                  auto doc = ctx.parent_as<Doc>();
                  if (!doc) return std::unexpected(doc.error());
                  const Json& value = (*doc)->value;
                  const Json* member = value.is_object() ? value.find(name) : nullptr;
                  if (member == nullptr && (*doc)->partial) {
                    // A long text left out of a listed row.
                    auto whole = read_json(engine->backend, (*doc)->path);
                    if (!whole) return fail(whole.error());
                    const Json* full = whole->is_object() ? whole->find(name) : nullptr;
                    return FieldValue::scalar(scalar_from_json(kind, full ? *full : Json()));
                  }
                  return FieldValue::scalar(scalar_from_json(kind, member ? *member : Json()));
                });
    SUPPORT_TRY(add(object, std::move(field)));
  }
  for (const NestedField& n : type.nested) {
    Field field(n.field, TypeRef::non_null(TypeRef::list(non_null(n.typeName))),
                [engine, field = n.field, child = n.typeName](const ResolverContext& ctx) -> ResolverResult {
                  auto doc = ctx.parent_as<Doc>();
                  if (!doc) return std::unexpected(doc.error());
                  auto number = [&](std::string_view name, std::int64_t fallback) {
                    const Json* v = ctx.arg(name);
                    if (v == nullptr) return fallback;
                    return as_i64(*v).value_or(fallback);
                  };
                  std::int64_t limit = number("limit", 100);
                  std::int64_t offset = number("offset", 0);
                  const TypeDef* nested = lookup(*engine, child);
                  if (nested == nullptr) return fail("unknown nested type");
                  std::vector<FieldValue> items;
                  for (Doc& row : load_nested(*engine, *nested, **doc, field, limit, offset))
                    items.push_back(doc_value(std::move(row)));
                  return FieldValue::list(std::move(items));
                });
    field.argument("limit", TypeRef::named("Int")).argument("offset", TypeRef::named("Int"));
    SUPPORT_TRY(add(object, std::move(field)));
  }
  for (const Relation& r : type.relations) {
    Field field(r.field, TypeRef::named(r.typeName),
                [engine, key = r.foreignKey, target = r.typeName](const ResolverContext& ctx) -> ResolverResult {
                  auto doc = ctx.parent_as<Doc>();
                  if (!doc) return std::unexpected(doc.error());
                  const TypeDef* related = lookup(*engine, target);
                  if (related == nullptr) return fail("unknown relation type");
                  auto row = resolve_relation(*engine, **doc, *related, key);
                  if (!row) return fail(row.error());
                  return optional_doc(std::move(*row));
                });
    SUPPORT_TRY(add(object, std::move(field)));
  }
  if (type.parent) {
    Field field(type.parent->field, non_null(type.parent->typeName),
                [engine, target = type.parent->typeName](const ResolverContext& ctx) -> ResolverResult {
                  auto doc = ctx.parent_as<Doc>();
                  if (!doc) return std::unexpected(doc.error());
                  const TypeDef* parent = lookup(*engine, target);
                  if (parent == nullptr) return fail("unknown parent type");
                  auto row = resolve_parent(*engine, **doc, *parent);
                  if (!row) return fail(row.error());
                  return optional_doc(std::move(*row));
                });
    SUPPORT_TRY(add(object, std::move(field)));
  }
  return object;
}

// ---- query root

DbResult<ObjectType> query_object(EngineRef engine) {
  ObjectType query("Query");
  for (const TypeDef& t : engine->schema.types) {
    if (t.storage.is_document()) {
      SUPPORT_TRY(add(query, Field(camel_ident(t.name), TypeRef::named(t.name),
                                   [engine, name = t.name](const ResolverContext&) -> ResolverResult {
                                     auto doc = load_document(*engine, *lookup(*engine, name));
                                     if (!doc) return fail(doc.error());
                                     return doc_value(std::move(*doc));
                                   })));
    } else if (t.storage.is_collection()) {
      SUPPORT_TRY(add(query, Field(plural_ident(t.name),
                                   TypeRef::non_null(TypeRef::list(non_null(t.name))),
                                   [engine, name = t.name](const ResolverContext&) -> ResolverResult {
                                     auto rows = load_collection(*engine, *lookup(*engine, name));
                                     if (!rows) return fail(rows.error());
                                     std::vector<FieldValue> items;
                                     items.reserve(rows->size());
                                     for (Doc& row : *rows) items.push_back(doc_value(std::move(row)));
                                     return FieldValue::list(std::move(items));
                                   })));
      Field by_id(camel_ident(t.name), TypeRef::named(t.name),
                  [engine, name = t.name](const ResolverContext& ctx) -> ResolverResult {
                    auto id = arg_id(ctx, "id");
                    if (!id) return fail("id required");
                    auto row = load_by_id(*engine, *lookup(*engine, name), *id);
                    if (!row) return fail(row.error());
                    return optional_doc(std::move(*row));
                  });
      by_id.argument("id", non_null("ID"));
      SUPPORT_TRY(add(query, std::move(by_id)));
    }
  }
  return query;
}

// ---- mutation root

namespace {

// A create must not silently overwrite a row that is already stored: the
// callers that pass their own id look the row up first and update it.
DbResult<void> refuse_existing(const Engine& engine, std::string_view path) {
  if (engine.backend.read(path)) return std::unexpected(DbError::storage("row already exists: " + std::string(path)));
  return {};
}

ResolverResult update_document(Engine& engine, const std::string& name, const ResolverContext& ctx) {
  const TypeDef& type = *lookup(engine, name);
  auto doc = load_document(engine, type);
  if (!doc) return fail(doc.error());
  merge_fields(type, doc->value, updates_from_args(ctx, type));
  if (auto w = write_json_doc(engine.backend, doc->path, doc->value); !w)
    return fail(w.error());
  return doc_value(std::move(*doc));
}

}  // namespace

DbResult<ObjectType> mutation_object(EngineRef engine) {
  ObjectType root("Mutation");
  for (const TypeDef& t : engine->schema.types) {
    if (t.storage.is_document()) {
      Field field("update" + t.name, non_null(t.name),
                  [engine, name = t.name](const ResolverContext& ctx) {
                    return update_document(*engine, name, ctx);
                  });
      for (const FieldDef& f : t.fields)
        if (f.name != "id") field.argument(f.name, gql_type_ref(f.type, false));
      SUPPORT_TRY(add(root, std::move(field)));
    } else if (t.storage.is_collection()) {
      SUPPORT_TRY(add_collection_mutations(root, engine, t));
    } else {
      SUPPORT_TRY(add_nested_mutations(root, engine, t));
    }
  }
  return root;
}

DbResult<void> add_collection_mutations(ObjectType& root, EngineRef engine, const TypeDef& type) {
  Field create("create" + type.name, non_null(type.name),
               [engine, name = type.name](const ResolverContext& ctx) -> ResolverResult {
                 Engine& e = *engine;
                 const TypeDef& t = *lookup(e, name);
                 auto given = arg_id(ctx, "id");
                 std::string id = given ? std::move(*given) : new_uuid_v4();
                 auto path = collection_row_path(t, id);
                 if (!path) return fail(path.error());
                 if (auto r = refuse_existing(e, *path); !r) return fail(r.error());
                 Json row = default_document(t, id);
                 merge_fields(t, row, updates_from_args(ctx, t));
                 if (auto w = write_listed_row(e, *path, row); !w) return fail(w.error());
                 if (!t.nested.empty()) {
                   auto instance = collection_instance_dir(t, id);
                   if (!instance) return fail(instance.error());
                   for (const NestedField& n : t.nested)
                     if (auto k = write_keep(e.backend, join_path(*instance, n.field)); !k)
                       return fail(k.error());
                 }
                 return doc_value(Doc{t.name, std::move(*path), std::move(row)});
               });
  for (const FieldDef& f : type.fields)
    create.argument(f.name, f.name == "id" ? TypeRef::named("ID") : gql_type_ref(f.type, f.required));
  SUPPORT_TRY(add(root, std::move(create)));

  Field update("update" + type.name, non_null(type.name),
               [engine, name = type.name](const ResolverContext& ctx) -> ResolverResult {
                 Engine& e = *engine;
                 auto id = arg_id(ctx, "id");
                 if (!id) return fail("id required");
                 const TypeDef& t = *lookup(e, name);
                 auto path = collection_row_path(t, *id);
                 if (!path) return fail(path.error());
                 auto doc = load_at(e, t, *path);
                 if (!doc) return fail(doc.error());
                 merge_fields(t, doc->value, updates_from_args(ctx, t));
                 if (auto w = write_listed_row(e, doc->path, doc->value); !w) return fail(w.error());
                 return doc_value(std::move(*doc));
               });
  update.argument("id", non_null("ID"));
  for (const FieldDef& f : type.fields)
    if (f.name != "id") update.argument(f.name, gql_type_ref(f.type, false));
  SUPPORT_TRY(add(root, std::move(update)));

  Field remove("delete" + type.name, non_null("Boolean"),
               [engine, name = type.name](const ResolverContext& ctx) -> ResolverResult {
                 Engine& e = *engine;
                 auto id = arg_id(ctx, "id");
                 if (!id) return fail("id required");
                 const TypeDef& t = *lookup(e, name);
                 auto instance = collection_instance_dir(t, *id);
                 if (!instance) return fail(instance.error());
                 auto path = collection_row_path(t, *id);
                 if (!path) return fail(path.error());
                 const std::string& target = t.nested.empty() ? *path : *instance;
                 if (auto r = e.backend.remove(target); !r) return fail(r.error());
                 return FieldValue::scalar(Json(true));
               });
  remove.argument("id", non_null("ID"));
  return add(root, std::move(remove));
}

namespace {

struct NestedNames {
  std::string type;
  std::string parent;
  std::string parent_arg;
};

// The common steps of every nested mutation: both ids, both types, the
// nested folder's name and the parent's instance folder.
struct NestedTarget {
  const TypeDef* type = nullptr;
  std::string field;
  std::string instance;
  std::string id;  // update and delete only
};

std::expected<NestedTarget, std::string> nested_target(const Engine& e, const NestedNames& names,
                                                       const ResolverContext& ctx, bool needs_id) {
  auto parent_id = arg_id(ctx, names.parent_arg);
  if (!parent_id) return std::unexpected(std::string("parent id required"));
  NestedTarget target;
  if (needs_id) {
    auto id = arg_id(ctx, "id");
    if (!id) return std::unexpected(std::string("id required"));
    target.id = std::move(*id);
  }
  target.type = lookup(e, names.type);
  const TypeDef* parent = lookup(e, names.parent);
  if (parent == nullptr) return std::unexpected(std::string("unknown parent"));
  auto field = nested_field_name(*parent, names.type);
  if (!field) return std::unexpected(field.error().message());
  target.field = std::move(*field);
  auto instance = collection_instance_dir(*parent, *parent_id);
  if (!instance) return std::unexpected(instance.error().message());
  target.instance = std::move(*instance);
  return target;
}

// A new row's empty "authorId" names the local profile when there is one.
void fill_author(const Engine& e, Json& row) {
  Json* author = row.is_object() ? row.find("authorId") : nullptr;
  if (author == nullptr || !author->is_string() || !author->as_string().empty()) return;
  const TypeDef* profile = lookup(e, "Profile");
  if (profile == nullptr) return;
  auto doc = load_document(e, *profile);
  if (!doc || !doc->value.is_object()) return;
  if (const Json* id = doc->value.find("id")) set_member_sorted(row, "authorId", *id);
}

}  // namespace

DbResult<void> add_nested_mutations(ObjectType& root, EngineRef engine, const TypeDef& type) {
  if (!type.parent) return {};
  NestedNames names{type.name, type.parent->typeName, camel_ident(type.parent->typeName) + "Id"};

  Field create("create" + type.name, non_null(type.name),
               [engine, names](const ResolverContext& ctx) -> ResolverResult {
                 Engine& e = *engine;
                 auto target = nested_target(e, names, ctx, false);
                 if (!target) return std::unexpected(target.error());
                 std::string id = new_uuid_v4();
                 Json row = default_document(*target->type, id);
                 merge_fields(*target->type, row, updates_from_args(ctx, *target->type));
                 fill_author(e, row);
                 auto path = nested_row_path(target->instance, target->field, id);
                 if (!path) return fail(path.error());
                 if (auto w = write_json_doc(e.backend, *path, row); !w) return fail(w.error());
                 return doc_value(Doc{names.type, std::move(*path), std::move(row)});
               });
  create.argument(names.parent_arg, non_null("ID"));
  for (const FieldDef& f : type.fields)
    if (f.name != "id") create.argument(f.name, gql_type_ref(f.type, false));
  SUPPORT_TRY(add(root, std::move(create)));

  Field update("update" + type.name, non_null(type.name),
               [engine, names](const ResolverContext& ctx) -> ResolverResult {
                 Engine& e = *engine;
                 auto target = nested_target(e, names, ctx, true);
                 if (!target) return std::unexpected(target.error());
                 auto path = nested_row_path(target->instance, target->field, target->id);
                 if (!path) return fail(path.error());
                 auto doc = load_at(e, *target->type, *path);
                 if (!doc) return fail(doc.error());
                 merge_fields(*target->type, doc->value, updates_from_args(ctx, *target->type));
                 if (auto w = write_json_doc(e.backend, doc->path, doc->value); !w) return fail(w.error());
                 return doc_value(std::move(*doc));
               });
  update.argument(names.parent_arg, non_null("ID")).argument("id", non_null("ID"));
  for (const FieldDef& f : type.fields)
    if (f.name != "id") update.argument(f.name, gql_type_ref(f.type, false));
  SUPPORT_TRY(add(root, std::move(update)));

  Field remove("delete" + type.name, non_null("Boolean"),
               [engine, names](const ResolverContext& ctx) -> ResolverResult {
                 Engine& e = *engine;
                 auto target = nested_target(e, names, ctx, true);
                 if (!target) return std::unexpected(target.error());
                 auto path = nested_row_path(target->instance, target->field, target->id);
                 if (!path) return fail(path.error());
                 if (auto r = e.backend.remove(*path); !r) return fail(r.error());
                 return FieldValue::scalar(Json(true));
               });
  remove.argument(names.parent_arg, non_null("ID")).argument("id", non_null("ID"));
  return add(root, std::move(remove));
}

// ---- the whole schema

DbResult<graphql_core::Schema> build_schema(EngineRef engine) {
  SUPPORT_TRY(engine->schema.validate());
  SUPPORT_TRY_ASSIGN(ObjectType query, query_object(engine));
  SUPPORT_TRY_ASSIGN(ObjectType mutation, mutation_object(engine));
  graphql_core::SchemaBuilder builder("Query", std::string("Mutation"));
  builder.register_type(std::move(query));
  builder.register_type(std::move(mutation));
  for (const TypeDef& t : engine->schema.types) {
    SUPPORT_TRY_ASSIGN(ObjectType object, object_type(engine, t));
    builder.register_type(std::move(object));
  }
  auto schema = builder.finish();
  if (!schema) return std::unexpected(DbError::graphql(schema.error().text()));
  return std::move(*schema);
}

}  // namespace db_core
