#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db_core/bootstrap.hpp"
#include "db_core/database.hpp"
#include "db_core/graphql.hpp"
#include "db_core/schema_sdl.hpp"
#include "support/json.hpp"
#include "schema_builders.hpp"

namespace db_core {
namespace {

using testing::sdl;

using support::Json;

Json parse(std::string_view text) {
  auto j = support::parse_json(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j.value_or(Json());
}

struct Db {
  Database db;
  explicit Db(Schema s) : db(*Database::open(MemoryBackend(), std::move(s))) {}
  Json run(std::string_view text, std::string_view variables = "null") {
    return response_json(db.execute(request_from(text, parse(variables))));
  }
  // The first error's message, or "" when there is none.
  std::string error(std::string_view text, std::string_view variables = "null") {
    Json r = run(text, variables);
    const Json* errors = r.find("errors");
    return errors ? errors->items().at(0).find("message")->as_string() : "";
  }
  void put(std::string_view path, std::string_view text) { ASSERT_TRUE(db.backend().write(path, text)); }
  std::string get(std::string_view path) {
    auto b = db.backend().read(path);
    return b ? std::string(b->begin(), b->end()) : "<absent>";
  }
  std::uint64_t generation() { return db.backend().mutation_generation().value_or(0); }
};

// "name(arg: Type, ...): Result" for every field of an object, in order.
std::vector<std::string> signature(const graphql_core::ObjectType& object) {
  std::vector<std::string> out;
  for (const auto& f : object.fields()) {
    std::string s = f.name();
    if (!f.arguments().empty()) {
      s += "(";
      for (std::size_t i = 0; i < f.arguments().size(); ++i)
        s += (i ? ", " : "") + f.arguments()[i].name + ": " + f.arguments()[i].type.text();
      s += ")";
    }
    out.push_back(s + ": " + f.type().text());
  }
  return out;
}

const char* kShop = R"(
type ProfilePublic @document(path: "profile-public.json") {
  id: ID!
  publicKey: String!
  protocolBundles: String
  retiredProfileIds: String
}
type Device @collection(dir: "devices") {
  id: ID!
  label: String
  notes: [Note!]!
}
type Note @nested {
  id: ID!
  title: String!
  count: Int
  authorId: ID
  device: Device! @parent
}
type DriveEntry @collection(dir: "drive") { id: ID! name: String }
)";

TEST(GraphqlConversions, ScalarsTypesAndPaths) {
  struct Case {
    FieldType type;
    const char* json;
    const char* want;
  } cases[] = {
      {FieldType::Int, "3.5", "0"},
      {FieldType::Int, "18446744073709551615", "0"},
      {FieldType::Int, "9223372036854775807", "9223372036854775807"},
      {FieldType::Int, "-7", "-7"},
      {FieldType::Int, "\"4\"", "0"},
      {FieldType::String, "null", "\"\""},
      {FieldType::String, "12", "\"\""},
      {FieldType::Id, "\"c1\"", "\"c1\""},
      {FieldType::Boolean, "\"true\"", "false"},
      {FieldType::Boolean, "true", "true"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scalar_from_json(c.type, parse(c.json)).dump(), c.want) << c.json;

  EXPECT_EQ(gql_type_ref(FieldType::Boolean, false).text(), "Boolean");
  EXPECT_EQ(gql_type_ref(FieldType::Id, true).text(), "ID!");
  EXPECT_EQ(gql_type_ref(FieldType::Int, true).text(), "Int!");

  for (auto [path, dir] : std::vector<std::pair<std::string, std::string>>{
           {"a/b/c/d.json", "a/b/c"}, {"/x", ""}, {"a/", "a"}, {"notes.json", ""},
           {"contacts/c1/contact.json", "contacts/c1"}}) {
    EXPECT_EQ(instance_dir_of_row(path), dir) << path;
  }

  TypeDef contact;
  contact.name = "Contact";
  contact.nested = {{"first", "Note"}, {"second", "Note"}};
  EXPECT_EQ(nested_field_name(contact, "Note").value(), "first");
  auto missing = nested_field_name(contact, "Memo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "schema: Contact has no nested collection Memo");

  EXPECT_EQ(request_from("{ a }", Json()).variables, Json::object());
  EXPECT_EQ(request_from("{ a }", parse(R"({"id":"c1"})")).variables.find("id")->as_string(), "c1");
}

TEST(GraphqlConversions, ArgumentsBecomeDocumentMembers) {
  TypeDef person;
  person.name = "Person";
  person.fields = {{"id", FieldType::Id, true},       {"name", FieldType::String, false},
                   {"age", FieldType::Int, false},    {"nick", FieldType::String, false},
                   {"ok", FieldType::Boolean, false}, {"Id", FieldType::Id, false},
                   {"tags", FieldType::String, false}};
  graphql_core::FieldValue parent;
  graphql_core::ArgumentValues args = {
      {"id", Json("x")},      {"name", Json()},        {"age", Json(42)},
      {"nick", Json(5)},      {"ok", Json("yes")},     {"Id", Json("kept")},
      {"tags", parse("[1, \"a\"]")}};
  graphql_core::ResolverContext ctx(parent, args);
  EXPECT_EQ(updates_from_args(ctx, person).dump(),
            R"({"Id":"kept","age":42,"nick":"5","tags":"[1, \"a\"]"})");

  graphql_core::ArgumentValues floats = {{"age", Json(2.5)}, {"ok", Json(true)}};
  graphql_core::ResolverContext ctx2(parent, floats);
  EXPECT_EQ(updates_from_args(ctx2, person).dump(), R"({"ok":true})");

  graphql_core::ArgumentValues ids = {{"a", Json(5)}, {"b", Json("c1")}, {"c", Json()}};
  graphql_core::ResolverContext ctx3(parent, ids);
  EXPECT_FALSE(arg_id(ctx3, "a"));
  EXPECT_EQ(arg_id(ctx3, "b").value(), "c1");
  EXPECT_FALSE(arg_id(ctx3, "c"));
  EXPECT_FALSE(arg_id(ctx3, "d"));
  EXPECT_TRUE(arg_value(ctx3, "c").has_value());
  EXPECT_FALSE(arg_value(ctx3, "d").has_value());
}

TEST(GraphqlSchema, RootFieldsAndArgumentsInSchemaOrder) {
  Db d(sdl(kShop));
  const auto& gql = d.db.graphql_schema();
  EXPECT_EQ(signature(gql.query_type()),
            (std::vector<std::string>{"profilePublic: ProfilePublic", "devices: [Device!]!",
                                      "device(id: ID!): Device", "driveEntrys: [DriveEntry!]!",
                                      "driveEntry(id: ID!): DriveEntry"}));
  EXPECT_EQ(signature(*gql.mutation_type()),
            (std::vector<std::string>{
                "updateProfilePublic(publicKey: String, protocolBundles: String, retiredProfileIds: String): ProfilePublic!",
                "createDevice(id: ID, label: String): Device!",
                "updateDevice(id: ID!, label: String): Device!",
                "deleteDevice(id: ID!): Boolean!",
                "createNote(deviceId: ID!, title: String, count: Int, authorId: ID): Note!",
                "updateNote(deviceId: ID!, id: ID!, title: String, count: Int, authorId: ID): Note!",
                "deleteNote(deviceId: ID!, id: ID!): Boolean!",
                "createDriveEntry(id: ID, name: String): DriveEntry!",
                "updateDriveEntry(id: ID!, name: String): DriveEntry!",
                "deleteDriveEntry(id: ID!): Boolean!"}));
  EXPECT_EQ(signature(*gql.find_type("Note")),
            (std::vector<std::string>{"id: ID!", "title: String!", "count: Int", "authorId: ID",
                                      "device: Device!"}));
  EXPECT_EQ(signature(*gql.find_type("Device")),
            (std::vector<std::string>{"id: ID!", "label: String",
                                      "notes(limit: Int, offset: Int): [Note!]!"}));
  EXPECT_NE(d.error("{ devices(limit: 1) { id } }"), "");
}

TEST(GraphqlSchema, ObjectFieldsFollowScalarsNestedRelationsParent) {
  Schema s = sdl(R"(
type Box @collection(dir: "boxes") { id: ID! label: String parts: [Item!]! }
type Item @nested {
  owner: Box @relation(foreignKey: "ownerId")
  parts: [Part!]!
  id: ID!
  title: String!
  box: Box! @parent
  extras: [Part!]!
  count: Int
}
type Part @nested { id: ID! item: Item! @parent }
)");
  Db d(s);
  EXPECT_EQ(signature(*d.db.graphql_schema().find_type("Item")),
            (std::vector<std::string>{"id: ID!", "title: String!", "count: Int",
                                      "parts(limit: Int, offset: Int): [Part!]!",
                                      "extras(limit: Int, offset: Int): [Part!]!",
                                      "owner: Box", "box: Box!"}));
  // A field name given twice to one object ends the build.
  TypeDef twice = *s.type_by_name("Item");
  twice.relations.push_back({"title", "Box", "ownerId"});
  auto engine = std::make_shared<Engine>(Engine{s, MemoryBackend()});
  auto built = object_type(engine, twice);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(),
            "graphql: schema build failed (duplicate or invalid GraphQL fields)");
  // An invalid schema reports its validation error, not a GraphQL one.
  Schema bad = s;
  bad.types[0].fields.clear();
  auto e2 = std::make_shared<Engine>(Engine{bad, MemoryBackend()});
  auto refused = build_schema(e2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), bad.validate().error());
}

TEST(GraphqlQuery, DocumentsRowsAndNullPropagation) {
  Db d(sdl(kShop));
  // Members come back in key order, not in selection order.
  EXPECT_TRUE(d.run("{ profilePublic { publicKey id } }").dump().starts_with(
      R"({"data":{"profilePublic":{"id":")"));
  ASSERT_TRUE(d.db.backend().remove("profile-public.json"));
  EXPECT_EQ(d.run("{ profilePublic { id } devices { id } }").dump(),
            R"({"data":{"devices":[],"profilePublic":null},"errors":[{"locations":[{"column":3,"line":1}],"message":"not found: profile-public.json","path":["profilePublic"]}]})");

  d.put("drive/a.json", R"({"id":"a","name":"x","extra":1})");
  d.put("drive/sub/b.json", R"({"id":"b"})");
  d.put("drive/.keep", "");
  EXPECT_EQ(d.run("{ driveEntrys { id name } }").dump(),
            R"({"data":{"driveEntrys":[{"id":"a","name":"x"}]}})");
  EXPECT_EQ(d.run(R"({ driveEntry(id: "zz") { id } })").dump(), R"({"data":{"driveEntry":null}})");
  EXPECT_EQ(d.error("{ driveEntry(id: 5) { id } }"), "id required");
  EXPECT_EQ(d.run(R"(query($id: ID!) { driveEntry(id: $id) { name } })", R"({"id":"a"})").dump(),
            R"({"data":{"driveEntry":{"name":"x"}}})");

  // One unreadable row fails the non-null list, which nulls the whole data.
  d.put("drive/notes.txt", "not json");
  Json r = d.run(R"({ driveEntrys { id } driveEntry(id: "a") { id } })");
  EXPECT_TRUE(r.find("data")->is_null());
  EXPECT_TRUE(r.find("errors")->items()[0].find("message")->as_string().starts_with(
      "invalid json at drive/notes.txt: "));

  // Rows of a type with nested collections are folders; a folder without its row is skipped.
  d.put("devices/stray.json", R"({"id":"stray"})");
  d.put("devices/d1/device.json", R"({"id":"d1","label":"L"})");
  d.put("devices/d2/notes/n.json", R"({"id":"n"})");
  EXPECT_EQ(d.run("{ devices { id label } }").dump(), R"({"data":{"devices":[{"id":"d1","label":"L"}]}})");
}

TEST(GraphqlQuery, ScalarFieldsNeverFail) {
  Db d(sdl(R"(type Row @collection(dir: "rows") { id: ID! title: String! count: Int ok: Boolean })"));
  d.put("rows/a.json", R"({"id":"a","count":2.5,"ok":"true"})");
  d.put("rows/b.json", R"([1,2])");
  EXPECT_EQ(d.run("{ rows { id title count ok } }").dump(),
            R"({"data":{"rows":[{"count":0,"id":"a","ok":false,"title":""},{"count":0,"id":"","ok":false,"title":""}]}})");
}

// Listings keep the short members of rows they already read; each listing
// below must still show exactly what the store holds at that moment.
TEST(GraphqlQuery, RepeatedListingsFollowEveryWrite) {
  Db d(sdl(R"(type Row @collection(dir: "rows") { id: ID! title: String! body: String })"));
  const std::string long_a(RowSummaries::kLongText + 1, 'a');
  const std::string long_b(RowSummaries::kLongText + 1, 'b');
  auto row = [](std::string_view id, std::string_view title, std::string_view body) {
    return Json::object({{"body", Json(body)}, {"id", Json(id)}, {"title", Json(title)}}).dump();
  };
  auto listed = [&](std::string_view fields) {
    return d.run("{ rows { " + std::string(fields) + " } }").find("data")->find("rows")->dump();
  };
  auto rows = [](std::vector<Json> items) { return Json::array(std::move(items)).dump(); };
  auto item = [](std::string_view id, std::string_view title, std::string_view body) {
    return Json::object({{"body", Json(body)}, {"id", Json(id)}, {"title", Json(title)}});
  };
  d.put("rows/a.json", row("a", "first", long_a));
  d.put("rows/b.json", row("b", "short", "s"));
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string want;
  };
  const std::vector<Step> steps{
      {"first listing", [] {}, rows({item("a", "first", long_a), item("b", "short", "s")})},
      {"listed again", [] {}, rows({item("a", "first", long_a), item("b", "short", "s")})},
      {"long text rewritten at the same length",
       [&] { d.put("rows/a.json", row("a", "first", long_b)); },
       rows({item("a", "first", long_b), item("b", "short", "s")})},
      {"short member changed", [&] { d.put("rows/a.json", row("a", "second", long_b)); },
       rows({item("a", "second", long_b), item("b", "short", "s")})},
      {"long text becomes short", [&] { d.put("rows/a.json", row("a", "second", "now short")); },
       rows({item("a", "second", "now short"), item("b", "short", "s")})},
      {"row removed", [&] { ASSERT_TRUE(d.db.backend().remove("rows/b.json")); },
       rows({item("a", "second", "now short")})},
      {"row written back", [&] { d.put("rows/b.json", row("b", "back", long_a)); },
       rows({item("a", "second", "now short"), item("b", "back", long_a)})},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(listed("id title body"), step.want) << step.what;
  }
  // Rows a mutation writes are listed as the store holds them, members in key
  // order, the long text read from the store.
  Json made = d.run(R"(mutation($b: String) { createRow(id: "c", title: "made", body: $b) { id } })",
                    Json::object({{"b", Json(long_a)}}).dump());
  ASSERT_EQ(made.dump(), R"({"data":{"createRow":{"id":"c"}}})");
  EXPECT_EQ(listed("title body id"), rows({item("a", "second", "now short"), item("b", "back", long_a),
                                           item("c", "made", long_a)}));
  ASSERT_FALSE(d.run(R"(mutation { updateRow(id: "c", title: "renamed") { id } })").find("errors"));
  EXPECT_EQ(listed("title body id"), rows({item("a", "second", "now short"), item("b", "back", long_a),
                                           item("c", "renamed", long_a)}));
  ASSERT_TRUE(d.db.backend().remove("rows/c.json"));
  // A row changed behind a listing's back by another handle on the same store.
  MemoryBackend other = d.db.backend();
  ASSERT_TRUE(other.write("rows/a.json", std::string_view(row("a", "elsewhere", long_b))));
  EXPECT_EQ(listed("id title body"), rows({item("a", "elsewhere", long_b), item("b", "back", long_a)}));
}

TEST(GraphqlQuery, NestedListsRelationsAndParents) {
  Schema s = sdl(R"(
type Profile @document(path: "me.json") { id: ID! }
type Box @collection(dir: "c") {
  id: ID!
  ownerId: ID
  owner: Profile @relation(foreignKey: "ownerId")
  peerId: ID
  peer: Box @relation(foreignKey: "peerId")
  partId: ID
  part: Part @relation(foreignKey: "partId")
  parts: [Part!]!
}
type Part @nested { id: ID! n: Int box: Box! @parent }
type Loose @document(path: "loose.json") { id: ID! box: Box! @parent }
)");
  Db d(s);
  d.put("me.json", R"({"id":"me"})");
  d.put("c/x1/box.json", R"({"id":"x1","ownerId":"me","peerId":"missing","partId":"p"})");
  d.put("c/x2/box.json", R"({"id":"x2","ownerId":"other","peerId":"x1"})");
  d.put("c/x3/box.json", R"({"id":"x3","ownerId":5})");
  for (int i = 1; i <= 12; ++i)
    d.put("c/x1/parts/" + std::to_string(i) + ".json", R"({"id":")" + std::to_string(i) + "\"}");
  d.put("c/x1/parts/bad.json", "{");
  d.put("c/x1/parts/.keep", "");
  d.put("c/x1/parts/readme.txt", "{}");
  d.put("c/x1/parts/sub/13.json", "{}");

  auto ids = [&](std::string_view args) {
    Json r = d.run(R"({ box(id: "x1") { parts)" + std::string(args) + " { id } } }");
    std::string out;
    for (const Json& p : r.find("data")->find("box")->find("parts")->items())
      out += p.find("id")->as_string() + " ";
    return out;
  };
  EXPECT_EQ(ids(""), "1 10 11 12 2 3 4 5 6 7 8 9 ");
  EXPECT_EQ(ids("(limit: 2)"), "1 10 ");
  EXPECT_EQ(ids("(limit: 0, offset: 10)"), "8 9 ");
  EXPECT_EQ(ids("(limit: -1, offset: -4)"), "1 10 11 12 2 3 4 5 6 7 8 9 ");
  EXPECT_EQ(ids("(offset: 12)"), "");
  EXPECT_EQ(d.run(R"({ box(id: "x2") { parts { id } } })").dump(), R"({"data":{"box":{"parts":[]}}})");

  EXPECT_EQ(d.run(R"({ boxs { id owner { id } peer { id } } })").dump(),
            R"({"data":{"boxs":[{"id":"x1","owner":{"id":"me"},"peer":null},)"
            R"({"id":"x2","owner":null,"peer":{"id":"x1"}},{"id":"x3","owner":null,"peer":null}]}})");
  EXPECT_EQ(d.error(R"({ box(id: "x1") { part { id } } })"),
            "schema: cannot load nested Part by id without parent");

  EXPECT_EQ(d.run(R"({ box(id: "x1") { parts(limit: 1) { box { id } } } })").dump(),
            R"({"data":{"box":{"parts":[{"box":{"id":"x1"}}]}}})");
  EXPECT_EQ(d.error("{ loose { box { id } } }").substr(0, 8), "schema: ");

  // A nested row whose parent row is gone: the non-null parent field fails,
  // and the null climbs to the nearest nullable field.
  d.put("c/x9/parts/p.json", R"({"id":"p"})");
  d.put("c/x9/box.json", R"({"id":"x9"})");
  ASSERT_TRUE(d.db.backend().remove("c/x1/box.json"));
  Json orphan = d.run(R"({ box(id: "x9") { id } boxs { id } })");
  EXPECT_EQ(orphan.find("errors"), nullptr);
  const TypeDef& part = *d.db.schema().type_by_name("Part");
  auto doc = load_at(*d.db.engine(), part, "c/x1/parts/1.json");
  ASSERT_TRUE(doc);
  auto parent = resolve_parent(*d.db.engine(), *doc, *d.db.schema().type_by_name("Box"));
  ASSERT_TRUE(parent);
  EXPECT_FALSE(parent->has_value());

  // A loaded row keeps the path as given; a missing one names the normalised path.
  auto kept = load_at(*d.db.engine(), part, " /c\\x1/parts/1.json");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->path, " /c\\x1/parts/1.json");
  auto missing = load_at(*d.db.engine(), part, " /c\\x1/parts/none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found: c/x1/parts/none.json");
}

TEST(GraphqlMutations, CollectionRows) {
  Db d(sdl(kShop));
  std::uint64_t g = d.generation();
  Json made = d.run(R"(mutation { createDevice(label: "phone") { id label } })");
  std::string id = made.find("data")->find("createDevice")->find("id")->as_string();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(d.generation(), g + 2);  // the row and one marker
  EXPECT_EQ(d.get("devices/" + id + "/device.json"),
            "{\n  \"id\": \"" + id + "\",\n  \"label\": \"phone\"\n}");
  EXPECT_EQ(d.get("devices/" + id + "/notes/.keep"), "");

  // A null or numeric id is generated like an absent one.
  for (const char* arg : {"null", "7"}) {
    Json r = d.run(std::string("mutation { createDriveEntry(id: ") + arg + ") { id name } }");
    EXPECT_EQ(r.find("data")->find("createDriveEntry")->find("id")->as_string().size(), 36u) << arg;
    EXPECT_EQ(r.find("data")->find("createDriveEntry")->find("name")->as_string(), "") << arg;
  }

  d.put("drive/e1.json", R"({"id":"e1","name":"a","extra":true})");
  g = d.generation();
  EXPECT_EQ(d.run(R"(mutation { updateDriveEntry(id: "e1") { id name } })").dump(),
            R"({"data":{"updateDriveEntry":{"id":"e1","name":"a"}}})");
  EXPECT_EQ(d.generation(), g + 1);
  EXPECT_EQ(d.get("drive/e1.json"), "{\n  \"extra\": true,\n  \"id\": \"e1\",\n  \"name\": \"a\"\n}");
  d.run(R"(mutation { updateDriveEntry(id: "e1", name: null) { id } })");
  d.run(R"(mutation { updateDriveEntry(id: "e1", name: "b") { id } })");
  EXPECT_EQ(d.get("drive/e1.json"), "{\n  \"extra\": true,\n  \"id\": \"e1\",\n  \"name\": \"b\"\n}");

  EXPECT_EQ(d.error(R"(mutation { updateDriveEntry(id: "nope", name: "x") { id } })"),
            "not found: drive/nope.json");
  EXPECT_EQ(d.get("drive/nope.json"), "<absent>");
  EXPECT_EQ(d.error("mutation { updateDriveEntry(id: 3) { id } }"), "id required");
  EXPECT_EQ(d.error("mutation { deleteDriveEntry(id: 3) }"), "id required");

  EXPECT_EQ(d.run(R"(mutation { deleteDriveEntry(id: "e1") })").dump(),
            R"({"data":{"deleteDriveEntry":true}})");
  EXPECT_EQ(d.error(R"(mutation { deleteDriveEntry(id: "e1") })"), "not found: drive/e1.json");

  d.put("devices/" + id + "/notes/n1.json", "{}");
  EXPECT_EQ(d.run(R"(mutation($id: ID!) { deleteDevice(id: $id) })", R"({"id":")" + id + "\"}").dump(),
            R"({"data":{"deleteDevice":true}})");
  EXPECT_EQ(d.db.backend().list("devices")->size(), 1u);  // only the folder marker
  EXPECT_EQ(d.get("devices/" + id + "/notes/n1.json"), "<absent>");

  // A required argument left out is refused before anything is written.
  Db m(sdl(R"(type Msg @collection(dir: "sent") { id: ID! body: String! })"));
  g = m.generation();
  EXPECT_NE(m.error("mutation { createMsg { id } }"), "");
  EXPECT_EQ(m.generation(), g);
}

TEST(GraphqlMutations, DocumentUpdate) {
  Db d(sdl(kShop));
  std::uint64_t g = d.generation();
  Json r = d.run(R"(mutation { updateProfilePublic(publicKey: "pk", protocolBundles: "b") { publicKey protocolBundles retiredProfileIds } })");
  EXPECT_EQ(r.dump(), R"({"data":{"updateProfilePublic":{"protocolBundles":"b","publicKey":"pk","retiredProfileIds":""}}})");
  EXPECT_EQ(d.generation(), g + 1);
  ASSERT_TRUE(d.db.backend().remove("profile-public.json"));
  Json gone = d.run(R"(mutation { updateProfilePublic(publicKey: "x") { id } })");
  EXPECT_TRUE(gone.find("data")->is_null());
  EXPECT_EQ(gone.find("errors")->items()[0].find("message")->as_string(), "not found: profile-public.json");
  EXPECT_EQ(d.get("profile-public.json"), "<absent>");
}

TEST(GraphqlMutations, NestedRows) {
  Schema s = sdl(std::string(kShop) + R"(
type Profile @document(path: "profile.json") { id: ID! }
type Orphan @nested { id: ID! }
type Memo @nested { id: ID! deviceId: String text: String device: Device! @parent }
)");
  Db d(s);
  EXPECT_EQ(d.db.graphql_schema().mutation_type()->find_field("createOrphan"), nullptr);
  const auto* create_memo = d.db.graphql_schema().mutation_type()->find_field("createMemo");
  ASSERT_NE(create_memo, nullptr);
  ASSERT_EQ(create_memo->arguments().size(), 2u);
  EXPECT_EQ(create_memo->arguments()[0].type.text(), "String");
  EXPECT_EQ(d.error(R"(mutation { createMemo(text: "t") { id } })"), "parent id required");
  EXPECT_EQ(d.error(R"(mutation { createMemo(deviceId: "d1", text: "t") { id } })"),
            "schema: Device has no nested collection Memo");

  d.put("profile.json", R"({"id":"me"})");
  Json made = d.run(R"(mutation { createNote(deviceId: "d9", title: "T") { id title count authorId } })");
  const Json& note = *made.find("data")->find("createNote");
  std::string id = note.find("id")->as_string();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(note.find("authorId")->as_string(), "me");
  EXPECT_EQ(d.get("devices/d9/notes/" + id + ".json"),
            "{\n  \"authorId\": \"me\",\n  \"count\": 0,\n  \"id\": \"" + id + "\",\n  \"title\": \"T\"\n}");
  EXPECT_EQ(d.get("devices/d9/device.json"), "<absent>");
  EXPECT_EQ(d.get("devices/d9/notes/.keep"), "<absent>");
  Json given = d.run(R"(mutation { createNote(deviceId: "d9", authorId: "them") { authorId } })");
  EXPECT_EQ(given.find("data")->find("createNote")->find("authorId")->as_string(), "them");

  std::string vars = R"({"id":")" + id + "\"}";
  EXPECT_EQ(d.run(R"(mutation($id: ID!) { updateNote(deviceId: "d9", id: $id, count: 4) { count title } })", vars).dump(),
            R"({"data":{"updateNote":{"count":4,"title":"T"}}})");
  EXPECT_EQ(d.error(R"(mutation { updateNote(deviceId: "d9", id: "x", count: 4) { id } })"),
            "not found: devices/d9/notes/x.json");
  EXPECT_EQ(d.error(R"(mutation { updateNote(deviceId: 1, id: 2) { id } })"), "parent id required");
  EXPECT_EQ(d.run(R"(mutation($id: ID!) { deleteNote(deviceId: "d9", id: $id) })", vars).dump(),
            R"({"data":{"deleteNote":true}})");
  EXPECT_EQ(d.error(R"(mutation($id: ID!) { deleteNote(deviceId: "d9", id: $id) })", vars),
            "not found: devices/d9/notes/" + id + ".json");
}

TEST(GraphqlMutations, AFieldNamedLikeTheParentIdServesAsBoth) {
  Db d(sdl(R"(
type Dev @collection(dir: "devs") { id: ID! memos: [Memo!]! }
type Memo @nested { id: ID! devId: String text: String dev: Dev! @parent }
)"));
  Json r = d.run(R"(mutation { createMemo(devId: "d1", text: "x") { id devId text } })");
  const Json& memo = *r.find("data")->find("createMemo");
  EXPECT_EQ(memo.find("devId")->as_string(), "d1");
  std::string id = memo.find("id")->as_string();
  EXPECT_EQ(d.get("devs/d1/memos/" + id + ".json"),
            "{\n  \"devId\": \"d1\",\n  \"id\": \"" + id + "\",\n  \"text\": \"x\"\n}");
  EXPECT_EQ(d.error(R"(mutation { createMemo(text: "x") { id } })"), "parent id required");
  const auto* del = d.db.graphql_schema().mutation_type()->find_field("deleteMemo");
  EXPECT_EQ(del->arguments()[0].type.text(), "ID!");
}

// Ids from callers become one path segment; anything else is refused before
// a path is built from it.
TEST(GraphqlMutations, RowIdsThatAreNotOneSegmentAreRefused) {
  Db d(sdl(kShop));
  d.put("drive/e1.json", R"({"id":"e1"})");
  std::uint64_t g = d.generation();
  for (std::string bad : {"", ".", "..", "a/b", "a\\b", "../profile-public", "e1/../e1"}) {
    std::string vars = Json::object({{"id", Json(bad)}}).dump();
    for (std::string text : {"mutation($id: ID!) { createDriveEntry(id: $id) { id } }",
                             "mutation($id: ID!) { updateDriveEntry(id: $id, name: \"x\") { id } }",
                             "mutation($id: ID!) { deleteDriveEntry(id: $id) }",
                             "mutation($id: ID!) { createNote(deviceId: $id) { id } }",
                             "mutation($id: ID!) { updateNote(deviceId: \"d\", id: $id) { id } }",
                             "mutation($id: ID!) { deleteNote(deviceId: $id, id: \"n\") }"}) {
      EXPECT_TRUE(d.error(text, vars).starts_with("invalid path: ")) << text << " " << bad;
    }
    Json r = d.run("query($id: ID!) { driveEntry(id: $id) { id } }", vars);
    EXPECT_TRUE(r.find("errors") != nullptr) << bad;
  }
  EXPECT_EQ(d.generation(), g);
}

TEST(GraphqlMutations, CreateWithAStoredIdIsAConflict) {
  Db d(sdl(kShop));
  d.put("drive/e1.json", R"({"id":"e1","name":"old"})");
  EXPECT_EQ(d.error(R"(mutation { createDriveEntry(id: "e1", name: "new") { id } })"),
            "storage: row already exists: drive/e1.json");
  EXPECT_EQ(d.get("drive/e1.json"), R"({"id":"e1","name":"old"})");
  // A row folder without its row document is free to be filled.
  d.put("devices/d1/notes/n.json", "{}");
  EXPECT_EQ(d.error(R"(mutation { createDevice(id: "d1") { id } })"), "");
  EXPECT_NE(d.error(R"(mutation { createDevice(id: "d1") { id } })"), "");
}

}  // namespace
}  // namespace db_core
