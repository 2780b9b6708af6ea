/*
 * Checks that the messaging schema text parses into exactly the types, storage places and fields
 * listed in a table here, and that bootstrapping an empty store writes the expected files in the
 * expected order. The table is compared by position, so its order is part of the check. The parsed
 * model is also turned into JSON and read back. For the bootstrap test, a backend that forwards to
 * a memory backend notes the path of each write. A schema change needs the table, the field total,
 * the version and the list of files to be brought in line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_core/bootstrap.hpp"
#include "db_core/schema_sdl.hpp"
#include "messaging_fixture.hpp"

namespace db_core {
namespace {

// One row of the table, holding what the parser must produce for one type. It is kept apart from
// TypeDef so that the expectation is spelled out by hand and not built with the code under test.
struct ExpectedType {
  const char* name;
  bool document;  // else a collection
  // For a document this is the file itself, such as profile-public.json; for a collection it is
  // the directory that holds the rows, such as devices.
  const char* location;
  bool encrypted;
  // Each entry gives name, type and whether the field is required. Vectors compare element by
  // element, so the order of the fields has to match the schema text too.
  std::vector<FieldDef> fields;
};

// The types stand in the order of the schema text. The test walks both lists by the same index, so
// a type inserted in the wrong place makes all rows between the two positions fail.
const std::vector<ExpectedType>& expected_types() {
  // Built on the first call and kept until the program ends, which is what makes returning a
  // reference valid.
  static const std::vector<ExpectedType> types = {
      {"ProfilePublic", true, "profile-public.json", false, {
        {"id", FieldType::Id, true},
        {"publicKey", FieldType::String, true},
        {"protocolBundles", FieldType::String, false},
        {"retiredProfileIds", FieldType::String, false},
      }},
      {"Device", false, "devices", false, {
        {"id", FieldType::Id, true},
        {"label", FieldType::String, false},
        {"platform", FieldType::String, false},
        {"onionAddress", FieldType::String, false},
        {"createdAt", FieldType::Int, false},
        {"lastSeenAt", FieldType::Int, false},
        {"retiredProfileId", FieldType::String, false},
      }},
      {"ProfileSecrets", true, "profile-secrets.json", true, {
        {"id", FieldType::Id, true},
        {"displayName", FieldType::String, true},
        {"handle", FieldType::String, true},
        {"privateKey", FieldType::String, true},
        {"protocolSecrets", FieldType::String, false},
      }},
      {"Contact", false, "contacts", true, {
        {"id", FieldType::Id, true},
        {"peerProfileId", FieldType::Id, true},
        {"gitUrl", FieldType::String, true},
        {"displayName", FieldType::String, true},
        {"username", FieldType::String, false},
        {"token", FieldType::String, false},
        {"lastPolledAt", FieldType::Int, false},
        {"clockOffsetMs", FieldType::Int, false},
        {"connectionStatus", FieldType::String, false},
        {"lastVerifyError", FieldType::String, false},
        {"peerPublicKey", FieldType::String, false},
        {"peerProtocolBundles", FieldType::String, false},
        {"localOnionAddress", FieldType::String, false},
        {"gitMailbox", FieldType::String, false},
        {"peerDevices", FieldType::String, false},
        {"gitEnabled", FieldType::String, false},
        {"torEnabled", FieldType::String, false},
        {"webrtcEnabled", FieldType::String, false},
        {"stunUrl", FieldType::String, false},
        {"forceStun", FieldType::String, false},
      }},
      {"OutboundMessage", false, "outbound", false, {
        {"id", FieldType::Id, true},
        {"recipientId", FieldType::Id, true},
        {"senderId", FieldType::Id, true},
        {"ciphertext", FieldType::String, true},
        {"body", FieldType::String, false},
        {"createdAt", FieldType::Int, false},
        {"ackReadReceiptIds", FieldType::String, false},
        {"groupId", FieldType::Id, false},
      }},
      {"ReadReceipt", false, "readreceipts", false, {
        {"id", FieldType::Id, true},
        {"messageId", FieldType::Id, true},
        {"senderId", FieldType::Id, true},
        {"readAt", FieldType::Int, false},
      }},
      {"InboxMessage", false, "inbox", true, {
        {"id", FieldType::Id, true},
        {"senderId", FieldType::Id, true},
        {"body", FieldType::String, true},
        {"outboundMessageId", FieldType::Id, true},
        {"fromContactId", FieldType::Id, true},
        {"receivedAt", FieldType::Int, false},
        {"createdAt", FieldType::Int, false},
        {"attachmentName", FieldType::String, false},
        {"attachmentMime", FieldType::String, false},
        {"attachmentSize", FieldType::Int, false},
        {"attachmentData", FieldType::String, false},
        {"groupId", FieldType::Id, false},
        {"readAt", FieldType::Int, false},
      }},
      {"SentMessage", false, "sent", true, {
        {"id", FieldType::Id, true},
        {"contactId", FieldType::Id, true},
        {"recipientId", FieldType::Id, true},
        {"body", FieldType::String, true},
        {"outboundMessageId", FieldType::Id, true},
        {"createdAt", FieldType::Int, false},
        {"readAt", FieldType::Int, false},
        {"attachmentName", FieldType::String, false},
        {"attachmentMime", FieldType::String, false},
        {"attachmentSize", FieldType::Int, false},
        {"attachmentData", FieldType::String, false},
        {"groupId", FieldType::Id, false},
        {"awaitingReceipt", FieldType::Int, false},
      }},
      {"Group", false, "groups", true, {
        {"id", FieldType::Id, true},
        {"title", FieldType::String, true},
        {"memberProfileIds", FieldType::String, true},
        {"createdAt", FieldType::Int, false},
      }},
      {"SignalingSession", false, "signaling", false, {
        {"id", FieldType::Id, true},
        {"recipientId", FieldType::Id, true},
        {"senderId", FieldType::Id, true},
        {"role", FieldType::String, false},
        {"ciphertext", FieldType::String, true},
        {"updatedAt", FieldType::Int, false},
        {"fromDeviceId", FieldType::String, false},
        {"toDeviceId", FieldType::String, false},
      }},
      {"ProtocolSession", false, "protocol-sessions", true, {
        {"id", FieldType::Id, true},
        {"contactId", FieldType::Id, true},
        {"state", FieldType::String, true},
      }},
      {"GroupProtocolSession", false, "group-protocol-sessions", true, {
        {"id", FieldType::Id, true},
        {"groupId", FieldType::Id, true},
        {"state", FieldType::String, true},
      }},
      {"FileTransfer", false, "file-transfers", true, {
        {"id", FieldType::Id, true},
        {"contactId", FieldType::Id, true},
        {"direction", FieldType::String, true},
        {"name", FieldType::String, true},
        {"mime", FieldType::String, false},
        {"size", FieldType::Int, true},
        {"ciphertext", FieldType::String, true},
        {"bytesDone", FieldType::Int, true},
        {"phase", FieldType::String, true},
        {"createdAt", FieldType::Int, false},
      }},
      {"DriveEntry", false, "drive", true, {
        {"id", FieldType::Id, true},
        {"scopeKind", FieldType::String, true},
        {"scopeId", FieldType::String, false},
        {"path", FieldType::String, true},
        {"name", FieldType::String, true},
        {"kind", FieldType::String, true},
        {"mime", FieldType::String, false},
        {"size", FieldType::Int, false},
        {"storageMode", FieldType::String, true},
        {"contentHash", FieldType::String, false},
        {"revision", FieldType::Int, false},
        {"syncPolicy", FieldType::String, true},
        {"starred", FieldType::Boolean, false},
        {"deletedAt", FieldType::Int, false},
        {"createdAt", FieldType::Int, false},
        {"updatedAt", FieldType::Int, false},
        {"lastOpenedAt", FieldType::Int, false},
        {"importedFromMessageId", FieldType::Id, false},
      }},
      {"DriveBlob", false, "drive-blobs", true, {
        {"id", FieldType::Id, true},
        {"data", FieldType::String, true},
      }},
  };
  return types;
}

// Compares the parsed schema with the table type by type, then sends it through its JSON form and
// back. The version is written out as 13 and not taken from the fixture's constant, so raising the
// version means editing this test as well.
TEST(MessagingSchemaTest, ReadsIntoTheDeclaredModel) {
  auto schema = from_sdl(messaging_sdl());
  ASSERT_TRUE(schema) << schema.error().message();
  EXPECT_EQ(schema->app, "messaging");
  EXPECT_EQ(schema->version, 13u);
  const auto& expected = expected_types();
  // Must be fatal: the loop indexes both lists by the length of the table and would read past the
  // end of a shorter schema.
  ASSERT_EQ(schema->types.size(), expected.size());
  std::size_t field_count = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TypeDef& t = schema->types[i];
    const ExpectedType& e = expected[i];
    EXPECT_EQ(t.name, e.name);
    // Kind and location are compared as one value, so a collection that turned into a document at
    // the same location would fail as well.
    EXPECT_EQ(t.storage, e.document ? StorageKind::document(e.location)
                                    : StorageKind::collection(e.location))
        << e.name;
    EXPECT_EQ(t.encrypted, e.encrypted) << e.name;
    EXPECT_EQ(t.fields, e.fields) << e.name;
    // The messaging types are flat. Links such as contactId or groupId are plain ID fields, so the
    // parser must report no nested types, relations or parents for them.
    EXPECT_TRUE(t.nested.empty()) << e.name;
    EXPECT_TRUE(t.relations.empty()) << e.name;
    EXPECT_FALSE(t.parent.has_value()) << e.name;
    field_count += t.fields.size();
  }
  // The sum over the 15 types, from 4 for ProfilePublic to 2 for DriveBlob. It is taken from the
  // parsed schema, so a field added to both the schema text and the table still has to be
  // acknowledged here.
  EXPECT_EQ(field_count, 122u);
  // Only stored types belong in the model, so the GraphQL root type must not turn up among them.
  EXPECT_EQ(schema->type_by_name("Query"), nullptr);
  // Its schema file reads back to the same schema and the same bytes.
  std::string file = schema->to_json_pretty();
  auto back = Schema::from_json_str(file);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *schema);
  // Equal schemas could still be written with different spacing or key order; comparing the text
  // shows that the output is stable.
  EXPECT_EQ(back->to_json_pretty(), file);
}

// Records the order of writes.
class WriteLog final : public StorageBackend {
 public:
  // Public so that the test can look at the stored bytes and the write counter directly.
  MemoryBackend inner;
  // Holds paths only, without contents, and keeps duplicates, so a file written twice appears
  // twice.
  std::vector<std::string> writes;

  using StorageBackend::write;
  DbResult<Bytes> read(std::string_view p) const override { return inner.read(p); }
  // The path is noted before the write is passed on, so a write that fails is logged too.
  // Overriding this overload would hide the other write overloads of the base class, which the
  // using-declaration above brings back.
  DbResult<void> write(std::string_view p, std::span<const std::uint8_t> b) override {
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
};

// Bootstraps through the logging backend, checks the sequence of paths, then reads back the files
// whose content matters.
TEST(MessagingSchemaTest, BootstrapOfAnEmptyMailbox) {
  auto schema = from_sdl(messaging_sdl());
  ASSERT_TRUE(schema) << schema.error().message();
  WriteLog log;
  ASSERT_TRUE(bootstrap(log, *schema));
  // Types come first, in schema order: a document writes its own file, and a collection writes a
  // .keep file in its directory. The schema, its version stamp and the ignore file follow, which
  // makes 15 + 3 = 18 writes.
  const std::vector<std::string> expected = {
      "profile-public.json",        "devices/.keep",
      "profile-secrets.json",       "contacts/.keep",
      "outbound/.keep",             "readreceipts/.keep",
      "inbox/.keep",                "sent/.keep",
      "groups/.keep",               "signaling/.keep",
      "protocol-sessions/.keep",    "group-protocol-sessions/.keep",
      "file-transfers/.keep",       "drive/.keep",
      "drive-blobs/.keep",          "schema.json",
      "schemaVersion.json",         ".gitignore",
  };
  EXPECT_EQ(log.writes, expected);
  // The memory backend's counter must stand at 18 after 18 writes. An empty optional compares
  // unequal to a number, so this also shows that a generation is reported at all.
  EXPECT_EQ(log.inner.mutation_generation(), expected.size());

  auto profile = read_json(log, "profile-public.json");
  ASSERT_TRUE(profile);
  std::vector<std::string> keys;
  for (const auto& [k, v] : profile->members()) keys.push_back(k);
  // The keys come back in alphabetical order, not in schema order, where publicKey precedes
  // protocolBundles. Optional fields are present in the fresh document as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "protocolBundles", "publicKey", "retiredProfileIds"}));

  auto stamp = log.inner.read("schemaVersion.json").value();
  auto read_back = SchemaVersionFile::from_json_str(std::string(stamp.begin(), stamp.end()));
  ASSERT_TRUE(read_back) << read_back.error();
  // The stamp names both the application and the version, so a store can be matched to its schema
  // without reading schema.json.
  EXPECT_EQ(*read_back, (SchemaVersionFile{"messaging", 13}));
  auto file = log.inner.read("schema.json").value();
  auto stored = Schema::from_json_str(std::string(file.begin(), file.end()));
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*stored, *schema);
  auto ignore = log.inner.read(".gitignore").value();
  // Both patterns begin with a dot, so they do not match the drive and drive-blobs directories
  // that hold rows.
  EXPECT_EQ(std::string(ignore.begin(), ignore.end()), ".drive-cas/\n.drive-local/\n");
  // 12 bytes for the first line and 14 for the second, newlines included.
  EXPECT_EQ(ignore.size(), 26u);
}

}  // namespace
}  // namespace db_core
