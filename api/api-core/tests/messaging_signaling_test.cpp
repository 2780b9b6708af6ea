/*
 * Exercises publishing, listing and clearing of signaling rows, mostly between devices that share
 * one profile. A device is played by changing device_id in the user's session, so one User can
 * publish as "d1" and then read as "d2" from the same store. Published bundles are sealed to the
 * profile's own key and signed with it; the listing opens and verifies them and leaves out the
 * rows that fail. Keys have to be given to the session before anything is published.
 */
#include <gtest/gtest.h>

#include <map>

#include "messaging_fixture.hpp"
#include "messaging/hybrid.hpp"
#include "messaging_keys.hpp"
#include "support/encoding.hpp"

namespace api_core::testing {
namespace {

// Writes the session's fields directly, without going through a login or the store. Equal values
// of which give the same key pair, which is how a test gets a second signer: pair 0 for the
// profile, pair 1 for a stranger.
void give_keys(User& u, int which, std::string device) {
  u.session().public_key = rsa_pair(which).public_key;
  u.session().private_key = rsa_pair(which).private_key;
  u.session().device_id = std::move(device);
}

// The role is padded and capitalised on purpose, so each publish made through this helper also
// relies on the route trimming and lowercasing it before use.
Json own_offer(std::string to, Json bundle) {
  return Json::object({{"self", true}, {"role", " Offer "}, {"bundle", std::move(bundle)}, {"toDeviceId", std::move(to)}});
}

TEST(Signaling, RequestChecksInTheirOrder) {
  User u("me");
  give_keys(u, 0, "d1");
  const std::string pending = u.add_contact(Json::object({{"peerProfileId", "pending"}}));
  // A verified profile id is not enough: this contact's connection status is explicitly empty, and
  // publishing to it is refused like publishing to the pending one.
  const std::string off = u.add_contact(Json::object({{"peerProfileId", "p"}, {"connectionStatus", ""}}));
  struct Case {
    Json body;
    const char* error;
  };
  // The bodies reach one check further as the table goes on: field types, role, bundle, then the
  // addressee. The bundle "{nope" is refused as JSON although toContactId is missing too, and
  // recipientPublicKey is refused before contact "x" is looked up.
  const Case cases[] = {
      {Json::object({{"self", "true"}, {"role", "offer"}, {"bundle", "{}"}}),
       "bad request: self: invalid type: string \"true\", expected a boolean"},
      {Json::object({{"self", false}, {"role", "offer"}, {"bundle", "{}"}}), "bad request: toContactId required"},
      {Json::object({{"role", 1}}), "bad request: role: invalid type: integer `1`, expected a string"},
      {Json::object({{"bundle", "{}"}}), "bad request: role required"},
      {Json::object({{"role", " Candidate"}}), "bad request: role must be offer or answer, got candidate"},
      {Json::object({{"role", "answer"}, {"bundle", "   "}}), "bad request: bundle required"},
      {Json::object({{"role", "answer"}, {"bundle", Json::array()}}), "bad request: bundle required"},
      {Json::object({{"role", "answer"}, {"bundle", "{nope"}}), "bad request: bundle must be JSON"},
      {Json::object({{"self", true}, {"role", "offer"}, {"bundle", "{}"}}), "bad request: toDeviceId required"},
      {Json::object({{"role", "offer"}, {"bundle", "{}"}, {"toContactId", "x"}, {"recipientPublicKey", "k"}}),
       "bad request: recipientPublicKey is not supported; peer protocol bundles required"},
      {Json::object({{"role", "offer"}, {"bundle", "{}"}, {"toContactId", "x"}}), "not found: contact not found"},
      {Json::object({{"role", "offer"}, {"bundle", "{}"}, {"toContactId", pending}}),
       "bad request: contact is not verified; verify before signaling"},
      {Json::object({{"role", "offer"}, {"bundle", "{}"}, {"toContactId", off}}),
       "bad request: contact is not verified; verify before signaling"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(u.call("POST", "/signaling/publish", c.body)), c.error) << c.body.dump();
  }
  for (auto [method, path] : {std::pair{"POST", "/signaling/publish"}, {"GET", "/signaling/mine"}, {"POST", "/signaling/clear"}}) {
    Response r = u.call(method, path, Json::object(), true);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(error_text(r), "unauthorized: signaling is local-only");
  }
  // Left to the end because the session is shared by the whole case; without a public key there is
  // nothing to seal an own-device bundle to.
  u.session().public_key.clear();
  EXPECT_EQ(error_text(u.call("POST", "/signaling/publish", own_offer("d2", "{}"))), "bad request: profile is not ready");
}

TEST(Signaling, OwnDevicesExchangeSignedRows) {
  User one("me");
  give_keys(one, 0, "d1");
  // The bundle is given as text with blanks around it, the next one as an object; both forms are
  // accepted.
  Response first = one.call("POST", "/signaling/publish", own_offer("d2", " {\"sdp\": \"a\"} "));
  ASSERT_EQ(first.status, 200) << error_text(first);
  const Json& item = *first.body.find("item");
  EXPECT_EQ(*item.find("role"), Json("offer"));
  EXPECT_EQ(item.find("ciphertext"), nullptr);
  Response second = one.call("POST", "/signaling/publish", own_offer("d2", Json::object({{"sdp", "b"}})));
  // The same pair of devices, d1 to d2, reuses its row, so a newer offer replaces the older one
  // and the receiver never has to choose.
  EXPECT_EQ(*second.body.find("item")->find("id"), *item.find("id"));
  // Another sending device keeps a row of its own.
  one.session().device_id = "d3";
  ASSERT_EQ(one.call("POST", "/signaling/publish", own_offer("d2", "\"plain text\"")).status, 200);
  EXPECT_EQ(one.rows("signalingSessions").size(), 2u);

  // The receiving device shares the profile and its mailbox.
  one.session().device_id = "d2";
  Response mine = one.call("GET", "/signaling/mine");
  ASSERT_EQ(mine.status, 200) << error_text(mine);
  const Json& items = *mine.body.find("signaling");
  ASSERT_EQ(items.size(), 2u);
  // The store lists rows in an order of its own.
  std::map<std::string, Json> by_sender;
  // Keyed by the sending device, which the listing gives as a contact id of the form "self:d1".
  for (const Json& item : items.items()) by_sender[item.find("contactId")->as_string()] = *item.find("bundle");
  EXPECT_EQ(by_sender["self:d1"], parse("{\"sdp\":\"b\"}"));
  // The bundle was published as a quoted JSON string, so it comes back as that string without the
  // extra quotes.
  EXPECT_EQ(by_sender["self:d3"], Json("plain text"));
  one.session().device_id = "d9";
  // No row is addressed to d9. A session with no device id, tried next, is shown the rows for
  // every device.
  EXPECT_EQ(one.call("GET", "/signaling/mine").body.find("signaling")->size(), 0u);
  one.session().device_id = "";
  EXPECT_EQ(one.call("GET", "/signaling/mine").body.find("signaling")->size(), 2u);
}

TEST(Signaling, ForgedOwnDeviceRowsAreNotOpened) {
  User u("me");
  give_keys(u, 0, "d2");
  // Anyone can seal to the published key; only the profile's key signs.
  auto sealed = messaging::encrypt_hybrid(rsa_pair(0).public_key, support::Bytes{'{', '}'});
  ASSERT_TRUE(sealed.has_value());
  const std::string unsigned_text = messaging::hybrid_to_json(*sealed).value();
  // Adds a signature to finished JSON by hand: the closing brace is taken off, the field appended
  // and the brace put back. The signature is well formed but made with another key and over other
  // bytes.
  std::string wrong_signer = unsigned_text;
  wrong_signer.pop_back();
  wrong_signer += ",\"signature\":\"" +
                  support::base64_encode(messaging::sign_with_profile(rsa_pair(1).private_key, support::Bytes{1}).value()) + "\"}";
  // Both rows go straight into the store, since the publish route would sign them properly.
  for (const std::string& text : {unsigned_text, wrong_signer}) {
    u.gql("mutation($c: String!) { createSignalingSession(recipientId: \"me\", senderId: \"me\", role: \"offer\", "
          "ciphertext: $c, fromDeviceId: \"evil\", toDeviceId: \"d2\") { id } }",
          Json::object({{"c", text}}));
  }
  // A genuine row turned into an answer no longer verifies either.
  u.session().device_id = "d1";
  ASSERT_EQ(u.call("POST", "/signaling/publish", own_offer("d2", "{}")).status, 200);
  u.session().device_id = "d2";
  // Three rows are addressed to d2 by now and one is listed: the forged ones are passed over
  // without failing the call or hiding the genuine one.
  ASSERT_EQ(u.call("GET", "/signaling/mine").body.find("signaling")->size(), 1u);
  Json rows = u.gql("{ signalingSessions { id fromDeviceId } }");
  for (const Json& row : rows.find("signalingSessions")->items()) {
    if (row.find("fromDeviceId")->as_string() == "d1") {
      u.gql("mutation($id: ID!) { updateSignalingSession(id: $id, role: \"answer\") { id } }",
            Json::object({{"id", *row.find("id")}}));
    }
  }
  // The ciphertext was not touched, only the role beside it, so the signature must cover the role
  // as well.
  EXPECT_EQ(u.call("GET", "/signaling/mine").body.find("signaling")->size(), 0u);
}

TEST(Signaling, ClearingTargetsOneContactOrEverything) {
  User u("me");
  give_keys(u, 0, "d1");
  const std::string c = u.add_contact(Json::object({{"peerProfileId", "pc"}}));
  const std::string no_rows = u.add_contact(Json::object({{"peerProfileId", "pz"}}));
  // Two rows for "pc" and one for "pd", which belongs to no contact. The expected counts below, 0,
  // 0, 2 and 1, use them up.
  for (const char* recipient : {"pc", "pc", "pd"}) {
    u.gql("mutation($r: ID!) { createSignalingSession(recipientId: $r, senderId: \"me\", ciphertext: \"x\") { id } }",
          Json::object({{"r", recipient}}));
  }
  // An unknown contact is answered with zero deletions, not with an error, and must not fall
  // through to clearing everything.
  EXPECT_EQ(u.call("POST", "/signaling/clear", Json::object({{"toContactId", "nobody"}})).body, parse("{\"deleted\":0}"));
  EXPECT_EQ(u.call("POST", "/signaling/clear", Json::object({{"toContactId", no_rows}})).body, parse("{\"deleted\":0}"));
  EXPECT_EQ(u.call("POST", "/signaling/clear", Json::object({{"toContactId", c}})).body, parse("{\"deleted\":2}"));
  // A blank toContactId counts as none given, so this clears whatever is left, here the one row
  // for "pd".
  EXPECT_EQ(u.call("POST", "/signaling/clear", Json::object({{"toContactId", "  "}})).body, parse("{\"deleted\":1}"));
  EXPECT_EQ(u.rows("signalingSessions").size(), 0u);
}

}  // namespace
}  // namespace api_core::testing
