/*
 * Runs a table of GraphQL texts, one after another, against an in-memory database opened with the
 * messaging schema, and pins the API that the schema gives rise to. The first test seeds a row r1
 * in each collection, builds variables for each text from its own declarations, executes it and
 * compares the answer, and for creates the stored row too, with what was sent. The texts share
 * that one database, so their order in the table matters. The second test opens a database of its
 * own and only inspects root fields, arguments and types.
 */
#include <gtest/gtest.h>

#include <regex>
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

// Every GraphQL text the messaging application runs against its mailbox.
const char* const kApplicationTexts[] = {
    R"GQL({ contacts { id peerProfileId gitUrl displayName username token lastPolledAt clockOffsetMs connectionStatus lastVerifyError peerPublicKey peerProtocolBundles localOnionAddress gitMailbox peerDevices } })GQL",
    R"GQL({ outboundMessages { id recipientId senderId ciphertext body createdAt ackReadReceiptIds groupId } })GQL",
    R"GQL({ inboxMessages { id senderId body outboundMessageId fromContactId receivedAt createdAt attachmentName attachmentMime attachmentSize attachmentData groupId } })GQL",
    R"GQL({ sentMessages { id contactId recipientId body outboundMessageId createdAt readAt attachmentName attachmentMime attachmentSize attachmentData groupId } })GQL",
    R"GQL({ groups { id title memberProfileIds createdAt } })GQL",
    R"GQL({ devices { id label platform onionAddress createdAt lastSeenAt retiredProfileId } })GQL",
    R"GQL({ signalingSessions { id recipientId senderId role ciphertext updatedAt fromDeviceId toDeviceId } })GQL",
    R"GQL({ profilePublic { id publicKey protocolBundles retiredProfileIds } })GQL",
    R"GQL({ profileSecrets { displayName handle privateKey protocolSecrets } })GQL",
    R"GQL(mutation($id: ID!, $peerProfileId: ID!, $connectionStatus: String) {
            updateContact(
                id: $id,
                peerProfileId: $peerProfileId,
                connectionStatus: $connectionStatus
            ) { id peerProfileId connectionStatus }
        })GQL",
    R"GQL(mutation($id: ID!, $gitMailbox: String, $peerDevices: String, $peerPublicKey: String, $peerProtocolBundles: String) {
            updateContact(
                id: $id,
                gitMailbox: $gitMailbox,
                peerDevices: $peerDevices,
                peerPublicKey: $peerPublicKey,
                peerProtocolBundles: $peerProtocolBundles
            ) { id gitUrl gitMailbox peerDevices peerPublicKey peerProtocolBundles peerProfileId displayName }
        })GQL",
    R"GQL(mutation($id: ID!, $label: String, $platform: String, $onionAddress: String, $lastSeenAt: Int, $retiredProfileId: String) {
                updateDevice(id: $id, label: $label, platform: $platform, onionAddress: $onionAddress, lastSeenAt: $lastSeenAt, retiredProfileId: $retiredProfileId) {
                    id label platform onionAddress createdAt lastSeenAt retiredProfileId
                }
            })GQL",
    R"GQL(mutation($id: ID!, $label: String, $platform: String, $onionAddress: String, $createdAt: Int, $lastSeenAt: Int, $retiredProfileId: String) {
                createDevice(id: $id, label: $label, platform: $platform, onionAddress: $onionAddress, createdAt: $createdAt, lastSeenAt: $lastSeenAt, retiredProfileId: $retiredProfileId) {
                    id label platform onionAddress createdAt lastSeenAt retiredProfileId
                }
            })GQL",
    R"GQL(mutation($retiredProfileIds: String) {
                        updateProfilePublic(retiredProfileIds: $retiredProfileIds) { id retiredProfileIds }
                    })GQL",
    R"GQL(mutation($publicKey: String!, $protocolBundles: String) {
            updateProfilePublic(publicKey: $publicKey, protocolBundles: $protocolBundles) { id publicKey }
        })GQL",
    R"GQL(mutation($displayName: String!, $handle: String!, $privateKey: String!, $protocolSecrets: String) {
            updateProfileSecrets(displayName: $displayName, handle: $handle, privateKey: $privateKey, protocolSecrets: $protocolSecrets) { displayName }
        })GQL",
    R"GQL(mutation($id: ID!, $gitUrl: String!, $displayName: String!, $gitMailbox: String, $peerDevices: String) {
                    updateContact(id: $id, gitUrl: $gitUrl, displayName: $displayName, gitMailbox: $gitMailbox, peerDevices: $peerDevices) { id }
                })GQL",
    R"GQL(mutation($peerProfileId: ID!, $gitUrl: String!, $displayName: String!, $connectionStatus: String, $gitMailbox: String, $peerDevices: String) {
                    createContact(peerProfileId: $peerProfileId, gitUrl: $gitUrl, displayName: $displayName, connectionStatus: $connectionStatus, gitMailbox: $gitMailbox, peerDevices: $peerDevices) { id }
                })GQL",
    R"GQL(mutation($id: ID!, $title: String!, $memberProfileIds: String!) {
                    updateGroup(id: $id, title: $title, memberProfileIds: $memberProfileIds) { id }
                })GQL",
    R"GQL(mutation($title: String!, $memberProfileIds: String!, $createdAt: Int) {
                    createGroup(title: $title, memberProfileIds: $memberProfileIds, createdAt: $createdAt) { id }
                })GQL",
    R"GQL(mutation($senderId: ID!, $body: String!, $outboundMessageId: ID!, $fromContactId: ID!, $receivedAt: Int, $createdAt: Int) {
                createInboxMessage(senderId: $senderId, body: $body, outboundMessageId: $outboundMessageId, fromContactId: $fromContactId, receivedAt: $receivedAt, createdAt: $createdAt) { id }
            })GQL",
    R"GQL(mutation($recipientId: ID!, $senderId: ID!, $ciphertext: String!, $createdAt: Int) {
                createOutboundMessage(recipientId: $recipientId, senderId: $senderId, ciphertext: $ciphertext, createdAt: $createdAt) { id }
            })GQL",
    R"GQL(mutation($recipientId: ID!, $senderId: ID!, $ciphertext: String!, $createdAt: Int, $ackReadReceiptIds: String, $groupId: ID) {
                    createOutboundMessage(
                        recipientId: $recipientId,
                        senderId: $senderId,
                        ciphertext: $ciphertext,
                        createdAt: $createdAt,
                        ackReadReceiptIds: $ackReadReceiptIds,
                        groupId: $groupId
                    ) { id }
                })GQL",
    R"GQL(mutation($contactId: ID!, $recipientId: ID!, $body: String!, $outboundMessageId: ID!, $createdAt: Int, $attachmentName: String, $attachmentMime: String, $attachmentSize: Int, $attachmentData: String, $groupId: ID) {
                createSentMessage(
                    contactId: $contactId,
                    recipientId: $recipientId,
                    body: $body,
                    outboundMessageId: $outboundMessageId,
                    createdAt: $createdAt,
                    attachmentName: $attachmentName,
                    attachmentMime: $attachmentMime,
                    attachmentSize: $attachmentSize,
                    attachmentData: $attachmentData,
                    groupId: $groupId
                ) { id }
            })GQL",
    R"GQL(mutation($id: ID!, $peerDevices: String) {
                        updateContact(id: $id, peerDevices: $peerDevices) { id }
                    })GQL",
    R"GQL(mutation($messageId: ID!, $senderId: ID!, $readAt: Int) {
                createReadReceipt(messageId: $messageId, senderId: $senderId, readAt: $readAt) { id }
            })GQL",
    R"GQL(mutation($id: ID!, $readAt: Int) {
                updateSentMessage(id: $id, readAt: $readAt) { id readAt }
            })GQL",
    R"GQL(mutation($senderId: ID!, $body: String!, $outboundMessageId: ID!, $fromContactId: ID!, $receivedAt: Int, $createdAt: Int, $attachmentName: String, $attachmentMime: String, $attachmentSize: Int, $attachmentData: String, $groupId: ID) {
                createInboxMessage(
                    senderId: $senderId,
                    body: $body,
                    outboundMessageId: $outboundMessageId,
                    fromContactId: $fromContactId,
                    receivedAt: $receivedAt,
                    createdAt: $createdAt,
                    attachmentName: $attachmentName,
                    attachmentMime: $attachmentMime,
                    attachmentSize: $attachmentSize,
                    attachmentData: $attachmentData,
                    groupId: $groupId
                ) { id }
            })GQL",
    R"GQL(mutation($id: ID, $title: String!, $memberProfileIds: String!, $createdAt: Int) {
            createGroup(id: $id, title: $title, memberProfileIds: $memberProfileIds, createdAt: $createdAt) { id }
        })GQL",
    R"GQL({ driveEntrys { id scopeKind scopeId path name kind mime size storageMode contentHash revision syncPolicy starred deletedAt createdAt updatedAt lastOpenedAt importedFromMessageId } })GQL",
    R"GQL(mutation($scopeKind: String!, $scopeId: String, $path: String!, $name: String!, $kind: String!, $mime: String, $size: Int, $storageMode: String!, $contentHash: String, $revision: Int, $syncPolicy: String!, $createdAt: Int, $updatedAt: Int, $importedFromMessageId: ID) {
            createDriveEntry(
                scopeKind: $scopeKind,
                scopeId: $scopeId,
                path: $path,
                name: $name,
                kind: $kind,
                mime: $mime,
                size: $size,
                storageMode: $storageMode,
                contentHash: $contentHash,
                revision: $revision,
                syncPolicy: $syncPolicy,
                createdAt: $createdAt,
                updatedAt: $updatedAt,
                importedFromMessageId: $importedFromMessageId
            ) { id }
        })GQL",
    R"GQL(mutation($id: ID, $data: String!) {
            createDriveBlob(id: $id, data: $data) { id }
        })GQL",
    R"GQL(mutation($contactId: ID!, $recipientId: ID!, $body: String!, $outboundMessageId: ID!, $createdAt: Int, $readAt: Int) {
            createSentMessage(
                contactId: $contactId,
                recipientId: $recipientId,
                body: $body,
                outboundMessageId: $outboundMessageId,
                createdAt: $createdAt,
                readAt: $readAt
            ) { id }
        })GQL",
    R"GQL({ protocolSessions { id contactId state } })GQL",
    R"GQL(mutation($contactId: ID!, $state: String!) {
                createProtocolSession(contactId: $contactId, state: $state) { id }
            })GQL",
    R"GQL(mutation($id: ID!, $state: String!) {
                updateProtocolSession(id: $id, state: $state) { id }
            })GQL",
    R"GQL({ groupProtocolSessions { id groupId state } })GQL",
    R"GQL(mutation($groupId: ID!, $state: String!) {
                createGroupProtocolSession(groupId: $groupId, state: $state) { id }
            })GQL",
    R"GQL(mutation($id: ID!, $state: String!) {
                updateGroupProtocolSession(id: $id, state: $state) { id }
            })GQL",
    R"GQL(mutation($displayName: String!, $handle: String!, $privateKey: String!, $protocolSecrets: String) {
            updateProfileSecrets(displayName: $displayName, handle: $handle, privateKey: $privateKey, protocolSecrets: $protocolSecrets) {
                displayName
            }
        })GQL",
    R"GQL(mutation($protocolBundles: String) {
            updateProfilePublic(protocolBundles: $protocolBundles) { id }
        })GQL",
    R"GQL(mutation($contactId: ID!, $recipientId: ID!, $body: String!, $outboundMessageId: ID!, $createdAt: Int, $attachmentName: String, $attachmentMime: String, $attachmentSize: Int, $attachmentData: String) {
                createSentMessage(
                    contactId: $contactId,
                    recipientId: $recipientId,
                    body: $body,
                    outboundMessageId: $outboundMessageId,
                    createdAt: $createdAt,
                    attachmentName: $attachmentName,
                    attachmentMime: $attachmentMime,
                    attachmentSize: $attachmentSize,
                    attachmentData: $attachmentData
                ) { id }
            })GQL",
    R"GQL(mutation($senderId: ID!, $body: String!, $outboundMessageId: ID!, $fromContactId: ID!, $receivedAt: Int, $createdAt: Int, $attachmentName: String, $attachmentMime: String, $attachmentSize: Int, $attachmentData: String) {
                createInboxMessage(
                    senderId: $senderId,
                    body: $body,
                    outboundMessageId: $outboundMessageId,
                    fromContactId: $fromContactId,
                    receivedAt: $receivedAt,
                    createdAt: $createdAt,
                    attachmentName: $attachmentName,
                    attachmentMime: $attachmentMime,
                    attachmentSize: $attachmentSize,
                    attachmentData: $attachmentData
                ) { id }
            })GQL",
    R"GQL(mutation($title: String!, $memberProfileIds: String!, $createdAt: Int) {
                createGroup(title: $title, memberProfileIds: $memberProfileIds, createdAt: $createdAt) { id title memberProfileIds createdAt }
            })GQL",
    R"GQL(mutation($id: ID!, $title: String!, $memberProfileIds: String!) {
                updateGroup(id: $id, title: $title, memberProfileIds: $memberProfileIds) { id title memberProfileIds createdAt }
            })GQL",
    R"GQL(mutation($label: String, $createdAt: Int) { createDevice(label: $label, createdAt: $createdAt) { id label platform onionAddress createdAt lastSeenAt retiredProfileId } })GQL",
    R"GQL(mutation($displayName: String!, $handle: String!, $privateKey: String!, $protocolSecrets: String) {
                updateProfileSecrets(displayName: $displayName, handle: $handle, privateKey: $privateKey, protocolSecrets: $protocolSecrets) {
                    displayName handle
                }
            })GQL",
    R"GQL(mutation($publicKey: String!, $protocolBundles: String) {
                updateProfilePublic(publicKey: $publicKey, protocolBundles: $protocolBundles) { id publicKey protocolBundles }
            })GQL",
    R"GQL(mutation($protocolBundles: String) {
                updateProfilePublic(protocolBundles: $protocolBundles) { id protocolBundles }
            })GQL",
    R"GQL(mutation($id: ID!, $gitUrl: String!, $displayName: String!, $peerProfileId: ID!, $connectionStatus: String) {
    updateContact(
        id: $id,
        gitUrl: $gitUrl,
        displayName: $displayName,
        peerProfileId: $peerProfileId,
        connectionStatus: $connectionStatus
    ) { id gitUrl displayName peerProfileId connectionStatus }
})GQL",
    R"GQL(mutation($peerProfileId: ID!, $gitUrl: String!, $displayName: String!, $username: String, $token: String, $connectionStatus: String, $lastVerifyError: String) { createContact(peerProfileId: $peerProfileId, gitUrl: $gitUrl, displayName: $displayName, username: $username, token: $token, connectionStatus: $connectionStatus, lastVerifyError: $lastVerifyError) { id peerProfileId gitUrl displayName connectionStatus lastVerifyError } })GQL",
    R"GQL(mutation($id: ID!, $peerProfileId: ID!, $connectionStatus: String, $lastVerifyError: String) { updateContact(id: $id, peerProfileId: $peerProfileId, connectionStatus: $connectionStatus, lastVerifyError: $lastVerifyError) { id } })GQL",
    R"GQL(mutation($id: ID!, $gitUrl: String!, $username: String, $token: String) { updateContact(id: $id, gitUrl: $gitUrl, username: $username, token: $token) { id gitUrl username } })GQL",
    R"GQL(mutation($id: ID!, $gitMailbox: String, $peerDevices: String) { updateContact(id: $id, gitMailbox: $gitMailbox, peerDevices: $peerDevices) { id } })GQL",
    R"GQL(mutation($id: ID!, $localOnionAddress: String) { updateContact(id: $id, localOnionAddress: $localOnionAddress) { id localOnionAddress } })GQL",
    R"GQL(mutation($id: ID!, $clockOffsetMs: Int) { updateContact(id: $id, clockOffsetMs: $clockOffsetMs) { id clockOffsetMs } })GQL",
    R"GQL(mutation($id: ID!, $peerPublicKey: String, $peerProtocolBundles: String) { updateContact(id: $id, peerPublicKey: $peerPublicKey, peerProtocolBundles: $peerProtocolBundles) { id } })GQL",
    R"GQL(query($id: ID!) { contact(id: $id) { id displayName } })GQL",
    R"GQL(mutation($id: ID!) { deleteSignalingSession(id: $id) })GQL",
    R"GQL(mutation { updateProfilePublic { id publicKey } })GQL"
};

// Values for the variables a text declares: ids of the seeded rows, a fresh
// id where a create names its own, texts and integers otherwise.
Json variables_for(const std::string& text, int index) {
  // Stays empty for a text that declares no variables, such as the plain { contacts ... } queries,
  // where the head cut below is an empty string. Otherwise it gains one member per declaration,
  // under the name that follows the dollar sign.
  Json vars = Json::object();
  // Captures the name and the base type of a declaration: $createdAt: Int gives createdAt and Int,
  // and $id: ID! gives id and ID, since the exclamation mark is not a word character and ends the
  // match. Required and optional variables therefore both get values. The two patterns are static
  // so that they are compiled once and not for every text.
  static const std::regex def(R"(\$(\w+)\s*:\s*(\w+))");
  // What stands before the first brace is the operation keyword and its variable list. A
  // declaration with a default value written in braces would cut the head short and lose the
  // variables after it.
  std::string head = text.substr(0, text.find('{'));
  // The capital letter separates a mutation field such as createGroup from the plain field
  // createdAt. Without it the updateDevice text, which selects createdAt, would count as a create
  // and be given an id that no row has.
  static const std::regex create_field(R"(\bcreate[A-Z])");
  // Searches the whole text and not head, because the root field's name comes after the first
  // brace.
  const bool creates = std::regex_search(text, create_field);
  // The iterator refers to both the string and the pattern while it runs, so head and def have to
  // be named objects that outlive the loop; a temporary string here would dangle. The
  // default-constructed end marks the point where no match is left.
  for (std::sregex_iterator it(head.begin(), head.end(), def), end; it != end; ++it) {
    std::string name = (*it)[1], type = (*it)[2];
    // The createDevice text that declares $id has index 12 in the table, so it gets id new-12,
    // createdAt and lastSeenAt 1012, and the label "text of label". IDs other than a create's own,
    // such as contactId or groupId, become r1, and so does the id of an update, delete or lookup,
    // which must name a row that exists. As the index differs from text to text, an integer left
    // by an earlier text cannot pass for a newly written one.
    if (type == "ID")
      vars.set(name, Json(name == "id" && creates
                              ? "new-" + std::to_string(index)
                              : std::string("r1")));
    else if (type == "Int")
      vars.set(name, Json(1000 + index));
    else
      vars.set(name, Json("text of " + name));
  }
  // The table declares only ID, Int and String variables. Another type, such as Boolean, would
  // fall into the last branch above and be given a text, so it would need a branch of its own.
  return vars;
}

// Each text takes the same path: variables, execution, no errors, one root field, then a check
// chosen by the shape of the answer, which is an array for lists, a bare true for the delete and
// an object for the rest. A failed ASSERT ends the whole test at that text, while a failed EXPECT
// on a value is reported and the loop goes on. The text is streamed into the messages because
// nothing else tells which entry failed.
TEST(MessagingApi, EveryApplicationTextRunsAgainstTheMessagingSchema) {
  auto opened = Database::open(MemoryBackend(), messaging_schema());
  // GoogleTest evaluates the streamed message only when the assertion fails, so error() is not
  // called on a result that holds a database.
  ASSERT_TRUE(opened) << opened.error().message();
  Database& db = *opened;
  for (const TypeDef& t : db.schema().types) {
    // ProfilePublic and ProfileSecrets are single documents without rows and are not seeded here.
    // Their queries and updates must still answer with something other than null, so those
    // documents have to come from the database itself.
    if (!t.storage.is_collection()) continue;
    // Written straight to the backend and not through a create mutation, so that the row has
    // exactly the id r1 that variables_for hands out. It must be there before the first text runs:
    // the list queries expect at least one row, and the updates need a target.
    ASSERT_TRUE(write_json_doc(db.backend(), *collection_row_path(t, "r1"), default_document(t, "r1")));
  }
  // Serves as the index of the current text and, after the loop, as the number of texts run. It is
  // raised only after variables_for has used it, so the first text has index 0.
  int ran = 0;
  // The order of the table counts. The signalingSessions query comes before deleteSignalingSession
  // removes r1, and no text creates a signaling session, so with the two swapped the list would be
  // empty and the test would fail. A new text that lists a collection must likewise stand before a
  // delete that empties it.
  for (const char* text : kApplicationTexts) {
    Json vars = variables_for(text, ran);
    Json response = response_json(db.execute(request_from(text, vars)));
    ++ran;
    // Has to come before the lookup of data: a request that GraphQL rejects outright, for instance
    // for an unknown field, is answered without a data member, and the dereference below relies on
    // there being one.
    ASSERT_EQ(response.find("errors"), nullptr) << text << "\n" << response.dump();
    const Json& data = *response.find("data");
    // The next line looks at the first member only, so a text with two root fields would have its
    // second one go unchecked. The size test makes such a text fail instead.
    ASSERT_TRUE(data.is_object() && data.size() == 1) << text << "\n" << response.dump();
    // The name, for example createDevice, later decides whether the rules for creates apply and
    // which type to look up. GraphQL answers under an alias where a text gives one, so the root
    // fields in the table must stay without aliases.
    const auto& [field, value] = data.members()[0];
    // In GraphQL a nullable field may answer null without an errors member, as a lookup of a
    // single row can, so the check for errors above does not cover this case.
    ASSERT_FALSE(value.is_null()) << text;
    if (value.is_array()) {
      // The seeded row answers every list query.
      ASSERT_FALSE(value.items().empty()) << text;
      // List queries declare no variables, so there is nothing to compare beyond the presence of a
      // row.
      continue;
    }
    // A text without a selection set answers with a scalar. The only one in the table is
    // deleteSignalingSession, whose answer must be exactly true.
    if (!value.is_object()) {
      EXPECT_EQ(value, Json(true)) << text;
      continue;
    }
    // What a mutation was given is what its answer, read back from the
    // written row, holds.
    ASSERT_TRUE(value.find("id") == nullptr || !value.find("id")->as_string().empty()) << text;
    // Pairs variables with answer fields by name, which works because the texts pass each variable
    // to the argument of the same name. A variable that the text does not select, such as body in
    // a createSentMessage that asks only for id, is not found in the answer and is skipped here.
    for (const auto& [name, given] : vars.members()) {
      const Json* answered = value.find(name);
      // For an update or a lookup the id is merely the key that picked the row, so it is left out.
      // For a create it is a value to be honoured: createDevice called with new-12 must answer
      // new-12 and not an id of the database's own choosing.
      if (answered != nullptr && (field.starts_with("create") || name != "id")) {
        EXPECT_EQ(*answered, given) << text << " " << name;
      }
    }
    // Creates get a second check against the stored file, past the GraphQL layer. It covers the
    // variables that the answer did not select, which for a text asking only for id is all of
    // them.
    if (field.starts_with("create") && value.find("id") != nullptr) {
      // Drops the six letters of create to get the type's name: createDevice becomes Device. This
      // relies on mutation fields being named as the verb followed by the exact type name.
      const TypeDef* type = db.schema().type_by_name(field.substr(6));
      ASSERT_NE(type, nullptr) << field;
      // Takes the id from the answer and not from the variables, because many creates send none
      // and the database then has to supply one.
      auto stored = read_json(db.backend(), *collection_row_path(*type, value.find("id")->as_string()));
      ASSERT_TRUE(stored) << text;
      // Here each variable must be present in the stored document, so the lookup is dereferenced
      // without a test for a missing key. The id is left out because it has already located the
      // file and, where it was sent, been compared in the answer.
      for (const auto& [name, given] : vars.members())
        if (name != "id") {
          EXPECT_EQ(*stored->find(name), given) << text << " " << name;
        }
    }
  }
  // Guards against a pass in which no text was executed.
  EXPECT_GT(ran, 0);
  // The delete answered true; this confirms its effect in the backend. The row was seeded above,
  // so NotFound means it was removed and not that it had never been written.
  EXPECT_EQ(db.backend().read("signaling/r1.json").error().kind(), DbErrorKind::NotFound);
}

// Pins names, order and argument types of the API, so a change in the schema or in the way fields
// are derived from it shows up here even when no text in the table uses the field.
TEST(MessagingApi, RootFieldsOfTheMessagingSchema) {
  auto db = Database::open(MemoryBackend(), messaging_schema());
  ASSERT_TRUE(db);
  std::vector<std::string> names;
  // Collected in the order in which the query type lists them, since the comparison below is
  // sensitive to order as well as to names.
  for (const auto& f : db->graphql_schema().query_type().fields()) names.push_back(f.name());
  // The order follows the types of the schema. A single document gives one field, and a collection
  // gives a list field followed by a lookup field: 2 documents and 13 collections make 2 + 26 = 28
  // names. The list name is the type name with an s added, hence driveEntrys, and the
  // application's texts use that same spelling.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "profilePublic", "devices", "device", "profileSecrets", "contacts", "contact",
                       "outboundMessages", "outboundMessage", "readReceipts", "readReceipt",
                       "inboxMessages", "inboxMessage", "sentMessages", "sentMessage", "groups",
                       "group", "signalingSessions", "signalingSession", "protocolSessions",
                       "protocolSession", "groupProtocolSessions", "groupProtocolSession",
                       "fileTransfers", "fileTransfer", "driveEntrys", "driveEntry", "driveBlobs",
                       "driveBlob"}));
  // Flattens a mutation's arguments into one string so that names, types and order are compared at
  // once. A separator follows the last argument too, which is why the expected strings end in a
  // comma and a space.
  auto args = [&](std::string_view field) {
    std::string out;
    for (const auto& a : db->graphql_schema().mutation_type()->find_field(field)->arguments())
      out += a.name + ": " + a.type.text() + ", ";
    return out;
  };
  // In a create the fields that the schema requires carry an exclamation mark, while id stays
  // optional so that the caller may name the row or leave that to the database.
  EXPECT_EQ(args("createSentMessage"),
            "id: ID, contactId: ID!, recipientId: ID!, body: String!, outboundMessageId: ID!, "
            "createdAt: Int, readAt: Int, attachmentName: String, attachmentMime: String, "
            "attachmentSize: Int, attachmentData: String, groupId: ID, awaitingReceipt: Int, ");
  // In an update the marks are reversed: id is required to find the row, and the other fields
  // become optional, so a text can send readAt alone.
  EXPECT_EQ(args("updateSentMessage"),
            "id: ID!, contactId: ID, recipientId: ID, body: String, outboundMessageId: ID, "
            "createdAt: Int, readAt: Int, attachmentName: String, attachmentMime: String, "
            "attachmentSize: Int, attachmentData: String, groupId: ID, awaitingReceipt: Int, ");
  // A delete takes the key and nothing else.
  EXPECT_EQ(args("deleteSentMessage"), "id: ID!, ");
  // A single document needs no id to be found, so none is accepted. publicKey is required in the
  // type but optional here, which lets one text send only protocolBundles and another call the
  // mutation with no arguments at all.
  EXPECT_EQ(args("updateProfilePublic"),
            "publicKey: String, protocolBundles: String, retiredProfileIds: String, ");
  // The mark on the result type means that a create answers with a row or an error, not with a
  // bare null.
  EXPECT_EQ(db->graphql_schema().mutation_type()->find_field("createSentMessage")->type().text(),
            "SentMessage!");
}

}  // namespace
}  // namespace db_core
