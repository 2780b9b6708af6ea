#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db_core/bootstrap.hpp"
#include "db_core/layout.hpp"
#include "support/json.hpp"
#include "schema_builders.hpp"

namespace db_core {
namespace {

using testing::type;

using support::Json;

// Records the paths written through it, in order.
class RecordingBackend final : public StorageBackend {
 public:
  MemoryBackend inner;
  std::vector<std::string> writes;
  std::string fail_write;  // a path whose write fails

  using StorageBackend::write;
  DbResult<Bytes> read(std::string_view p) const override { return inner.read(p); }
  DbResult<void> write(std::string_view p, std::span<const std::uint8_t> b) override {
    if (!fail_write.empty() && p == fail_write) return std::unexpected(DbError::storage("disk full"));
    writes.emplace_back(p);
    return inner.write(p, b);
  }
  DbResult<std::vector<StoreEntry>> list(std::string_view d) const override { return inner.list(d); }
  DbResult<void> remove(std::string_view p) override { return inner.remove(p); }
  DbResult<SyncOutcome> sync() override { return inner.sync(); }
  DbResult<std::vector<DocumentConflict>> conflicts() const override { return inner.conflicts(); }
  DbResult<void> resolve_conflict(std::string_view p, const ConflictChoice& c) override {
    return inner.resolve_conflict(p, c);
  }
  std::optional<std::uint64_t> mutation_generation() const override {
    return inner.mutation_generation();
  }
  std::string text(std::string_view p) const {
    auto r = inner.read(p);
    return r ? std::string(r->begin(), r->end()) : "<" + r.error().message() + ">";
  }
};

Schema small_schema(bool drive = false) {
  TypeDef profile = type("Profile", StorageKind::document("profile.json"),
                         {{"version", FieldType::Int, false},
                          {"app", FieldType::String, false},
                          {"name", FieldType::String, true}});
  TypeDef contact = type("Contact", StorageKind::collection("contacts"));
  contact.nested = {{"devices", "Device"}};
  TypeDef device = type("Device", StorageKind::nested());
  device.parent = ParentRel{"contact", "Contact"};
  Schema s{"messaging", 11, {profile, contact, device}};
  if (drive) s.types.push_back(type("DriveEntry", StorageKind::collection("drive")));
  return s;
}

TEST(DocumentTextTest, SortedTwoSpaceNoFinalLineBreak) {
  Json inner = Json::object();
  inner.push("z", true);
  inner.push("b", nullptr);
  Json doc = Json::object();
  doc.push("version", 11);
  doc.push("app", "a\"\n\x01/\xC3\xA9");
  doc.push("name", Json::array({Json(1), Json(-2), Json(1.5), inner}));
  doc.push("empty", Json::object());
  doc.push("none", Json::array());
  EXPECT_EQ(document_text(doc),
            "{\n"
            "  \"app\": \"a\\\"\\n\\u0001/\xC3\xA9\",\n"
            "  \"empty\": {},\n"
            "  \"name\": [\n"
            "    1,\n"
            "    -2,\n"
            "    1.5,\n"
            "    {\n"
            "      \"b\": null,\n"
            "      \"z\": true\n"
            "    }\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"version\": 11\n"
            "}");
  EXPECT_EQ(document_text(Json::object()), "{}");
  EXPECT_EQ(document_text(Json("x")), "\"x\"");
  // Byte order, not alphabetical: capitals before lower case, "é" after "z".
  Json order = Json::object();
  for (const char* k : {"\xC3\xA9", "z", "a", "B", "_", "aa"}) order.push(k, 0);
  std::string text = document_text(order);
  std::vector<std::size_t> at;
  for (const char* k : {"\"B\"", "\"_\"", "\"a\"", "\"aa\"", "\"z\"", "\"\xC3\xA9\""})
    at.push_back(text.find(k));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
  // A key given twice keeps its last value.
  auto dup = support::parse_json(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(document_text(*dup), "{\n  \"a\": 3,\n  \"b\": 2\n}");
}

TEST(SchemaStampTest, WrittenInDeclaredOrderAndReadStrictly) {
  EXPECT_EQ((SchemaVersionFile{"messaging", 11}.to_json_pretty()),
            "{\n  \"app\": \"messaging\",\n  \"version\": 11\n}");
  auto ok = SchemaVersionFile::from_json_str(R"({"version": 4294967295, "extra": [], "app": "m"})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (SchemaVersionFile{"m", 4294967295u}));
  struct Case {
    const char* text;
    const char* contains;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"app":"m"})", "missing field `version`"},
           {R"({"version":1})", "missing field `app`"},
           {R"({"app":"m","version":1,"version":2})", "duplicate field `version`"},
           {R"({"app":"m","version":-1})", "invalid"},
           {R"({"app":"m","version":4294967296})", "invalid"},
           {R"({"app":"m","version":"1"})", "invalid type"},
           {R"("m")", "struct SchemaVersionFile"},
           {"not json", ""},
       }) {
    auto r = SchemaVersionFile::from_json_str(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(JsonIoTest, WriteAndReadDocuments) {
  MemoryBackend b;
  Json doc = Json::object();
  doc.push("b", 1);
  doc.push("a", Json::object());
  ASSERT_TRUE(write_json(b, "/x.json", doc));
  ASSERT_TRUE(write_json_doc(b, "y.json", doc));
  auto x = b.read("x.json").value();
  EXPECT_EQ(std::string(x.begin(), x.end()), "{\n  \"a\": {},\n  \"b\": 1\n}");
  EXPECT_EQ(b.read("y.json").value(), x);
  auto back = read_json(b, "x.json").value();
  EXPECT_EQ(back.members()[0].first, "a");

  ASSERT_TRUE(b.write("bad.json", "{not json"));
  auto bad = read_json(b, " /bad.json");
  ASSERT_FALSE(bad);
  ASSERT_EQ(bad.error().kind(), DbErrorKind::InvalidJson);
  EXPECT_EQ(bad.error().get_if<DbError::InvalidJson>()->path, " /bad.json");
  EXPECT_TRUE(bad.error().message().starts_with("invalid json at  /bad.json: "));
  EXPECT_EQ(read_json(b, "none.json").error(), DbError(DbError::NotFound{"none.json"}));
  EXPECT_EQ(write_json(b, "a//b", doc).error(), DbError(DbError::InvalidPath{"a//b"}));

  ASSERT_TRUE(write_keep(b, "/contacts/"));
  EXPECT_TRUE(b.read("contacts/.keep").value().empty());
}

TEST(BootstrapTest, EmptyStoreGetsExactlyTheseFilesInOrder) {
  for (bool drive : {false, true}) {
    RecordingBackend b;
    Schema s = small_schema(drive);
    ASSERT_TRUE(bootstrap(b, s));
    std::vector<std::string> expected = {"profile.json", "contacts/.keep"};
    if (drive) expected.push_back("drive/.keep");
    expected.insert(expected.end(), {"schema.json", "schemaVersion.json"});
    if (drive) expected.push_back(".gitignore");
    EXPECT_EQ(b.writes, expected);

    auto profile = read_json(b, "profile.json").value();
    std::vector<std::string> keys;
    for (const auto& [k, v] : profile.members()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "id", "name", "version"}));
    EXPECT_EQ(profile.find("id")->as_string().size(), 36u);
    EXPECT_EQ(b.text("contacts/.keep"), "");
    EXPECT_EQ(b.text("schema.json"), s.to_json_pretty());
    EXPECT_EQ(b.text("schemaVersion.json"), "{\n  \"app\": \"messaging\",\n  \"version\": 11\n}");
    if (drive) {
      EXPECT_EQ(b.text(".gitignore"), ".drive-cas/\n.drive-local/\n");
    }
    EXPECT_EQ(b.list("").value().size(), drive ? 6u : 4u);

    // Again on the bootstrapped store: only the two schema files, same bytes.
    std::string before = b.text("profile.json");
    b.writes.clear();
    ASSERT_TRUE(bootstrap(b, s));
    EXPECT_EQ(b.writes, (std::vector<std::string>{"schema.json", "schemaVersion.json"}));
    EXPECT_EQ(b.text("profile.json"), before);
  }
}

TEST(BootstrapTest, ExistingDocumentsAndRowsAreLeftAlone) {
  RecordingBackend b;
  ASSERT_TRUE(b.inner.write("profile.json", "not even json"));
  ASSERT_TRUE(b.inner.write("contacts/c1/contact.json", "{}"));
  ASSERT_TRUE(bootstrap(b, small_schema()));
  EXPECT_EQ(b.writes, (std::vector<std::string>{"schema.json", "schemaVersion.json"}));
  EXPECT_EQ(b.text("profile.json"), "not even json");
  EXPECT_EQ(b.text("contacts/.keep"), "<not found: contacts/.keep>");
}

TEST(BootstrapTest, InvalidSchemaWritesNothingAndFailedWritesStop) {
  RecordingBackend b;
  Schema bad = small_schema();
  bad.app = " ";
  EXPECT_EQ(bootstrap(b, bad).error(), DbError::schema("app name is required"));
  EXPECT_TRUE(b.writes.empty());

  b.fail_write = "schema.json";
  EXPECT_EQ(bootstrap(b, small_schema()).error(), DbError::storage("disk full"));
  EXPECT_EQ(b.writes, (std::vector<std::string>{"profile.json", "contacts/.keep"}));
  // Running it again completes the store.
  b.fail_write.clear();
  ASSERT_TRUE(bootstrap(b, small_schema()));
  EXPECT_EQ(b.text("schemaVersion.json").substr(0, 1), "{");

  // write_schema_stamps stops before the stamp when schema.json fails.
  RecordingBackend c;
  c.fail_write = "schema.json";
  EXPECT_FALSE(write_schema_stamps(c, small_schema()));
  EXPECT_TRUE(c.writes.empty());
}

TEST(BootstrapTest, EnsureSchemaJsonKeepsAnyExistingFile) {
  RecordingBackend b;
  ASSERT_TRUE(b.inner.write("schema.json", "another schema"));
  ASSERT_TRUE(ensure_schema_json(b, small_schema()));
  EXPECT_TRUE(b.writes.empty());
  EXPECT_EQ(b.text("schema.json"), "another schema");
  RecordingBackend empty;
  ASSERT_TRUE(ensure_schema_json(empty, small_schema()));
  EXPECT_EQ(empty.text("schema.json"), small_schema().to_json_pretty());
}

TEST(BootstrapTest, DriveGitignore) {
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::optional<std::string> after;  // nullopt: not written
  };
  const std::string lines = ".drive-cas/\n.drive-local/\n";
  const std::vector<Case> cases = {
      {"absent", std::nullopt, lines},
      {"empty", "", lines},
      {"one line without break", "node_modules", "node_modules\n" + lines},
      {"with break", "build/\n", "build/\n" + lines},
      {"both listed", ".drive-cas/\n.drive-local/\n", std::nullopt},
      {"names anywhere", "x.drive-casy .drive-local", std::nullopt},
      {"only one listed", ".drive-cas/\n", ".drive-cas/\n" + lines},
      {"not text is kept in front", std::string("\xFF\xFE"), std::string("\xFF\xFE\n") + lines},
  };
  for (const auto& c : cases) {
    RecordingBackend b;
    if (c.before) {
      ASSERT_TRUE(b.inner.write(".gitignore", std::string_view(*c.before)));
    }
    ASSERT_TRUE(ensure_drive_gitignore(b, small_schema(true))) << c.what;
    if (c.after) {
      EXPECT_EQ(b.writes, std::vector<std::string>{".gitignore"}) << c.what;
      EXPECT_EQ(b.text(".gitignore"), *c.after) << c.what;
    } else {
      EXPECT_TRUE(b.writes.empty()) << c.what;
    }
  }
  RecordingBackend no_drive;
  ASSERT_TRUE(ensure_drive_gitignore(no_drive, small_schema(false)));
  EXPECT_TRUE(no_drive.writes.empty());
}

TEST(BootstrapTest, MissingStoreSchema) {
  auto none = missing_store_schema(DbError::not_found("schema.json"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(missing_store_schema(DbError::invalid_path("x")).error(), DbError::invalid_path("x"));
}

}  // namespace
}  // namespace db_core
