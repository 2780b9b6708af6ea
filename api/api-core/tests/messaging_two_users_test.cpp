// Users exchanging messages through their stores, with each mailbox's rows
// handed to the other side as a fetch would bring them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "crypto_cascade/secrets.hpp"
#include "messaging/cascade.hpp"
#include "messaging/common.hpp"
#include "messaging/hybrid.hpp"
#include "messaging/ingest.hpp"
#include "messaging_fixture.hpp"
#include "messaging_keys.hpp"
#include "support/encoding.hpp"

namespace api_core::testing {
namespace {

using messaging::IngestCounts;
using messaging::MailboxRows;

// One side of a conversation: a user with a store of its own, plus the public half that the others
// need. The bundles and public key are copies, so befriend can hand them over without touching
// this person's session. Person owns its User and can be moved but not copied.
struct Person {
  std::string id;
  std::unique_ptr<User> user;
  std::string bundles;
  support::Bytes public_key;
  std::map<std::string, std::string> contact_of;  // profile id -> contact row id
};

// Each person gets newly generated protocol secrets, while the RSA pair comes from a numbered set,
// so people who talk to each other need different values of key. Secrets and bundles go both into
// the session and into the store, so code that reads either one finds the same identity.
Person make_person(std::string id, int key) {
  Person p{id, std::make_unique<User>(id), "", rsa_pair(key).public_key, {}};
  auto secrets = crypto_cascade::generate_protocol_identity();
  // A non-fatal check, because gtest's ASSERT macros need a function that returns void; the lines
  // below still depend on it having passed.
  EXPECT_TRUE(secrets.has_value());
  Session& s = p.user->session();
  s.public_key = rsa_pair(key).public_key;
  s.private_key = rsa_pair(key).private_key;
  s.protocol_secrets = secrets->to_json().value();
  s.protocol_bundles = secrets->bundles_json().value();
  p.bundles = s.protocol_bundles;
  p.user->gql("mutation($s: String) { updateProfileSecrets(displayName: \"U\", handle: \"u\", privateKey: \"k\", "
              "protocolSecrets: $s) { displayName } }",
              Json::object({{"s", s.protocol_secrets}}));
  p.user->gql("mutation($b: String) { updateProfilePublic(protocolBundles: $b) { id } }", Json::object({{"b", p.bundles}}));
  return p;
}

// Makes the two active contacts of each other, with keys and bundles already exchanged, so no
// hello has to pass between them. It must run before send or fetch: both look the other person up
// in contact_of with at, which throws when there is no entry.
void befriend(Person& a, Person& b) {
  a.contact_of[b.id] = a.user->add_contact(Json::object({{"peerProfileId", b.id},
                                                         {"connectionStatus", "active"},
                                                         {"peerPublicKey", support::base64_encode(b.public_key)},
                                                         {"peerProtocolBundles", b.bundles}}));
  b.contact_of[a.id] = b.user->add_contact(Json::object({{"peerProfileId", a.id},
                                                         {"connectionStatus", "active"},
                                                         {"peerPublicKey", support::base64_encode(a.public_key)},
                                                         {"peerProtocolBundles", a.bundles}}));
}

// Takes a snapshot of what this person's mailbox would show, read straight from the store. It is a
// copy: tests may alter, drop or add rows before handing it to a reader, and later sends do not
// appear in it.
MailboxRows mailbox_of(Person& p) {
  Json data = p.user->gql("{ outboundMessages { id recipientId senderId ciphertext body createdAt ackReadReceiptIds groupId } "
                          "readReceipts { id messageId senderId readAt } }");
  return {data.find("outboundMessages")->items(), data.find("readReceipts")->items()};
}

// Plays one poll of a mailbox without git: reader takes in the given rows as coming from its
// contact row for from. The Context is filled by hand from reader's app because no request is
// involved. A failed ingest is recorded as a test failure and gives zero counts, so the caller can
// carry on.
IngestCounts fetch(Person& reader, Person& from, const MailboxRows& rows) {
  ApiApp& app = reader.user->app();
  Context ctx{"", Json(), {}, Method::Post, false, app.session(), app.database(), app.peers()};
  auto counts = messaging::ingest_peer_snapshot(ctx, reader.contact_of.at(from.id), rows);
  EXPECT_TRUE(counts.has_value()) << (counts ? "" : counts.error().message);
  return counts ? *counts : IngestCounts{};
}
// Offers the whole current mailbox each time, old rows included. The counts therefore tell only
// what was new to the reader, not how many rows were there.
IngestCounts fetch(Person& reader, Person& from) { return fetch(reader, from, mailbox_of(from)); }

// Sends through the route from one person to the other, using the sender's own contact row for the
// recipient. Nothing arrives until the recipient fetches. The returned body holds the outbound id
// that receipts and later checks refer to.
Response send(Person& from, Person& to, Json extra = Json::object()) {
  extra.set("toContactId", from.contact_of.at(to.id));
  // A message with only an attachment has no text; an empty body is filled in for it.
  if (extra.find("body") == nullptr) extra.set("body", "");
  Response r = from.user->call("POST", "/messages/send", extra);
  EXPECT_EQ(r.status, 200) << error_text(r);
  return r;
}

// The inbox texts in sorted order, so expectations do not depend on the order in which the store
// lists its rows.
std::vector<std::string> bodies(Person& p) {
  std::vector<std::string> out;
  const Response inbox = p.user->call("GET", "/messages/inbox");
  for (const Json& row : inbox.body.find("messages")->items()) {
    out.push_back(row.find("body")->as_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One pair of people shared by all cases of the suite, made once. What a case leaves behind stays:
// messages, contacts, groups, and the state of the encrypted sessions. A case must therefore
// compare against a count taken beforehand, or first fetch what is unread, and must not expect an
// empty inbox unless it runs first.
class TwoUsers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    alice_ = new Person(make_person("alice", 0));
    bob_ = new Person(make_person("bob", 1));
    befriend(*alice_, *bob_);
  }
  static void TearDownTestSuite() {
    delete alice_;
    delete bob_;
  }
  static Person* alice_;
  static Person* bob_;
};
Person* TwoUsers::alice_ = nullptr;
Person* TwoUsers::bob_ = nullptr;

// Needs a pair that has exchanged nothing yet: it expects an empty inbox for Bob and exact lists
// of texts afterwards, so it has to stay the first case of the suite.
TEST_F(TwoUsers, MessagesReceiptsAndAcknowledgements) {
  Person& alice = *alice_;
  Person& bob = *bob_;
  // Both write first, before either has read anything.
  send(alice, bob, Json::object({{"body", "hello bob"}}));
  send(bob, alice, Json::object({{"body", "hello alice"}}));
  EXPECT_EQ(bodies(bob).size(), 0u);
  // Compares all counters at once: those not named are zero, so a stray skip or removal would fail
  // here too.
  EXPECT_EQ(fetch(bob, alice), (IngestCounts{.new_messages = 1}));
  EXPECT_EQ(fetch(alice, bob), (IngestCounts{.new_messages = 1}));
  EXPECT_EQ(bodies(bob), std::vector<std::string>{"hello bob"});
  EXPECT_EQ(bodies(alice), std::vector<std::string>{"hello alice"});
  // Nothing new the second time.
  EXPECT_EQ(fetch(bob, alice), IngestCounts{});
  // No outbound row carries the text.
  for (const Json& row : mailbox_of(alice).outbound) {
    // Looks for a word both greetings share; the body column is checked as well, since a text left
    // there would be just as open.
    EXPECT_EQ(row.find("ciphertext")->as_string().find("hello"), std::string::npos);
    const Json* body = row.find("body");
    EXPECT_TRUE(body == nullptr || body->is_null() || *body == Json(""));
  }

  // Bob reads; Alice learns of it and her outbound row goes.
  const Json inbox = bob.user->call("GET", "/messages/inbox").body;
  const std::string inbox_id = inbox.find("messages")->items()[0].find("id")->as_string();
  // Reading writes a receipt into Bob's store, and that receipt is what his mailbox shows to Alice
  // at her next fetch.
  Response read = bob.user->call("POST", "/messages/" + inbox_id + "/read");
  ASSERT_EQ(read.status, 200) << error_text(read);
  const std::string receipt = read.body.find("readReceiptId")->as_string();
  // The receipt names Alice's outbound row. Taking it in deletes that row and stamps readAt on her
  // sent copy, which stays as her record of the message.
  EXPECT_EQ(fetch(alice, bob), (IngestCounts{.removed_outbound = 1}));
  EXPECT_EQ(mailbox_of(alice).outbound.size(), 0u);
  Json sent = alice.user->gql("{ sentMessages { body readAt } }");
  ASSERT_EQ(sent.find("sentMessages")->size(), 1u);
  EXPECT_TRUE(sent.find("sentMessages")->items()[0].find("readAt")->is_integer());

  // Alice's next message acknowledges the receipt, which Bob then drops.
  send(alice, bob, Json::object({{"body", "seen it"}, {"ackReadReceiptIds", Json::array({receipt})}}));
  // One row does two jobs: its text is filed, and the receipt id it carries lets Bob delete the
  // receipt he had been keeping for Alice.
  EXPECT_EQ(fetch(bob, alice), (IngestCounts{.new_messages = 1, .removed_read_receipts = 1}));
  EXPECT_EQ(mailbox_of(bob).read_receipts.size(), 0u);
  // The acknowledgement stays in Alice's mailbox but deletes nothing more.
  EXPECT_EQ(fetch(bob, alice), IngestCounts{});

  // Replies ride on the established sessions.
  send(bob, alice, Json::object({{"body", "reply"}}));
  // Only the new reply counts; Bob's first greeting is still in his mailbox and has already been
  // filed.
  EXPECT_EQ(fetch(alice, bob).new_messages, 1u);
  EXPECT_EQ(bodies(alice), (std::vector<std::string>{"hello alice", "reply"}));
}

TEST_F(TwoUsers, AMailboxSpeaksOnlyForItsOwner) {
  Person& alice = *alice_;
  Person& bob = *bob_;
  send(alice, bob, Json::object({{"body", "genuine"}}));
  // The snapshot is changed below, so Alice's real store keeps only what she sent.
  MailboxRows rows = mailbox_of(alice);
  // Whoever writes to Alice's mailbox cannot claim to be someone else.
  Json forged = rows.outbound.back();
  forged.set("id", "forged-1");
  forged.set("senderId", "carol");
  rows.outbound.push_back(forged);
  const IngestCounts counts = fetch(bob, alice, rows);
  // The forged row is a copy of a real one with a new id and another sender. It is skipped by
  // itself, and the genuine rows beside it are still read.
  EXPECT_EQ(counts.new_messages, 1u);
  EXPECT_EQ(counts.skipped_outbound, 1u);
  Json senders = bob.user->gql("{ inboxMessages { senderId outboundMessageId } }");
  for (const Json& row : senders.find("inboxMessages")->items()) EXPECT_EQ(*row.find("senderId"), Json("alice"));

  // Alice can acknowledge only the receipts Bob wrote for her messages.
  Json carol_receipt = bob.user->gql("mutation { createReadReceipt(messageId: \"m\", senderId: \"carol\") { id } }");
  const std::string not_hers = carol_receipt.find("createReadReceipt")->find("id")->as_string();
  // Reuses a row of Alice's under a new id, so the acknowledgement it carries is looked at afresh.
  // The ids are stored as JSON text inside the column, hence the conversion.
  Json acking = rows.outbound.front();
  acking.set("id", "ack-1");
  acking.set("ackReadReceiptIds", Json(db_ops::ack_ids_to_json({not_hers})));
  EXPECT_EQ(fetch(bob, alice, MailboxRows{{acking}, {}}).removed_read_receipts, 0u);
  // The receipt written for carol is still there, though Alice's row named its exact id.
  EXPECT_EQ(mailbox_of(bob).read_receipts.size(), 1u);

  // A receipt from Bob's mailbox cannot remove what Alice sent to others.
  Json other = alice.user->gql("mutation { createOutboundMessage(recipientId: \"carol\", senderId: \"alice\", ciphertext: \"c\") { id } }");
  const std::string for_carol = other.find("createOutboundMessage")->find("id")->as_string();
  // A receipt made up by hand: it names a real outbound row of Alice's, but one addressed to
  // carol, while the mailbox it comes from is Bob's.
  MailboxRows receipt{{}, {Json::object({{"id", "r1"}, {"messageId", for_carol}, {"senderId", "alice"}, {"readAt", 5}})}};
  EXPECT_EQ(fetch(alice, bob, receipt), IngestCounts{});
  bool still_there = false;
  // Searches by id and not by count, as Alice's mailbox holds rows from earlier steps too.
  for (const Json& row : mailbox_of(alice).outbound) still_there |= row.find("id")->as_string() == for_carol;
  EXPECT_TRUE(still_there);
}

TEST_F(TwoUsers, AttachmentsBecomeDriveEntriesInsideTheirScope) {
  Person& alice = *alice_;
  Person& bob = *bob_;
  // The content has a zero byte in the middle, so handling it as a C string would cut it short and
  // change its hash.
  const support::Bytes content{'p', 'n', 'g', 0, 1, 2};
  const std::string data = support::base64_encode(content);
  // The name climbs out of its directory, and the next message gives an absolute drive path. The
  // size is sent as text here.
  send(alice, bob, Json::object({{"attachmentName", "../../etc/passwd"}, {"attachmentData", data}, {"attachmentSize", "6"}}));
  send(alice, bob, Json::object({{"body", "again"}, {"attachmentName", "passwd"}, {"attachmentData", data},
                                 {"driveShare", true}, {"drivePath", "/abs/passwd"}}));
  EXPECT_EQ(fetch(bob, alice).new_messages, 2u);
  Json drive = bob.user->gql("{ driveEntrys { path name scopeKind scopeId contentHash size importedFromMessageId } "
                             "driveBlobs { id data } }");
  std::vector<std::string> paths;
  for (const Json& e : drive.find("driveEntrys")->items()) {
    paths.push_back(e.find("path")->as_string());
    EXPECT_EQ(*e.find("contentHash"), Json(messaging::content_hash_hex(content)));
    EXPECT_EQ(*e.find("scopeKind"), Json("contact"));
    // The scope is Bob's own contact row for Alice; a file she sends can land only among the files
    // of that contact, whatever path she names.
    EXPECT_EQ(*e.find("scopeId"), Json(bob.contact_of.at("alice")));
  }
  std::sort(paths.begin(), paths.end());
  // Both names come down to "passwd". The second file gets a number and does not replace the
  // first, even though the contents are equal.
  EXPECT_EQ(paths, (std::vector<std::string>{"passwd", "passwd (2)"}));
  for (const Json& b : drive.find("driveBlobs")->items()) EXPECT_EQ(*b.find("data"), Json(data));
}

TEST_F(TwoUsers, LongAttachmentNamesStayDriveNames) {
  Person& alice = *alice_;
  Person& bob = *bob_;
  fetch(bob, alice);  // whatever earlier cases left unread
  // 304 bytes, over the limit of 255, sent twice so that the shortened names also collide.
  const std::string name = std::string(300, 'n') + ".txt";
  for (int i = 0; i < 2; ++i) send(alice, bob, Json::object({{"attachmentName", name}, {"attachmentData", "eA=="}}));
  EXPECT_EQ(fetch(bob, alice).new_messages, 2u);
  std::vector<std::string> paths;
  const Json drive = bob.user->gql("{ driveEntrys { path name } }");
  for (const Json& e : drive.find("driveEntrys")->items()) {
    const std::string path = messaging::text_of(e, "path");
    // The store is shared with the other cases, so entries with other names may be there.
    if (!path.starts_with("nnn")) continue;
    EXPECT_LE(path.size(), 255u);
    EXPECT_EQ(messaging::text_of(e, "name"), std::string(255, 'n'));
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  // Room for the " (2)" is made by cutting further: 251 + 4 = 255. The numbered path comes first
  // because at index 251 a space sorts before 'n'. The name column keeps the 255 letters in both
  // entries; only the path is made unique.
  EXPECT_EQ(paths, (std::vector<std::string>{std::string(251, 'n') + " (2)", std::string(255, 'n')}));
}

// Tries the function on its own: the last component is kept, with both kinds of slash as
// separators, control characters dropped and outer blanks trimmed. When nothing usable is left, as
// with "..", "a/" or "", the name becomes "attachment".
TEST(SafeFileName, KeepsOneHarmlessComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.txt", "a.txt"}, {"../../x", "x"}, {"dir\\y.doc", "y.doc"}, {"..", "attachment"},
      {"a/", "attachment"}, {"\x01name\n", "name"}, {"", "attachment"}, {" spaced .txt ", "spaced .txt"}};
  for (auto [in, want] : cases) EXPECT_EQ(messaging::safe_file_name(in), want) << in;
  // Cut to 255 bytes, never inside a character.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
  // In the second row 254 + 2 = 256 bytes, so the two-byte letter goes whole; in the third 253 + 2
  // = 255 just fits. The 200 accents take 400 bytes and are cut to 254, since 255 would split the
  // 128th. In the last row the cut drops the three-byte sign and leaves a trailing blank, which is
  // trimmed after it, giving 252.
  const std::pair<std::string, std::string> long_names[] = {
      {std::string(300, 'a'), std::string(255, 'a')},
      {std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a')},
      {std::string(253, 'a') + "\xc3\xa9", std::string(253, 'a') + "\xc3\xa9"},
      {accents, accents.substr(0, 254)},
      {"dir/" + std::string(252, 'b') + " \xe2\x82\xac", std::string(252, 'b')},
  };
  for (const auto& [in, want] : long_names) EXPECT_EQ(messaging::safe_file_name(in), want) << in.size();
}

}  // namespace
}  // namespace api_core::testing

namespace api_core::testing {
namespace {

// The people are local to the case, unlike in TwoUsers, so exact inbox and mailbox sizes can be
// expected.
TEST(ThreeUsers, AGroupExchangesMessages) {
  Person alice = make_person("alice", 0);
  Person bob = make_person("bob", 1);
  Person carol = make_person("carol", 2);
  befriend(alice, bob);
  befriend(alice, carol);
  // Bob and Carol must know each other as well: a group message is sealed separately to each
  // member through the sender's own contact row for that member.
  befriend(bob, carol);
  Response made = alice.user->call(
      "POST", "/groups",
      Json::object({{"title", "Trio"}, {"memberContactIds", Json::array({alice.contact_of["bob"], alice.contact_of["carol"]})}}));
  ASSERT_EQ(made.status, 200) << error_text(made);
  const std::string group = made.body.find("group")->find("id")->as_string();

  // toContactId names only Bob, but with a groupId the message goes to every other member, so one
  // call leaves two outbound rows.
  Response sent = send(alice, bob, Json::object({{"body", "hi all"}, {"groupId", group}}));
  EXPECT_EQ(*sent.body.find("groupId"), Json(group));
  EXPECT_EQ(mailbox_of(alice).outbound.size(), 2u);
  for (Person* p : {&bob, &carol}) {
    EXPECT_EQ(fetch(*p, alice).new_messages, 1u) << p->id;
    EXPECT_EQ(bodies(*p), std::vector<std::string>{"hi all"}) << p->id;
    // Neither Bob nor Carol was told of the group beforehand; reading the message creates it in
    // their stores under Alice's group id, with the same members.
    Json groups = p->user->gql("{ groups { id title memberProfileIds } }");
    ASSERT_EQ(groups.find("groups")->size(), 1u);
    EXPECT_EQ(*groups.find("groups")->items()[0].find("id"), Json(group));
    EXPECT_EQ(*groups.find("groups")->items()[0].find("memberProfileIds"), Json("[\"alice\",\"bob\",\"carol\"]"));
  }

  send(bob, alice, Json::object({{"body", "bob here"}, {"groupId", group}}));
  EXPECT_EQ(fetch(alice, bob).new_messages, 1u);
  // Bob addressed his message to Alice, and Carol gets her copy all the same. He sends on the
  // member list he learned from Alice's message.
  EXPECT_EQ(fetch(carol, bob).new_messages, 1u);
  EXPECT_EQ(bodies(carol), (std::vector<std::string>{"bob here", "hi all"}));
  Json inbox = alice.user->gql("{ inboxMessages { body groupId senderId } }");
  ASSERT_EQ(inbox.find("inboxMessages")->size(), 1u);
  EXPECT_EQ(*inbox.find("inboxMessages")->items()[0].find("groupId"), Json(group));
  EXPECT_EQ(*inbox.find("inboxMessages")->items()[0].find("senderId"), Json("bob"));
}

}  // namespace
}  // namespace api_core::testing

namespace api_core::testing {
namespace {

TEST_F(TwoUsers, SendRefusalsInTheirOrder) {
  Person& alice = *alice_;
  const std::string bob = alice.contact_of.at("bob");
  // Status alone does not make a contact usable: this one is active, but its profile id is still
  // "pending".
  const std::string pending = alice.user->add_contact(Json::object({{"peerProfileId", "pending"}, {"connectionStatus", "active"}}));
  // The groups are put straight into the store to get member lists unfit for sending: one without
  // Alice, one with a member she has no contact for, and one with nobody but her.
  Json raw = alice.user->gql("mutation { createGroup(title: \"G\", memberProfileIds: \"[\\\"x\\\",\\\"y\\\"]\") { id } }");
  const std::string foreign = raw.find("createGroup")->find("id")->as_string();
  Json mine = alice.user->gql("mutation { createGroup(title: \"G\", memberProfileIds: \"[\\\"alice\\\",\\\"dave\\\"]\") { id } }");
  const std::string with_dave = mine.find("createGroup")->find("id")->as_string();
  Json solo = alice.user->gql("mutation { createGroup(title: \"G\", memberProfileIds: \"[\\\"alice\\\"]\") { id } }");
  const std::string alone = solo.find("createGroup")->find("id")->as_string();
  struct Case {
    Json body;
    std::string error;
  };
  // Each body is sound up to the check it is meant to fail, so the table shows the order: fields,
  // contact, its verification, recipientPublicKey, and then the group. The group is looked up
  // first, then checked for membership, then for its other members.
  const Case cases[] = {
      {Json::object({{"body", "x"}}), "bad request: toContactId required"},
      {Json::object({{"toContactId", bob}}), "bad request: body required"},
      {Json::object({{"toContactId", "none"}, {"body", "x"}}), "not found: contact not found"},
      {Json::object({{"toContactId", pending}, {"body", "x"}}), "bad request: contact is not verified; verify before sending"},
      {Json::object({{"toContactId", bob}, {"body", "x"}, {"recipientPublicKey", "k"}}),
       "bad request: recipientPublicKey is not supported; peer protocol bundles required"},
      {Json::object({{"toContactId", bob}, {"body", "x"}, {"groupId", "nope"}}), "not found: group not found"},
      {Json::object({{"toContactId", bob}, {"body", "x"}, {"groupId", foreign}}), "bad request: not a member of this group"},
      {Json::object({{"toContactId", bob}, {"body", "x"}, {"groupId", with_dave}}), "bad request: no contact for group member dave"},
      {Json::object({{"toContactId", bob}, {"body", "x"}, {"groupId", alone}}), "bad request: group has no other members"},
  };
  // Counted before and after, since a refusal must leave no outbound row; a group send that
  // stopped half way would show up here.
  const std::size_t before = mailbox_of(alice).outbound.size();
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(alice.user->call("POST", "/messages/send", c.body)), c.error) << c.body.dump();
  }
  EXPECT_EQ(mailbox_of(alice).outbound.size(), before);
  // An empty group id sends one to one.
  Response one = send(alice, *bob_, Json::object({{"body", "x"}, {"groupId", ""}, {"recipientPublicKey", ""}}));
  // An empty recipientPublicKey passes too: only a filled one is refused.
  EXPECT_TRUE(one.body.find("groupId")->is_null());
}

TEST_F(TwoUsers, LiveMessagesSealAndUnseal) {
  Person& alice = *alice_;
  Person& bob = *bob_;
  // Sealing hands the ciphertext back to the caller instead of filing an outbound row; carrying it
  // to the peer is the caller's work. The body here is itself a message record, which is how group
  // fields travel with a live text.
  Response sealed = alice.user->call("POST", "/messages/seal",
                                     Json::object({{"toContactId", alice.contact_of.at("bob")}, {"body", "{\"v\":1,\"body\":\"live\",\"groupId\":\"g\"}"}}));
  ASSERT_EQ(sealed.status, 200) << error_text(sealed);
  Response opened = bob.user->call("POST", "/messages/unseal",
                                   Json::object({{"fromContactId", bob.contact_of.at("alice")}, {"ciphertext", *sealed.body.find("ciphertext")}}));
  ASSERT_EQ(opened.status, 200) << error_text(opened);
  // The opened text is recognised as a record and split into its fields; the two group fields it
  // lacks come back as an empty list and an empty text.
  EXPECT_EQ(opened.body, parse("{\"body\":\"live\",\"groupId\":\"g\",\"groupMemberIds\":[],\"groupTitle\":\"\"}"));

  // When both are given, dataB64 is what gets sealed and body is not used: the bytes come back
  // below and "ignored" does not.
  Response bytes = alice.user->call("POST", "/messages/seal",
                                    Json::object({{"toContactId", alice.contact_of.at("bob")}, {"dataB64", "/w=="}, {"body", "ignored"}}));
  Response raw = bob.user->call("POST", "/messages/unseal",
                                Json::object({{"fromContactId", bob.contact_of.at("alice")}, {"ciphertext", *bytes.body.find("ciphertext")}}));
  EXPECT_EQ(raw.body, parse("{\"dataB64\":\"/w==\"}"));
  // Asked for raw bytes, a plaintext that reads as a message record comes back whole.
  Response again = alice.user->call("POST", "/messages/seal",
                                    Json::object({{"toContactId", alice.contact_of.at("bob")}, {"body", "{\"v\":1,\"body\":\"live\",\"groupId\":\"g\"}"}}));
  // The same record as in the first exchange, sealed anew. Without raw it would be split into
  // fields; with it, a caller that sent arbitrary bytes gets exactly those back, even if they
  // happen to look like a record.
  Response record = bob.user->call("POST", "/messages/unseal",
                                   Json::object({{"fromContactId", bob.contact_of.at("alice")},
                                                 {"ciphertext", *again.body.find("ciphertext")}, {"raw", true}}));
  ASSERT_EQ(record.status, 200) << error_text(record);
  EXPECT_EQ(record.body, parse("{\"dataB64\":\"eyJ2IjoxLCJib2R5IjoibGl2ZSIsImdyb3VwSWQiOiJnIn0=\"}"));

  struct Case {
    const char* path;
    Json body;
    const char* error;
  };
  // No contact "x" or "c" exists, so these rows also show what is checked first. A bad encoding
  // and an unsupported cascade version are reported ahead of the missing contact; only the v4
  // ciphertext gets as far as the lookup.
  const Case cases[] = {
      {"/messages/seal", Json::object({{"toContactId", "x"}, {"dataB64", "!!"}, {"body", "b"}}), "bad request: invalid dataB64 encoding"},
      {"/messages/seal", Json::object({{"toContactId", "x"}}), "bad request: body or dataB64 required"},
      {"/messages/seal", Json::object({{"toContactId", ""}, {"body", "b"}}), "not found: contact not found"},
      {"/messages/unseal", Json::object({{"ciphertext", "c"}}), "bad request: fromContactId required"},
      {"/messages/unseal", Json::object({{"fromContactId", "c"}}), "bad request: ciphertext required"},
      {"/messages/unseal", Json::object({{"fromContactId", "c"}, {"ciphertext", "{\"scheme\":\"cascade\",\"v\":3}"}}),
       "crypto: unsupported ciphertext; cascade v4 required"},
      {"/messages/unseal", Json::object({{"fromContactId", "c"}, {"ciphertext", "{\"scheme\":\"cascade\",\"v\":4}"}}),
       "not found: contact not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(alice.user->call("POST", c.path, c.body)), c.error) << c.body.dump();
}

}  // namespace
}  // namespace api_core::testing

namespace api_core::testing {
namespace {

TEST_F(TwoUsers, AnOpenedMessageIsKeptOnlyWithItsSession) {
  Person& alice = *alice_;
  Person& bob = *bob_;
  // Either write failing leaves neither behind, so the next fetch opens it.
  for (const char* refused : {"createInboxMessage(", "updateProtocolSession("}) {
    // Needed for the count of exactly one new message at the end of the round.
    fetch(bob, alice);  // whatever earlier cases left unread
    const std::string text = std::string("must not vanish ") + refused;
    send(alice, bob, Json::object({{"body", text}}));
    const std::size_t before = bodies(bob).size();
    // From here on the store refuses the one mutation named, first the inbox row and then the
    // session. The two rounds cover a failure on either side of the pair of writes.
    bob.user->refuse_requests(refused);
    ApiApp& app = bob.user->app();
    Context ctx{"", Json(), {}, Method::Post, false, app.session(), app.database(), app.peers()};
    // Calls the ingest directly, because the fetch helper would record the expected failure as a
    // test failure.
    auto failed = messaging::ingest_peer_snapshot(ctx, bob.contact_of.at("alice"), mailbox_of(alice));
    ASSERT_FALSE(failed.has_value()) << refused;
    EXPECT_EQ(failed.error(), ApiError::storage("refused"));
    EXPECT_EQ(bodies(bob).size(), before) << refused;
    // An empty text lifts the refusal. The same message then opens, which it could not if the
    // session had been saved past it: a ratchet key serves for one message only.
    bob.user->refuse_requests("");
    EXPECT_EQ(fetch(bob, alice).new_messages, 1u) << refused;
    const std::vector<std::string> now = bodies(bob);
    EXPECT_NE(std::find(now.begin(), now.end(), text), now.end()) << refused;
  }
}

// A message whose row never reached the contact (lost before it was
// fetched) holds up nothing after it: the later ones open on the keys the
// ratchets skip, and the missing one still opens if it turns up.
TEST_F(TwoUsers, AMissingMessageHoldsUpNoLaterOne) {
  // Uses the shared pair, so the counts below hold only because everything sent earlier is read
  // before the gap is made.
  Person& alice = *alice_;
  Person& bob = *bob_;
  // The session stands: the message that starts one carries its handshake.
  send(alice, bob, Json::object({{"body", "gap: before"}}));
  fetch(bob, alice);
  // Kept by id, so that this one row can be taken out of a snapshot while the two after it stay.
  const std::string lost_id = send(alice, bob, Json::object({{"body", "gap: late"}})).body.find("id")->as_string();
  send(alice, bob, Json::object({{"body", "gap: after"}}));
  send(alice, bob, Json::object({{"body", "gap: after that"}}));
  MailboxRows rows = mailbox_of(alice);
  MailboxRows without = rows;
  std::erase_if(without.outbound, [&](const Json& row) { return row.find("id")->as_string() == lost_id; });
  // Makes sure exactly one row went missing; otherwise the counts below would prove nothing about
  // a gap.
  ASSERT_EQ(without.outbound.size() + 1, rows.outbound.size());
  const IngestCounts first = fetch(bob, alice, without);
  // Both later messages open although the one before them was never seen. The key for the gap must
  // be kept at this point, or the late row could not be opened afterwards.
  EXPECT_EQ(first.new_messages, 2u);
  EXPECT_EQ(first.skipped_outbound, 0u);
  const IngestCounts late = fetch(bob, alice, rows);
  // Offered the full snapshot, Bob files only the late one; the two already read are neither filed
  // again nor counted as skipped.
  EXPECT_EQ(late.new_messages, 1u);
  EXPECT_EQ(late.skipped_outbound, 0u);
  const std::vector<std::string> now = bodies(bob);
  for (const char* text : {"gap: late", "gap: after", "gap: after that"}) {
    // Counts each text instead of just looking for it, so a message filed twice fails as well.
    EXPECT_EQ(std::count(now.begin(), now.end(), text), 1) << text;
  }
}

// The text that starts a contact's sessions may go live and be lost on the
// link; its mailbox copy, sealed after it, still opens, and so does the rest.
TEST_F(TwoUsers, AFirstTextLostLiveLeavesItsMailboxCopyReadable) {
  // Both directions are read first, so that after the reset no older row is left unread that was
  // sealed under the sessions about to be dropped.
  Person& alice = *alice_;
  Person& bob = *bob_;
  fetch(bob, alice);  // whatever earlier cases left unread
  fetch(alice, bob);
  // Both sides have to forget the session. If only one did, the next text would not be the start
  // of a conversation for the two of them.
  for (auto [p, other] : {std::pair{&alice, "bob"}, std::pair{&bob, "alice"}}) {
    ASSERT_TRUE(messaging::reset_contact_session(p->user->app().database(), p->contact_of.at(other)));
  }
  // The sealed text is never handed to Bob, which stands for the loss on the link. It still moves
  // Alice's session forward, so her next message is no longer the first one she sealed.
  Response lost = alice.user->call("POST", "/messages/seal",
                                   Json::object({{"toContactId", alice.contact_of.at("bob")}, {"body", "lost"}}));
  ASSERT_EQ(lost.status, 200) << error_text(lost);
  send(alice, bob, Json::object({{"body", "start: by mailbox"}}));
  // Bob has seen nothing of this session, yet the second text opens; what he needs to begin a
  // session must therefore be in this row too.
  EXPECT_EQ(fetch(bob, alice).new_messages, 1u);
  // The answer and the text after it prove the session in both directions, not just the one
  // message that started it.
  send(bob, alice, Json::object({{"body", "start: answer"}}));
  EXPECT_EQ(fetch(alice, bob).new_messages, 1u);
  send(alice, bob, Json::object({{"body", "start: and on"}}));
  EXPECT_EQ(fetch(bob, alice).new_messages, 1u);
  const std::vector<std::string> now = bodies(bob);
  for (const char* text : {"start: by mailbox", "start: and on"}) {
    EXPECT_EQ(std::count(now.begin(), now.end(), text), 1) << text;
  }
}

TEST_F(TwoUsers, ContactSignalingRowsOpenForTheContact) {
  Person& alice = *alice_;
  Person& bob = *bob_;
  // Publishing to a contact seals the bundle to that contact, unlike the own-device rows, which
  // are sealed to the profile itself.
  Response published = alice.user->call(
      "POST", "/signaling/publish",
      Json::object({{"role", "answer"}, {"bundle", Json::object({{"sdp", "x"}})}, {"toContactId", alice.contact_of.at("bob")},
                    {"fromDeviceId", "a1"}}));
  ASSERT_EQ(published.status, 200) << error_text(published);
  EXPECT_EQ(*published.body.find("item")->find("recipientId"), Json("bob"));
  Json rows = alice.user->gql("{ signalingSessions { recipientId ciphertext toDeviceId } }");
  const Json* row = nullptr;
  for (const Json& r : rows.find("signalingSessions")->items()) {
    // The pointer looks into rows, which must stay alive and unchanged as long as row is used.
    if (r.find("recipientId")->as_string() == "bob") row = &r;
  }
  ASSERT_NE(row, nullptr);
  // Neither the bundle's text nor its base64 form is there in the clear; a
  // bare "sdp" turns up by chance in about one base64 text in a hundred.
  EXPECT_EQ(row->find("ciphertext")->as_string().find("\"sdp\""), std::string::npos);
  EXPECT_EQ(row->find("ciphertext")->as_string().find("eyJzZHAiOiJ4In0"), std::string::npos);
  ApiApp& app = bob.user->app();
  Context ctx{"", Json(), {}, Method::Post, false, app.session(), app.database(), app.peers()};
  // Signaling rows are not part of a mailbox snapshot, so Bob opens the ciphertext directly
  // through his contact row for Alice.
  auto plain = messaging::decrypt_from_contact(ctx, bob.contact_of.at("alice"), row->find("ciphertext")->as_string(), std::nullopt);
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  // The bundle was given as an object and arrives as its compact JSON text.
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "{\"sdp\":\"x\"}");
  // Own-device listing never shows contact rows.
  EXPECT_EQ(alice.user->call("GET", "/signaling/mine").body.find("signaling")->size(), 0u);
}

}  // namespace
}  // namespace api_core::testing

namespace api_core::testing {
namespace {

// Gives the member list as the JSON text the store holds, so it can be compared without parsing. A
// group this person does not know gives "", which matches no real list and makes the comparison
// fail plainly.
std::string group_members(Person& p, const std::string& group) {
  Json groups = p.user->gql("{ groups { id memberProfileIds } }");
  for (const Json& g : groups.find("groups")->items()) {
    if (g.find("id")->as_string() == group) return g.find("memberProfileIds")->as_string();
  }
  return "";
}

// A member added to a group is known to every member once they read the
// message that added it, not only to the one who added it: their next
// messages reach it, and its messages reach them.
TEST(ThreeUsers, AnAddedMemberIsKnownToEveryMember) {
  // The group starts with Alice and Bob only, while all three are already contacts; membership is
  // thus the only thing that changes during the case.
  Person alice = make_person("alice", 0);
  Person bob = make_person("bob", 1);
  Person carol = make_person("carol", 2);
  befriend(alice, bob);
  befriend(alice, carol);
  befriend(bob, carol);
  Response made = alice.user->call(
      "POST", "/groups", Json::object({{"title", "Duo"}, {"memberContactIds", Json::array({alice.contact_of["bob"]})}}));
  ASSERT_EQ(made.status, 200) << error_text(made);
  const std::string group = made.body.find("group")->find("id")->as_string();
  send(alice, bob, Json::object({{"body", "one"}, {"groupId", group}}));
  EXPECT_EQ(fetch(bob, alice).new_messages, 1u);
  // Fixes Bob's list before the change, so the later check shows that it was really updated.
  EXPECT_EQ(group_members(bob, group), "[\"alice\",\"bob\"]");

  Response added = alice.user->call("POST", "/groups/" + group + "/members",
                                    Json::object({{"memberContactIds", Json::array({alice.contact_of["carol"]})}}));
  ASSERT_EQ(added.status, 200) << error_text(added);
  // Adding Carol changes only Alice's store. The others learn of it from this message, which
  // carries the new member list along with its text.
  send(alice, bob, Json::object({{"body", "two"}, {"groupId", group}}));
  EXPECT_EQ(fetch(bob, alice).new_messages, 1u);
  EXPECT_EQ(fetch(carol, alice).new_messages, 1u);
  // Bob's existing group is extended and Carol's is created, and both end with the same list as
  // Alice's.
  for (Person* p : {&bob, &carol}) EXPECT_EQ(group_members(*p, group), "[\"alice\",\"bob\",\"carol\"]") << p->id;

  send(bob, alice, Json::object({{"body", "three"}, {"groupId", group}}));
  // One row for Alice and one for Carol: Bob sends to the member he was told of, not to the pair
  // he started with.
  EXPECT_EQ(mailbox_of(bob).outbound.size(), 2u);
  send(carol, alice, Json::object({{"body", "four"}, {"groupId", group}}));
  EXPECT_EQ(fetch(alice, bob).new_messages, 1u);
  EXPECT_EQ(fetch(alice, carol).new_messages, 1u);
  EXPECT_EQ(fetch(carol, bob).new_messages, 1u);
  EXPECT_EQ(fetch(bob, carol).new_messages, 1u);
  EXPECT_EQ(bodies(alice), (std::vector<std::string>{"four", "three"}));
  EXPECT_EQ(bodies(bob), (std::vector<std::string>{"four", "one", "two"}));
  // Carol never gets "one", which was sent before she joined.
  EXPECT_EQ(bodies(carol), (std::vector<std::string>{"three", "two"}));
}

// A contact row that holds another contact's profile id (kept from before
// such rows were refused) speaks only for its own mailbox: its receipts and
// acknowledgements name rows of the real holder in vain, for direct and
// group messages alike, while the holder's own do their work. A group copy
// names its member by profile id alone, so while two rows hold that id
// neither one's receipt counts for it.
TEST(ThreeUsers, ReceiptsCountOnlyFromTheContactRowAMessageWentTo) {
  // Two people are enough: the third party is a second contact row in Alice's store that claims
  // Bob's profile id.
  Person alice = make_person("alice", 0);
  Person bob = make_person("bob", 1);
  befriend(alice, bob);
  Response made = alice.user->call("POST", "/groups",
                                   Json::object({{"title", "Pair"}, {"memberContactIds", Json::array({alice.contact_of["bob"]})}}));
  ASSERT_EQ(made.status, 200) << error_text(made);
  const std::string group = made.body.find("group")->find("id")->as_string();
  const std::string direct = send(alice, bob, Json::object({{"body", "direct"}})).body.find("id")->as_string();
  const std::string grouped =
      send(alice, bob, Json::object({{"body", "grouped"}, {"groupId", group}})).body.find("id")->as_string();
  // Added after both messages were sent, so they went out while Bob's row was the only one holding
  // the id. The receipts are judged with both rows in place.
  const std::string impostor = alice.user->add_contact(Json::object({{"peerProfileId", "bob"},
                                                                     {"connectionStatus", "active"},
                                                                     {"displayName", "not bob"}}));
  // Like fetch, but the caller names the contact row, since contact_of keeps only the real one and
  // the point here is to read the same rows through either.
  auto ingest_as = [](Person& reader, const std::string& contact, const MailboxRows& rows) {
    ApiApp& app = reader.user->app();
    Context ctx{"", Json(), {}, Method::Post, false, app.session(), app.database(), app.peers()};
    auto counts = messaging::ingest_peer_snapshot(ctx, contact, rows);
    EXPECT_TRUE(counts.has_value()) << (counts ? "" : counts.error().message);
    return counts ? *counts : IngestCounts{};
  };
  // One set of receipts, for the direct and the group message, is used three times below. Only the
  // contact row it is read through, and the rows that exist, change the outcome.
  MailboxRows receipts{{}, {}};
  for (const std::string& id : {direct, grouped}) {
    receipts.read_receipts.push_back(
        Json::object({{"id", "r-" + id}, {"messageId", id}, {"senderId", "alice"}, {"readAt", 5}}));
  }
  EXPECT_EQ(ingest_as(alice, impostor, receipts).removed_outbound, 0u);
  EXPECT_EQ(mailbox_of(alice).outbound.size(), 2u);
  // The same receipts through Bob's real row remove the direct message. The group copy stays,
  // because its profile id still matches two rows.
  EXPECT_EQ(ingest_as(alice, alice.contact_of["bob"], receipts).removed_outbound, 1u);
  ASSERT_EQ(mailbox_of(alice).outbound.size(), 1u);
  EXPECT_EQ(mailbox_of(alice).outbound[0].find("id")->as_string(), grouped);
  Response removed = alice.user->call("DELETE", "/contacts/" + impostor);
  ASSERT_EQ(removed.status, 200) << error_text(removed);
  // With the second row deleted the id is unambiguous again, and the receipt that did not count
  // before now removes the group copy.
  EXPECT_EQ(ingest_as(alice, alice.contact_of["bob"], receipts).removed_outbound, 1u);
  EXPECT_EQ(mailbox_of(alice).outbound.size(), 0u);

  // Alice's receipt for Bob's message goes only on Bob's acknowledgement.
  send(bob, alice, Json::object({{"body", "to alice"}}));
  EXPECT_EQ(fetch(alice, bob).new_messages, 1u);
  const Json inbox = alice.user->call("GET", "/messages/inbox").body;
  const std::string read_id = inbox.find("messages")->items()[0].find("id")->as_string();
  Response read = alice.user->call("POST", "/messages/" + read_id + "/read");
  ASSERT_EQ(read.status, 200) << error_text(read);
  const std::string receipt_id = read.body.find("readReceiptId")->as_string();
  // Bob's own row under a new id, with Alice's receipt id put in as acknowledged. It is offered to
  // Alice through two contact rows in turn.
  Json acking = mailbox_of(bob).outbound.front();
  acking.set("id", "ack-1");
  acking.set("ackReadReceiptIds", Json(db_ops::ack_ids_to_json({receipt_id})));
  const std::string second = alice.user->add_contact(Json::object({{"peerProfileId", "bob"},
                                                                   {"connectionStatus", "active"},
                                                                   {"displayName", "not bob either"}}));
  // The new row with Bob's profile id cannot make Alice drop the receipt she keeps for him; it
  // must stay in her mailbox until Bob has seen it.
  EXPECT_EQ(ingest_as(alice, second, MailboxRows{{acking}, {}}).removed_read_receipts, 0u);
  EXPECT_EQ(mailbox_of(alice).read_receipts.size(), 1u);
  // Through Bob's row the acknowledgement works, although the message text in that row is one
  // Alice has already read, and although the second row still exists.
  EXPECT_EQ(ingest_as(alice, alice.contact_of["bob"], MailboxRows{{acking}, {}}).removed_read_receipts, 1u);
  EXPECT_EQ(mailbox_of(alice).read_receipts.size(), 0u);
}

// What one contact's mailbox holds cannot keep another contact's messages
// out, nor stop the rest of its own mailbox from being read.
TEST(ThreeUsers, AHostileMailboxSpoilsOnlyItsOwnRows) {
  // Alice and Carol are not contacts of each other; what they share is Bob, whose store takes in
  // both mailboxes.
  Person alice = make_person("alice", 0);
  Person bob = make_person("bob", 1);
  Person carol = make_person("carol", 2);
  befriend(alice, bob);
  befriend(carol, bob);
  const std::string alices_id = send(alice, bob, Json::object({{"body", "from alice"}})).body.find("id")->as_string();
  // Carol files a message of her own under the id of Alice's, readable in
  // Alice's public mailbox, and seals one whose group id is a path.
  const std::string carols_id = send(carol, bob, Json::object({{"body", "carol under alice's id"}})).body.find("id")->as_string();
  // Sealed through the route, so Bob can open it as truly Carol's; what is wrong lies inside the
  // plaintext. It is sealed between her two mailbox messages, and the snapshot below keeps that
  // order.
  Response sealed = carol.user->call(
      "POST", "/messages/seal",
      Json::object({{"toContactId", carol.contact_of["bob"]},
                    {"body", R"({"v":1,"body":"path","groupId":"../../x","groupTitle":"t","groupMemberIds":["carol","bob"]})"}}));
  ASSERT_EQ(sealed.status, 200) << error_text(sealed);
  send(carol, bob, Json::object({{"body", "carol genuine"}}));
  MailboxRows rows = mailbox_of(carol);
  // Changes the snapshot only: the ciphertext is still Carol's, just offered under the id of
  // Alice's row.
  for (Json& row : rows.outbound) {
    if (row.find("id")->as_string() == carols_id) row.set("id", alices_id);
  }
  Json path_row = rows.outbound.front();
  path_row.set("id", "path-row");
  path_row.set("ciphertext", *sealed.body.find("ciphertext"));
  // Put in the middle of the two rows, so one row follows the bad one and shows that reading goes
  // on past it.
  rows.outbound.insert(rows.outbound.begin() + 1, path_row);

  // Three rows were offered: both of Carol's texts are filed and the path row alone is skipped.
  EXPECT_EQ(fetch(bob, carol, rows), (IngestCounts{.new_messages = 2, .skipped_outbound = 1}));
  // Carol's mailbox was read first and has already used this id. Alice's message still counts as
  // new, so ids must be told apart by contact and not across the whole inbox.
  EXPECT_EQ(fetch(bob, alice), (IngestCounts{.new_messages = 1}));
  EXPECT_EQ(bodies(bob), (std::vector<std::string>{"carol genuine", "carol under alice's id", "from alice"}));
  // Refusing the row must come before its group is stored, or a group named by a path would be
  // left behind.
  EXPECT_EQ(bob.user->gql("{ groups { id } }").find("groups")->size(), 0u);
  // Filed once per contact: neither comes again.
  EXPECT_EQ(fetch(bob, carol, rows).new_messages, 0u);
  // Both rows with the shared id are remembered, each under its own contact.
  EXPECT_EQ(fetch(bob, alice).new_messages, 0u);
}

}  // namespace
}  // namespace api_core::testing

#include "crypto_cascade/peer.hpp"

namespace api_core::testing {
namespace {

// A member who passes on the copy of a group message that another member
// sent to her cannot have it filed as her own, nor spend the real copy.
TEST(ThreeUsers, AGroupMessagePassedOnByAnotherMemberIsRefused) {
  // All three are contacts of one another, so Bob would accept an ordinary message from Carol;
  // only what she passes on can be the reason for refusing it.
  Person alice = make_person("alice", 0);
  Person bob = make_person("bob", 1);
  Person carol = make_person("carol", 2);
  befriend(alice, bob);
  befriend(alice, carol);
  befriend(bob, carol);
  Response made = alice.user->call(
      "POST", "/groups",
      Json::object({{"title", "Trio"}, {"memberContactIds", Json::array({alice.contact_of["bob"], alice.contact_of["carol"]})}}));
  const std::string group = made.body.find("group")->find("id")->as_string();
  send(alice, bob, Json::object({{"body", "hello"}, {"groupId", group}}));
  // Bob and Carol read the first group message before the relay is tried, so both already hold the
  // group and have a session with Alice.
  for (Person* p : {&bob, &carol}) EXPECT_EQ(fetch(*p, alice).new_messages, 1u) << p->id;
  // This one is left unread on purpose: Bob must still be able to open his own copy after the
  // relayed one was refused.
  send(alice, bob, Json::object({{"body", "for both"}, {"groupId", group}}));

  // Carol takes the envelope out of her copy and seals it to Bob as hers.
  auto material = [](const Person& p) {
    // Gathers a person's public half, as a contact would hold it, for the low-level calls below.
    // The result is dereferenced unchecked, which holds because make_person built the bundles.
    return *crypto_cascade::PeerPublicMaterial::from_profile(p.public_key, p.bundles);
  };
  auto carol_secrets = *crypto_cascade::ProtocolSecrets::from_json(carol.user->session().protocol_secrets);
  MailboxRows from_alice = mailbox_of(alice);
  Json relayed;
  for (const Json& row : from_alice.outbound) {
    if (row.find("recipientId")->as_string() != "carol") continue;
    // A fresh session for each row, and nothing of it is saved: Carol's stored state does not
    // change by opening the copy here.
    crypto_cascade::ContactSession unused;
    auto envelope = crypto_cascade::decrypt_from_peer(row.find("ciphertext")->as_string(), carol_secrets,
                                                      carol.user->session().private_key, material(alice), unused);
    // Passes over rows that do not open in a fresh session and those that hold no group envelope.
    // If several qualify, the last one is the one that gets relayed.
    if (!envelope || !mls_core::GroupMlsEnvelope::is_envelope(*envelope)) continue;
    // Only the outer layer is new and truly Carol's. The envelope inside is still the one Alice
    // made, so the refusal has to come from comparing the two.
    auto sealed = crypto_cascade::seal_outer_for_peer(*envelope, carol_secrets, carol.user->session().private_key,
                                                      material(bob));
    ASSERT_TRUE(sealed.has_value());
    relayed = Json::object({{"id", "relayed-" + row.find("id")->as_string()},
                            {"recipientId", "bob"},
                            {"senderId", "carol"},
                            {"ciphertext", *sealed},
                            {"createdAt", 1}});
  }
  // Without this check an empty loop would leave nothing to relay, and the refusal below would
  // test nothing.
  ASSERT_TRUE(relayed.is_object());
  EXPECT_EQ(fetch(bob, carol, MailboxRows{{relayed}, {}}), (IngestCounts{.skipped_outbound = 1}));
  // The refused copy must not have used up the group key of the message; if it had, Alice's real
  // row could no longer be opened.
  EXPECT_EQ(fetch(bob, alice).new_messages, 1u);
  // Each text is there once, so the relayed copy left no row of its own.
  EXPECT_EQ(bodies(bob), (std::vector<std::string>{"for both", "hello"}));
}

}  // namespace
}  // namespace api_core::testing
