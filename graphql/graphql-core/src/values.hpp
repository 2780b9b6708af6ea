#pragma once
#include <optional>
#include <string_view>

#include "support/json.hpp"

namespace graphql_core::detail {

// An Int literal as a JSON integer; nothing beyond 64 bits (unsigned for
// non-negative values, signed for negative ones).
std::optional<support::Json> int_literal(std::string_view text);

// A Float literal; nothing when it overflows a double.
std::optional<double> float_literal(std::string_view text);

}  // namespace graphql_core::detail
