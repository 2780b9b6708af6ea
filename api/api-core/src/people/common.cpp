#include "people/common.hpp"

#include "api_core/session.hpp"

namespace api_core::people {

ApiResult<void> push_local(Database& db) {
  if (auto r = db.push_local(); !r) return std::unexpected(ApiError::from(r.error()));
  return {};
}

const support::Json* find_by_id(const std::vector<support::Json>& rows, std::string_view id) {
  for (const auto& row : rows) {
    const support::Json* v = row.is_object() ? row.find("id") : nullptr;
    if (v != nullptr && v->is_string() && v->as_string() == id) return &row;
  }
  return nullptr;
}

std::string text_or_empty(const support::Json& row, std::string_view key) {
  const support::Json* v = row.is_object() ? row.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

support::Json string_or_null(const support::Json& row, std::string_view key) {
  const support::Json* v = row.is_object() ? row.find(key) : nullptr;
  return v != nullptr && v->is_string() ? *v : support::Json();
}

std::optional<std::string> path_id(const Context& ctx) {
  auto it = ctx.params.find("id");
  if (it == ctx.params.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

ApiResult<void> refuse_held_profile_id(const std::vector<support::Json>& rows, std::string_view contact_id,
                                       std::string_view profile_id) {
  if (trim_text(profile_id).empty() || profile_id == "pending") return {};
  for (const support::Json& row : rows) {
    const std::string id = text_or_empty(row, "id");
    if (id == contact_id || text_or_empty(row, "peerProfileId") != profile_id) continue;
    std::string name = trim_text(text_or_empty(row, "displayName"));
    if (name.empty()) name = id;
    return std::unexpected(ApiError::conflict("profile id " + std::string(profile_id) +
                                              " already belongs to the contact \"" + name + "\""));
  }
  return {};
}

}  // namespace api_core::people
