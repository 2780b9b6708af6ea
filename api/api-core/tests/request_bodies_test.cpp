// Every route reads its body once under the shared record rules: a member of
// the wrong type is refused by name before anything is written, and values
// that the store or the stack could not take are refused at the door.
#include <gtest/gtest.h>

#include "messaging_fixture.hpp"

namespace api_core::testing {
namespace {

struct BodyCase {
  const char* method;
  std::string path;
  Json body;
  std::uint16_t status;
  std::string error;
};

class RequestBodies : public ::testing::Test {
 protected:
  RequestBodies() {
    contact_ = u_.add_contact(Json::object({{"peerProfileId", "pb"}, {"connectionStatus", "active"}}));
  }
  // What a refused request must leave as it was.
  std::string written() {
    return u_.gql("{ contacts { id displayName clockOffsetMs } outboundMessages { id } sentMessages { id } "
                  "inboxMessages { id } groups { id } signalingSessions { id } }")
        .dump();
  }
  User u_{"me"};
  std::string contact_;
};

TEST_F(RequestBodies, WrongTypesAreRefusedByNameAndWriteNothing) {
  const std::string c = contact_;
  const BodyCase cases[] = {
      {"POST", "/messages/send",
       Json::object({{"toContactId", c}, {"body", "hi"}, {"attachmentName", "a"}, {"attachmentSize", "abc"}}), 400,
       "bad request: attachmentSize: invalid value: string \"abc\", expected an integer or a string of decimal digits"},
      {"POST", "/messages/send", Json::object({{"toContactId", c}, {"body", "hi"}, {"attachmentSize", 1.5}}), 400,
       "bad request: attachmentSize: invalid type: floating point `1.5`, expected an integer or a string of decimal "
       "digits"},
      {"POST", "/messages/send", Json::object({{"toContactId", c}, {"body", "hi"}, {"groupId", 7}}), 400,
       "bad request: groupId: invalid type: integer `7`, expected a string"},
      {"POST", "/messages/send", Json::object({{"toContactId", c}, {"body", "hi"}, {"driveShare", "yes"}}), 400,
       "bad request: driveShare: invalid type: string \"yes\", expected a boolean"},
      {"POST", "/messages/send", Json::object({{"toContactId", c}, {"body", "hi"}, {"ackReadReceiptIds", "x"}}), 400,
       "bad request: ackReadReceiptIds: invalid type: string \"x\", expected a sequence"},
      {"POST", "/messages/send",
       Json::object({{"toContactId", c}, {"body", "hi"}, {"ackReadReceiptIds", Json::array({"r1", 2})}}), 400,
       "bad request: ackReadReceiptIds: invalid type: integer `2`, expected a string"},
      {"POST", "/messages/send", Json::object({{"toContactId", 5}, {"body", "hi"}}), 400,
       "bad request: toContactId: invalid type: integer `5`, expected a string"},
      {"POST", "/messages/send", Json::array({c, "hi"}), 400,
       "bad request: request body: invalid type: sequence, expected an object"},
      {"POST", "/messages/send", Json::object({{"toContactId", c}, {"body", "a"}, {"body", "b"}}), 400,
       "bad request: duplicate field `body`"},
      {"POST", "/messages/direct", Json::object({{"toContactId", c}, {"body", "hi"}, {"id", 5}}), 400,
       "bad request: id: invalid type: integer `5`, expected a string"},
      {"POST", "/messages/direct-receive",
       Json::object({{"id", "m"}, {"senderId", "pb"}, {"fromContactId", c}, {"body", "x"}, {"createdAt", "now"}}),
       400, "bad request: createdAt: invalid type: string \"now\", expected i64"},
      {"POST", "/messages/sent-ack", Json::object({{"outboundMessageId", "o"}, {"status", true}}), 400,
       "bad request: status: invalid type: boolean `true`, expected a string"},
      {"POST", "/messages/seal", Json::object({{"toContactId", c}, {"dataB64", 1}}), 400,
       "bad request: dataB64: invalid type: integer `1`, expected a string"},
      {"POST", "/groups", Json::object({{"title", "T"}, {"memberContactIds", c}}), 400,
       "bad request: memberContactIds: invalid type: string " + support::quote_json_string(c) +
           ", expected a sequence"},
      {"POST", "/contacts", Json::object({{"gitUrl", "onion:x"}, {"verify", "no"}}), 400,
       "bad request: verify: invalid type: string \"no\", expected a boolean"},
      {"POST", "/contacts/" + c + "/clock-offset", Json::object({{"clockOffsetMs", "5"}}), 400,
       "bad request: clockOffsetMs: invalid type: string \"5\", expected i64"},
      {"POST", "/contacts/" + c + "/onion", Json::object({{"localOnionAddress", Json::object()}}), 400,
       "bad request: localOnionAddress: invalid type: map, expected a string"},
      {"POST", "/peer/hello", Json::object({{"contactId", c}, {"publicKey", "k"}, {"deviceId", 3}}), 400,
       "bad request: deviceId: invalid type: integer `3`, expected a string"},
      {"POST", "/signaling/publish", Json::object({{"role", "offer"}, {"bundle", "{}"}, {"toContactId", false}}), 400,
       "bad request: toContactId: invalid type: boolean `false`, expected a string"},
      {"PUT", "/profile", Json::object({{"displayName", "D"}, {"handle", nullptr}}), 400,
       "bad request: handle required"},
      {"POST", "/sync/socks", Json::object({{"socksProxy", Json::array()}}), 400,
       "bad request: socksProxy: invalid type: sequence, expected a string"},
      // The generated routes check the schema's field types.
      {"PUT", "/resources/contacts/" + c, Json::object({{"clockOffsetMs", "5"}}), 400,
       "bad request: clockOffsetMs: invalid type: string \"5\", expected an integer"},
      {"PUT", "/resources/contacts/" + c, Json::array({1}), 400,
       "bad request: request body: invalid type: sequence, expected an object"},
      {"PUT", "/resources/contacts/" + c, Json("x"), 400,
       "bad request: request body: invalid type: string \"x\", expected an object"},
      {"POST", "/resources/contacts", Json::object({{"displayName", true}, {"gitUrl", "u"}, {"peerProfileId", "p"}}),
       400, "bad request: displayName: invalid type: boolean `true`, expected a string"},
      {"PUT", "/resources/profile-public", Json::object({{"publicKey", 1}}), 400,
       "bad request: publicKey: invalid type: integer `1`, expected a string"},
  };
  const std::string before = written();
  for (const BodyCase& k : cases) {
    Response r = u_.call(k.method, k.path, k.body);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path << " " << k.body.dump();
    EXPECT_EQ(error_text(r), k.error) << k.method << " " << k.path << " " << k.body.dump();
  }
  EXPECT_EQ(written(), before);
}

TEST_F(RequestBodies, AbsentOptionalsUnknownKeysAndNullBodiesStayAccepted) {
  // Each reaches the step after reading: the missing contact or row.
  const BodyCase cases[] = {
      {"POST", "/messages/send", Json::object({{"toContactId", "nobody"}, {"body", ""}, {"futureKey", Json::array({1})}}),
       404, "not found: contact not found"},
      {"POST", "/messages/send",
       Json::object({{"toContactId", "nobody"}, {"body", "x"}, {"groupId", nullptr}, {"attachmentSize", "+12"}}), 404,
       "not found: contact not found"},
      {"POST", "/messages/send", Json(), 400, "bad request: toContactId required"},
      {"POST", "/messages/direct", Json::object({{"toContactId", "nobody"}, {"body", "x"}, {"id", nullptr}}), 404,
       "not found: contact not found"},
      {"POST", "/peer/key-status", Json::object({{"contactId", "nobody"}, {"publicKey", 5}}), 404,
       "not found: contact not found"},
  };
  for (const BodyCase& k : cases) {
    Response r = u_.call(k.method, k.path, k.body);
    EXPECT_EQ(r.status, k.status) << k.path << " " << k.body.dump();
    EXPECT_EQ(error_text(r), k.error) << k.path << " " << k.body.dump();
  }
  EXPECT_EQ(u_.call("POST", "/messages/poll", Json()).status, 200);
}

TEST_F(RequestBodies, IdsThatNameNoRowFileAndMissingRows) {
  const BodyCase cases[] = {
      {"GET", "/resources/contacts/..", Json::object(), 400, "bad request: invalid id: .."},
      {"PUT", "/resources/contacts/.", Json::object({{"displayName", "x"}}), 400, "bad request: invalid id: ."},
      {"DELETE", "/resources/contacts/..", Json::object(), 400, "bad request: invalid id: .."},
      {"POST", "/contacts/../verify", Json::object(), 400, "bad request: invalid id: .."},
      {"POST", "/messages/../read", Json::object(), 400, "bad request: invalid id: .."},
      {"POST", "/resources/contacts", Json::object({{"id", ".."}, {"gitUrl", "u"}, {"displayName", "d"},
                                                    {"peerProfileId", "p"}}),
       400, "bad request: invalid id: .."},
      {"DELETE", "/resources/contacts/nobody", Json::object(), 404, "not found: Contact not found"},
      {"DELETE", "/resources/devices/nobody", Json::object(), 404, "not found: Device not found"},
      {"DELETE", "/contacts/zz", Json::object(), 404, "not found: contact not found"},
      {"DELETE", "/contacts/zz", Json::object({{"anything", Json::array({1})}}), 404, "not found: contact not found"},
  };
  const std::string before = written();
  for (const BodyCase& k : cases) {
    Response r = u_.call(k.method, k.path, k.body);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path;
    EXPECT_EQ(error_text(r), k.error) << k.method << " " << k.path;
  }
  EXPECT_EQ(written(), before);
  Response removed = u_.call("DELETE", "/resources/contacts/" + contact_);
  EXPECT_EQ(removed.status, 200) << error_text(removed);
  EXPECT_EQ(u_.call("DELETE", "/resources/contacts/" + contact_).status, 404);
}

// Built by moves only: a copy of a value this deep would recurse as deep.
Json nested(std::size_t depth) {
  Json v = Json::array();
  for (std::size_t i = 1; i < depth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST_F(RequestBodies, TextThatIsNotUtf8AndDeepValuesAreRefusedAtTheDoor) {
  const std::string bad_texts[] = {"\xff", "caf\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  const std::string before = written();
  for (const std::string& text : bad_texts) {
    for (Json body : {Json::object({{"toContactId", contact_}, {"body", text}}),
                      Json::object({{"toContactId", contact_}, {"body", "x"}, {text, 1}}),
                      Json::object({{"toContactId", contact_}, {"body", "x"}, {"extra", Json::array({text})}})}) {
      Response r = u_.call("POST", "/messages/send", body);
      EXPECT_EQ(r.status, 400) << body.dump();
      EXPECT_EQ(error_text(r), "bad request: request body holds text that is not valid UTF-8");
    }
  }
  // Text outside the basic plane and at its edges is text.
  Response fine = u_.call("POST", "/contacts/" + contact_ + "/onion",
                          Json::object({{"localOnionAddress", "\xf0\x9f\x99\x82\xef\xbf\xbf\x7f"}}));
  EXPECT_EQ(fine.status, 200) << error_text(fine);

  // As deep as the JSON reader goes is still read; one level more, or far
  // more than a stack could follow, is refused without harm.
  Response deep_ok = u_.call("POST", "/messages/send",
                             Json::object({{"toContactId", "nobody"}, {"body", "x"}, {"extra", nested(127)}}));
  EXPECT_EQ(deep_ok.status, 404) << error_text(deep_ok);
  for (std::size_t depth : {128u, 1000000u}) {
    Json body = Json::object();
    body.push("toContactId", contact_);
    body.push("extra", nested(depth));
    Response r = u_.call("POST", "/messages/send", std::move(body));
    EXPECT_EQ(r.status, 400) << depth;
    EXPECT_EQ(error_text(r), "bad request: request body is nested too deeply") << depth;
  }
  EXPECT_EQ(u_.gql("{ outboundMessages { id } sentMessages { id } }").dump(),
            R"({"outboundMessages":[],"sentMessages":[]})");
}

}  // namespace
}  // namespace api_core::testing
