#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "db_core/layout.hpp"
#include "support/json.hpp"
#include "schema_builders.hpp"

namespace db_core {
namespace {

using testing::type;

using support::Json;

struct Fixture {
  TypeDef profile = type("ProfilePublic", StorageKind::document("profile-public.json"));
  TypeDef contact = type("Contact", StorageKind::collection("contacts"));
  TypeDef device = type("Device", StorageKind::nested());
  Schema schema() const { return Schema{"app", 1, {profile, contact, device}}; }
  Fixture() {
    device.parent = ParentRel{"contact", "Contact"};
  }
  void nest() { contact.nested = {{"devices", "Device"}}; }
};

std::string schema_message(const DbError& e) {
  return e.get_if<DbError::Schema>() ? e.get_if<DbError::Schema>()->message : e.message();
}

TEST(LayoutTest, PathsOfDocumentsRowsAndNestedRows) {
  Fixture f;
  EXPECT_EQ(document_path(f.profile).value(), "profile-public.json");
  EXPECT_EQ(collection_row_path(f.contact, "c1").value(), "contacts/c1.json");
  EXPECT_EQ(collection_instance_dir(f.contact, "c1").value(), "contacts/c1");
  f.nest();
  EXPECT_EQ(collection_row_path(f.contact, "c1").value(), "contacts/c1/contact.json");
  EXPECT_EQ(collection_instance_dir(f.contact, "c1").value(), "contacts/c1");
  EXPECT_EQ(nested_row_path("contacts/c1", "devices", "d1").value(), "contacts/c1/devices/d1.json");
  // A dir declared with slashes builds the same paths.
  TypeDef slashed = type("Contact", StorageKind::collection("/contacts/"));
  EXPECT_EQ(collection_row_path(slashed, "c1").value(), "contacts/c1.json");
  // The document path is handed back exactly as declared.
  EXPECT_EQ(document_path(type("P", StorageKind::document("/p.json"))).value(), "/p.json");

  EXPECT_EQ(schema_message(collection_row_path(f.profile, "c1").error()),
            "ProfilePublic is not a collection");
  EXPECT_EQ(schema_message(collection_instance_dir(f.device, "c1").error()),
            "Device is not a collection");
  EXPECT_EQ(schema_message(document_path(f.contact).error()), "Contact is not a document");
}

TEST(LayoutTest, RowIdsThatWouldLeaveTheirFolderAreRefused) {
  Fixture f;
  for (const char* id : {"", ".", "..", "../profile-public", "a/b", "a\\b"}) {
    DbError expected = DbError::invalid_path(id);
    EXPECT_EQ(collection_row_path(f.contact, id).error(), expected) << id;
    EXPECT_EQ(collection_instance_dir(f.contact, id).error(), expected) << id;
    EXPECT_EQ(nested_row_path("contacts/c1", "devices", id).error(), expected) << id;
  }
  // The type check comes first.
  EXPECT_EQ(collection_row_path(f.profile, "..").error().kind(), DbErrorKind::Schema);
}

TEST(LayoutTest, InstanceIdsAndParentFolders) {
  EXPECT_EQ(instance_id_from_dir("contacts", "contacts/c1/devices/d1.json").value(), "c1");
  EXPECT_EQ(instance_id_from_dir("contacts", "contacts//c1").value(), "c1");
  EXPECT_EQ(instance_id_from_dir("contacts", "contactsX/c1").value(), "X");
  EXPECT_EQ(schema_message(instance_id_from_dir("contacts", "contacts").error()),
            "no instance id in contacts");
  EXPECT_EQ(schema_message(instance_id_from_dir("groups", "contacts/c1").error()),
            "contacts/c1 is not under groups");

  EXPECT_EQ(parent_instance_dir_of_nested("contacts/c1/devices/d1.json").value(), "contacts/c1");
  EXPECT_EQ(parent_instance_dir_of_nested("a//b").value(), "a");
  EXPECT_EQ(parent_instance_dir_of_nested("/b/c").value(), "");
  EXPECT_EQ(schema_message(parent_instance_dir_of_nested("devices/d1.json").error()),
            "nested path too short: devices/d1.json");
  EXPECT_EQ(schema_message(parent_instance_dir_of_nested("d1.json").error()),
            "nested path too short: d1.json");
}

TEST(LayoutTest, TypeForPath) {
  Fixture plain;
  Fixture nested;
  nested.nest();
  struct Case {
    const Fixture* f;
    std::string path;
    const char* type;  // nullptr: none
  };
  const std::vector<Case> cases = {
      {&plain, "contacts/c1.json", "Contact"},
      {&plain, "profile-public.json", "ProfilePublic"},
      {&plain, "contacts/.keep", nullptr},
      {&plain, "schema.json", nullptr},
      {&plain, "contacts.json", nullptr},
      {&nested, "contacts/c1/devices/d1.json", "Device"},
      {&nested, "contacts/c1/contact.json", "Contact"},
      {&nested, "contacts/x/mycontact.json", "Contact"},
      {&nested, "contacts/c1.json", nullptr},
      {&nested, "devices/d1.json", nullptr},
      {&nested, "a/devices/d1.txt", nullptr},
  };
  for (const auto& c : cases) {
    Schema s = c.f->schema();
    const TypeDef* t = type_for_path(s, c.path);
    if (c.type == nullptr) {
      EXPECT_EQ(t, nullptr) << c.path;
    } else {
      ASSERT_NE(t, nullptr) << c.path;
      EXPECT_EQ(t->name, c.type) << c.path;
    }
  }
  // Declared dirs are compared as written: a slashed dir recognises none of its rows.
  Schema slashed{"app", 1, {type("Contact", StorageKind::collection("/contacts/"))}};
  EXPECT_EQ(type_for_path(slashed, "contacts/c1.json"), nullptr);
}

TEST(LayoutTest, DefaultDocumentsAreSortedWithZeroValues) {
  TypeDef t = type("Entry", StorageKind::collection("e"),
                   {{"title", FieldType::String, true},
                    {"size", FieldType::Int, false},
                    {"starred", FieldType::Boolean, false},
                    {"owner", FieldType::Id, false}});
  t.relations = {{"group", "Entry", "owner"}};
  Json doc = default_document(t, std::nullopt);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.members()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "owner", "size", "starred", "title"}));
  const std::string& id = doc.find("id")->as_string();
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-');
    } else {
      EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
    }
  }
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  EXPECT_EQ(*doc.find("owner"), Json(""));
  EXPECT_EQ(*doc.find("size"), Json(0));
  EXPECT_EQ(*doc.find("starred"), Json(false));
  EXPECT_EQ(*doc.find("title"), Json(""));

  // A given id is used unchanged, whatever the id field's declared type.
  t.fields[0].type = FieldType::Int;
  EXPECT_EQ(*default_document(t, "x y").find("id"), Json("x y"));

  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.insert(new_uuid_v4());
  EXPECT_EQ(ids.size(), 100u);
}

TEST(LayoutTest, MergeFieldsCopiesOnlyDeclaredNonNullMembers) {
  TypeDef t = type("Entry", StorageKind::collection("e"),
                   {{"title", FieldType::String, true}, {"size", FieldType::Int, false}});
  Json target = default_document(t, "e1");
  Json source = Json::object();
  source.push("id", "other");
  source.push("undeclared", 1);
  source.push("title", nullptr);
  source.push("size", "not an int");  // copied unchecked
  merge_fields(t, target, source);
  Json expected = Json::object();
  expected.push("id", "e1");
  expected.push("size", "not an int");
  expected.push("title", "");
  EXPECT_EQ(target, expected);

  // A member the target lacks is added in key order.
  Json partial = Json::object();
  partial.push("id", "e1");
  Json add = Json::object();
  add.push("size", 3);
  merge_fields(t, partial, add);
  ASSERT_EQ(partial.members().size(), 2u);
  EXPECT_EQ(partial.members()[1].first, "size");

  // Anything but two objects changes nothing.
  Json not_object = Json::array();
  merge_fields(t, not_object, source);
  EXPECT_EQ(not_object, Json::array());
  Json before = target;
  merge_fields(t, target, Json(5));
  EXPECT_EQ(target, before);
}

}  // namespace
}  // namespace db_core
