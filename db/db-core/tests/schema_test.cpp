#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_core/schema.hpp"


namespace db_core {
namespace {

std::string schema_message(const DbResult<void>& r) {
  if (r) return "ok";
  EXPECT_EQ(r.error().kind(), DbErrorKind::Schema);
  return r.error().get_if<DbError::Schema>() ? r.error().get_if<DbError::Schema>()->message
                                             : r.error().message();
}

TypeDef collection(std::string name, std::string dir) {
  TypeDef t;
  t.name = std::move(name);
  t.storage = StorageKind::collection(std::move(dir));
  t.fields = {{"id", FieldType::Id, true}};
  return t;
}

TypeDef document(std::string name, std::string path) {
  TypeDef t = collection(std::move(name), "");
  t.storage = StorageKind::document(std::move(path));
  return t;
}

Schema with(std::vector<TypeDef> types) { return Schema{"app", 1, std::move(types)}; }

TEST(SchemaValidateTest, FirstFailureInOrder) {
  TypeDef no_id = collection("Contact", "contacts");
  no_id.fields = {{"name", FieldType::String, false}};

  TypeDef bad_nested = collection("Contact", "contacts");
  bad_nested.nested = {{"devices", "Device"}};
  TypeDef bad_relation = collection("Contact", "contacts");
  bad_relation.relations = {{"group", "Group", "groupId"}};
  // An unknown relation target is reported before a duplicate field name.
  bad_relation.fields.push_back({"group", FieldType::String, false});
  TypeDef bad_parent = collection("Contact", "contacts");
  bad_parent.parent = ParentRel{"owner", "Person"};

  TypeDef two_ids = collection("Contact", "contacts");
  two_ids.fields.push_back({"id", FieldType::String, false});
  TypeDef relation_like_field = collection("Contact", "contacts");
  relation_like_field.fields.push_back({"group", FieldType::Id, false});
  relation_like_field.relations = {{"group", "Contact", "group"}};
  TypeDef blank_field = collection("Contact", "contacts");
  blank_field.fields.push_back({"  ", FieldType::String, false});
  TypeDef parent_named_like_nested = collection("Contact", "contacts");
  parent_named_like_nested.nested = {{"owner", "Contact"}};
  parent_named_like_nested.parent = ParentRel{"owner", "Contact"};

  struct Case {
    const char* what;
    Schema schema;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"blank app", Schema{" \t", 1, {collection("A", "a")}}, "app name is required"},
      {"no types", Schema{"app", 1, {}}, "schema has no types"},
      {"duplicate type", with({collection("A", "a"), document("A", "a.json")}), "duplicate type A"},
      {"no id", with({no_id}), "Contact needs an id field"},
      {"nested unknown", with({bad_nested}), "Contact nested devices refers to unknown type Device"},
      {"relation unknown", with({bad_relation}),
       "Contact relation group refers to unknown type Group"},
      {"parent unknown", with({bad_parent}), "Contact parent refers to unknown type Person"},
      {"two ids", with({two_ids}), "Contact: GraphQL field `id` already exists"},
      {"relation like field", with({relation_like_field}),
       "Contact: GraphQL field `group` already exists"},
      {"blank field", with({blank_field}), "Contact has an empty GraphQL field name"},
      {"parent like nested", with({parent_named_like_nested}),
       "Contact: GraphQL field `owner` already exists"},
      {"collection ending in s", with({collection("Address", "addresses")}),
       "Query: GraphQL field `address` already exists"},
      {"document ending in s passes", with({document("Address", "address.json")}), "ok"},
      {"case twins", with({collection("Note", "notes"), document("note", "note.json")}),
       "Query: GraphQL field `note` already exists"},
      {"collection and plural document", with({collection("Item", "items"), document("Items", "i.json")}),
       "Query: GraphQL field `items` already exists"},
  };
  for (const auto& c : cases) EXPECT_EQ(schema_message(c.schema.validate()), c.message) << c.what;
}

TEST(SchemaValidateTest, NestedTypesClaimNoQueryNames) {
  TypeDef device = collection("Device", "");
  device.storage = StorageKind::nested();
  device.parent = ParentRel{"contact", "Contact"};
  TypeDef contact = collection("Contact", "contacts");
  contact.nested = {{"devices", "Device"}};
  // "device" and "devices" stay free in the query root, with or without a parent.
  EXPECT_EQ(schema_message(with({contact, device, document("device", "d.json"),
                                 document("devices", "e.json")})
                               .validate()),
            "ok");
  device.parent.reset();
  EXPECT_EQ(schema_message(with({contact, device, document("device", "d.json")}).validate()), "ok");
}

TEST(SchemaValidateTest, ClaimGqlName) {
  std::set<std::string> names;
  EXPECT_TRUE(claim_gql_name(names, "Query", "contacts"));
  EXPECT_EQ(schema_message(claim_gql_name(names, "Query", "contacts")),
            "Query: GraphQL field `contacts` already exists");
  EXPECT_EQ(schema_message(claim_gql_name(names, "Mutation", "")),
            "Mutation has an empty GraphQL field name");
  // Not trimmed: " contacts" is another name.
  EXPECT_TRUE(claim_gql_name(names, "Query", " contacts"));
}

TEST(SchemaJsonTest, WritesEveryKeyInDeclaredOrder) {
  TypeDef contact = collection("Contact", "contacts");
  contact.encrypted = true;
  contact.fields.push_back({"lastPolledAt", FieldType::Int, false});
  contact.nested = {{"devices", "Device"}};
  contact.relations = {{"group", "Group", "groupId"}};
  TypeDef device;
  device.name = "Device";
  device.storage = StorageKind::nested();
  device.fields = {{"id", FieldType::Id, true}, {"on", FieldType::Boolean, false}};
  device.parent = ParentRel{"contact", "Contact"};
  TypeDef group = document("Group", "group.json");
  group.fields.push_back({"title", FieldType::String, true});
  Schema s{"messaging", 11, {contact, device, group}};

  const std::string expected = R"({
  "app": "messaging",
  "version": 11,
  "types": [
    {
      "name": "Contact",
      "storage": {
        "kind": "collection",
        "dir": "contacts"
      },
      "encrypted": true,
      "fields": [
        {
          "name": "id",
          "type": "Id",
          "required": true
        },
        {
          "name": "lastPolledAt",
          "type": "Int",
          "required": false
        }
      ],
      "nested": [
        {
          "field": "devices",
          "typeName": "Device"
        }
      ],
      "relations": [
        {
          "field": "group",
          "typeName": "Group",
          "foreignKey": "groupId"
        }
      ],
      "parent": null
    },
    {
      "name": "Device",
      "storage": {
        "kind": "nested"
      },
      "encrypted": false,
      "fields": [
        {
          "name": "id",
          "type": "Id",
          "required": true
        },
        {
          "name": "on",
          "type": "Boolean",
          "required": false
        }
      ],
      "nested": [],
      "relations": [],
      "parent": {
        "field": "contact",
        "typeName": "Contact"
      }
    },
    {
      "name": "Group",
      "storage": {
        "kind": "document",
        "path": "group.json"
      },
      "encrypted": false,
      "fields": [
        {
          "name": "id",
          "type": "Id",
          "required": true
        },
        {
          "name": "title",
          "type": "String",
          "required": true
        }
      ],
      "nested": [],
      "relations": [],
      "parent": null
    }
  ]
})";
  EXPECT_EQ(s.to_json_pretty(), expected);
  auto back = Schema::from_json_str(expected);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->to_json_pretty(), expected);
}

TEST(SchemaJsonTest, EscapesOnlyWhatJsonRequires) {
  Schema s{"a\"b\\c/d\x01\x1f\b\t\n\f\r \xC3\xA9\xE2\x86\x92", 4294967295u,
           {document("Doc", "p/q.json")}};
  std::string text = s.to_json_pretty();
  EXPECT_NE(text.find(R"("app": "a\"b\\c/d\u0001\u001f\b\t\n\f\r )" "\xC3\xA9\xE2\x86\x92\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"version\": 4294967295,"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find(" \n"), std::string::npos);
  auto back = Schema::from_json_str(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->to_json_pretty(), text);
}

TEST(SchemaJsonTest, ReadsDefaultsAndIgnoresUnknownKeys) {
  auto s = Schema::from_json_str(R"(
    {"types": [{"storage": {"dir": "x", "kind": "document", "path": "p.json"}, "name": "P",
                "fields": [{"required": true, "type": "Id", "name": "id"}], "extra": [1]}],
     "version": 3, "app": "notes", "comment": "ignored"}  )");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->app, "notes");
  EXPECT_EQ(s->version, 3u);
  ASSERT_EQ(s->types.size(), 1u);
  const TypeDef& t = s->types[0];
  EXPECT_EQ(t.storage, StorageKind::document("p.json"));
  EXPECT_FALSE(t.encrypted);
  EXPECT_TRUE(t.nested.empty());
  EXPECT_TRUE(t.relations.empty());
  EXPECT_FALSE(t.parent.has_value());
  // Written back with all seven keys.
  std::string text = s->to_json_pretty();
  for (const char* key : {"\"encrypted\": false", "\"nested\": []", "\"relations\": []",
                          "\"parent\": null"})
    EXPECT_NE(text.find(key), std::string::npos) << key;
  // An explicit null parent means none, too.
  auto null_parent = Schema::from_json_str(
      R"({"app":"a","version":0,"types":[{"name":"N","storage":{"kind":"nested"},"parent":null,
          "fields":[{"name":"id","type":"String","required":false}]}]})");
  ASSERT_TRUE(null_parent) << null_parent.error().message();
  EXPECT_FALSE(null_parent->types[0].parent.has_value());
}

TEST(SchemaJsonTest, ReadErrorsAreSchemaErrors) {
  const char* good_type = R"({"name":"T","storage":{"kind":"collection","dir":"t"},
                              "fields":[{"name":"id","type":"Id","required":true}]})";
  struct Case {
    std::string text;
    std::string contains;
  };
  const std::vector<Case> cases = {
      {R"({"app":"a","version":1})", "schema has no types"},
      {R"({"app":"a"})", "missing field `version`"},
      {R"({"version":1})", "missing field `app`"},
      {R"({"app":"a","app":"b","version":1})", "duplicate field `app`"},
      {R"({"app":"a","version":-1})", "invalid"},
      {R"({"app":"a","version":4294967296})", "invalid"},
      {R"({"app":"a","version":1.0})", "invalid type"},
      {R"({"app":"a","version":null})", "invalid type"},
      {R"([])", "invalid length 0"},
      {R"("schema")", "invalid type"},
      {R"({"app":"a","version":1} x)", ""},
      {R"({"app":"a","version":1,"types":[{"name":"T","storage":{"kind":"Document","path":"p"}}]})",
       "unknown variant `Document`"},
      {R"({"app":"a","version":1,"types":[{"name":"T","storage":{"path":"p"}}]})",
       "missing field `kind`"},
      {R"({"app":"a","version":1,"types":[{"name":"T","storage":{"kind":"document"}}]})",
       "missing field `path`"},
      {R"({"app":"a","version":1,"types":[{"name":"T","storage":{"kind":"collection","path":"p"}}]})",
       "missing field `dir`"},
      {R"({"app":"a","version":1,"types":[{"name":"T","storage":{"kind":"nested","kind":"nested"}}]})",
       "duplicate field `kind`"},
      {R"({"app":"a","version":1,"types":[{"name":"T","storage":{"kind":"nested"},
          "fields":[{"name":"id","type":"ID","required":true}]}]})",
       "unknown variant `ID`"},
      {R"({"app":"a","version":1,"types":[{"name":"T","storage":{"kind":"nested"},
          "fields":[{"name":"id","type":"Id"}]}]})",
       "missing field `required`"},
      {R"({"app":"a","version":1,"types":[{"name":"T","storage":{"kind":"nested"},"encrypted":null}]})",
       "invalid type: null"},
      {R"({"app":"a","version":1,"types":[{"name":"T","storage":{"kind":"nested"},"fields":null}]})",
       "invalid type: null"},
      {R"({"app":"a","version":1,"types":[{"name":"T","storage":{"kind":"nested"},
          "relations":[{"field":"g","typeName":"G"}]}]})",
       "missing field `foreignKey`"},
      {std::string(R"({"app":"a","version":1,"types":[)") + good_type + "," + good_type + "]}",
       "duplicate type T"},
  };
  for (const auto& c : cases) {
    auto r = Schema::from_json_str(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), DbErrorKind::Schema) << c.text;
    EXPECT_NE(r.error().message().find(c.contains), std::string::npos)
        << c.text << " -> " << r.error().message();
  }
}

TEST(SchemaModelTest, LookupsByExactName) {
  Schema s = with({collection("Contact", "contacts"), document("contact2", "c.json")});
  ASSERT_NE(s.type_by_name("Contact"), nullptr);
  EXPECT_EQ(s.type_by_name("contact"), nullptr);
  TypeDef& t = s.types[0];
  t.fields.push_back({"name", FieldType::String, false});
  FieldDef* f = t.field_mut("name");
  ASSERT_NE(f, nullptr);
  f->required = true;
  EXPECT_TRUE(s.types[0].fields[1].required);
  EXPECT_EQ(t.field_mut("Name"), nullptr);
}

}  // namespace
}  // namespace db_core
