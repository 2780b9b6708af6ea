#pragma once
// The routes under "/resources/" that every document and collection type of
// the schema gets, and how they are served through the data API.
#include <string>
#include <string_view>

#include "api_core/context.hpp"
#include "api_core/router.hpp"
#include "db_core/schema.hpp"
#include "support/json.hpp"

namespace api_core {

std::string camel_ident(std::string_view name);
std::string plural_ident(std::string_view name);
std::string kebab_ident(std::string_view name);
std::string resource_segment(const db_core::TypeDef& type);
std::string resource_path(const db_core::TypeDef& type, GeneratedOp op);
// Every field name in declaration order, joined by single blanks.
std::string field_selection(const db_core::TypeDef& type);
ApiResult<void> check_access(const db_core::TypeDef& type, bool peer);

struct BodyVars {
  std::string declarations;  // "$a: String, $b: Int"
  std::string arguments;     // "a: $a, b: $b"
  support::Json variables = support::Json::object();
};
BodyVars body_vars_for_fields(const db_core::TypeDef& type, const support::Json& body, bool with_id);

support::Json redact_peer_plaintext(const db_core::TypeDef& type, bool peer, support::Json value);

// The GraphQL text and variables one generated operation runs.
struct GeneratedQuery {
  std::string text;
  support::Json variables = support::Json::object();
};
// An error when the operation is not served for the type or lacks its id.
ApiResult<GeneratedQuery> generated_query(const db_core::TypeDef& type, GeneratedOp op,
                                          const Params& params, const support::Json& body);

ApiResult<Response> handle_generated(Database& db, const db_core::Schema& schema,
                                     std::string_view type_name, GeneratedOp op,
                                     const Params& params, const support::Json& body, bool peer);

}  // namespace api_core
