#include "db_core/schema.hpp"

#include <array>

#include "db_core/path.hpp"
#include "support/json.hpp"
#include "support/record.hpp"
#include "support/try.hpp"
#include "unicode.hpp"

namespace db_core {

using support::Json;
using support::JsonError;
using support::ReadResult;

std::string_view field_type_name(FieldType type) {
  switch (type) {
    case FieldType::String:
      return "String";
    case FieldType::Int:
      return "Int";
    case FieldType::Boolean:
      return "Boolean";
    case FieldType::Id:
      return "Id";
  }
  return "String";
}

FieldDef* TypeDef::field_mut(std::string_view name) {
  for (FieldDef& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

const TypeDef* Schema::type_by_name(std::string_view name) const {
  for (const TypeDef& t : types)
    if (t.name == name) return &t;
  return nullptr;
}

// ---- writing ----

namespace {

Json storage_json(const StorageKind& s) {
  Json o = Json::object();
  switch (s.kind) {
    case StorageKind::Kind::Document:
      o.push("kind", "document");
      o.push("path", s.path);
      break;
    case StorageKind::Kind::Collection:
      o.push("kind", "collection");
      o.push("dir", s.dir);
      break;
    case StorageKind::Kind::Nested:
      o.push("kind", "nested");
      break;
  }
  return o;
}

Json link_json(const std::string& field, const std::string& type_name) {
  Json o = Json::object();
  o.push("field", field);
  o.push("typeName", type_name);
  return o;
}

Json type_json(const TypeDef& t) {
  Json o = Json::object();
  o.push("name", t.name);
  o.push("storage", storage_json(t.storage));
  o.push("encrypted", t.encrypted);
  Json fields = Json::array();
  for (const FieldDef& f : t.fields) {
    Json fo = Json::object();
    fo.push("name", f.name);
    fo.push("type", field_type_name(f.type));
    fo.push("required", f.required);
    fields.push_back(std::move(fo));
  }
  o.push("fields", std::move(fields));
  Json nested = Json::array();
  for (const NestedField& n : t.nested) nested.push_back(link_json(n.field, n.typeName));
  o.push("nested", std::move(nested));
  Json relations = Json::array();
  for (const Relation& r : t.relations) {
    Json ro = Json::object();
    ro.push("field", r.field);
    ro.push("typeName", r.typeName);
    ro.push("foreignKey", r.foreignKey);
    relations.push_back(std::move(ro));
  }
  o.push("relations", std::move(relations));
  o.push("parent", t.parent ? link_json(t.parent->field, t.parent->typeName) : Json());
  return o;
}

}  // namespace

std::string Schema::to_json_pretty() const {
  Json o = Json::object();
  o.push("app", app);
  o.push("version", version);
  Json list = Json::array();
  for (const TypeDef& t : types) list.push_back(type_json(t));
  o.push("types", std::move(list));
  return o.dump_pretty(2);
}

// ---- reading ----

namespace {

JsonError unknown_variant(const Json& v, std::string_view expected) {
  JsonError e;
  e.message = "unknown variant `" + v.as_string() + "`, expected " + std::string(expected);
  return support::at(std::move(e), v);
}

}  // namespace

// Readers of the schema file's records; found by the shared record reader.
ReadResult read_value(const Json& v, FieldType& out) {
  if (!v.is_string()) return std::unexpected(support::at(support::invalid_type(v, "variant identifier"), v));
  static constexpr std::array<FieldType, 4> all{FieldType::String, FieldType::Int,
                                                FieldType::Boolean, FieldType::Id};
  for (FieldType t : all) {
    if (v.as_string() == field_type_name(t)) {
      out = t;
      return {};
    }
  }
  return std::unexpected(
      unknown_variant(v, "one of `String`, `Int`, `Boolean`, `Id`"));
}

ReadResult read_value(const Json& v, StorageKind& out) {
  std::optional<std::string> kind, path, dir;
  // Only the member that the kind needs is read; others pass unseen.
  const Json* kind_value = nullptr;
  auto r = support::read_record(v, "internally tagged enum StorageKind",
                                {support::custom("kind", support::Presence::Required,
                                                 [&](const Json& k) -> ReadResult {
                                                   kind_value = &k;
                                                   return support::read_value(k, kind);
                                                 }),
                                 support::optional("path", path), support::optional("dir", dir)});
  (void)kind_value;
  if (!r) return r;
  auto missing = [&](std::string_view key) {
    return std::unexpected(support::at(support::missing_field(key), v));
  };
  if (*kind == "document") {
    if (!path) return missing("path");
    out = StorageKind::document(std::move(*path));
  } else if (*kind == "collection") {
    if (!dir) return missing("dir");
    out = StorageKind::collection(std::move(*dir));
  } else if (*kind == "nested") {
    out = StorageKind::nested();
  } else {
    return std::unexpected(
        unknown_variant(*kind_value, "one of `document`, `collection`, `nested`"));
  }
  return {};
}

ReadResult read_value(const Json& v, FieldDef& out) {
  return support::read_record(v, "struct FieldDef",
                              {support::required("name", out.name),
                               support::required("type", out.type),
                               support::required("required", out.required)});
}

ReadResult read_value(const Json& v, Relation& out) {
  return support::read_record(v, "struct Relation",
                              {support::required("field", out.field),
                               support::required("typeName", out.typeName),
                               support::required("foreignKey", out.foreignKey)});
}

ReadResult read_value(const Json& v, NestedField& out) {
  return support::read_record(v, "struct NestedField",
                              {support::required("field", out.field),
                               support::required("typeName", out.typeName)});
}

ReadResult read_value(const Json& v, ParentRel& out) {
  return support::read_record(v, "struct ParentRel",
                              {support::required("field", out.field),
                               support::required("typeName", out.typeName)});
}

ReadResult read_value(const Json& v, TypeDef& out) {
  return support::read_record(
      v, "struct TypeDef",
      {support::required("name", out.name), support::required("storage", out.storage),
       support::defaulted("encrypted", out.encrypted), support::defaulted("fields", out.fields),
       support::defaulted("nested", out.nested), support::defaulted("relations", out.relations),
       support::optional("parent", out.parent)});
}

ReadResult read_value(const Json& v, Schema& out) {
  return support::read_record(v, "struct Schema",
                              {support::required("app", out.app),
                               support::required("version", out.version),
                               support::defaulted("types", out.types)});
}

DbResult<Schema> Schema::from_json_str(std::string_view text) {
  auto json = support::parse_json(text);
  if (!json) return std::unexpected(DbError::schema(json.error().text()));
  Schema schema;
  if (auto r = read_value(*json, schema); !r) return std::unexpected(DbError::schema(r.error().text()));
  if (auto r = schema.validate(); !r) return std::unexpected(r.error());
  return schema;
}

// ---- validation ----

DbResult<void> claim_gql_name(std::set<std::string>& names, std::string_view owner,
                              std::string_view field) {
  if (unicode::is_blank(field))
    return std::unexpected(DbError::schema(std::string(owner) + " has an empty GraphQL field name"));
  if (!names.emplace(field).second)
    return std::unexpected(DbError::schema(std::string(owner) + ": GraphQL field `" +
                                           std::string(field) + "` already exists"));
  return {};
}

DbResult<void> Schema::validate() const {
  auto fail = [](std::string message) { return std::unexpected(DbError::schema(std::move(message))); };
  if (unicode::is_blank(app)) return fail("app name is required");
  if (types.empty()) return fail("schema has no types");
  auto known = [&](const std::string& name) { return type_by_name(name) != nullptr; };
  for (std::size_t i = 0; i < types.size(); ++i) {
    const TypeDef& t = types[i];
    const std::string& n = t.name;
    for (std::size_t j = 0; j < i; ++j)
      if (types[j].name == n) return fail("duplicate type " + n);
    bool has_id = false;
    for (const FieldDef& f : t.fields) has_id = has_id || f.name == "id";
    if (!has_id) return fail(n + " needs an id field");
    for (const NestedField& nf : t.nested)
      if (!known(nf.typeName))
        return fail(n + " nested " + nf.field + " refers to unknown type " + nf.typeName);
    for (const Relation& r : t.relations)
      if (!known(r.typeName))
        return fail(n + " relation " + r.field + " refers to unknown type " + r.typeName);
    if (t.parent && !known(t.parent->typeName))
      return fail(n + " parent refers to unknown type " + t.parent->typeName);
    std::set<std::string> names;
    for (const FieldDef& f : t.fields) SUPPORT_TRY(claim_gql_name(names, n, f.name));
    for (const NestedField& nf : t.nested) SUPPORT_TRY(claim_gql_name(names, n, nf.field));
    for (const Relation& r : t.relations) SUPPORT_TRY(claim_gql_name(names, n, r.field));
    if (t.parent) SUPPORT_TRY(claim_gql_name(names, n, t.parent->field));
  }
  std::set<std::string> query, mutation;
  for (const TypeDef& t : types) {
    const std::string& n = t.name;
    switch (t.storage.kind) {
      case StorageKind::Kind::Collection:
        SUPPORT_TRY(claim_gql_name(query, "Query", plural_ident(n)));
        SUPPORT_TRY(claim_gql_name(query, "Query", camel_ident(n)));
        SUPPORT_TRY(claim_gql_name(mutation, "Mutation", "create" + n));
        SUPPORT_TRY(claim_gql_name(mutation, "Mutation", "update" + n));
        SUPPORT_TRY(claim_gql_name(mutation, "Mutation", "delete" + n));
        break;
      case StorageKind::Kind::Document:
        SUPPORT_TRY(claim_gql_name(query, "Query", camel_ident(n)));
        SUPPORT_TRY(claim_gql_name(mutation, "Mutation", "update" + n));
        break;
      case StorageKind::Kind::Nested:
        if (t.parent) {
          SUPPORT_TRY(claim_gql_name(mutation, "Mutation", "create" + n));
          SUPPORT_TRY(claim_gql_name(mutation, "Mutation", "update" + n));
          SUPPORT_TRY(claim_gql_name(mutation, "Mutation", "delete" + n));
        }
        break;
    }
  }
  return {};
}

}  // namespace db_core
