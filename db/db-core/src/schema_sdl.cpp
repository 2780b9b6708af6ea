#include "db_core/schema_sdl.hpp"

#include <array>
#include <limits>
#include <set>

#include "support/json.hpp"
#include "support/try.hpp"

namespace db_core {

namespace gql = graphql_core;

namespace {

std::unexpected<DbError> schema_error(std::string message) {
  return std::unexpected(DbError::schema(std::move(message)));
}

bool is_builtin_scalar(std::string_view name) {
  static constexpr std::array<std::string_view, 5> builtins{"ID", "Int", "Float", "String",
                                                            "Boolean"};
  for (auto b : builtins)
    if (name == b) return true;
  return false;
}

const gql::TypeRef& strip_non_null(const gql::TypeRef& type) {
  return type.is_non_null() ? type.of() : type;
}

DbResult<std::uint32_t> version_arg(const gql::Directive& directive) {
  const std::string prefix = "@" + directive.name + " argument version";
  const gql::Argument* arg = directive.argument("version");
  if (arg == nullptr) return schema_error("@" + directive.name + " missing argument version");
  auto json = gql::value_to_json(arg->value);
  if (!json) return schema_error(prefix + ": " + json.error().text());
  if (json->is_uint()) {
    if (json->as_uint() > std::numeric_limits<std::uint32_t>::max()) return schema_error(prefix + " out of range");
    return static_cast<std::uint32_t>(json->as_uint());
  }
  return schema_error(prefix + " must be an int");
}

struct Reader {
  Schema schema;
  std::set<std::string, std::less<>> roots{"Query", "Mutation", "Subscription"};

  DbResult<void> schema_definition(const gql::SchemaDefinition& def) {
    bool has_app = false;
    for (const gql::Directive& d : def.directives) {
      if (d.name != "app") return schema_error("unknown schema directive @" + d.name);
      if (has_app) return schema_error("duplicate @app directive");
      has_app = true;
      SUPPORT_TRY_ASSIGN(schema.app, string_arg(d, "name"));
      SUPPORT_TRY_ASSIGN(schema.version, version_arg(d));
    }
    if (!has_app) return schema_error("schema @app(name, version) is required");
    for (const gql::RootOperation& root : def.roots) roots.insert(root.type_name);
    return {};
  }

  DbResult<void> field(const std::string& t, const gql::FieldDefinition& def, TypeDef& out) {
    const std::string& f = def.name;
    bool parent = false;
    std::optional<std::string> foreign_key;
    for (const gql::Directive& d : def.directives) {
      if (d.name == "parent") {
        parent = true;
      } else if (d.name == "relation") {
        SUPPORT_TRY_ASSIGN(foreign_key, string_arg(d, "foreignKey"));
      } else {
        return schema_error("unknown field directive @" + d.name + " on " + t + "." + f);
      }
    }
    if (parent && foreign_key) return schema_error(t + "." + f + " cannot be both @relation and @parent");
    if (parent) {
      auto target = named_object_type(def.type);
      if (!target) return schema_error(t + "." + f + " @parent must be a named object type");
      if (out.parent) return schema_error(t + " has multiple @parent fields");
      out.parent = ParentRel{f, std::move(*target)};
      return {};
    }
    if (foreign_key) {
      auto target = named_object_type(def.type);
      if (!target) return schema_error(t + "." + f + " @relation must be a named object type");
      out.relations.push_back({f, std::move(*target), std::move(*foreign_key)});
      return {};
    }
    const gql::TypeRef& bare = strip_non_null(def.type);
    if (bare.is_list()) {
      if (auto element = named_object_type(bare.of())) {
        out.nested.push_back({f, std::move(*element)});
        return {};
      }
      return schema_error(t + "." + f + ": unsupported field type (expected scalar)");
    }
    if (named_object_type(bare)) {
      return schema_error(t + "." + f + ": object fields need @relation, @parent, or a list for nested");
    }
    static constexpr std::array<std::pair<std::string_view, FieldType>, 4> scalars{{
        {"ID", FieldType::Id},
        {"Int", FieldType::Int},
        {"String", FieldType::String},
        {"Boolean", FieldType::Boolean},
    }};
    for (const auto& [name, type] : scalars) {
      if (bare.name() == name) {
        out.fields.push_back({f, type, def.type.is_non_null()});
        return {};
      }
    }
    return schema_error(t + "." + f + ": unsupported field type (expected scalar)");
  }

  DbResult<void> type_definition(const gql::TypeDefinition& def) {
    const std::string& t = def.name;
    if (roots.contains(t)) return {};
    if (def.kind != gql::TypeDefinition::Kind::Object)
      return schema_error("unsupported type kind for " + t + "; only object types are allowed");
    TypeDef out;
    out.name = t;
    bool has_storage = false;
    for (const gql::Directive& d : def.directives) {
      bool storage = d.name == "document" || d.name == "collection" || d.name == "nested";
      if (storage && has_storage) return schema_error(t + " has multiple storage directives");
      if (d.name == "document") {
        SUPPORT_TRY_ASSIGN(std::string path, string_arg(d, "path"));
        out.storage = StorageKind::document(std::move(path));
      } else if (d.name == "collection") {
        SUPPORT_TRY_ASSIGN(std::string dir, string_arg(d, "dir"));
        out.storage = StorageKind::collection(std::move(dir));
      } else if (d.name == "nested") {
        out.storage = StorageKind::nested();
      } else if (d.name == "encrypted") {
        out.encrypted = true;
      } else {
        return schema_error("unknown type directive @" + d.name + " on " + t);
      }
      has_storage = has_storage || storage;
    }
    if (!has_storage) return schema_error(t + " needs exactly one of @document, @collection, or @nested");
    for (const gql::FieldDefinition& f : def.fields) SUPPORT_TRY(field(t, f, out));
    schema.types.push_back(std::move(out));
    return {};
  }
};

}  // namespace

DbResult<std::string> string_arg(const gql::Directive& directive, std::string_view name) {
  const std::string prefix = "@" + directive.name;
  const gql::Argument* arg = directive.argument(name);
  if (arg == nullptr) return schema_error(prefix + " missing argument " + std::string(name));
  auto json = gql::value_to_json(arg->value);
  if (!json) return schema_error(prefix + " argument " + std::string(name) + ": " + json.error().text());
  if (!json->is_string()) return schema_error(prefix + " argument " + std::string(name) + " must be a string");
  return json->as_string();
}

std::optional<std::string> named_object_type(const gql::TypeRef& type) {
  const gql::TypeRef& bare = strip_non_null(type);
  if (!bare.is_named() || is_builtin_scalar(bare.name())) return std::nullopt;
  return bare.name();
}

DbResult<Schema> schema_from_document(const gql::Document& document) {
  Reader reader;
  bool any_schema = false;
  for (const gql::Definition& def : document.definitions) {
    if (const auto* s = std::get_if<gql::SchemaDefinition>(&def)) {
      any_schema = true;
      SUPPORT_TRY(reader.schema_definition(*s));
    }
  }
  if (!any_schema) return schema_error("schema @app(name, version) is required");
  for (const gql::Definition& def : document.definitions) {
    if (const auto* t = std::get_if<gql::TypeDefinition>(&def)) SUPPORT_TRY(reader.type_definition(*t));
  }
  SUPPORT_TRY(reader.schema.validate());
  return std::move(reader.schema);
}

DbResult<Schema> from_sdl(std::string_view sdl) {
  auto document = gql::parse_schema_document(sdl);
  if (!document) return schema_error("sdl parse: " + document.error().text());
  return schema_from_document(*document);
}

}  // namespace db_core
