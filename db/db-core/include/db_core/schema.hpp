#pragma once
// The declared data model of a store and its file "schema.json".
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db_core/error.hpp"

namespace db_core {

enum class FieldType : std::uint8_t { String, Int, Boolean, Id };

// "String", "Int", "Boolean", "Id".
std::string_view field_type_name(FieldType type);

struct FieldDef {
  std::string name;
  FieldType type = FieldType::String;
  bool required = false;
  bool operator==(const FieldDef&) const = default;
};

struct StorageKind {
  enum class Kind : std::uint8_t { Document, Collection, Nested };
  Kind kind = Kind::Nested;
  std::string path;  // Document only
  std::string dir;   // Collection only

  static StorageKind document(std::string path) { return {Kind::Document, std::move(path), {}}; }
  static StorageKind collection(std::string dir) { return {Kind::Collection, {}, std::move(dir)}; }
  static StorageKind nested() { return {Kind::Nested, {}, {}}; }
  bool is_document() const { return kind == Kind::Document; }
  bool is_collection() const { return kind == Kind::Collection; }
  bool is_nested() const { return kind == Kind::Nested; }
  bool operator==(const StorageKind&) const = default;
};

struct Relation {
  std::string field;
  std::string typeName;
  std::string foreignKey;
  bool operator==(const Relation&) const = default;
};

struct NestedField {
  std::string field;
  std::string typeName;
  bool operator==(const NestedField&) const = default;
};

struct ParentRel {
  std::string field;
  std::string typeName;
  bool operator==(const ParentRel&) const = default;
};

struct TypeDef {
  std::string name;
  StorageKind storage;
  bool encrypted = false;
  std::vector<FieldDef> fields;
  std::vector<NestedField> nested;
  std::vector<Relation> relations;
  std::optional<ParentRel> parent;

  // The first field of that exact name, to change in place.
  FieldDef* field_mut(std::string_view name);
  bool operator==(const TypeDef&) const = default;
};

struct Schema {
  std::string app;
  std::uint32_t version = 0;
  std::vector<TypeDef> types;

  // The text of "schema.json": keys in declared order, two-space indent.
  std::string to_json_pretty() const;
  // Reads a schema file and validates it.
  static DbResult<Schema> from_json_str(std::string_view text);
  // The first problem found, or nothing.
  DbResult<void> validate() const;
  const TypeDef* type_by_name(std::string_view name) const;

  bool operator==(const Schema&) const = default;
};

// Reserves `field` among the names in `names`; `owner` names the type or root
// in the message.
DbResult<void> claim_gql_name(std::set<std::string>& names, std::string_view owner,
                              std::string_view field);

}  // namespace db_core
