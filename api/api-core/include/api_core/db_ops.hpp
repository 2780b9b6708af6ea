#pragma once
// How handlers reach the store: GraphQL text with JSON variables on the open
// database, and small readers of the response.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/database.hpp"
#include "api_core/error.hpp"
#include "support/json.hpp"

namespace api_core::db_ops {

// Values always travel as variables, never inside the text.
ApiResult<support::Json> query(const Database& db, std::string_view text, support::Json variables);

// The "data" of a response without errors.
ApiResult<const support::Json*> gql_ok(const support::Json& response);
ApiResult<std::vector<support::Json>> gql_first_list(const support::Json& response, std::string_view key);
ApiResult<std::string> create_mutation_id(const support::Json& response, std::string_view field);
std::optional<std::string> str_field(const support::Json& value, std::string_view key);
std::string ack_ids_to_json(const std::vector<std::string>& ids);

ApiResult<std::vector<support::Json>> contacts_list(const Database& db);
ApiResult<std::vector<support::Json>> outbound_list(const Database& db);
ApiResult<std::vector<support::Json>> inbox_list(const Database& db);
ApiResult<std::vector<support::Json>> sent_list(const Database& db);
ApiResult<std::vector<support::Json>> groups_list(const Database& db);
ApiResult<std::vector<support::Json>> devices_list(const Database& db);
ApiResult<std::vector<support::Json>> signaling_list(const Database& db);
ApiResult<std::optional<support::Json>> profile_public(const Database& db);
ApiResult<std::optional<support::Json>> profile_secrets(const Database& db);

}  // namespace api_core::db_ops
