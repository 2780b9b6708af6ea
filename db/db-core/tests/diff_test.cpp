#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_core/diff.hpp"
#include "db_core/migration.hpp"
#include "db_core/schema_sdl.hpp"
#include "support/json.hpp"
#include "schema_builders.hpp"

namespace db_core {
namespace {

using testing::sdl;

// One line per step, enough to tell the variants and their payloads apart.
std::string describe(const MigrationOp& op) {
  struct V {
    std::string operator()(const op::AddType& o) { return "AddType " + o.type.name; }
    std::string operator()(const op::DropType& o) { return "DropType " + o.type_name; }
    std::string operator()(const op::RenameType& o) { return "RenameType " + o.from + "->" + o.to; }
    std::string operator()(const op::ChangeStorage& o) {
      return "ChangeStorage " + o.type_name + " " +
             (o.storage.is_document() ? "doc:" + o.storage.path
                                      : o.storage.is_collection() ? "dir:" + o.storage.dir : "nested");
    }
    std::string operator()(const op::AddField& o) {
      return "AddField " + o.type_name + "." + o.field.name + (o.field.required ? "!" : "");
    }
    std::string operator()(const op::DropField& o) { return "DropField " + o.type_name + "." + o.field; }
    std::string operator()(const op::RenameField& o) {
      return "RenameField " + o.type_name + "." + o.from + "->" + o.to;
    }
    std::string operator()(const op::MakeOptional& o) { return "MakeOptional " + o.type_name + "." + o.field; }
    std::string operator()(const op::MakeRequired& o) { return "MakeRequired " + o.type_name + "." + o.field; }
    std::string operator()(const op::AddRelation& o) {
      return "AddRelation " + o.type_name + "." + o.relation.field + ":" + o.relation.typeName + "/" +
             o.relation.foreignKey;
    }
    std::string operator()(const op::DropRelation& o) { return "DropRelation " + o.type_name + "." + o.field; }
    std::string operator()(const op::AddNested& o) {
      return "AddNested " + o.type_name + "." + o.nested.field + ":" + o.nested.typeName;
    }
    std::string operator()(const op::DropNested& o) { return "DropNested " + o.type_name + "." + o.field; }
    std::string operator()(const op::SetParent& o) {
      return "SetParent " + o.type_name + " " + (o.parent ? o.parent->field + ":" + o.parent->typeName : "none");
    }
  };
  return std::visit(V{}, op);
}

std::vector<std::string> steps(const Schema& a, const Schema& b) {
  auto ops = diff::diff(a, b);
  EXPECT_TRUE(ops.has_value()) << (ops ? "" : ops.error().message());
  std::vector<std::string> out;
  for (const auto& o : ops.value_or(std::vector<MigrationOp>{})) out.push_back(describe(o));
  return out;
}

using Steps = std::vector<std::string>;

TEST(SchemaDiff, ChangeStepsInOrder) {
  const std::string note = R"(type Note @collection(dir: "notes") { id: ID! title: String count: Int })";
  struct Case {
    const char* name;
    std::string before, after;
    Steps want;
  } cases[] = {
      {"equal", note, note, {}},
      {"only encryption", note,
       R"(type Note @collection(dir: "notes") @encrypted { id: ID! title: String count: Int })", {}},
      {"type rename with its changes", note,
       R"(type Memo @document(path: "memo.json") { id: ID! title: String body: String })",
       {"RenameType Note->Memo", "ChangeStorage Memo doc:memo.json", "DropField Memo.count",
        "AddField Memo.body"}},
      {"two removed one added",
       note + R"( type A @document(path: "a.json") { id: ID! })",
       R"(type B @document(path: "b.json") { id: ID! })",
       {"DropType Note", "DropType A", "AddType B"}},
      {"field rename", note,
       R"(type Note @collection(dir: "notes") { id: ID! heading: String count: Int })",
       {"RenameField Note.title->heading"}},
      {"field rename made required", note,
       R"(type Note @collection(dir: "notes") { id: ID! heading: String! count: Int })",
       {"RenameField Note.title->heading", "MakeRequired Note.heading"}},
      {"other type is drop and add", note,
       R"(type Note @collection(dir: "notes") { id: ID! title: String total: String })",
       {"DropField Note.count", "AddField Note.total"}},
      {"two for two", note,
       R"(type Note @collection(dir: "notes") { id: ID! a: String b: Int })",
       {"DropField Note.title", "DropField Note.count", "AddField Note.a", "AddField Note.b"}},
      {"required flags", note,
       R"(type Note @collection(dir: "notes") { id: ID title: String! count: Int })",
       {"MakeOptional Note.id", "MakeRequired Note.title"}},
      {"moved document",
       R"(type P @document(path: "a/x.json") { id: ID! })",
       R"(type P @document(path: "b/y.json") { id: ID! })", {"ChangeStorage P doc:b/y.json"}},
      {"collection to document", note,
       R"(type Note @document(path: "note.json") { id: ID! title: String count: Int })",
       {"ChangeStorage Note doc:note.json"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(steps(sdl(c.before), sdl(c.after, 2)), c.want) << c.name;
}

TEST(SchemaDiff, NestedRelationAndParentChanges) {
  const std::string before = R"(
type Box @collection(dir: "boxes") {
  id: ID! ownerId: ID
  owner: Box @relation(foreignKey: "ownerId")
  items: [Item!]!
  extra: [Item!]!
}
type Item @nested { id: ID! box: Box! @parent }
type Tag @nested { id: ID! box: Box! @parent }
)";
  const std::string after = R"(
type Box @collection(dir: "boxes") {
  id: ID! ownerId: ID
  owner: Box @relation(foreignKey: "otherId")
  items: [Tag!]!
  labels: [Tag!]!
}
type Item @nested { id: ID! box: Box! @parent }
type Tag @nested { id: ID! }
)";
  EXPECT_EQ(steps(sdl(before), sdl(after, 2)),
            (Steps{"DropNested Box.items", "AddNested Box.items:Tag", "DropNested Box.extra",
                   "AddNested Box.labels:Tag", "DropRelation Box.owner",
                   "AddRelation Box.owner:Box/otherId", "SetParent Tag none"}));
}

TEST(SchemaDiff, RefusedChanges) {
  auto mismatch = diff::diff(sdl("type A @document(path: \"a.json\") { id: ID! }", 1, "one"),
                             sdl("type A @document(path: \"a.json\") { id: ID! }", 2, "two"));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "schema: app mismatch: one vs two");

  auto retyped = diff::diff(sdl(R"(type Note @collection(dir: "n") { id: ID! title: String })"),
                            sdl(R"(type Note @collection(dir: "n") { id: ID! title: Int })", 2));
  ASSERT_FALSE(retyped);
  EXPECT_EQ(retyped.error().message(),
            "schema: change `Note.title` String \u2192 Int is unsupported; drop+add or keep the type");
}

TEST(MigrationPlan, StepsAndLookups) {
  Schema v4 = sdl(R"(type A @document(path: "a.json") { id: ID! })", 4);
  Schema v5 = v4;
  v5.version = 5;
  for (auto [older, newer, text] : {std::tuple{v4, v4, "4 must be greater than 4"},
                                    std::tuple{v5, v4, "4 must be greater than 5"}}) {
    auto m = Migration::from_diff(older, newer, "x");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), std::string("schema: target version ") + text);
  }
  auto step = Migration::from_diff(v4, v5, "bump");
  ASSERT_TRUE(step);
  EXPECT_TRUE(step->ops.empty());
  EXPECT_EQ(step->label, "bump");
  EXPECT_EQ(step->from, 4u);
  EXPECT_EQ(step->to, 5u);

  MigrationPlan plan{{{"a", {}, 1, 2}, {"first", {}, 2, 3}, {"second", {}, 2, 3}}};
  ASSERT_NE(plan.find(2, 3), nullptr);
  EXPECT_EQ(plan.find(2, 3)->label, "first");
  EXPECT_EQ(plan.find(1, 3), nullptr);

  Schema nests = sdl(R"(
type A @collection(dir: "a") { id: ID! x: [N!]! y: [N!]! }
type B @collection(dir: "b") { id: ID! z: [N!]! }
type N @nested { id: ID! }
)");
  auto parents = migration::parents_of(nests, "N");
  ASSERT_EQ(parents.size(), 3u);
  EXPECT_EQ(parents[0].first->name + parents[0].second->field, "Ax");
  EXPECT_EQ(parents[1].first->name + parents[1].second->field, "Ay");
  EXPECT_EQ(parents[2].first->name + parents[2].second->field, "Bz");
  EXPECT_TRUE(migration::parents_of(nests, "A").empty());
}

TEST(MigrationPlan, DocumentHelpers) {
  auto json = [](std::string_view t) { return *support::parse_json(t); };
  struct Case {
    const char* doc;
    const char* fill_a;    // after fill_required_field(a, 0)
    const char* rename_ab; // after rename_field_in_doc(a, b)
  } cases[] = {
      {R"({"a":null})", R"({"a":null})", R"({"b":null})"},
      {"{}", R"({"a":0})", "{}"},
      {"[1]", "[1]", "[1]"},
      {R"({"a":1,"b":2})", R"({"a":1,"b":2})", R"({"b":1})"},
      {R"({"b":2})", R"({"a":0,"b":2})", R"({"b":2})"},
  };
  for (const auto& c : cases) {
    support::Json filled = json(c.doc);
    migration::fill_required_field(filled, "a", support::Json(0));
    EXPECT_EQ(filled.dump(), c.fill_a) << c.doc;
    support::Json renamed = json(c.doc);
    migration::rename_field_in_doc(renamed, "a", "b");
    EXPECT_EQ(renamed.dump(), c.rename_ab) << c.doc;
  }
}

}  // namespace
}  // namespace db_core
