#pragma once
// Small pieces the people routes share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/context.hpp"
#include "api_core/database.hpp"
#include "api_core/error.hpp"
#include "support/json.hpp"

namespace api_core::people {

// The database's local write pass after a route's writes.
ApiResult<void> push_local(Database& db);

// The first row whose "id" is a string equal to the id.
const support::Json* find_by_id(const std::vector<support::Json>& rows, std::string_view id);
// The member's text; empty when absent or not a string.
std::string text_or_empty(const support::Json& row, std::string_view key);
// The member as a string value, else JSON null.
support::Json string_or_null(const support::Json& row, std::string_view key);
// The path parameter "id", when present and not empty.
std::optional<std::string> path_id(const Context& ctx);

// Refuses to give the contact `contact_id` (empty: a row still to be made) a
// profile id that another contact row holds: messages, receipts and group
// members are matched to their contact by it, so a second row with the same
// id could speak for the first. "pending" and blank ids are nobody's. The
// error names the contact that holds the id.
ApiResult<void> refuse_held_profile_id(const std::vector<support::Json>& rows, std::string_view contact_id,
                                       std::string_view profile_id);

}  // namespace api_core::people
