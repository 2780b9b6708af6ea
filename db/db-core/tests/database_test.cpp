#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_core/bootstrap.hpp"
#include "db_core/database.hpp"
#include "db_core/layout.hpp"
#include "messaging_fixture.hpp"
#include "support/json.hpp"

namespace db_core {
namespace {

using support::Json;

std::string text_at(const MemoryBackend& b, std::string_view path) {
  auto bytes = b.read(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<absent>";
}

Json run(const Database& db, std::string_view text, std::string_view vars = "null") {
  return response_json(db.execute(request_from(text, *support::parse_json(vars))));
}

MigrationPlan messaging_plan(std::uint32_t from = 1, std::uint32_t to = kMessagingVersion) {
  MigrationPlan plan;
  for (std::uint32_t v = from; v < to; ++v) {
    auto step = Migration::from_diff(messaging_schema_at(v), messaging_schema_at(v + 1),
                                     "to " + std::to_string(v + 1));
    EXPECT_TRUE(step) << v;
    plan.steps.push_back(std::move(*step));
  }
  return plan;
}

MemoryBackend stamped(std::uint32_t version, bool with_schema = true) {
  MemoryBackend b;
  Schema s = messaging_schema_at(version);
  EXPECT_TRUE(bootstrap(b, s));
  if (!with_schema) {
    EXPECT_TRUE(b.remove("schema.json"));
  }
  return b;
}

std::string open_error(MemoryBackend b, const MigrationPlan* plan) {
  auto db = Database::open_with_plan(std::move(b), messaging_schema(), plan);
  return db ? "" : db.error().message();
}

TEST(OpenDatabase, BootstrapsAnEmptyStoreAndAcceptsItAgain) {
  MemoryBackend b;
  auto db = Database::open(b, messaging_schema());
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(text_at(b, "schemaVersion.json"), "{\n  \"app\": \"messaging\",\n  \"version\": 13\n}");
  EXPECT_EQ(run(*db, "{ contacts { id } }").dump(), R"({"data":{"contacts":[]}})");

  std::uint64_t g = *b.mutation_generation();
  ASSERT_TRUE(Database::open(b, messaging_schema()));
  EXPECT_EQ(*b.mutation_generation(), g);
  ASSERT_TRUE(b.write("schema.json", "whatever"));
  ASSERT_TRUE(Database::open(b, messaging_schema()));
  EXPECT_EQ(text_at(b, "schema.json"), "whatever");  // equal versions leave it unread
  ASSERT_TRUE(b.remove("schema.json"));
  ASSERT_TRUE(Database::open(b, messaging_schema()));
  EXPECT_EQ(text_at(b, "schema.json"), messaging_schema().to_json_pretty());
}

TEST(OpenDatabase, RefusesStoresItCannotServe) {
  MigrationPlan plan = messaging_plan();
  struct Case {
    const char* name;
    std::string stamp;
    bool with_plan;
    std::string error;
  } cases[] = {
      {"other app", R"({"app":"notes","version":11})", true,
       "app mismatch: found notes, expected messaging"},
      {"newer", R"({"app":"messaging","version":14})", true,
       "schema version 14 is newer than supported 13"},
      {"no plan", R"({"app":"messaging","version":12})", false, "no migration from version 12 to 13"},
      {"negative", R"({"app":"messaging","version":-1})", true, "invalid json at schemaVersion.json: "},
      {"too large", R"({"app":"messaging","version":4294967296})", true,
       "invalid json at schemaVersion.json: "},
      {"not json", "{", true, "invalid json at schemaVersion.json: "},
  };
  for (const auto& c : cases) {
    MemoryBackend b = stamped(13);
    ASSERT_TRUE(b.write("schemaVersion.json", c.stamp));
    std::uint64_t g = *b.mutation_generation();
    EXPECT_TRUE(open_error(b, c.with_plan ? &plan : nullptr).starts_with(c.error)) << c.name;
    EXPECT_EQ(*b.mutation_generation(), g) << c.name;
  }
  EXPECT_EQ(open_error(stamped(10, false), &plan), "schema: schema.json missing; cannot migrate");

  Schema invalid = messaging_schema();
  invalid.types[0].fields.clear();
  MemoryBackend empty;
  auto db = Database::open(empty, invalid);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), invalid.validate().error());
  EXPECT_EQ(*empty.mutation_generation(), 0u);
}

TEST(OpenDatabase, VersionZeroIsANewStore) {
  MemoryBackend b;
  ASSERT_TRUE(b.write("schemaVersion.json", R"({"app":"messaging","version":0})"));
  ASSERT_TRUE(b.write("contacts/c1.json", R"({"id":"c1"})"));
  ASSERT_TRUE(Database::open(b, messaging_schema()));
  EXPECT_EQ(text_at(b, "contacts/c1.json"), R"({"id":"c1"})");
  EXPECT_EQ(text_at(b, "schemaVersion.json"), "{\n  \"app\": \"messaging\",\n  \"version\": 13\n}");
}

TEST(OpenDatabase, MigratesTheMessagingMailboxFromVersionOne) {
  MemoryBackend b;
  {
    auto v1 = Database::open(b, messaging_schema_at(1));
    ASSERT_TRUE(v1) << v1.error().message();
    Json made = run(*v1, R"(mutation { createContact(id: "c1", peerProfileId: "p", gitUrl: "g", displayName: "Ann", lastPolledAt: 7) { id } })");
    ASSERT_EQ(made.find("errors"), nullptr) << made.dump();
    run(*v1, R"(mutation { createInboxMessage(id: "m1", senderId: "p", body: "hi", outboundMessageId: "o", fromContactId: "c1") { id } })");
    run(*v1, R"(mutation { updateProfilePublic(publicKey: "pk") { id } })");
  }
  ASSERT_EQ(text_at(b, "schemaVersion.json"), "{\n  \"app\": \"messaging\",\n  \"version\": 1\n}");
  ASSERT_EQ(text_at(b, "devices/.keep"), "<absent>");

  MigrationPlan plan = messaging_plan();
  auto db = Database::open_with_plan(b, messaging_schema(), &plan);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(text_at(b, "schemaVersion.json"), "{\n  \"app\": \"messaging\",\n  \"version\": 13\n}");
  EXPECT_EQ(text_at(b, "schema.json"), messaging_schema().to_json_pretty());
  EXPECT_EQ(text_at(b, ".gitignore").find(".drive-cas/") != std::string::npos, true);
  for (const char* keep : {"devices/.keep", "groups/.keep", "signaling/.keep", "drive/.keep",
                           "drive-blobs/.keep", "group-protocol-sessions/.keep"})
    EXPECT_EQ(text_at(b, keep), "") << keep;

  Json r = run(*db, R"({ contact(id: "c1") { displayName lastPolledAt clockOffsetMs forceStun }
                         inboxMessages { body groupId attachmentSize createdAt }
                         profilePublic { publicKey retiredProfileIds } })");
  EXPECT_EQ(r.dump(),
            R"({"data":{"contact":{"clockOffsetMs":0,"displayName":"Ann","forceStun":"","lastPolledAt":7},)"
            R"("inboxMessages":[{"attachmentSize":0,"body":"hi","createdAt":0,"groupId":""}],)"
            R"("profilePublic":{"publicKey":"pk","retiredProfileIds":""}}})");
  // The rows were rewritten with every field of the current schema.
  auto contact = read_json(b, "contacts/c1.json");
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->size(), messaging_schema().type_by_name("Contact")->fields.size());
}

TEST(OpenDatabase, AFailedMigrationResumesFromItsStamp) {
  MemoryBackend b = stamped(1);
  ASSERT_TRUE(b.write("contacts/c1.json", R"({"id":"c1","displayName":"Ann"})"));
  ASSERT_TRUE(b.write("contacts/zz.json", "{ not json"));
  MigrationPlan plan = messaging_plan();
  // Version 3 adds a contact field, so the step from 2 to 3 meets the broken row.
  std::string failed = open_error(b, &plan);
  EXPECT_TRUE(failed.starts_with("invalid json at contacts/zz.json: ")) << failed;
  EXPECT_EQ(text_at(b, "schemaVersion.json"), "{\n  \"app\": \"messaging\",\n  \"version\": 2\n}");
  EXPECT_EQ(text_at(b, "schema.json"), messaging_schema_at(2).to_json_pretty());
  EXPECT_EQ(text_at(b, "signaling/.keep"), "");

  // Only the steps from 2 on are needed now.
  ASSERT_TRUE(b.remove("contacts/zz.json"));
  MigrationPlan rest = messaging_plan(2);
  auto db = Database::open_with_plan(b, messaging_schema(), &rest);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(text_at(b, "schemaVersion.json"), "{\n  \"app\": \"messaging\",\n  \"version\": 13\n}");
  Json r = run(*db, R"({ contact(id: "c1") { displayName clockOffsetMs } })");
  EXPECT_EQ(r.dump(), R"({"data":{"contact":{"clockOffsetMs":0,"displayName":"Ann"}}})");
}

TEST(OpenDatabase, StoredSchemaWithInvalidUtf8IsReadWithReplacements) {
  MemoryBackend b;
  Schema s = messaging_schema_at(10);
  std::string text = s.to_json_pretty();
  text.replace(text.find("\"messaging\""), 11, "\"messag\xff\"");
  ASSERT_TRUE(b.write("schema.json", text));
  auto stored = load_store_schema(b);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ((*stored)->app, "messag\xEF\xBF\xBD");
  ASSERT_TRUE(b.remove("schema.json"));
  EXPECT_FALSE(load_store_schema(b)->has_value());
}

TEST(OpenDatabase, AMissingStepStopsAtTheLastCompletedVersion) {
  MemoryBackend b = stamped(9);
  MigrationPlan plan = messaging_plan(9, 10);
  EXPECT_EQ(open_error(b, &plan), "no migration from version 10 to 13");
  EXPECT_EQ(text_at(b, "schemaVersion.json"), "{\n  \"app\": \"messaging\",\n  \"version\": 10\n}");
  // The working schema of the step: the added type comes last.
  auto stored = Schema::from_json_str(text_at(b, "schema.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->version, 10u);
  EXPECT_EQ(stored->types.back().name, "GroupProtocolSession");
  EXPECT_EQ(stored->types.size(), messaging_schema_at(10).types.size());
}

}  // namespace
}  // namespace db_core
