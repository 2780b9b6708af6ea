#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_core/schema_sdl.hpp"

namespace db_core {
namespace {

constexpr const char* kHead = "schema @app(name: \"messaging\", version: 1) { query: Query }\n";

std::string message(const DbResult<Schema>& r) {
  if (r) return "ok";
  EXPECT_EQ(r.error().kind(), DbErrorKind::Schema);
  const auto* s = r.error().get_if<DbError::Schema>();
  return s ? s->message : r.error().message();
}

TEST(SdlReaderTest, EveryErrorMessage) {
  struct Case {
    std::string sdl;
    std::string message;  // exact, or a prefix when it ends in "..."
  };
  const std::string head = kHead;
  const std::string contact_head = head + "type Contact @collection(dir: \"contacts\") { id: ID! ";
  const std::vector<Case> cases = {
      // parse
      {"type Contact {", "sdl parse: ..."},
      {"query { a }", "sdl parse: ..."},
      // schema definitions
      {"type Contact @collection(dir: \"c\") { id: ID! }", "schema @app(name, version) is required"},
      {"schema { query: Query }\ntype Contact @collection(dir: \"c\") { id: ID! }",
       "schema @app(name, version) is required"},
      {"schema @app(name: \"messaging\", version: 1) @other { query: Query }",
       "unknown schema directive @other"},
      {"schema @other @app(name: \"m\", version: 1) { query: Query }", "unknown schema directive @other"},
      {"schema @app(name: \"m\", version: 1) @app(name: \"m\", version: 2) { query: Query }",
       "duplicate @app directive"},
      {"schema @app(version: 1) { query: Query }", "@app missing argument name"},
      {"schema @app(name: 1, version: 1) { query: Query }", "@app argument name must be a string"},
      {"schema @app(name: \"m\") { query: Query }", "@app missing argument version"},
      {"schema @app(name: \"m\", version: 4294967296) { query: Query }",
       "@app argument version out of range"},
      {"schema @app(name: \"m\", version: -1) { query: Query }", "@app argument version must be an int"},
      {"schema @app(name: \"m\", version: 11.0) { query: Query }", "@app argument version must be an int"},
      {"schema @app(name: \"m\", version: \"11\") { query: Query }",
       "@app argument version must be an int"},
      {"schema @app(name: \"m\", version: [1]) { query: Query }", "@app argument version must be an int"},
      {"schema @app(name: \"m\", version: 99999999999999999999999) { query: Query }",
       "@app argument version: ..."},
      // the second of two schema definitions needs its own @app
      {head + "schema { mutation: M }", "schema @app(name, version) is required"},
      // type definitions
      {head + "scalar Date", "unsupported type kind for Date; only object types are allowed"},
      {head + "enum Date { A B }", "unsupported type kind for Date; only object types are allowed"},
      {head + "interface Node { id: ID! }", "unsupported type kind for Node; only object types are allowed"},
      {head + "union U = A | B", "unsupported type kind for U; only object types are allowed"},
      {head + "input In { a: Int }", "unsupported type kind for In; only object types are allowed"},
      {head + "type Contact @document(path: \"profile-public.json\") @collection(dir: \"contacts\") { id: ID! }",
       "Contact has multiple storage directives"},
      // the second storage directive fails before its argument is read
      {head + "type Contact @nested @collection { id: ID! }", "Contact has multiple storage directives"},
      {head + "type Contact @document { id: ID! }", "@document missing argument path"},
      {head + "type Contact @collection(dir: 5) { id: ID! }", "@collection argument dir must be a string"},
      {head + "type Contact @collection(dir: null) { id: ID! }", "@collection argument dir must be a string"},
      {head + "type Contact @collection(dir: 99999999999999999999999) { id: ID! }",
       "@collection argument dir: ..."},
      {head + "type Contact @encrypted { id: ID! }",
       "Contact needs exactly one of @document, @collection, or @nested"},
      {head + "type Contact { id: ID! }", "Contact needs exactly one of @document, @collection, or @nested"},
      {head + "type Contact @collection(dir: \"c\") @index { id: ID! }", "unknown type directive @index on Contact"},
      // fields
      {contact_head + "size: Float }", "Contact.size: unsupported field type (expected scalar)"},
      {contact_head + "tags: [String] }", "Contact.tags: unsupported field type (expected scalar)"},
      {contact_head + "tags: [ID!]! }", "Contact.tags: unsupported field type (expected scalar)"},
      {contact_head + "devices: [[Device]] }", "Contact.devices: unsupported field type (expected scalar)"},
      {contact_head + "group: Group }",
       "Contact.group: object fields need @relation, @parent, or a list for nested"},
      {contact_head + "group: Group! }",
       "Contact.group: object fields need @relation, @parent, or a list for nested"},
      {contact_head + "group: [Group] @relation(foreignKey: \"groupId\") }",
       "Contact.group @relation must be a named object type"},
      {contact_head + "group: ID @relation(foreignKey: \"groupId\") }",
       "Contact.group @relation must be a named object type"},
      {contact_head + "group: Group @relation }", "@relation missing argument foreignKey"},
      {contact_head + "group: Group @relation(foreignKey: 1) }",
       "@relation argument foreignKey must be a string"},
      {contact_head + "owner: ID @parent }", "Contact.owner @parent must be a named object type"},
      {contact_head + "owner: [Person] @parent }", "Contact.owner @parent must be a named object type"},
      {contact_head + "a: Person @parent b: Person @parent }", "Contact has multiple @parent fields"},
      // both directives are reported before the field type is looked at
      {contact_head + "owner: [[Int]] @parent @relation(foreignKey: \"x\") }",
       "Contact.owner cannot be both @relation and @parent"},
      {contact_head + "owner: Int @relation(foreignKey: \"x\") @parent }",
       "Contact.owner cannot be both @relation and @parent"},
      {contact_head + "name: String @deprecated }", "unknown field directive @deprecated on Contact.name"},
      // last, the schema validation
      {head + "type Contact @collection(dir: \"c\") { name: String }", "Contact needs an id field"},
      {head + "type Address @collection(dir: \"a\") { id: ID! }",
       "Query: GraphQL field `address` already exists"},
      {head + "type Contact @collection(dir: \"c\") { id: ID! group: Group @relation(foreignKey: \"g\") }",
       "Contact relation group refers to unknown type Group"},
      // the first failure in document order wins
      {head + "type A @collection(dir: \"a\") { id: ID! x: Float }\nscalar Date",
       "A.x: unsupported field type (expected scalar)"},
  };
  for (const auto& c : cases) {
    std::string got = message(from_sdl(c.sdl));
    if (c.message.ends_with("...")) {
      std::string prefix = c.message.substr(0, c.message.size() - 3);
      EXPECT_TRUE(got.starts_with(prefix) && got.size() > prefix.size()) << c.sdl << "\n-> " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.sdl;
    }
  }
  // Seen through the error's display text.
  EXPECT_EQ(from_sdl(head + "scalar Date").error().message(),
            "schema: unsupported type kind for Date; only object types are allowed");
}

TEST(SdlReaderTest, ReadsTheSupportedSubset) {
  const char* sdl = R"(
"""The store's directives are declared for tools; the reader skips declarations."""
directive @document(path: String!) on OBJECT
type Query { _empty: Boolean }
type Root @nonsense { anything: Float }

"A contact"
type Contact @collection(dir: "contacts") @encrypted @encrypted {
  id: ID!
  createdAt(format: String = "ms"): Int
  "starred or not"
  starred: Boolean!
  devices: [Device!]!
  group: Group @relation(foreignKey: "ignored") @relation(foreignKey: "groupId")
}
type Device implements Node @nested {
  id: ID!
  contact: Contact! @parent
  label: String
}
type Group @document(path: " /groups.json ") { id: String }
extend type Label @document(path: "extra.json") { id: ID }
schema @app(name: "first", version: 7) { query: Root }
schema @app(name: "  messaging ", version: 0) { query: Query mutation: Mutation }
)";
  auto r = from_sdl(sdl);
  ASSERT_TRUE(r) << r.error().message();
  const Schema& s = *r;
  // The last schema definition names the app, exactly as written.
  EXPECT_EQ(s.app, "  messaging ");
  EXPECT_EQ(s.version, 0u);
  ASSERT_EQ(s.types.size(), 4u);

  const TypeDef& contact = s.types[0];
  EXPECT_EQ(contact.name, "Contact");
  EXPECT_EQ(contact.storage, StorageKind::collection("contacts"));
  EXPECT_TRUE(contact.encrypted);
  EXPECT_EQ(contact.fields, (std::vector<FieldDef>{{"id", FieldType::Id, true},
                                                   {"createdAt", FieldType::Int, false},
                                                   {"starred", FieldType::Boolean, true}}));
  EXPECT_EQ(contact.nested, (std::vector<NestedField>{{"devices", "Device"}}));
  EXPECT_EQ(contact.relations, (std::vector<Relation>{{"group", "Group", "groupId"}}));
  EXPECT_FALSE(contact.parent.has_value());

  const TypeDef& device = s.types[1];
  EXPECT_EQ(device.storage, StorageKind::nested());
  EXPECT_FALSE(device.encrypted);
  EXPECT_EQ(device.parent, (ParentRel{"contact", "Contact"}));
  EXPECT_EQ(device.fields, (std::vector<FieldDef>{{"id", FieldType::Id, true},
                                                  {"label", FieldType::String, false}}));

  // An extension is read as a type of its own; the path is kept as written.
  EXPECT_EQ(s.types[2].storage, StorageKind::document(" /groups.json "));
  EXPECT_EQ(s.types[2].fields, (std::vector<FieldDef>{{"id", FieldType::String, false}}));
  EXPECT_EQ(s.types[3].name, "Label");
  EXPECT_EQ(s.types[3].storage, StorageKind::document("extra.json"));
}

TEST(SdlReaderTest, TwoTypesOfOneNameFailValidation) {
  // "extend type" without a storage directive of its own is refused like any type.
  std::string sdl = std::string(kHead) +
                    "type Group @document(path: \"g.json\") { id: ID! }\nextend type Group { title: String }";
  EXPECT_EQ(message(from_sdl(sdl)), "Group needs exactly one of @document, @collection, or @nested");
  sdl = std::string(kHead) +
        "type Group @document(path: \"g.json\") { id: ID! }\n"
        "extend type Group @document(path: \"h.json\") { id: ID! }";
  EXPECT_EQ(message(from_sdl(sdl)), "duplicate type Group");
}

TEST(SdlReaderTest, HelpersOnParsedPieces) {
  auto doc = graphql_core::parse_schema_document(
      "type T @d(s: \"x\", n: 5, e: RED) { a: Contact b: Contact! c: [Contact] d: ID e: String! }");
  ASSERT_TRUE(doc);
  const auto& t = std::get<graphql_core::TypeDefinition>(doc->definitions[0]);
  const auto& d = t.directives[0];
  EXPECT_EQ(string_arg(d, "s").value(), "x");
  EXPECT_EQ(string_arg(d, "n").error(), DbError::schema("@d argument n must be a string"));
  // An enum value converts to its name, which is a string.
  EXPECT_EQ(string_arg(d, "e").value(), "RED");
  EXPECT_EQ(string_arg(d, "z").error(), DbError::schema("@d missing argument z"));
  std::vector<std::optional<std::string>> names;
  for (const auto& f : t.fields) names.push_back(named_object_type(f.type));
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"Contact", "Contact", std::nullopt,
                                                            std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace db_core
