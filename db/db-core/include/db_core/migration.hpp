#pragma once
// Migration plans between consecutive schema versions, and carrying out
// their steps on a store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db_core/diff.hpp"
#include "db_core/error.hpp"
#include "db_core/schema.hpp"
#include "db_core/storage.hpp"
#include "support/json.hpp"

namespace db_core {

struct Migration {
  std::string label;
  std::vector<MigrationOp> ops;
  std::uint32_t from = 0;
  std::uint32_t to = 0;

  // The steps from `older` to `newer`, whose version must be greater.
  static DbResult<Migration> from_diff(const Schema& older, const Schema& newer,
                                       std::string_view label);
};

struct MigrationPlan {
  std::vector<Migration> steps;

  // The first step of exactly these versions.
  const Migration* find(std::uint32_t from, std::uint32_t to) const;
};

namespace migration {

// Every (parent type, nested field) whose nested type is `type_name`, in
// schema order; the pointers refer into `schema`.
std::vector<std::pair<const TypeDef*, const NestedField*>> parents_of(const Schema& schema,
                                                                      std::string_view type_name);
// Adds the member only when the object has none of that name (null counts).
void fill_required_field(support::Json& doc, std::string_view name, support::Json value);
void rename_field_in_doc(support::Json& doc, std::string_view from, std::string_view to);

// Moves, rewrites or removes the stored files of one step, then changes the
// working schema to match. A failure leaves the schema without this change.
DbResult<void> apply_op(StorageBackend& backend, Schema& schema, const MigrationOp& op);

}  // namespace migration

}  // namespace db_core
