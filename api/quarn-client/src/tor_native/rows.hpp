#pragma once
// Reading the API's contact and device rows.
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace quarn_client::tor_native::detail {

// A row's text member; empty when missing or not a text.
inline std::string text_member(const support::Json& row, std::string_view key) {
  const support::Json* v = row.is_object() ? row.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace quarn_client::tor_native::detail
