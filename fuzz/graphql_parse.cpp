// The GraphQL parser reads SDL and query texts built by other parts of the
// program from stored data: it must never crash or overrun, whatever the bytes,
// and every constant value it accepts must convert or fail cleanly.
#include <cstdint>
#include <string_view>
#include <variant>

#include "graphql_core/document.hpp"
#include "support/json.hpp"

namespace {

void convert_all(const std::vector<graphql_core::Directive>& directives) {
  for (const auto& d : directives)
    for (const auto& a : d.arguments) (void)graphql_core::value_to_json(a.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = graphql_core::parse_document(text);
  (void)graphql_core::parse_schema_document(text);
  (void)graphql_core::parse_executable_document(text);
  if (!doc) {
    (void)doc.error().text();
    return 0;
  }
  for (const auto& def : doc->definitions) {
    if (const auto* t = std::get_if<graphql_core::TypeDefinition>(&def)) {
      convert_all(t->directives);
      for (const auto& f : t->fields) {
        convert_all(f.directives);
        (void)f.type.text();
      }
    } else if (const auto* s = std::get_if<graphql_core::SchemaDefinition>(&def)) {
      convert_all(s->directives);
    }
  }
  return 0;
}
