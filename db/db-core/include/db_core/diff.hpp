/*
 * Describes a schema change as a sequence of small value steps, each naming the type it touches
 * and carrying the data for that one change. A variant over the step structs lets a single vector
 * hold them all, and the alternative held says which change is meant. Because equality is
 * memberwise throughout, two step lists can be compared directly.
 */
#pragma once
// The change steps between two versions of one application's schema.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db_core/error.hpp"
#include "db_core/schema.hpp"

namespace db_core {

namespace op {
struct AddType { TypeDef type; bool operator==(const AddType&) const = default; };
// Carries just the name, so the dropped definition can't be recovered from the step itself.
struct DropType { std::string type_name; bool operator==(const DropType&) const = default; };
// Both names are plain strings: swapping them in a braced initializer still compiles and reverses
// the rename.
struct RenameType { std::string from, to; bool operator==(const RenameType&) const = default; };
struct ChangeStorage {
  std::string type_name;
  StorageKind storage;
  bool operator==(const ChangeStorage&) const = default;
};
struct AddField { std::string type_name; FieldDef field; bool operator==(const AddField&) const = default; };
struct DropField { std::string type_name, field; bool operator==(const DropField&) const = default; };
struct RenameField {
  std::string type_name, from, to;
  bool operator==(const RenameField&) const = default;
};
// Has the same members as MakeRequired; the struct type alone tells the two apart inside the
// variant.
struct MakeOptional { std::string type_name, field; bool operator==(const MakeOptional&) const = default; };
struct MakeRequired { std::string type_name, field; bool operator==(const MakeRequired&) const = default; };
struct AddRelation {
  std::string type_name;
  Relation relation;
  bool operator==(const AddRelation&) const = default;
};
struct DropRelation { std::string type_name, field; bool operator==(const DropRelation&) const = default; };
struct AddNested {
  std::string type_name;
  NestedField nested;
  bool operator==(const AddNested&) const = default;
};
struct DropNested { std::string type_name, field; bool operator==(const DropNested&) const = default; };
// An empty `parent` is a valid value, so the step can also express having no parent.
struct SetParent {
  std::string type_name;
  std::optional<ParentRel> parent;
  bool operator==(const SetParent&) const = default;
};
}  // namespace op

using MigrationOp =
    std::variant<op::AddType, op::DropType, op::RenameType, op::ChangeStorage, op::AddField,
                 op::DropField, op::RenameField, op::MakeOptional, op::MakeRequired,
                 op::AddRelation, op::DropRelation, op::AddNested, op::DropNested, op::SetParent>;

namespace diff {
// The steps that turn `stored` into `wanted`, in execution order.
DbResult<std::vector<MigrationOp>> diff(const Schema& stored, const Schema& wanted);
}  // namespace diff

}  // namespace db_core
