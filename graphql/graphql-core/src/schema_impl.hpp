#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graphql_core/schema.hpp"

namespace graphql_core {

struct Schema::Impl {
  std::vector<ObjectType> types;
  std::map<std::string, std::size_t, std::less<>> by_name;
  std::size_t query = 0;
  std::optional<std::size_t> mutation;
  std::optional<std::size_t> subscription;
};

bool is_builtin_scalar(std::string_view name);

namespace detail {

// The executor moves leaf values out of what resolvers answer.
struct FieldValueAccess {
  static support::Json& scalar(FieldValue& v) { return v.scalar_; }
  static std::vector<FieldValue>& items(FieldValue& v) { return v.items_; }
};

}  // namespace detail
}  // namespace graphql_core
