// Two users, each with a mailbox published as a bare repository: one adds
// the other by the repository's address, verifies, syncs and adopts it, and
// they exchange hellos.
#include <gtest/gtest.h>

#include "api_core/routes.hpp"
#include "people/safety.hpp"
#include "people_fixture.hpp"

namespace people_test {
namespace {

// Identity and prekey labels go into separate fields, so a test can change one and leave the
// other. bundles("bob", "2") differs from bundles("bob", "1") in the prekeys, the ML-KEM key and
// the MLS key package alone, while bundles("bob-reinstalled", "1") differs in the identity and
// signing keys alone. The hello test rests on that split.
std::string bundles(const std::string& identity, const std::string& prekey) {
  return support::Json::object(
             {{"signal", support::Json::object({{"identityPublic", "sig-" + identity},
                                                {"identitySignPublic", "sigsign-" + identity},
                                                {"signedPrekeyPublic", "spk-" + prekey},
                                                {"oneTimePrekeyPublic", "otk-" + prekey}})},
              {"pqxdh", support::Json::object({{"identityDhPublic", "pq-" + identity},
                                               {"identitySignPublic", "pqsign-" + identity},
                                               {"signedPrekeyPublic", "pqspk-" + prekey}})},
              {"mlkemPublic", "kem-" + prekey},
              {"mlsKeyPackage", "kp-" + prekey}})
      .dump();
}

// Goes to the database past the routes and their checks, and returns the full response, so callers
// step through "data" themselves.
support::Json gql_of(api_core::ApiApp& app, const std::string& text) {
  graphql_core::Request request;
  request.query = text;
  request.variables = support::Json::object();
  return app.database().execute(request);
}

support::Json sessions_of(api_core::ApiApp& app) { return gql_of(app, "{ protocolSessions { id contactId state } }"); }

// The three keys share no byte, so they cannot be mistaken for one another. kBobKey is what Bob's
// mailbox publishes; kBobNewKey is used wherever a key has to differ from it.
const std::vector<std::uint8_t> kAliceKey{10, 11, 12, 13};
const std::vector<std::uint8_t> kBobKey{20, 21, 22, 23};
const std::vector<std::uint8_t> kBobNewKey{30, 31, 32, 33};

class PeopleContacts : public ::testing::Test {
 protected:
  // Logs Alice in and publishes Bob's mailbox, but leaves Carol's without a profile, which the
  // tests use as the mailbox that cannot be verified until they publish one.
  PeopleContacts() : bob_(home_.root(), "bob"), carol_(home_.root(), "carol") {
    log_in(alice_, "alice-id", kAliceKey, bundles("alice", "1"));
    // The outbound files are chosen for the sync test: one record for Alice, one for somebody else
    // with a fractional time, a second file reusing the id m2 but addressed to Alice, and a text
    // file that is no record.
    bob_.publish({{"profile-public.json", profile_text("bob-id", support::base64_encode(kBobKey), bundles("bob", "1"))},
                  {"outbound/m1.json", R"({"id":"m1","recipientId":"alice-id","createdAt":5})"},
                  {"outbound/m2.json", R"({"id":"m2","recipientId":"dave-id","createdAt":1.5})"},
                  {"outbound/m2b.json", R"({"id":"m2","recipientId":"alice-id"})"},
                  {"outbound/note.txt", "not a record"},
                  {"devices/bob-laptop.json", R"({"id":"bob-laptop","label":"Laptop"})"}});
  }

  // Looks the row up through GET /contacts, and that listing also runs the backfill. The call can
  // therefore fill in columns such as gitMailbox or peerDevices, and tests that need those set
  // call it first. An unknown id fails the test and returns an empty value.
  support::Json contact_row(const std::string& id) {
    auto listed = call(alice_, "GET", "/contacts");
    for (const auto& row : listed.body.find("contacts")->items()) {
      if (str(row, "id") == id) return row;
    }
    ADD_FAILURE() << "no contact " << id;
    return {};
  }

  // Adds Bob with spaces around the address, which the route has to trim, and returns the new
  // contact's id. EXPECT is used because gtest's ASSERT macros need a function returning void.
  std::string add_bob() {
    auto r = call(alice_, "POST", "/contacts",
                  support::Json::object({{"gitUrl", "  " + bob_.url() + " "}, {"displayName", "Bob"}}));
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return str(r.body, "id");
  }

  // A hello as Bob's phone would send it, with the key and bundles left to the caller. The device
  // id carries spaces on purpose; the stored one is expected without them. The profile id is fixed
  // to bob-id, so a test about another contact has to set its own.
  support::Json hello_body(const std::string& id, const std::vector<std::uint8_t>& key, const std::string& b) {
    return support::Json::object({{"contactId", id},
                                  {"publicKey", support::base64_encode(key)},
                                  {"protocolBundles", b},
                                  {"deviceId", " bob-phone "},
                                  {"displayName", "Phone"},
                                  {"onionAddress", "bobphone.onion"},
                                  {"peerProfileId", "bob-id"}});
  }

  // Must stay ahead of the mailboxes: members are built in declaration order and both mailboxes
  // take home_.root(). Destruction runs the other way, so alice_ goes first, while the
  // directories' owner still exists.
  HermeticHome home_;
  Mailbox bob_;
  Mailbox carol_;
  api_core::ApiApp alice_;
};

TEST_F(PeopleContacts, AddByGitUrlReadsThePublishedProfile) {
  auto r = call(alice_, "POST", "/contacts",
                support::Json::object({{"gitUrl", "  " + bob_.url() + " "}, {"displayName", "Bob"}}));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // The whole body is compared, so an extra or missing field fails too. The id is made by the
  // route, hence it is taken from the answer itself.
  EXPECT_EQ(r.body.dump(), support::Json::object({{"connectionStatus", "active"},
                                                  {"displayName", "Bob"},
                                                  {"id", str(r.body, "id")},
                                                  {"lastVerifyError", nullptr},
                                                  {"peerProfileId", "bob-id"}})
                               .dump());
  const auto row = contact_row(str(r.body, "id"));
  EXPECT_EQ(str(row, "gitUrl"), bob_.url());
  // The listing's backfill gives a legacy git contact its mailbox.
  EXPECT_EQ(str(row, "gitMailbox"), bob_.url());
  EXPECT_EQ(str(row, "peerDevices"), "[]");
  EXPECT_EQ(str(row, "username"), "");

  // The same person again is refused, with the contact that has the id named.
  auto again = call(alice_, "POST", "/contacts", support::Json::object({{"gitUrl", bob_.url()}, {"displayName", "B2"}}));
  // The message names the contact already stored, "Bob", not the "B2" of this request, and the
  // count below shows that the refusal left no second row.
  EXPECT_EQ(again.status, 409) << again.body.dump();
  EXPECT_EQ(str(again.body, "error"), "conflict: profile id bob-id already belongs to the contact \"Bob\"");
  EXPECT_EQ(call(alice_, "GET", "/contacts").body.find("contacts")->items().size(), 1u);
}

TEST_F(PeopleContacts, AddRefusalsAndPendingContacts) {
  struct Case {
    support::Json body;
    std::uint16_t status;
    std::string error;
  };
  // The address is missing, of the wrong type, blank once trimmed, and finally well formed but
  // leading to a mailbox without a profile. The first three are faults of the request and give
  // 400; the last is found only by reading the mailbox and gives 404.
  const Case refusals[] = {
      {support::Json::object(), 400, "bad request: gitUrl required"},
      {support::Json::object({{"gitUrl", 42}}), 400, "bad request: gitUrl: invalid type: integer `42`, expected a string"},
      {support::Json::object({{"gitUrl", "   "}}), 400, "bad request: gitUrl required"},
      {support::Json::object({{"gitUrl", carol_.url()}}), 404, "not found: peer profile-public.json missing"},
  };
  for (const auto& c : refusals) {
    auto r = call(alice_, "POST", "/contacts", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(str(r.body, "error"), c.error);
  }
  EXPECT_EQ(call(alice_, "GET", "/contacts").body.dump(), R"({"contacts":[]})");

  // The address refused with 404 above is stored once allowPending is set, and the same reason is
  // kept in lastVerifyError. The empty display name stays empty here, whereas the requests below
  // that leave the name out get "Contact".
  auto pending = call(alice_, "POST", "/contacts",
                      support::Json::object({{"gitUrl", carol_.url()}, {"allowPending", true}, {"displayName", ""}}));
  ASSERT_EQ(pending.status, 200);
  EXPECT_EQ(str(pending.body, "connectionStatus"), "pending");
  EXPECT_EQ(str(pending.body, "lastVerifyError"), "not found: peer profile-public.json missing");
  EXPECT_EQ(str(pending.body, "displayName"), "");

  struct Direct {
    support::Json body;
    std::string pid, status;
  };
  // An onion address without a profile id stays pending even with verify set. A direct link that
  // brings an id is active at once, the id being trimmed from " p-1 " to "p-1". Bob's mailbox with
  // verify off stays pending, although his profile could be read.
  const Direct directs[] = {
      {support::Json::object({{"gitUrl", " onion://abc.onion "}, {"verify", true}}), "pending", "pending"},
      {support::Json::object({{"gitUrl", "webrtc:room"}, {"peerProfileId", " p-1 "}}), "p-1", "active"},
      {support::Json::object({{"gitUrl", bob_.url()}, {"verify", false}}), "pending", "pending"},
  };
  for (const auto& d : directs) {
    auto r = call(alice_, "POST", "/contacts", d.body);
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(str(r.body, "peerProfileId"), d.pid);
    EXPECT_EQ(str(r.body, "connectionStatus"), d.status);
    EXPECT_EQ(str(r.body, "displayName"), "Contact");
  }
  // The onion contact gets a device of its own from the backfill.
  const auto rows = call(alice_, "GET", "/contacts").body.find("contacts")->items();
  // Without this flag the loop would pass even if the onion contact were missing from the listing,
  // since its checks would never run.
  bool saw_onion = false;
  for (const auto& row : rows) {
    if (str(row, "gitUrl") != "onion://abc.onion") continue;
    saw_onion = true;
    EXPECT_EQ(str(row, "gitMailbox"), "");
    const auto devices = parse(str(row, "peerDevices"));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(str(devices.items()[0], "id"), "legacy-" + str(row, "id"));
    EXPECT_EQ(str(devices.items()[0], "platform"), "onion");
    EXPECT_EQ(str(devices.items()[0], "onionAddress"), "abc.onion");
  }
  EXPECT_TRUE(saw_onion);
  // The listing above has already run the backfill, so a second run must find nothing left to do.
  auto again = call(alice_, "POST", "/contacts/backfill");
  EXPECT_EQ(again.body.find("changed")->as_bool(), false);
}

TEST_F(PeopleContacts, VerifyRecordsTheOutcome) {
  auto pending = call(alice_, "POST", "/contacts",
                      support::Json::object({{"gitUrl", carol_.url()}, {"allowPending", true}}));
  const std::string carol_id = str(pending.body, "id");
  // A failed verification is still an answered request: the status is 200, and the outcome stands
  // in the body and in the contact's row.
  auto failed = call(alice_, "POST", "/contacts/" + carol_id + "/verify");
  ASSERT_EQ(failed.status, 200);
  EXPECT_EQ(str(failed.body, "connectionStatus"), "failed");
  EXPECT_EQ(str(failed.body, "error"), "not found: peer profile-public.json missing");
  EXPECT_EQ(str(contact_row(carol_id), "lastVerifyError"), "not found: peer profile-public.json missing");

  // The clone is never fetched by these routes; another address of the same
  // repository is a fresh clone that sees the profile published now.
  carol_.publish({{"profile-public.json", profile_text("", support::base64_encode(kBobKey), "")}});
  auto no_id = call(alice_, "POST", "/contacts",
                    support::Json::object({{"gitUrl", carol_.url() + "/"}}));
  // The profile can be read now but carries an empty id, so the complaint moves from the missing
  // file to the missing id.
  EXPECT_EQ(str(no_id.body, "error"), "not found: peer profile id missing");

  const std::string bob_id = add_bob();
  auto ok = call(alice_, "POST", "/contacts/" + bob_id + "/verify");
  // A success carries no "error" field at all, and the stored lastVerifyError reads as empty.
  EXPECT_EQ(ok.body.dump(), support::Json::object({{"connectionStatus", "active"}, {"id", bob_id}}).dump());
  EXPECT_EQ(str(contact_row(bob_id), "lastVerifyError"), "");

  auto unknown = call(alice_, "POST", "/contacts/nobody/verify");
  // An unknown contact also answers 200 here, so a caller has to read "error" and not the status.
  // The sync route gives 404 for the same case.
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(str(unknown.body, "error"), "not found: contact not found");
}

// Every way a contact row comes to hold a profile id refuses one that another
// contact holds, naming that contact; the row keeps what it had.
TEST_F(PeopleContacts, NoContactTakesAnIdAnotherContactHolds) {
  const std::string bob = add_bob();
  const std::string refusal = "conflict: profile id bob-id already belongs to the contact \"Bob\"";
  // Carol's mailbox now claims Bob's profile id under a different key. The steps below try that
  // claim through adding, verifying, adopting, a hello and a direct link.
  carol_.publish({{"profile-public.json", profile_text("bob-id", support::base64_encode(kBobNewKey), bundles("c", "1"))}});
  auto added = call(alice_, "POST", "/contacts", support::Json::object({{"gitUrl", carol_.url()}}));
  EXPECT_EQ(added.status, 409);
  EXPECT_EQ(str(added.body, "error"), refusal);
  // With verify off the mailbox's claim is not taken over, so the row is created with the id
  // "pending". It is the row the next three steps try to give Bob's id to.
  auto pending = call(alice_, "POST", "/contacts",
                      support::Json::object({{"gitUrl", carol_.url()}, {"verify", false}, {"displayName", "Carol"}}));
  ASSERT_EQ(pending.status, 200) << pending.body.dump();
  const std::string carol = str(pending.body, "id");

  auto verified = call(alice_, "POST", "/contacts/" + carol + "/verify");
  EXPECT_EQ(str(verified.body, "connectionStatus"), "failed") << verified.body.dump();
  EXPECT_EQ(str(verified.body, "error"), refusal);
  // The refusal is recorded as the row's last error, but the id itself does not move from
  // "pending".
  EXPECT_EQ(str(contact_row(carol), "peerProfileId"), "pending");
  EXPECT_EQ(str(contact_row(carol), "lastVerifyError"), refusal);

  auto adopted = call(alice_, "POST", "/contacts/" + carol + "/adopt",
                      support::Json::object({{"gitUrl", carol_.url()}, {"peerProfileId", "bob-id"}}));
  EXPECT_EQ(adopted.status, 409);
  EXPECT_EQ(str(adopted.body, "error"), refusal);

  // A hello naming Bob's id brings no key to a contact that has none.
  support::Json hello = hello_body(carol, kBobNewKey, bundles("c", "1"));
  auto greeted = call(alice_, "POST", "/peer/hello", hello);
  // The hello route reports the clash as a verdict, not as a 409. The row checks that follow
  // matter more: neither the id nor the key may have been written.
  EXPECT_EQ(str(greeted.body, "trust"), "mismatch") << greeted.body.dump();
  EXPECT_EQ(str(contact_row(carol), "peerProfileId"), "pending");
  EXPECT_EQ(str(contact_row(carol), "peerPublicKey"), "");

  // Here the id comes from the request body with no mailbox to read, and the same rule still
  // refuses it.
  auto direct = call(alice_, "POST", "/contacts",
                     support::Json::object({{"gitUrl", "onion:x.onion"}, {"peerProfileId", "bob-id"}}));
  EXPECT_EQ(direct.status, 409);
  // Bob's own row may of course keep its id.
  EXPECT_EQ(call(alice_, "POST", "/contacts/" + bob + "/adopt",
                 support::Json::object({{"gitUrl", bob_.url()}, {"peerProfileId", "bob-id"}}))
                .status,
            200);
}

// A profile announced for a direct link (an onion pairing code) keeps its
// key only on the row of that link and that profile; "pending" names nobody,
// and a mailbox contact's key comes from its mailbox alone.
TEST_F(PeopleContacts, AnAnnouncedProfileReachesOnlyTheRowOfItsLinkAndId) {
  const std::string bob = add_bob();
  // Leaves peerProfileId out of the request when none is given, so that the route itself chooses
  // "pending".
  auto add = [&](const std::string& url, const std::string& pid) {
    support::Json body = support::Json::object({{"gitUrl", url}, {"verify", true}});
    if (!pid.empty()) body.set("peerProfileId", pid);
    auto r = call(alice_, "POST", "/contacts", body);
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return str(r.body, "id");
  };
  const std::string pending = add("onion:pend.onion", "");
  const std::string paired = add("onion:paired.onion", "paired-id");
  // The first case below announces a profile whose id is literally "pending". It proves something
  // only if this row really holds that word.
  ASSERT_EQ(str(contact_row(pending), "peerProfileId"), "pending");
  struct Case {
    const char* what;
    std::string url, id;
  };
  // Each case gets the link or the id right for some row, or both right but for a mailbox contact
  // or the placeholder id. None of them may store a key.
  const Case cases[] = {
      {"the pending row's link, as \"pending\"", "onion:pend.onion", "pending"},
      {"Bob's mailbox, as Bob", bob_.url(), "bob-id"},
      {"another link, as Bob", "onion:elsewhere.onion", "bob-id"},
      {"the paired row's link, as someone else", "onion:paired.onion", "bob-id"},
  };
  const std::string key = support::base64_encode(kBobNewKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cached = call(alice_, "POST", "/peer/cache-profile",
                       support::Json::object({{"gitUrl", c.url}, {"id", c.id}, {"publicKey", key},
                                              {"protocolBundles", bundles("x", "1")}}));
    // The route answers 200 whether or not a row took the key, so the status proves nothing and
    // the rows have to be read.
    EXPECT_EQ(cached.status, 200) << cached.body.dump();
    // All three rows are checked after each case, so a key landing on a row other than the one
    // aimed at is caught as well.
    for (const std::string& row : {bob, pending, paired}) EXPECT_EQ(str(contact_row(row), "peerPublicKey"), "");
  }
  // Bob's keys are still the ones his mailbox publishes.
  EXPECT_EQ(str(call(alice_, "POST", "/peer/hello", hello_body(bob, kBobKey, bundles("bob", "1"))).body, "trust"),
            "match");
  // The counterpart to the cases above: link and id both belong to the paired row, and this time
  // the key is stored.
  auto own = call(alice_, "POST", "/peer/cache-profile",
                  support::Json::object({{"gitUrl", "onion:paired.onion"}, {"id", "paired-id"}, {"publicKey", key}}));
  EXPECT_EQ(own.status, 200) << own.body.dump();
  EXPECT_EQ(str(contact_row(paired), "peerPublicKey"), key);
}

TEST_F(PeopleContacts, SyncReadsTheContactsOutboundRecords) {
  const std::string id = add_bob();
  auto r = call(alice_, "POST", "/contacts/" + id + "/sync");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // Three record files hold two distinct ids, so the total is 2. m2b.json is addressed to Alice,
  // yet addressedToMe stays at 1 because its id was already taken by m2.json.
  EXPECT_EQ(r.body.find("outboundTotal")->as_uint(), 2u);
  EXPECT_EQ(r.body.find("addressedToMe")->as_uint(), 1u);
  // The record for this user carries nothing that opens; the other is not for this user.
  EXPECT_EQ(r.body.find("newMessages")->as_uint(), 0u);
  EXPECT_EQ(r.body.find("skippedOutbound")->as_uint(), 1u);
  EXPECT_EQ(r.body.find("skippedWrongRecipient")->as_uint(), 1u);
  const auto& rows = r.body.find("rows")->items();
  ASSERT_EQ(rows.size(), 2u);
  // The first file holding an id wins; other files and folders are not records.
  EXPECT_EQ(rows[0].dump(), R"({"addressedToMe":true,"createdAt":5,"id":"m1","recipientId":"alice-id"})");
  // dave-id shows that m2.json was kept and not m2b.json. Its createdAt of 1.5 is no whole number
  // and reads as 0, while the 5 of the first row is kept.
  EXPECT_EQ(rows[1].dump(), R"({"addressedToMe":false,"createdAt":0,"id":"m2","recipientId":"dave-id"})");
  // Syncing again must give the same answer: a record that could not be opened is counted again
  // and does not vanish or turn into a message.
  EXPECT_EQ(call(alice_, "POST", "/contacts/" + id + "/sync").body.dump(), r.body.dump());

  // The last argument marks the request as coming from a peer instead of this device, and that
  // alone refuses it although the contact is verified.
  auto from_peer = alice_.dispatch_from("POST", "/contacts/" + id + "/sync", support::Json::object(), true);
  EXPECT_EQ(str(from_peer.body, "error"), "unauthorized: contact sync is local-only");
  // A second contact at Bob's address is allowed because verify is off: its id is "pending", so it
  // does not clash with the row that holds bob-id.
  auto pending = call(alice_, "POST", "/contacts", support::Json::object({{"gitUrl", bob_.url()}, {"verify", false}}));
  auto refused = call(alice_, "POST", "/contacts/" + str(pending.body, "id") + "/sync");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(str(refused.body, "error"), "bad request: contact is not verified; verify before sync");
}

TEST_F(PeopleContacts, SyncRefusalsAndTheDirectPeerBranch) {
  // Writes rows straight into the database to get combinations the add route would not give, such
  // as an active contact whose id is "pending", or two contacts that both hold bob-id.
  auto made = [&](const std::string& fields) {
    auto r = gql_of(alice_, "mutation { createContact(gitUrl: \"onion:bob.onion\", displayName: \"Bob\", " + fields +
                                ") { id } }");
    return str(*r.find("data")->find("createContact"), "id");
  };
  const std::string failed = made("peerProfileId: \"bob-id\", connectionStatus: \"failed\"");
  const std::string pending = made("peerProfileId: \"pending\", connectionStatus: \"active\"");
  const std::string no_pid = made("peerProfileId: \"\", connectionStatus: \"active\"");
  const std::string direct = made("peerProfileId: \"bob-id\", connectionStatus: \"active\"");
  struct Case {
    std::string path;
    bool from_peer;
    std::uint16_t status;
    std::string error;
  };
  const std::string unverified = "bad request: contact is not verified; verify before sync";
  // The order of the checks shows in the first case: a peer asking about an unknown contact gets
  // 401, not 404, so it learns nothing about which contacts exist. After the lookup, a contact
  // needs both a status other than failed and a real profile id; "pending" and the empty id count
  // as unverified even on an active row.
  const Case cases[] = {
      {"/contacts/nobody/sync", true, 401, "unauthorized: contact sync is local-only"},
      {"/contacts/" + direct + "/sync", true, 401, "unauthorized: contact sync is local-only"},
      {"/contacts/nobody/sync", false, 404, "not found: contact not found"},
      {"/contacts/" + failed + "/sync", false, 400, unverified},
      {"/contacts/" + pending + "/sync", false, 400, unverified},
      {"/contacts/" + no_pid + "/sync", false, 400, unverified},
  };
  for (const auto& c : cases) {
    auto r = alice_.dispatch_from("POST", c.path, support::Json::object(), c.from_peer);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(str(r.body, "error"), c.error) << c.path;
  }
  // The router never hands over an empty id; the handler still refuses one.
  api_core::Context no_id{"/contacts//sync", support::Json::object(), {}, api_core::Method::Post, false,
                          alice_.session(), alice_.database(), alice_.peers()};
  // Called directly, the handler returns its error as a value, so the text is read from display()
  // and not from a response body.
  auto missing = api_core::routes::contacts::contacts_sync(std::move(no_id));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "bad request: contact id required");

  // A contact over a live link has no mailbox to read: the answer lists this
  // user's own rows for it, in listing order, and writes nothing.
  for (const std::string row : {"recipientId: \"bob-id\", createdAt: 7", "recipientId: \"dave-id\", createdAt: 8",
                                "recipientId: \"bob-id\""}) {
    // Of the three rows two go to bob-id and one to dave-id, so a sync that ignored the recipient
    // would list three.
    gql_of(alice_, "mutation { createOutboundMessage(" + row + ", senderId: \"alice-id\", ciphertext: \"c\") { id } }");
  }
  // The snapshot's text is kept here and compared after the sync, to show that the direct branch
  // changed nothing the snapshot holds.
  const std::string store_before = call(alice_, "POST", "/devices/snapshot").body.dump();
  auto r = call(alice_, "POST", "/contacts/" + direct + "/sync");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  std::vector<support::Json> want;
  // The expected rows are built from a query because the database makes the ids. Taking them in
  // the query's order also fixes the order the sync must answer in, and copies whatever createdAt
  // the row without one reads as.
  const support::Json own = gql_of(alice_, "{ outboundMessages { id recipientId createdAt } }");
  for (const auto& row : own.find("data")->find("outboundMessages")->items()) {
    if (str(row, "recipientId") != "bob-id") continue;
    want.push_back(support::Json::object(
        {{"addressedToMe", true}, {"createdAt", *row.find("createdAt")}, {"id", str(row, "id")}, {"recipientId", "bob-id"}}));
  }
  // Guards the comparison below: with no rows on either side it could agree without having shown
  // anything.
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(r.body.dump(), support::Json::object({{"addressedToMe", 2ull},
                                                  {"newMessages", 0ull},
                                                  {"outboundTotal", 2ull},
                                                  {"rows", support::Json::array(want)},
                                                  {"skippedOutbound", 0ull},
                                                  {"skippedWrongRecipient", 0ull}})
                               .dump());
  EXPECT_EQ(call(alice_, "POST", "/devices/snapshot").body.dump(), store_before);
}

TEST_F(PeopleContacts, AdoptKeepsTheIdAndTheOtherColumns) {
  const std::string id = add_bob();
  // More than a check: reading the row goes through the listing, whose backfill fills gitMailbox.
  // The adoption below is then expected to keep that value.
  ASSERT_EQ(str(contact_row(id), "gitMailbox"), bob_.url());
  // The values arrive with spaces and are stored trimmed. The display name is blank once trimmed,
  // so it becomes "Contact" and replaces "Bob".
  auto r = call(alice_, "POST", "/contacts/" + id + "/adopt",
                support::Json::object({{"gitUrl", " onion:bob.onion "}, {"displayName", "  "}, {"peerProfileId", " bob-2 "}}));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body.dump(), support::Json::object({{"connectionStatus", "active"},
                                                  {"displayName", "Contact"},
                                                  {"gitUrl", "onion:bob.onion"},
                                                  {"id", id},
                                                  {"peerProfileId", "bob-2"}})
                               .dump());
  const auto row = contact_row(id);
  EXPECT_EQ(str(row, "gitUrl"), "onion:bob.onion");
  // Adopting moves the contact's link to the onion but leaves the repository address in its own
  // column, so the mailbox is not lost.
  EXPECT_EQ(str(row, "gitMailbox"), bob_.url());
  EXPECT_EQ(str(call(alice_, "POST", "/contacts/nobody/adopt",
                     support::Json::object({{"gitUrl", "x"}, {"peerProfileId", "p"}}))
                    .body,
                "error"),
            "not found: contact not found");
  // This contact exists, so the refusal comes from the missing profile id alone; nothing is
  // assumed from the id the row already holds.
  EXPECT_EQ(str(call(alice_, "POST", "/contacts/" + id + "/adopt", support::Json::object({{"gitUrl", "x"}})).body,
                "error"),
            "bad request: peerProfileId required");
}

TEST_F(PeopleContacts, ContactFieldsAndTheMailboxMove) {
  const std::string id = add_bob();
  auto onion = call(alice_, "POST", "/contacts/" + id + "/mailbox",
                    support::Json::object({{"gitUrl", "onion://bob.onion"}, {"username", "u"}}));
  ASSERT_EQ(onion.status, 200) << onion.body.dump();
  // The link is now an onion, while the repository it replaced remains as gitMailbox. The onion
  // shows up as the contact's one device, with the scheme removed from its address.
  EXPECT_EQ(str(onion.body, "gitMailbox"), bob_.url());
  EXPECT_EQ(str(onion.body, "username"), "u");
  const auto devices = parse(str(onion.body, "peerDevices"));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(str(devices.items()[0], "onionAddress"), "bob.onion");

  auto back = call(alice_, "POST", "/contacts/" + id + "/mailbox", support::Json::object({{"gitUrl", bob_.url()}}));
  EXPECT_EQ(str(back.body, "gitMailbox"), bob_.url());
  EXPECT_EQ(str(back.body, "connectionStatus"), "active");
  // Moving back to the repository does not drop the device gained by the onion link.
  EXPECT_EQ(parse(str(back.body, "peerDevices")).size(), 1u);

  struct Offset {
    support::Json value;
    std::uint16_t status;
  };
  // Only a whole number that fits a signed 64-bit value is taken, and it may be negative. 1.5 has
  // a fraction, "2500" is text, and 18446744073709551615 is 2^64 - 1, beyond the signed maximum of
  // 9223372036854775807.
  for (const auto& c : {Offset{-2500, 200}, Offset{1.5, 400}, Offset{"2500", 400},
                        Offset{support::Json(18446744073709551615ull), 400}}) {
    auto r = call(alice_, "POST", "/contacts/" + id + "/clock-offset", support::Json::object({{"clockOffsetMs", c.value}}));
    EXPECT_EQ(r.status, c.status) << c.value.dump();
  }
  // The three refused values came after -2500, so finding it still here shows that a refusal
  // writes nothing.
  EXPECT_EQ(contact_row(id).find("clockOffsetMs")->as_int(), -2500);
  auto set = call(alice_, "POST", "/contacts/" + id + "/onion", support::Json::object({{"localOnionAddress", " me.onion "}}));
  EXPECT_EQ(set.body.dump(), support::Json::object({{"id", id}, {"localOnionAddress", "me.onion"}}).dump());
  EXPECT_EQ(str(call(alice_, "POST", "/contacts/" + id + "/onion").body, "error"),
            "bad request: localOnionAddress required");

  // After the delete, the route that accepted an onion address above must no longer find the
  // contact.
  EXPECT_EQ(call(alice_, "DELETE", "/contacts/" + id).body.dump(), support::Json::object({{"deleted", id}}).dump());
  EXPECT_EQ(str(call(alice_, "POST", "/contacts/" + id + "/onion", support::Json::object({{"localOnionAddress", "x"}})).body,
                "error"),
            "not found: contact not found");
}

TEST_F(PeopleContacts, HelloVerdictsAcceptKeyAndAFreshSession) {
  const std::string id = add_bob();
  const std::string v1 = bundles("bob", "1");
  const std::string mine = support::base64_encode(kAliceKey);
  const std::string alice_bundles = bundles("alice", "1");
  // Computes the expected number with the function the program itself uses, own side first. The
  // test therefore checks which key and bundles went into the answer, not how the number is made.
  auto safety = [&](const std::vector<std::uint8_t>& key, const std::string& b) {
    const std::string k = support::base64_encode(key);
    return api_core::people::safety_number({mine, alice_bundles}, {k, b});
  };

  // Bob's id with another key, before anything is stored: the keys come from
  // Bob's mailbox, and the hello's key is only offered.
  const std::string other = bundles("stranger", "1");
  auto stranger = call(alice_, "POST", "/peer/hello", hello_body(id, kBobNewKey, other));
  // The safety number covers the key the hello offered, not the stored one, so the user can
  // compare it with the other person before accepting.
  EXPECT_EQ(stranger.body.dump(), support::Json::object({{"connected", false},
                                                         {"safetyNumber", safety(kBobNewKey, other)},
                                                         {"trust", "mismatch"}})
                                      .dump());
  // Bob's mailbox supplied the stored key. The device the refused hello named was not added
  // either, so the list is still empty.
  EXPECT_EQ(str(contact_row(id), "peerPublicKey"), support::base64_encode(kBobKey));
  EXPECT_EQ(str(contact_row(id), "peerDevices"), "[]");

  // The same contact and device as before, now with the key the mailbox publishes: the verdict
  // turns to "match", and only now are the bundles and the device taken from the hello.
  auto first = call(alice_, "POST", "/peer/hello", hello_body(id, kBobKey, v1));
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.body.dump(), support::Json::object({{"connected", true},
                                                      {"safetyNumber", safety(kBobKey, v1)},
                                                      {"trust", "match"}})
                                   .dump());
  auto row = contact_row(id);
  EXPECT_EQ(str(row, "peerProtocolBundles"), v1);
  EXPECT_EQ(str(row, "connectionStatus"), "active");
  auto devices = parse(str(row, "peerDevices"));
  ASSERT_EQ(devices.size(), 1u);
  // The hello sent " bob-phone "; the device is stored under the trimmed id.
  EXPECT_EQ(str(devices.items()[0], "id"), "bob-phone");
  EXPECT_EQ(str(devices.items()[0], "onionAddress"), "bobphone.onion");

  EXPECT_EQ(str(call(alice_, "POST", "/peer/hello", hello_body(id, kBobKey, v1)).body, "trust"), "match");

  // Used one-time prekeys and a rotated signed prekey leave the identity as it was.
  const std::string refreshed = bundles("bob", "2");
  auto refresh = call(alice_, "POST", "/peer/hello", hello_body(id, kBobKey, refreshed));
  EXPECT_EQ(str(refresh.body, "trust"), "match");
  EXPECT_EQ(refresh.body.find("connected")->as_bool(), true);
  // A match also replaces the stored bundles. Keeping the old ones would leave Alice with prekeys
  // that Bob has since rotated.
  EXPECT_EQ(str(contact_row(id), "peerProtocolBundles"), refreshed);

  const std::string new_identity = bundles("bob-reinstalled", "1");
  // Each case changes one half: first the known key with a new identity in the bundles, then a new
  // key with the bundles already stored. Either alone must be enough for a mismatch, and the
  // safety number must again follow what was offered.
  for (const auto& [key, b] : {std::pair{kBobKey, new_identity}, std::pair{kBobNewKey, refreshed}}) {
    auto changed = call(alice_, "POST", "/peer/hello", hello_body(id, key, b));
    EXPECT_EQ(str(changed.body, "trust"), "mismatch");
    EXPECT_EQ(changed.body.find("connected")->as_bool(), false);
    EXPECT_EQ(str(changed.body, "safetyNumber"), safety(key, b));
  }
  // After both mismatches the row still holds the last matching pair, the key from the mailbox and
  // the refreshed bundles.
  EXPECT_EQ(str(contact_row(id), "peerProtocolBundles"), refreshed);
  EXPECT_EQ(str(contact_row(id), "peerPublicKey"), support::base64_encode(kBobKey));

  // A key announced through the profile cache goes through the same verdict.
  auto cached = call(alice_, "POST", "/peer/cache-profile",
                     support::Json::object({{"gitUrl", bob_.url()},
                                            {"id", "bob-id"},
                                            {"publicKey", support::base64_encode(kBobNewKey)},
                                            {"protocolBundles", new_identity}}));
  // The answer is ok even though the key was not taken; the row check after it is what shows the
  // verdict.
  EXPECT_EQ(cached.body.dump(), R"({"ok":true})");
  EXPECT_EQ(str(contact_row(id), "peerPublicKey"), support::base64_encode(kBobKey));

  // The number is the one for the stored pair, kBobKey with the refreshed bundles, and not for any
  // of the keys offered since. Matching hellos alone have not established a session.
  auto status = call(alice_, "POST", "/peer/key-status", support::Json::object({{"contactId", id}}));
  EXPECT_EQ(status.body.dump(), support::Json::object({{"contactId", id},
                                                       {"hasPeerKey", true},
                                                       {"safetyNumber", safety(kBobKey, refreshed)},
                                                       {"sessionEstablished", false}})
                                    .dump());

  // The key and identity refused one at a time above are now accepted together by the user's own
  // decision. This route overrides the mismatch and makes them the stored pair.
  auto accepted = call(alice_, "POST", "/peer/accept-key", hello_body(id, kBobNewKey, new_identity));
  EXPECT_EQ(accepted.body.dump(), support::Json::object({{"connected", true},
                                                         {"safetyNumber", safety(kBobNewKey, new_identity)},
                                                         {"trust", "match"}})
                                      .dump());
  EXPECT_EQ(str(contact_row(id), "peerPublicKey"), support::base64_encode(kBobNewKey));
  // A hello with the accepted pair is now the matching one, so accepting changes what later hellos
  // are compared with.
  EXPECT_EQ(str(call(alice_, "POST", "/peer/hello", hello_body(id, kBobNewKey, new_identity)).body, "trust"), "match");
  auto sessions = sessions_of(alice_);
  EXPECT_EQ(sessions.find("data")->find("protocolSessions")->size(), 1u);
  EXPECT_EQ(call(alice_, "POST", "/peer/reset-session", support::Json::object({{"contactId", id}})).body.dump(),
            support::Json::object({{"contactId", id}, {"reset", true}}).dump());
  sessions = sessions_of(alice_);
  // Still one session after the reset: the contact is left neither without a session nor with an
  // old one beside the new.
  EXPECT_EQ(sessions.find("data")->find("protocolSessions")->size(), 1u);
}

TEST_F(PeopleContacts, AddressesMergeADeviceAndKeepTheKeys) {
  const std::string id = add_bob();
  ASSERT_EQ(str(contact_row(id), "gitMailbox"), bob_.url());
  // The hello comes first so that the row has a key, bundles and one device, which the address
  // update below must leave in place.
  ASSERT_EQ(str(call(alice_, "POST", "/peer/hello", hello_body(id, kBobKey, bundles("bob", "1"))).body, "trust"),
            "match");
  auto path = "/contacts/" + id + "/addresses";
  // Sends a device and nothing else. Fields missing from the request must keep their stored
  // values, so the mailbox, the key and the bundles are checked afterwards.
  auto r = call(alice_, "POST", path,
                support::Json::object({{"device", support::Json::object({{"id", "a-tab"}, {"lastSeenAt", 9}})}}));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(str(r.body, "gitMailbox"), bob_.url());
  EXPECT_EQ(str(r.body, "peerPublicKey"), support::base64_encode(kBobKey));
  EXPECT_EQ(str(r.body, "peerProtocolBundles"), bundles("bob", "1"));
  const auto devices = parse(str(r.body, "peerDevices"));
  // The new device joins bob-phone instead of replacing the list, and stands first although it was
  // added last.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(str(devices.items()[0], "id"), "a-tab");
  // An empty string is not the same as a missing field: sent explicitly, it clears the mailbox
  // address that the request before it left alone.
  EXPECT_EQ(str(call(alice_, "POST", path, support::Json::object({{"gitMailbox", ""}})).body, "gitMailbox"), "");
  EXPECT_EQ(str(call(alice_, "POST", "/contacts/nobody/addresses").body, "error"), "not found: contact not found");
}

// The listing gives a contact known only by its onion a stand-in device at
// that onion; the device's own hello from that onion takes its place, while
// a device elsewhere, or one that names no onion, is another device.
TEST_F(PeopleContacts, ADevicesHelloFromTheOnionOfItsStandInReplacesIt) {
  struct Case {
    const char* what;
    std::string hello_onion;
    std::vector<std::string> devices;  // ids, in stored order
  };
  const Case cases[] = {
      {"the same onion, written otherwise", " onion://BobPhone@.ONION ", {"bob-phone"}},
      {"the same onion, bare", "bobphone@", {"bob-phone"}},
      {"another onion", "other.onion", {"bob-phone", "legacy-"}},
      {"no onion", "", {"bob-phone", "legacy-"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh profile id for each case is needed because the contacts pile up in one database, and
    // an id that another contact holds is refused.
    const std::string pid = "onion-peer-" + std::to_string(++n);
    // Each contact an onion of its own; "@" in a case stands for its number.
    auto added = call(alice_, "POST", "/contacts",
                      support::Json::object({{"gitUrl", "onion://bobphone" + std::to_string(n) + ".onion"},
                                             {"peerProfileId", pid}}));
    ASSERT_EQ(added.status, 200) << added.body.dump();
    const std::string id = str(added.body, "id");
    const auto stand_in = parse(str(contact_row(id), "peerDevices"));
    ASSERT_EQ(stand_in.size(), 1u);
    ASSERT_EQ(str(stand_in.items()[0], "id"), "legacy-" + id);

    // Its key, as the user accepted it.
    ASSERT_EQ(call(alice_, "POST", "/peer/accept-key",
                   support::Json::object({{"contactId", id},
                                          {"publicKey", support::base64_encode(kBobKey)},
                                          {"protocolBundles", bundles("bob", "1")},
                                          {"peerProfileId", pid}}))
                  .status,
              200);
    support::Json hello = hello_body(id, kBobKey, bundles("bob", "1"));
    std::string onion = c.hello_onion;
    if (const auto at = onion.find('@'); at != std::string::npos) onion.replace(at, 1, std::to_string(n));
    hello.set("onionAddress", onion);
    // Replaces the bob-id that hello_body puts in, since this contact was added under a profile id
    // of its own.
    hello.set("peerProfileId", pid);
    auto greeted = call(alice_, "POST", "/peer/hello", hello);
    ASSERT_EQ(greeted.status, 200) << greeted.body.dump();
    std::vector<std::string> ids;
    const auto devices = parse(str(contact_row(id), "peerDevices"));
    for (const auto& d : devices.items()) ids.push_back(str(d, "id"));
    std::vector<std::string> want;
    // "legacy-" in a case is only a prefix, as the contact's id is not known until it has been
    // added. The comparison below covers the order as well as the ids.
    for (const std::string& d : c.devices) want.push_back(d == "legacy-" ? d + id : d);
    EXPECT_EQ(ids, want);
    // Listed again, the contact keeps what its hello left.
    EXPECT_EQ(call(alice_, "POST", "/contacts/backfill").body.find("changed")->as_bool(), false);
  }
}

TEST_F(PeopleContacts, PeerRouteRefusals) {
  struct Case {
    std::string path;
    support::Json body;
    bool from_peer;
    std::string error;
  };
  // The cases also fix the order of the checks. A peer is turned away before the contact is looked
  // up, and a missing or blank field is reported before an unknown contact: contact "x" with a
  // blank key complains about the key, and only with a usable key about the contact.
  const Case cases[] = {
      {"/peer/hello", support::Json::object({{"contactId", "x"}, {"publicKey", "k"}}), true,
       "unauthorized: device routes are local-only"},
      {"/peer/hello", support::Json::object({{"publicKey", "k"}}), false, "bad request: contactId required"},
      {"/peer/hello", support::Json::object({{"contactId", "x"}, {"publicKey", "  "}}), false,
       "bad request: publicKey required"},
      {"/peer/hello", support::Json::object({{"contactId", "x"}, {"publicKey", "k"}}), false,
       "not found: contact not found"},
      {"/peer/reset-session", support::Json::object({{"contactId", "x"}}), false, "not found: contact not found"},
      {"/peer/key-status", support::Json::object({{"contactId", 5}}), false,
       "bad request: contactId: invalid type: integer `5`, expected a string"},
      {"/peer/cache-profile", support::Json::object({{"gitUrl", "u"}}), false, "bad request: publicKey required"},
  };
  for (const auto& c : cases) {
    auto r = alice_.dispatch_from("POST", c.path, c.body, c.from_peer);
    EXPECT_EQ(str(r.body, "error"), c.error) << c.path << " " << c.body.dump();
  }
  // The refused calls, the reset of an unknown contact among them, must not have left a session
  // row behind.
  auto sessions = sessions_of(alice_);
  EXPECT_EQ(sessions.find("data")->find("protocolSessions")->size(), 0u);
}

}  // namespace
}  // namespace people_test
