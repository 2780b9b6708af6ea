/*
 * Calls the message routes of a single user and compares their answers with the rows in that
 * user's store. It covers the plain lists, read receipts, sent acknowledgements, and the direct
 * messages that travel live and not through the mailbox. Rows a route cannot make by itself are
 * planted with gql mutations, and gql queries read back what a route stored. The tables of refused
 * bodies also fix the order of the checks, because a body with several things wrong gets the error
 * of the first one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "messaging_fixture.hpp"

namespace api_core::testing {
namespace {

TEST(MessageLists, AnswerTheStoredRowsUnchanged) {
  User u("me");
  for (const char* path : {"/messages/inbox", "/messages/sent", "/messages/outbound"}) {
    Response r = u.call("GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, parse("{\"messages\":[]}")) << path;
  }
  // Planted straight in the store, so the row has both a ciphertext and a body and the list can be
  // seen to pass on both as they are.
  u.gql("mutation { createOutboundMessage(recipientId: \"p\", senderId: \"me\", ciphertext: \"c\", body: \"b\") { id } }");
  Response r = u.call("GET", "/messages/outbound");
  ASSERT_EQ(r.body.find("messages")->size(), 1u);
  const Json& row = r.body.find("messages")->items()[0];
  EXPECT_EQ(*row.find("ciphertext"), Json("c"));
  EXPECT_EQ(*row.find("body"), Json("b"));
}

TEST(ReadReceipts, MarkingReadStampsTheRowAndWritesOneReceipt) {
  User u("me");
  // An id without an inbox row is refused, not taken as already read.
  EXPECT_EQ(error_text(u.call("POST", "/messages/nope/read")), "not found: inbox message not found");
  Json data = u.gql(
      "mutation { createInboxMessage(senderId: \"them\", body: \"hi\", outboundMessageId: \"ob1\", fromContactId: \"c1\") { id } }");
  const std::string id = data.find("createInboxMessage")->find("id")->as_string();
  Response first = u.call("POST", "/messages/" + id + "/read");
  // The repeat must succeed too, so a client may mark a message again without treating it as an
  // error.
  Response second = u.call("POST", "/messages/" + id + "/read");
  ASSERT_EQ(first.status, 200) << error_text(first);
  ASSERT_EQ(second.status, 200) << error_text(second);
  // The answer names the sender's outbound id, not the inbox row's id that was used in the path.
  EXPECT_EQ(*first.body.find("messageId"), Json("ob1"));
  EXPECT_TRUE(first.body.find("readReceiptId")->is_string());
  // On a repeat the key is absent altogether, not null: find gives nullptr. A client can tell a
  // new receipt from an old one by that.
  EXPECT_EQ(second.body.find("readReceiptId"), nullptr) << second.body.dump();
  EXPECT_EQ(*second.body.find("messageId"), Json("ob1"));
  Json receipts = u.gql("{ readReceipts { id messageId senderId readAt } }");
  ASSERT_EQ(receipts.find("readReceipts")->size(), 1u);
  const Json& r0 = receipts.find("readReceipts")->items()[0];
  EXPECT_EQ(*r0.find("senderId"), Json("them"));
  EXPECT_TRUE(r0.find("readAt")->is_integer());
  const Json listed = u.call("GET", "/messages/inbox").body.find("messages")->items().at(0);
  EXPECT_EQ(*listed.find("readAt"), *r0.find("readAt"));
  // The repeat gives back the first time; a second stamp would make the inbox row and its one
  // receipt disagree.
  EXPECT_EQ(*second.body.find("readAt"), *r0.find("readAt"));
}

TEST(SentAck, StatusWordsAndStamping) {
  User u("me");
  u.gql("mutation { createSentMessage(contactId: \"c\", recipientId: \"p\", body: \"b\", outboundMessageId: \"ob1\") { id } }");
  struct Case {
    Json body;
    bool peer;
    // The rows run in order against one sent row, "ob1", and only the last two change it.
    const char* error;  // nullptr: 200
    bool updated;
  };
  const Case cases[] = {
      {Json::object({{"outboundMessageId", "ob1"}, {"status", "read"}}), true, "unauthorized: direct messaging is local-only", false},
      {Json::object(), false, "bad request: outboundMessageId required", false},
      {Json::object({{"outboundMessageId", ""}, {"status", "read"}}), false, "bad request: outboundMessageId required", false},
      {Json::object({{"outboundMessageId", "ob1"}, {"status", " read"}}), false, "bad request: status must be delivered or read", false},
      {Json::object({{"outboundMessageId", "ob1"}}), false, "bad request: status must be delivered or read", false},
      {Json::object({{"outboundMessageId", "zzz"}, {"status", "delivered"}}), false, nullptr, false},
      {Json::object({{"outboundMessageId", "zzz"}, {"status", "read"}}), false, nullptr, false},
      {Json::object({{"outboundMessageId", "ob1"}, {"status", "READ"}}), false, nullptr, true},
      {Json::object({{"outboundMessageId", "ob1"}, {"status", "Read"}}), false, nullptr, true},
  };
  // The first row is a valid body sent as a peer, so the refusal comes from the caller alone. The
  // word is matched without regard to case ("READ" passes) but is not trimmed (" read" fails). An
  // unknown id such as "zzz" is no error: it answers 200 with updated false.
  for (const Case& c : cases) {
    Response r = u.call("POST", "/messages/sent-ack", c.body, c.peer);
    if (c.error != nullptr) {
      EXPECT_EQ(error_text(r), c.error) << c.body.dump();
      continue;
    }
    ASSERT_EQ(r.status, 200) << error_text(r);
    EXPECT_EQ(*r.body.find("updated"), Json(c.updated)) << c.body.dump();
    // readAt is in the answer exactly when a row was stamped, so its presence must agree with
    // updated.
    EXPECT_EQ(r.body.find("readAt") != nullptr, c.updated);
  }
  Json sent = u.gql("{ sentMessages { readAt } }");
  EXPECT_TRUE(sent.find("sentMessages")->items()[0].find("readAt")->is_integer());
}

TEST(DirectMessages, RecordAndReceiveOnce) {
  User u("me");
  // The profile id "pending" marks a contact whose peer has not yet been heard from; sending to it
  // is refused below.
  const std::string pending = u.add_contact(Json::object({{"peerProfileId", "pending"}}));
  const std::string verified = u.add_contact(Json::object({{"peerProfileId", "them"}}));
  struct Case {
    Json body;
    const char* error;
  };
  // A missing toContactId and an empty one differ: the first is "required", while "" is looked up
  // and not found. A body of blanks counts as no body, and that is checked before the contact's
  // verification matters.
  const Case refused[] = {
      {Json::object(), "bad request: toContactId required"},
      {Json::object({{"toContactId", verified}, {"body", "   "}}), "bad request: body or attachment required"},
      {Json::object({{"toContactId", ""}, {"body", "x"}}), "not found: contact not found"},
      {Json::object({{"toContactId", pending}, {"body", "x"}}), "bad request: contact is not verified; wait for peer hello"},
  };
  for (const Case& c : refused) EXPECT_EQ(error_text(u.call("POST", "/messages/direct", c.body)), c.error);
  // The empty body would also fail for want of toContactId, so this shows that the caller is
  // checked before the body.
  EXPECT_EQ(error_text(u.call("POST", "/messages/direct", Json::object(), true)),
            "unauthorized: direct messaging is local-only");

  Response named = u.call("POST", "/messages/direct",
                          Json::object({{"toContactId", verified}, {"body", "hi"}, {"outboundMessageId", "m-1"}}));
  ASSERT_EQ(named.status, 200) << error_text(named);
  EXPECT_EQ(*named.body.find("outboundMessageId"), Json("m-1"));
  EXPECT_EQ(*named.body.find("senderId"), Json("me"));
  // A present null "id" hides "outboundMessageId".
  Response hidden = u.call("POST", "/messages/direct",
                           Json::object({{"toContactId", verified}, {"id", nullptr}, {"outboundMessageId", "m-2"},
                                         {"attachmentName", "f.bin"}}));
  ASSERT_EQ(hidden.status, 200) << error_text(hidden);
  const std::string generated = hidden.body.find("outboundMessageId")->as_string();
  // Without a usable id the route makes one from the row's own time: a createdAt of 1700 would
  // give "direct-1700". Clearing relies on live rows being told from mailbox rows, so the form of
  // this id matters.
  EXPECT_EQ(generated, "direct-" + std::to_string(hidden.body.find("createdAt")->as_int()));
  EXPECT_TRUE(hidden.body.find("attachmentSize")->is_null());
  EXPECT_EQ(*hidden.body.find("attachmentName"), Json("f.bin"));

  // The negative createdAt stands for a sender's clock that cannot be used; the stored row must
  // get a time above zero all the same.
  const Json frame = Json::object({{"id", "m-9"}, {"senderId", "them"}, {"body", "yo"}, {"fromContactId", verified},
                                   {"createdAt", -3}});
  Response first = u.call("POST", "/messages/direct-receive", frame);
  ASSERT_EQ(first.status, 200) << error_text(first);
  EXPECT_EQ(*first.body.find("duplicate"), Json(false));
  Response again = u.call("POST", "/messages/direct-receive", frame);
  // The repeated frame is answered with 200 and its id, not refused, so a sender that resends gets
  // its confirmation while the inbox keeps one row.
  EXPECT_EQ(again.body, parse("{\"duplicate\":true,\"id\":\"m-9\"}"));
  Json inbox = u.gql("{ inboxMessages { createdAt receivedAt } }");
  ASSERT_EQ(inbox.find("inboxMessages")->size(), 1u);
  EXPECT_GT(inbox.find("inboxMessages")->items()[0].find("createdAt")->as_int(), 0);

  // Each body adds one field to the one before, so the errors spell out the order of the checks:
  // id, senderId, fromContactId, then content.
  const Case receive_refused[] = {
      {Json::object(), "bad request: id required"},
      {Json::object({{"id", "x"}}), "bad request: senderId required"},
      {Json::object({{"id", "x"}, {"senderId", "s"}}), "bad request: fromContactId required"},
      {Json::object({{"id", "x"}, {"senderId", "s"}, {"fromContactId", "c"}}), "bad request: body or attachment required"},
  };
  for (const Case& c : receive_refused) {
    EXPECT_EQ(error_text(u.call("POST", "/messages/direct-receive", c.body)), c.error);
  }
}

TEST(DirectMessages, ALiveTextWaitsWithItsRowForItsContactsReceipt) {
  User u("me");
  const std::string to = u.add_contact(Json::object({{"peerProfileId", "them"}}));
  const std::string other = u.add_contact(Json::object({{"peerProfileId", "someone"}}));
  for (const char* id : {"w-1", "w-2"}) {
    Response r = u.call("POST", "/messages/direct",
                        Json::object({{"toContactId", to}, {"body", std::string("text ") + id}, {"id", id},
                                      {"awaitReceipt", true}}));
    ASSERT_EQ(r.status, 200) << error_text(r);
  }
  // A file's row (or any row not sent as waiting) waits for nothing.
  ASSERT_EQ(u.call("POST", "/messages/direct", Json::object({{"toContactId", to}, {"body", "plain"}, {"id", "w-3"}})).status,
            200);
  // Reads the waiting list afresh on each call and returns the sorted ids. It also checks that
  // each row carries its contact and its own text, which is what sending it again would need.
  auto waiting = [&] {
    std::vector<std::string> ids;
    const Response listed = u.call("GET", "/messages/awaiting-receipt");
    for (const Json& row : listed.body.find("messages")->items()) {
      ids.push_back(row.find("id")->as_string());
      EXPECT_EQ(*row.find("contactId"), Json(to));
      EXPECT_EQ(row.find("body")->as_string(), "text " + row.find("id")->as_string());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // "w-3" was sent without awaitReceipt and must not be listed.
  EXPECT_EQ(waiting(), (std::vector<std::string>{"w-1", "w-2"}));
  EXPECT_EQ(error_text(u.call("GET", "/messages/awaiting-receipt", Json::object(), true)),
            "unauthorized: direct messaging is local-only");
  // Only a receipt from the contact it went to ends the wait.
  struct Ack {
    // The rows are tried in order on "w-1": no contact named, the wrong contact, the right one,
    // and the right one again. The last answers false because the wait has already ended, so
    // updated here tells of a change and not merely of a match.
    Json body;
    bool updated;
  } acks[] = {
      {Json::object({{"outboundMessageId", "w-1"}, {"status", "delivered"}}), false},
      {Json::object({{"outboundMessageId", "w-1"}, {"status", "delivered"}, {"contactId", other}}), false},
      {Json::object({{"outboundMessageId", "w-1"}, {"status", "delivered"}, {"contactId", to}}), true},
      {Json::object({{"outboundMessageId", "w-1"}, {"status", "delivered"}, {"contactId", to}}), false},
  };
  for (const Ack& a : acks) {
    Response r = u.call("POST", "/messages/sent-ack", a.body);
    ASSERT_EQ(r.status, 200) << error_text(r);
    EXPECT_EQ(*r.body.find("updated"), Json(a.updated)) << a.body.dump();
  }
  EXPECT_EQ(waiting(), (std::vector<std::string>{"w-2"}));
  // A read receipt ends it too.
  ASSERT_EQ(u.call("POST", "/messages/sent-ack",
                   Json::object({{"outboundMessageId", "w-2"}, {"status", "read"}, {"contactId", to}}))
                .status,
            200);
  EXPECT_TRUE(waiting().empty());
  Json rows = u.gql("{ sentMessages { outboundMessageId awaitingReceipt } }");
  // Covers "w-3" as well: a row that never waited reads 0 just like one whose wait is over.
  for (const Json& row : rows.find("sentMessages")->items()) EXPECT_EQ(*row.find("awaitingReceipt"), Json(0)) << rows.dump();
}

TEST(DirectMessages, ClearingKeepsWhatCameThroughTheMailbox) {
  User u("me");
  const std::string contact = u.add_contact(Json::object({{"peerProfileId", "them"}}));
  // This row gets a generated "direct-" id, and the next one keeps the frame's id "frame-1". These
  // two are the rows that clearing removes.
  ASSERT_EQ(u.call("POST", "/messages/direct", Json::object({{"toContactId", contact}, {"body", "live"}})).status, 200);
  ASSERT_EQ(u.call("POST", "/messages/direct-receive",
                   Json::object({{"id", "frame-1"}, {"senderId", "them"}, {"body", "live"}, {"fromContactId", contact}}))
                .status,
            200);
  // Rows the mailbox carried name a store-made outbound id.
  u.gql("mutation { createSentMessage(contactId: \"c\", recipientId: \"them\", body: \"kept\", "
        "outboundMessageId: \"0b7c2a4e-1f3d-4c5b-9a8e-7d6c5b4a3f21\") { id } }");
  u.gql("mutation { createInboxMessage(senderId: \"them\", body: \"kept\", "
        "outboundMessageId: \"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d\", fromContactId: \"c\") { id } }");
  // The id looks like a live one, but the row belongs to a group, and that alone must keep it.
  u.gql("mutation { createSentMessage(contactId: \"c\", recipientId: \"them\", body: \"group\", "
        "outboundMessageId: \"direct-5\", groupId: \"g\") { id } }");
  Response r = u.call("POST", "/messages/direct-clear");
  ASSERT_EQ(r.status, 200) << error_text(r);
  // Two deleted out of five rows: one sent and one received. Two sent rows, "kept" and "group",
  // and one inbox row remain.
  EXPECT_EQ(r.body, parse("{\"cleared\":true,\"deleted\":2}"));
  Json left = u.gql("{ sentMessages { body } inboxMessages { body } }");
  EXPECT_EQ(left.find("sentMessages")->size(), 2u);
  EXPECT_EQ(left.find("inboxMessages")->size(), 1u);
  // With nothing live left the call still succeeds and reports zero, so it can be repeated.
  EXPECT_EQ(u.call("POST", "/messages/direct-clear").body, parse("{\"cleared\":true,\"deleted\":0}"));
}

}  // namespace
}  // namespace api_core::testing
