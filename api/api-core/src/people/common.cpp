#include "people/common.hpp"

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

}  // namespace api_core::people
