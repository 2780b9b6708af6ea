// Small schemas for the store's tests: an SDL body under the one-line schema
// header, and a type with just its id field.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db_core/schema.hpp"
#include "db_core/schema_sdl.hpp"

namespace db_core::testing {

inline Schema sdl(const std::string& body, int version = 1, const std::string& app = "t") {
  auto s = from_sdl("schema @app(name: \"" + app + "\", version: " + std::to_string(version) +
                    ") { query: Query }\ntype Query { _empty: Boolean }\n" + body);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s.value_or(Schema{});
}

inline TypeDef type(std::string name, StorageKind storage, std::vector<FieldDef> extra = {}) {
  TypeDef t;
  t.name = std::move(name);
  t.storage = std::move(storage);
  t.fields = {{"id", FieldType::Id, true}};
  for (auto& f : extra) t.fields.push_back(std::move(f));
  return t;
}

}  // namespace db_core::testing
