// The GraphQL parser reads SDL and query texts built by other parts of the
// program from stored data and request bodies: whatever the bytes, it must
// neither crash nor overrun, every constant value it accepts must convert or
// fail cleanly, and validating and executing any accepted request against a
// small schema must end in a well-formed response.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "graphql_core/document.hpp"
#include "graphql_core/schema.hpp"
#include "support/json.hpp"

namespace {

using namespace graphql_core;

void convert_all(const std::vector<Directive>& directives) {
  for (const auto& d : directives)
    for (const auto& a : d.arguments) (void)value_to_json(a.value);
}

const Schema& schema() {
  static const Schema s = [] {
    auto row = [](const ResolverContext& ctx) -> ResolverResult {
      auto j = ctx.parent_as<support::Json>();
      if (!j) return std::unexpected(j.error());
      const support::Json* id = (*j)->find("id");
      return id ? FieldValue::scalar(*id) : FieldValue();
    };
    auto one = [](const ResolverContext& ctx) -> ResolverResult {
      const support::Json* id = ctx.arg("id");
      if (!id || !id->is_string()) return std::unexpected(std::string("id required"));
      return FieldValue::owned(support::Json::object({{"id", *id}}));
    };
    auto many = [](const ResolverContext&) -> ResolverResult {
      return FieldValue::list({FieldValue::owned(support::Json::object({{"id", support::Json("a")}})),
                               FieldValue::null()});
    };
    ObjectType query("Query");
    (void)query.add_field(Field("row", TypeRef::named("Row"), one).argument("id", TypeRef::non_null(TypeRef::named("ID"))));
    (void)query.add_field(Field("rows", TypeRef::non_null(TypeRef::list(TypeRef::non_null(TypeRef::named("Row")))), many));
    ObjectType mutation("Mutation");
    (void)mutation.add_field(Field("put", TypeRef::non_null(TypeRef::named("Row")), one)
                                 .argument("id", TypeRef::named("ID"))
                                 .argument("n", TypeRef::named("Int"))
                                 .argument("tags", TypeRef::list(TypeRef::named("String"))));
    ObjectType r("Row");
    (void)r.add_field(Field("id", TypeRef::non_null(TypeRef::named("ID")), row));
    (void)r.add_field(Field("rows", TypeRef::list(TypeRef::named("Row")), many));
    return *SchemaBuilder("Query", "Mutation").register_type(std::move(query)).register_type(std::move(mutation)).register_type(std::move(r)).finish();
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parse_document(text);
  (void)parse_schema_document(text);
  (void)parse_executable_document(text);
  if (!doc) {
    (void)doc.error().text();
    return 0;
  }
  for (const auto& def : doc->definitions) {
    if (const auto* t = std::get_if<TypeDefinition>(&def)) {
      convert_all(t->directives);
      for (const auto& f : t->fields) {
        convert_all(f.directives);
        (void)f.type.text();
      }
    } else if (const auto* s = std::get_if<SchemaDefinition>(&def)) {
      convert_all(s->directives);
    }
  }
  (void)validate(schema(), *doc);
  Request request;
  request.query = std::string(text);
  request.variables = support::Json::object({{"id", support::Json("x")}, {"n", support::Json(5)}});
  auto out = execute(schema(), request).to_json();
  if (!out.contains("data")) std::abort();
  auto again = support::parse_json(out.dump());
  if (!again) std::abort();
  return 0;
}
