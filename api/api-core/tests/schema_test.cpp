/*
 * Holds the messaging schema to its version history. Each version is built with
 * messaging_schema_version and compared with the one before, which must survive in it unchanged,
 * and each migration step must add exactly the names listed here. The current version is then
 * compared type by type with a table of storage places, encryption flags and field counts. A new
 * schema version therefore needs new entries in these lists. The last test is separate and covers
 * how addresses of direct peers are recognised.
 */
#include <gtest/gtest.h>

#include <set>

#include "api_core/schema.hpp"

namespace api_core {
namespace {

// "Type" for a new type, "Type.field" for a field added to an existing one.
std::set<std::string> additions(const db_core::Schema& older, const db_core::Schema& newer) {
  // Looks in one direction only: something the older schema has and the newer lacks does not show
  // up here. The test on successive versions catches such losses.
  std::set<std::string> out;
  for (const db_core::TypeDef& t : newer.types) {
    const db_core::TypeDef* old = older.type_by_name(t.name);
    if (old == nullptr) {
      out.insert(t.name);
      // A new type is reported once, by its name alone. Going on to its fields would list every
      // one of them, and there is no old type to compare them with.
      continue;
    }
    for (const db_core::FieldDef& f : t.fields) {
      bool found = false;
      // Compares names only, so a field that keeps its name but changes its type is not an
      // addition.
      for (const db_core::FieldDef& g : old->fields) found = found || g.name == f.name;
      if (!found) out.insert(t.name + "." + f.name);
    }
  }
  return out;
}

// Together with the walk over the steps below, this shows that history only grows: types and
// fields may be inserted anywhere, but not removed, changed or put in another order.
TEST(MessagingSchema, EveryVersionReadsAndOnlyAddsToTheOneBefore) {
  for (std::uint32_t v = 1; v <= kMessagingVersion; ++v) {
    db_core::Schema s = messaging_schema_version(v);
    EXPECT_EQ(s.app, "messaging");
    EXPECT_EQ(s.version, v);
    // Versions count from 1, so the first has no predecessor to ask for.
    if (v == 1) continue;
    db_core::Schema prev = messaging_schema_version(v - 1);
    // What the older version has stays as it was, in the same relative order.
    std::size_t at = 0;
    // The cursor into the newer list only moves forward, which is what checks the order. In
    // version 8 Device stands between ProfilePublic and ProfileSecrets: the cursor stops at the
    // first, skips Device and stops at the third. A type moved ahead of its old neighbour would be
    // passed by, and the cursor would run to the end.
    for (const db_core::TypeDef& old : prev.types) {
      while (at < s.types.size() && s.types[at].name != old.name) ++at;
      // Must stop the test, since the next line indexes with the cursor.
      ASSERT_LT(at, s.types.size()) << "v" << v << " lost " << old.name;
      const db_core::TypeDef& now = s.types[at];
      EXPECT_EQ(now.storage, old.storage) << old.name;
      EXPECT_EQ(now.encrypted, old.encrypted) << old.name;
      // Starts again for each type and works on fields as the outer cursor does on types.
      std::size_t f = 0;
      for (const db_core::FieldDef& field : old.fields) {
        while (f < now.fields.size() && now.fields[f].name != field.name) ++f;
        ASSERT_LT(f, now.fields.size()) << "v" << v << " lost " << old.name << "." << field.name;
        EXPECT_EQ(now.fields[f], field) << old.name << "." << field.name;
      }
    }
  }
}

// Entry i of the list belongs to the step from version i + 1 to i + 2. The entry with Device is at
// index 6, for example, so it describes the step from 7 to 8.
TEST(MessagingSchema, EachStepAddsWhatItsLabelSays) {
  const std::vector<std::set<std::string>> want = {
      {"SignalingSession"},
      {"ProfilePublic.protocolBundles", "ProfileSecrets.protocolSecrets", "Contact.clockOffsetMs",
       "InboxMessage.createdAt", "ProtocolSession"},
      {"InboxMessage.attachmentName", "InboxMessage.attachmentMime", "InboxMessage.attachmentSize",
       "InboxMessage.attachmentData", "SentMessage.attachmentName", "SentMessage.attachmentMime",
       "SentMessage.attachmentSize", "SentMessage.attachmentData", "FileTransfer"},
      {"OutboundMessage.groupId", "InboxMessage.groupId", "SentMessage.groupId", "Group"},
      {"Contact.peerPublicKey", "Contact.peerProtocolBundles"},
      {"Contact.localOnionAddress"},
      {"ProfilePublic.retiredProfileIds", "Device", "Contact.gitMailbox", "Contact.peerDevices",
       "SignalingSession.fromDeviceId", "SignalingSession.toDeviceId"},
      {"Contact.gitEnabled", "Contact.torEnabled", "Contact.webrtcEnabled", "Contact.stunUrl",
       "Contact.forceStun"},
      {"GroupProtocolSession"},
      {"DriveEntry", "DriveBlob"},
      {"InboxMessage.readAt"},
      {"SentMessage.awaitingReceipt"},
  };
  const auto& steps = messaging_migration_steps();
  // Twelve steps lead from version 1 to 13. The check has to stop the test on a mismatch, because
  // the loop uses the same index for the list of twelve expected sets.
  ASSERT_EQ(steps.size(), 12u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The steps must form a chain without gaps: index 0 goes from 1 to 2, and index 11 from 12 to
    // 13.
    EXPECT_EQ(steps[i].from, i + 1);
    EXPECT_EQ(steps[i].to, i + 2);
    // Sets are compared for equality, so an addition that is not listed fails as well as a listed
    // one that is absent.
    EXPECT_EQ(additions(messaging_schema_version(steps[i].from), messaging_schema_version(steps[i].to)),
              want[i])
        << steps[i].label;
  }
  EXPECT_EQ(steps.front().label, "add signaling sessions");
  EXPECT_EQ(steps[6].label, "add devices and person addresses");
  EXPECT_EQ(steps[9].label, "add encrypted drive vault");
  EXPECT_EQ(steps[10].label, "stamp inbox messages read");
  EXPECT_EQ(steps.back().label, "await live receipts on sent messages");
}

// The rows stand in the order of the schema's own type list and are compared by index, so a new
// type has to be inserted here at the same position.
TEST(MessagingSchema, CurrentVersionTypesAndStorage) {
  const db_core::Schema s = messaging_schema();
  struct Want {
    const char* name;
    // The file of a document or the directory of a collection; the flag in the next member says
    // which of the two is meant.
    const char* where;
    bool collection;
    bool encrypted;
    // Only the number is compared here, so adding a field to a type means raising its count.
    std::size_t fields;
  } want[] = {
      {"ProfilePublic", "profile-public.json", false, false, 4},
      {"Device", "devices", true, false, 7},
      {"ProfileSecrets", "profile-secrets.json", false, true, 5},
      {"Contact", "contacts", true, true, 20},
      {"OutboundMessage", "outbound", true, false, 8},
      {"ReadReceipt", "readreceipts", true, false, 4},
      {"InboxMessage", "inbox", true, true, 13},
      {"SentMessage", "sent", true, true, 13},
      {"Group", "groups", true, true, 4},
      {"SignalingSession", "signaling", true, false, 8},
      {"ProtocolSession", "protocol-sessions", true, true, 3},
      {"GroupProtocolSession", "group-protocol-sessions", true, true, 3},
      {"FileTransfer", "file-transfers", true, true, 10},
      {"DriveEntry", "drive", true, true, 18},
      {"DriveBlob", "drive-blobs", true, true, 2},
  };
  // Protects the indexing of the table in the loop below.
  ASSERT_EQ(s.types.size(), std::size(want));
  for (std::size_t i = 0; i < s.types.size(); ++i) {
    const db_core::TypeDef& t = s.types[i];
    EXPECT_EQ(t.name, want[i].name);
    EXPECT_EQ(t.storage.is_collection(), want[i].collection) << t.name;
    EXPECT_EQ(want[i].collection ? t.storage.dir : t.storage.path, want[i].where) << t.name;
    EXPECT_EQ(t.encrypted, want[i].encrypted) << t.name;
    EXPECT_EQ(t.fields.size(), want[i].fields) << t.name;
    EXPECT_TRUE(t.relations.empty() && !t.parent) << t.name;
  }
  const db_core::TypeDef* drive = s.type_by_name("DriveEntry");
  // The index pins the position of the field and not just its presence; inserting a field ahead of
  // it would break this line.
  EXPECT_EQ(drive->fields[12].name, "starred");
  EXPECT_EQ(drive->fields[12].type, db_core::FieldType::Boolean);
  const db_core::TypeDef* transfer = s.type_by_name("FileTransfer");
  EXPECT_TRUE(transfer->fields[5].required);  // size
  EXPECT_FALSE(transfer->fields[4].required);  // mime
}

// FileTransfer arrives with the step from 3 to 4 and Group with the one from 4 to 5, so version 4
// has the first but not the second, and its OutboundMessage has no groupId yet.
TEST(MessagingSchema, EarlyVersions) {
  const db_core::Schema v1 = messaging_schema_version(1);
  std::vector<std::string> names;
  for (const auto& t : v1.types) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ProfilePublic", "ProfileSecrets", "Contact", "OutboundMessage",
                                             "ReadReceipt", "InboxMessage", "SentMessage"}));
  const db_core::Schema v4 = messaging_schema_version(4);
  EXPECT_NE(v4.type_by_name("FileTransfer"), nullptr);
  EXPECT_EQ(v4.type_by_name("Group"), nullptr);
  for (const auto& f : v4.type_by_name("OutboundMessage")->fields) EXPECT_NE(f.name, "groupId");
  // The current version has the plain file name, and older ones carry their number. When the
  // version is raised, 13 therefore moves to a numbered name and this line has to change.
  EXPECT_EQ(messaging_sdl_name(13), "messaging.graphql");
  EXPECT_EQ(messaging_sdl_name(12), "messaging.v12.graphql");
  EXPECT_EQ(messaging_sdl_name(3), "messaging.v3.graphql");
  EXPECT_TRUE(messaging_sdl(13).find(R"(schema @app(name: "messaging", version: 13) { query: Query })") !=
              std::string_view::npos);
}

// White space around the address is ignored, tabs and line ends included. After that the text must
// begin with the prefix in lower case and with its colon, so "webrtc" and "WEBRTC:x" fail, and so
// does "x onion:" where the prefix comes later. Nothing has to follow the colon: "onion:" alone is
// accepted.
TEST(DirectPeerUrl, PrefixesAfterTrimming) {
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"  webrtc:peer-1", true}, {"onion:", true},       {"WEBRTC:x", false},
      {"webrtc", false},         {"https://g/x.git", false}, {"\tonion:abc.onion \n", true},
      {"", false},               {"x onion:", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_direct_peer_url(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace api_core
