#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db_core/bootstrap.hpp"
#include "db_core/migration.hpp"
#include "db_core/schema_sdl.hpp"
#include "schema_builders.hpp"

namespace db_core {
namespace {

using testing::sdl;

using Files = std::map<std::string, std::string>;

Files files_of(const MemoryBackend& b, const std::string& dir = "") {
  Files out;
  auto listing = b.list(dir);
  EXPECT_TRUE(listing.has_value());
  for (const StoreEntry& e : listing.value_or(std::vector<StoreEntry>{})) {
    std::string path = dir.empty() ? e.name : dir + "/" + e.name;
    if (e.is_dir) {
      Files below = files_of(b, path);
      out.insert(below.begin(), below.end());
    } else {
      auto bytes = *b.read(path);
      out[path] = std::string(bytes.begin(), bytes.end());
    }
  }
  return out;
}

MemoryBackend store(const Files& files) {
  MemoryBackend b;
  for (const auto& [path, text] : files) EXPECT_TRUE(b.write(path, text));
  return b;
}

const char* kLayout = R"(
type Profile @document(path: "me/profile.json") { id: ID! name: String }
type Note @collection(dir: "notes") { id: ID! title: String count: Int parts: [Part!]! }
type Part @nested { id: ID! note: Note! @parent }
type Flat @collection(dir: "flat") { id: ID! a: String b: String }
)";

const Files kFiles = {
    {"me/profile.json", R"({"id":"me","name":"Ann"})"},
    {"notes/n1/note.json", R"({"id":"n1","title":"T"})"},
    {"notes/n1/parts/p1.json", R"({"id":"p1"})"},
    {"notes/n1/parts/.keep", ""},
    {"notes/n2/parts/.keep", ""},
    {"notes/.keep", ""},
    {"flat/f1.json", R"({"a":1,"b":2,"id":"f1"})"},
    {"flat/f2.json", R"({"b":null,"id":"f2"})"},
    {"flat/x.txt", "not json"},
};

struct Outcome {
  Files added_or_changed;
  std::vector<std::string> removed;
};

// Runs one step on the fixture and answers what changed in the files.
Outcome run(const MigrationOp& op, Schema& schema, Files start = kFiles) {
  MemoryBackend b = store(start);
  auto r = migration::apply_op(b, schema, op);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  Files after = files_of(b);
  Outcome out;
  for (const auto& [p, t] : after)
    if (!start.contains(p) || start.at(p) != t) out.added_or_changed[p] = t;
  for (const auto& [p, t] : start)
    if (!after.contains(p)) out.removed.push_back(p);
  return out;
}

TEST(ApplyOp, TypesComeAndGo) {
  Schema s = sdl(kLayout);
  TypeDef doc = *s.type_by_name("Profile");
  Outcome kept = run(op::AddType{doc}, s);
  EXPECT_TRUE(kept.added_or_changed.empty() && kept.removed.empty());
  EXPECT_EQ(s.types.size(), 5u);  // appended without looking

  Schema s2 = sdl(kLayout);
  TypeDef fresh = doc;
  fresh.name = "Other";
  fresh.storage = StorageKind::document("other.json");
  Outcome made = run(op::AddType{fresh}, s2);
  ASSERT_EQ(made.added_or_changed.size(), 1u);
  EXPECT_TRUE(made.added_or_changed.at("other.json").starts_with("{\n  \"id\": \""));
  TypeDef coll = *s2.type_by_name("Flat");
  coll.name = "Box";
  coll.storage = StorageKind::collection("boxes");
  EXPECT_EQ(run(op::AddType{coll}, s2).added_or_changed, (Files{{"boxes/.keep", ""}}));
  coll.storage = StorageKind::collection("flat");
  EXPECT_TRUE(run(op::AddType{coll}, s2).added_or_changed.empty());

  Schema s3 = sdl(kLayout);
  Outcome dropped = run(op::DropType{"Note"}, s3);
  EXPECT_EQ(dropped.removed.size(), 5u);
  EXPECT_EQ(s3.type_by_name("Note"), nullptr);

  Schema s4 = sdl(kLayout);
  Outcome nested = run(op::DropType{"Part"}, s4);
  EXPECT_EQ(nested.removed, (std::vector<std::string>{"notes/n1/parts/.keep", "notes/n1/parts/p1.json",
                                                     "notes/n2/parts/.keep"}));
  EXPECT_EQ(s4.type_by_name("Note")->nested.size(), 1u);  // the parent keeps its field

  Schema s5 = sdl(kLayout);
  Outcome none = run(op::DropType{"Ghost"}, s5);
  EXPECT_TRUE(none.removed.empty());
}

TEST(ApplyOp, RenamesAndMoves) {
  Schema s = sdl(kLayout);
  Outcome same_stem = run(op::RenameType{"Note", "NOTE"}, s);
  EXPECT_TRUE(same_stem.removed.empty() && same_stem.added_or_changed.empty());
  EXPECT_EQ(s.types[2].parent->typeName, "NOTE");

  Schema s2 = sdl(kLayout);
  Outcome memo = run(op::RenameType{"Note", "Memo"}, s2);
  EXPECT_EQ(memo.removed, (std::vector<std::string>{"notes/n1/note.json"}));
  EXPECT_EQ(memo.added_or_changed, (Files{{"notes/n1/memo.json", R"({"id":"n1","title":"T"})"}}));
  EXPECT_EQ(s2.types[1].name, "Memo");
  EXPECT_EQ(s2.types[2].parent->typeName, "Memo");

  Schema s3 = sdl(kLayout);
  Outcome doc = run(op::ChangeStorage{"Profile", StorageKind::document("b/y.json")}, s3);
  EXPECT_EQ(doc.removed, (std::vector<std::string>{"me/profile.json"}));
  EXPECT_EQ(doc.added_or_changed.count("b/y.json"), 1u);
  EXPECT_EQ(s3.types[0].storage.path, "b/y.json");

  Schema s4 = sdl(kLayout);
  Outcome dir = run(op::ChangeStorage{"Note", StorageKind::collection("memos")}, s4);
  EXPECT_EQ(dir.removed.size(), 5u);
  EXPECT_EQ(dir.added_or_changed,
            (Files{{"memos/n1/note.json", R"({"id":"n1","title":"T"})"},
                   {"memos/n1/parts/p1.json", R"({"id":"p1"})"},
                   {"memos/n1/parts/.keep", ""},
                   {"memos/n2/parts/.keep", ""},
                   {"memos/.keep", ""}}));

  Schema s5 = sdl(kLayout);
  Outcome kind = run(op::ChangeStorage{"Flat", StorageKind::document("flat.json")}, s5);
  EXPECT_TRUE(kind.removed.empty() && kind.added_or_changed.empty());
  EXPECT_TRUE(s5.types[3].storage.is_document());
}

TEST(ApplyOp, FieldsRewriteEveryDocument) {
  Files ok = kFiles;
  ok.erase("flat/x.txt");
  ok["flat/y.json"] = "[1]";
  Schema s = sdl(kLayout);
  Outcome added = run(op::AddField{"Flat", {"c", FieldType::Int, true}}, s, ok);
  EXPECT_EQ(added.added_or_changed,
            (Files{{"flat/f1.json", "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 0,\n  \"id\": \"f1\"\n}"},
                   {"flat/f2.json", "{\n  \"b\": null,\n  \"c\": 0,\n  \"id\": \"f2\"\n}"},
                   {"flat/y.json", "[\n  1\n]"}}));
  EXPECT_EQ(s.types[3].fields.back().name, "c");

  Schema s2 = sdl(kLayout);
  Outcome renamed = run(op::RenameField{"Flat", "a", "b"}, s2, ok);
  EXPECT_EQ(renamed.added_or_changed.at("flat/f1.json"), "{\n  \"b\": 1,\n  \"id\": \"f1\"\n}");
  EXPECT_EQ(s2.types[3].fields[1].name, "b");

  Schema s3 = sdl(kLayout);
  Outcome required = run(op::MakeRequired{"Flat", "b"}, s3, ok);
  EXPECT_EQ(required.added_or_changed.at("flat/f2.json"), "{\n  \"b\": null,\n  \"id\": \"f2\"\n}");
  EXPECT_TRUE(s3.types[3].fields[2].required);

  Schema s4 = sdl(kLayout);
  Outcome dropped = run(op::DropField{"Profile", "name"}, s4, ok);
  EXPECT_EQ(dropped.added_or_changed, (Files{{"me/profile.json", "{\n  \"id\": \"me\"\n}"}}));

  // Nested rows are found under every parent instance.
  Schema s5 = sdl(kLayout);
  Outcome nested = run(op::AddField{"Part", {"n", FieldType::Boolean, false}}, s5, ok);
  EXPECT_EQ(nested.added_or_changed,
            (Files{{"notes/n1/parts/p1.json", "{\n  \"id\": \"p1\",\n  \"n\": false\n}"}}));

  // A row that is not JSON stops the step, after the rows before it, and
  // the schema keeps its old field list.
  Files broken = ok;
  broken["flat/g.json"] = "{";
  MemoryBackend b = store(broken);
  Schema s6 = sdl(kLayout);
  auto r = migration::apply_op(b, s6, op::AddField{"Flat", {"c", FieldType::Int, false}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("invalid json at flat/g.json: "));
  EXPECT_NE(files_of(b).at("flat/f1.json"), ok.at("flat/f1.json"));
  EXPECT_EQ(s6.types[3].fields.size(), 3u);
}

TEST(ApplyOp, NestedFoldersAndSchemaOnlySteps) {
  Schema s = sdl(kLayout);
  Outcome keeps = run(op::AddNested{"Note", {"tags", "Part"}}, s);
  EXPECT_EQ(keeps.added_or_changed, (Files{{"notes/n1/tags/.keep", ""}, {"notes/n2/tags/.keep", ""}}));
  EXPECT_EQ(s.types[1].nested.size(), 2u);
  Schema s2 = sdl(kLayout);
  EXPECT_TRUE(run(op::AddNested{"Flat", {"tags", "Part"}}, s2).added_or_changed.empty());

  Schema s3 = sdl(kLayout);
  Outcome dropped = run(op::DropNested{"Note", "parts"}, s3);
  EXPECT_EQ(dropped.removed, (std::vector<std::string>{"notes/n1/parts/.keep", "notes/n1/parts/p1.json",
                                                      "notes/n2/parts/.keep"}));
  EXPECT_TRUE(s3.types[1].nested.empty());

  Schema s4 = sdl(kLayout);
  for (const MigrationOp& op : std::vector<MigrationOp>{
           op::MakeOptional{"Note", "id"}, op::AddRelation{"Note", {"owner", "Profile", "ownerId"}},
           op::AddRelation{"Note", {"owner", "Flat", "x"}}, op::SetParent{"Part", std::nullopt}}) {
    Outcome o = run(op, s4);
    EXPECT_TRUE(o.added_or_changed.empty() && o.removed.empty());
  }
  EXPECT_FALSE(s4.types[1].fields[0].required);
  ASSERT_EQ(s4.types[1].relations.size(), 1u);
  EXPECT_EQ(s4.types[1].relations[0].typeName, "Profile");
  EXPECT_FALSE(s4.types[2].parent);
  run(op::DropRelation{"Note", "owner"}, s4);
  EXPECT_TRUE(s4.types[1].relations.empty());
}

// Running a step again on files it already changed changes nothing more.
TEST(ApplyOp, RepeatingAStepChangesNothingFurther) {
  Files ok = kFiles;
  ok.erase("flat/x.txt");
  std::vector<MigrationOp> ops = {op::RenameType{"Note", "Memo"},
                                  op::AddField{"Flat", {"c", FieldType::Int, false}},
                                  op::RenameField{"Flat", "a", "z"},
                                  op::ChangeStorage{"Memo", StorageKind::collection("memos")},
                                  op::AddNested{"Memo", {"tags", "Part"}}};
  MemoryBackend b = store(ok);
  Schema s = sdl(kLayout);
  for (const auto& op : ops) ASSERT_TRUE(migration::apply_op(b, s, op));
  Files once = files_of(b);
  Schema again = sdl(kLayout);
  for (const auto& op : ops) ASSERT_TRUE(migration::apply_op(b, again, op));
  EXPECT_EQ(files_of(b), once);
}

}  // namespace
}  // namespace db_core
