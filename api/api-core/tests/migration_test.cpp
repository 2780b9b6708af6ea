/*
 * Builds in-memory mailboxes at older schema versions, reopens their storage with the messaging
 * migration plan, and checks the stored version stamp and what GraphQL then returns. The backend
 * handle is taken before a test row is written, and the reopened database is expected to show that
 * row, so the handle has to share storage with the first database instead of being a snapshot of
 * it. Rows must be written before the reopening, because the older schema is what gives them their
 * unmigrated shape.
 */
#include <gtest/gtest.h>

#include "api_core/database.hpp"
#include "api_core/db_ops.hpp"
#include "api_core/schema.hpp"
#include "db_core/bootstrap.hpp"
#include "db_core/graphql.hpp"

namespace api_core {
namespace {

using support::Json;

// Gives back the whole response, errors included, so a caller can either look for "errors" or
// compare the full text.
Json run(const db_core::Database& db, std::string_view text, Json vars) {
  return db_core::response_json(db.execute(db_core::request_from(text, std::move(vars))));
}

// Reads the stamp from storage instead of asking an open database, so it shows what an opening
// really wrote. A missing stamp fails the test and yields 0, which equals none of the versions
// expected here.
std::uint32_t stored_version(const db_core::MemoryBackend& backend) {
  auto stamp = db_core::read_json(backend, "schemaVersion.json");
  EXPECT_TRUE(stamp);
  return stamp ? static_cast<std::uint32_t>(stamp->find("version")->as_uint()) : 0;
}

TEST(MessagingMigrations, PlanHoldsTwelveNonEmptyStepsInOrder) {
  const db_core::MigrationPlan plan = messaging_migration_plan();
  ASSERT_EQ(plan.steps.size(), 12u);
  // Step i leads from version i + 1 to i + 2: the first is 1 to 2, the last 12 to 13, with no gap
  // between them.
  for (std::uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(plan.steps[i].from, i + 1);
    EXPECT_EQ(plan.steps[i].to, i + 2);
    EXPECT_EQ(plan.steps[i].label, messaging_migration_steps()[i].label);
    EXPECT_FALSE(plan.steps[i].ops.empty()) << plan.steps[i].label;
    // Compares addresses, so find must return the plan's own element and not an equal copy.
    EXPECT_EQ(plan.find(i + 1, i + 2), &plan.steps[i]);
  }
}

TEST(MessagingMigrations, EachStepCarriesAStoredMailboxOneVersionForward) {
  const db_core::MigrationPlan plan = messaging_migration_plan();
  auto v1 = db_core::Database::memory(messaging_schema_version(1));
  ASSERT_TRUE(v1) << v1.error().display();
  db_core::MemoryBackend backend = v1->backend();
  Json created = run(*v1,
                     "mutation($id: ID, $p: ID, $g: String, $d: String) { createContact(id: $id, peerProfileId: $p, "
                     "gitUrl: $g, displayName: $d) { id } }",
                     *support::parse_json(R"({"id": "c1", "p": "peer", "g": "https://g/x.git", "d": "Ann"})"));
  ASSERT_EQ(created.find("errors"), nullptr) << created.dump();
  ASSERT_EQ(stored_version(backend), 1u);

  // Each pass reopens the backend the pass before it left, so only one step is due each time: v =
  // 2 needs 1 to 2, v = 3 needs 2 to 3. A step that damages the row is named by the version
  // printed on failure.
  for (std::uint32_t v = 2; v <= kMessagingVersion; ++v) {
    auto db = db_core::Database::open_with_plan(backend, messaging_schema_version(v), &plan);
    ASSERT_TRUE(db) << "to v" << v << ": " << db.error().display();
    EXPECT_EQ(stored_version(backend), v);
    Json rows = run(*db, "{ contacts { id displayName gitUrl } }", Json::object());
    EXPECT_EQ(rows.dump(), R"({"data":{"contacts":[{"displayName":"Ann","gitUrl":"https://g/x.git","id":"c1"}]}})")
        << "v" << v;
  }
  // At the current version the API serves the types the last steps added.
  Database current(*db_core::Database::open_with_plan(backend, messaging_schema(), &plan));
  Json drive = db_ops::query(current, "{ driveEntrys { id } groupProtocolSessions { id } devices { id } }",
                             Json::object())
                   .value();
  EXPECT_EQ(drive.find("errors"), nullptr) << drive.dump();
}

// Six steps, 7 to 8 through 12 to 13, have to be chained within a single opening.
TEST(MessagingMigrations, AMailboxAtVersionSevenReachesThirteenInOneOpening) {
  const db_core::MigrationPlan plan = messaging_migration_plan();
  auto v7 = db_core::Database::memory(messaging_schema_version(7));
  ASSERT_TRUE(v7);
  db_core::MemoryBackend backend = v7->backend();
  auto db = db_core::Database::open_with_plan(backend, messaging_schema(), &plan);
  ASSERT_TRUE(db) << db.error().display();
  EXPECT_EQ(stored_version(backend), 13u);
  for (const db_core::TypeDef& t : messaging_schema().types) {
    EXPECT_NE(db->schema().type_by_name(t.name), nullptr) << t.name;
  }
  // Without the plan an older mailbox is refused.
  auto v3 = db_core::Database::memory(messaging_schema_version(3));
  // Version 3 against the current schema with a null plan: the opening must fail with NoMigration
  // instead of serving old data under new types.
  auto refused = db_core::Database::open_with_plan(v3->backend(), messaging_schema(), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), db_core::DbErrorKind::NoMigration);
}

TEST(MessagingMigrations, InboxRowsOfVersionElevenComeUnstampedAndTakeAStamp) {
  const db_core::MigrationPlan plan = messaging_migration_plan();
  auto v11 = db_core::Database::memory(messaging_schema_version(11));
  ASSERT_TRUE(v11);
  db_core::MemoryBackend backend = v11->backend();
  Json created = run(*v11,
                     "mutation { createInboxMessage(id: \"m1\", senderId: \"s\", body: \"hi\", "
                     "outboundMessageId: \"o1\", fromContactId: \"c1\") { id } }",
                     Json::object());
  ASSERT_EQ(created.find("errors"), nullptr) << created.dump();
  auto db = db_core::Database::open_with_plan(backend, messaging_schema(), &plan);
  ASSERT_TRUE(db) << db.error().display();
  EXPECT_EQ(run(*db, "{ inboxMessages { id body readAt } }", Json::object()).dump(),
            R"({"data":{"inboxMessages":[{"body":"hi","id":"m1","readAt":0}]}})");
  // The migrated column must also accept a write: readAt goes from the 0 it was read with to 5.
  Json stamped = run(*db, "mutation { updateInboxMessage(id: \"m1\", readAt: 5) { readAt } }", Json::object());
  EXPECT_EQ(stamped.dump(), R"({"data":{"updateInboxMessage":{"readAt":5}}})");
}

TEST(MessagingMigrations, SentRowsOfVersionTwelveAwaitNoReceipt) {
  const db_core::MigrationPlan plan = messaging_migration_plan();
  auto v12 = db_core::Database::memory(messaging_schema_version(12));
  ASSERT_TRUE(v12);
  db_core::MemoryBackend backend = v12->backend();
  Json created = run(*v12,
                     "mutation { createSentMessage(id: \"s1\", contactId: \"c1\", recipientId: \"p\", body: \"hi\", "
                     "outboundMessageId: \"o1\") { id } }",
                     Json::object());
  ASSERT_EQ(created.find("errors"), nullptr) << created.dump();
  auto db = db_core::Database::open_with_plan(backend, messaging_schema(), &plan);
  ASSERT_TRUE(db) << db.error().display();
  // The row was created without this column, so 0 is what the migration makes of a message sent
  // earlier.
  EXPECT_EQ(run(*db, "{ sentMessages { id awaitingReceipt } }", Json::object()).dump(),
            R"({"data":{"sentMessages":[{"awaitingReceipt":0,"id":"s1"}]}})");
}

}  // namespace
}  // namespace api_core
