/*
 * Sends and opens group messages through encrypt_group_payloads and decrypt_group_payload, and
 * pins the text forms of the stored session and of the envelope that travels. A user's state is
 * its secrets and its session: a send works on the sender's session, while an opening works on
 * both, because joining by a Welcome spends a key package held in the secrets. A member has to
 * open its Welcome before later messages, and a commit has to be applied before messages of the
 * epoch it begins. Refused calls are checked for leftovers by comparing the state with a copy
 * taken beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "mls_core/group_session.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace mls_core {
namespace {

using crypto_core::error::Error;
using testing::text;

// One participant with the state it would store between calls. Tests pass secrets and session by
// reference to the send and open calls, so a later step sees what an earlier one left there.
struct User {
  std::string id;
  Bytes signal_public;
  MlsSecrets secrets;
  GroupSession session;

  // Copies the key package as it is at the time of the call. A list built before the user joins
  // therefore keeps the spent package, which does no harm in later sends because a member already
  // in the group is not added again.
  GroupMember member() const { return {id, signal_public, secrets.mls_key_package}; }
  // The MLS label is derived from the Signal public key, so signal_public must be filled in before
  // the label is asked for.
  std::string label() const { return peer_mls_label(signal_public); }
};

// Builds a user who can be added to a group: a key derived from the seed, an identity under the
// matching label, and one key package with the private data to join by it. The first key byte is
// the seed itself, so different seeds give different keys and labels.
User make_user(std::string id, std::uint8_t seed) {
  User u;
  u.id = std::move(id);
  // The cast wraps modulo 256. Seed 1 gives 1, 8, 15 and so on up to 218, while seed 153 would
  // reach 370 at the last byte and stores 114.
  for (int i = 0; i < 32; ++i) u.signal_public.push_back(static_cast<std::uint8_t>(seed + 7 * i));
  auto identity = generate_identity(text(u.label()));
  EXPECT_TRUE(identity);
  u.secrets.mls_key_package = *generate_key_package(*identity);
  // The export has to come after generate_key_package: it is taken from the identity that made the
  // package, and opening a Welcome later needs the private half of that package.
  u.secrets.mls_identity = export_identity(*identity);
  return u;
}

// Decodes what a send returned and keys it by recipient id, so tests can ask for a member by name
// instead of by position. A failed decode prints the raw text. If an id came twice, emplace would
// keep the first envelope.
std::map<std::string, GroupMlsEnvelope> by_member(const std::vector<std::pair<std::string, Bytes>>& out) {
  std::map<std::string, GroupMlsEnvelope> m;
  for (const auto& [id, bytes] : out) {
    auto e = GroupMlsEnvelope::from_bytes(bytes);
    EXPECT_TRUE(e) << support::to_string(bytes);
    m.emplace(id, *e);
  }
  return m;
}

// Takes pointers so that the users themselves are not copied, and keeps their order. The order
// matters because tests index the result of a send by the position of the recipient in this list.
std::vector<GroupMember> members_of(const std::vector<const User*>& users) {
  std::vector<GroupMember> m;
  for (const auto* u : users) m.push_back(u->member());
  return m;
}

// Covers reading and writing of the stored session. Empty or blank text counts as a fresh session,
// unknown keys are skipped and the positional array form is accepted. Repeated keys, a base64
// string in place of the integer array, and labels that are not strings are refused.
TEST(GroupSession, JsonForm) {
  const struct {
    std::string text;
    bool ok;
    bool has_state;
  } cases[] = {
      {"", true, false},
      {" \n\t ", true, false},
      {"{}", true, false},
      {R"({"mlsGroupState":null,"memberLabels":[]})", true, false},
      {R"({"mlsGroupState":[1,2],"memberLabels":["quarn-aa"],"other":1})", true, true},
      {R"([[1,2],["quarn-aa"]])", true, true},
      {"not json", false, false},
      {R"({"mlsGroupState":null,"mlsGroupState":null})", false, false},
      {R"({"mlsGroupState":"AQI="})", false, false},
      {R"({"memberLabels":[1]})", false, false},
      {"[]]", false, false},
  };
  // The ASSERT stops the test on a mismatch, since the lines after it read either the value or the
  // error and the wrong one must not be touched. Refused texts leave the loop body early because
  // they have no session to look at.
  for (const auto& c : cases) {
    auto s = GroupSession::from_json(c.text);
    ASSERT_EQ(s.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(s.error(), Error::InvalidInput) << c.text;
      continue;
    }
    EXPECT_EQ(s->mls_group_state.has_value(), c.has_state) << c.text;
  }
  // A fresh session is written with both keys present, null for the missing state and an empty
  // list of labels, and not as an empty text, although an empty text reads back as the same thing.
  EXPECT_EQ(*GroupSession{}.to_json(), R"({"mlsGroupState":null,"memberLabels":[]})");
  // 255 is the largest value a byte can have, and two labels bring in the separating comma, so the
  // exact text and the way back are both tested at their edges.
  GroupSession s{Bytes{1, 255}, {"quarn-aa", "quarn-bb"}};
  EXPECT_EQ(*s.to_json(), R"({"mlsGroupState":[1,255],"memberLabels":["quarn-aa","quarn-bb"]})");
  EXPECT_EQ(*GroupSession::from_json(*s.to_json()), s);
  // Other spellings of the same record read the same.
  for (const char* other : {R"({ "mlsGroupState" : [1,255], "memberLabels" : ["quarn-aa","quarn-bb"] })",
                            R"({"memberLabels":["quarn-aa","quarn-\u0062b"],"mlsGroupState":[1,255]})",
                            R"([[1,255],["quarn-aa","quarn-bb"]])"})
    EXPECT_EQ(*GroupSession::from_json(other), s) << other;
  // Near misses of the canonical text: 256 does not fit a byte, 01 has a leading zero, one array
  // ends in a comma, and one record has a stray character after it. The strict scanner gives up on
  // such spellings, so the refusal must also hold in the general reader that takes over from it.
  for (const char* bad : {R"({"mlsGroupState":[1,256],"memberLabels":[]})", R"({"mlsGroupState":[01],"memberLabels":[]})",
                          R"({"mlsGroupState":[1,],"memberLabels":[]})", R"({"mlsGroupState":[1],"memberLabels":[]}x)"})
    EXPECT_EQ(GroupSession::from_json(bad).error(), Error::InvalidInput) << bad;
  // The byte 0xff cannot occur in UTF-8, so the label has no JSON form. Writing reports
  // CryptoFailure where reading a bad text reports InvalidInput.
  s.member_labels.push_back("\xff");
  EXPECT_EQ(s.to_json().error(), Error::CryptoFailure);
}

// Fixes the exact bytes of an envelope, including key order, and then the two separate questions
// asked of incoming bytes: whether they claim to be a group envelope, and whether they can be read
// as one.
TEST(GroupMlsEnvelope, ByteForm) {
  GroupMlsEnvelope added;
  added.group_id = "g1";
  added.welcome = "V0VM";
  added.application = "QVBQ";
  EXPECT_EQ(support::to_string(*added.to_bytes()),
            R"({"scheme":"group-mls","v":1,"groupId":"g1","welcome":"V0VM","application":"QVBQ"})");
  // An envelope for someone already in the group carries commits and no Welcome. The two together
  // show that unset optionals and an empty commit list are left out of the text, not written as
  // null or [].
  GroupMlsEnvelope existing;
  existing.group_id = "g1";
  existing.commits = {"Q00x", "Q00y"};
  existing.application = "QVBQ";
  EXPECT_EQ(support::to_string(*existing.to_bytes()),
            R"({"scheme":"group-mls","v":1,"groupId":"g1","commits":["Q00x","Q00y"],"application":"QVBQ"})");
  EXPECT_EQ(*GroupMlsEnvelope::from_bytes(*existing.to_bytes()), existing);
  GroupMlsEnvelope bare;
  bare.group_id = "g1";
  EXPECT_EQ(support::to_string(*bare.to_bytes()), R"({"scheme":"group-mls","v":1,"groupId":"g1"})");
  // 0xc3 opens a two-byte UTF-8 sequence that is not finished here, so the group id cannot be
  // written as JSON.
  bare.group_id = "\xc3";
  EXPECT_EQ(bare.to_bytes().error(), Error::CryptoFailure);

  // is_envelope depends on the scheme of a JSON object and still says yes when the version or
  // other fields are wrong. from_bytes is stricter about those fields, yet also takes the
  // positional array, which is_envelope does not recognise. That is why the two columns differ in
  // both directions.
  const struct {
    std::string bytes;
    bool is_envelope;
    bool reads;
  } cases[] = {
      {R"({"scheme":"group-mls","v":1,"groupId":"g"})", true, true},
      {R"({"scheme":"group-mls","v":1,"groupId":"g","welcome":null,"application":null,"x":[]})", true, true},
      {R"({"scheme":"group-mls","v":2})", true, false},
      {R"({"scheme":"group-mls","v":1})", true, false},
      {R"({"scheme":"group-mls","groupId":"g"})", true, false},
      {R"({"scheme":"group-mls","v":1.0,"groupId":"g"})", true, false},
      {R"({"scheme":"group-mls","v":1,"groupId":"g","groupId":"h"})", true, false},
      {R"({"scheme":"group-mls","v":1,"groupId":"g","commits":"Q00x"})", true, false},
      {R"({"scheme":"Group-mls","v":1,"groupId":"g"})", false, false},
      {R"({"scheme":1,"v":1,"groupId":"g"})", false, false},
      {R"(["group-mls",1,"g"])", false, true},
      {R"("group-mls")", false, false},
      {"{\"scheme\":\"group-mls\",\"v\":1,\"groupId\":\"\xff\"}", false, false},
      {"\xff\xfe", false, false},
      {"", false, false},
  };
  // Whatever the reason for a refusal, from_bytes answers with the same error kind, so callers
  // cannot tell a wrong version from broken JSON by the error.
  for (const auto& c : cases) {
    const Bytes b = text(c.bytes);
    EXPECT_EQ(GroupMlsEnvelope::is_envelope(b), c.is_envelope) << c.bytes;
    auto e = GroupMlsEnvelope::from_bytes(b);
    EXPECT_EQ(e.has_value(), c.reads) << c.bytes;
    if (!e) {
      EXPECT_EQ(e.error(), Error::InvalidCiphertext) << c.bytes;
    }
  }
  // A missing commits key reads as an empty list, and missing welcome and application read as
  // unset, which is the state a writer leaves them out for.
  auto no_commits = GroupMlsEnvelope::from_bytes(text(R"({"scheme":"group-mls","v":1,"groupId":"g"})"));
  EXPECT_TRUE(no_commits->commits.empty());
  EXPECT_FALSE(no_commits->welcome);
  EXPECT_FALSE(no_commits->application);
}

// Checks that each byte becomes two lower-case digits. 0x01 must give 01 and not 1, otherwise
// different keys could yield the same label. The second key is two bytes long, so the label does
// not depend on a length of 32.
TEST(GroupSession, PeerLabelIsLowerCaseHex) {
  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";
  EXPECT_EQ(peer_mls_label(Bytes(32, 0xAB)), "quarn-" + ab);
  EXPECT_EQ(peer_mls_label(Bytes{0x01, 0xf0}), "quarn-01f0");
}

// Walks through sends that must be refused before a group exists. The same session object is used
// for the refusals up to the junk package, so comparing it with an empty one shows that none of
// the earlier attempts created a group.
TEST(GroupSession, SendRefusals) {
  User alice = make_user("alice", 1), bob = make_user("bob", 2);
  const std::vector<GroupMember> members = {bob.member()};
  GroupSession session;
  // An empty group id, and secrets without an identity, are both the caller's mistakes and give
  // InvalidInput.
  EXPECT_EQ(encrypt_group_payloads("", text("x"), alice.secrets, members, session).error(), Error::InvalidInput);
  EXPECT_EQ(encrypt_group_payloads("g", text("x"), MlsSecrets{}, members, session).error(), Error::InvalidInput);
  // Bob is not in a group yet, so adding him needs his key package. Without one the send is
  // refused as bad input.
  GroupMember no_package = bob.member();
  no_package.mls_key_package.clear();
  EXPECT_EQ(encrypt_group_payloads("g", text("x"), alice.secrets, std::vector{no_package}, session).error(),
            Error::InvalidInput);
  EXPECT_EQ(session, GroupSession{});
  // A key package that names someone else is refused before anything is stored.
  User carol = make_user("carol", 3);
  // Bob's id and public key are paired with Carol's package. The label derived from the public key
  // then differs from the one named in the package, which would otherwise put Carol in Bob's
  // place.
  GroupMember borrowed = bob.member();
  borrowed.mls_key_package = carol.secrets.mls_key_package;
  EXPECT_EQ(encrypt_group_payloads("g", text("x"), alice.secrets, std::vector{borrowed}, session).error(),
            Error::InvalidInput);
  EXPECT_EQ(session, GroupSession{});
  // Bytes that do not decode as a key package give InvalidCiphertext, unlike a readable package
  // with the wrong name, which gives InvalidInput.
  GroupMember junk = bob.member();
  junk.mls_key_package = text("junk");
  EXPECT_EQ(encrypt_group_payloads("g", text("x"), alice.secrets, std::vector{junk}, session).error(),
            Error::InvalidCiphertext);
  // Stored state that cannot be parsed makes the send fail. It is not treated as a missing state,
  // which would start a second group under the same id.
  GroupSession broken{text("not an export"), {}};
  EXPECT_EQ(encrypt_group_payloads("g", text("x"), alice.secrets, members, broken).error(), Error::InvalidCiphertext);
}

// With no recipients there is nothing to deliver, but the group is still created and kept, with
// the sender as its sole member. Success with an empty list must therefore not be taken for a
// refusal.
TEST(GroupSession, SendingToNobodyCreatesTheGroup) {
  User alice = make_user("alice", 1);
  auto out = encrypt_group_payloads("g", text("x"), alice.secrets, {}, alice.session);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
  ASSERT_TRUE(alice.session.mls_group_state);
  EXPECT_EQ(alice.session.member_labels, std::vector<std::string>{alice.label()});
}

// The send sequence of a group's life: creation with Welcomes, a plain
// send in the same epoch without a commit, and a send that adds one more
// member with the add commit.
TEST(GroupSession, SendsCarryWelcomesOrCommits) {
  User alice = make_user("alice", 1), bob = make_user("bob", 2), carol = make_user("carol", 3),
       dave = make_user("dave", 4), erin = make_user("erin", 5);
  // Copied before the first send so that the comparison after it covers the whole of the secrets.
  const MlsSecrets alice_before = alice.secrets;
  std::vector<GroupMember> members = members_of({&bob, &carol, &dave});

  auto first = encrypt_group_payloads("team", text("one"), alice.secrets, members, alice.session);
  ASSERT_TRUE(first);
  EXPECT_EQ(alice.secrets, alice_before);  // sending leaves the secrets as they were
  // Stops the test here if the count is wrong, because the lines below index the result directly.
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[0].first, "bob");
  EXPECT_EQ((*first)[1].first, "carol");
  EXPECT_EQ((*first)[2].first, "dave");
  // The message is encrypted once for the group, so the recipients get the same application text.
  // The search for "commits" is made on the raw bytes because a decoded envelope looks the same
  // whether the key was absent or the list was empty.
  auto env1 = by_member(*first);
  for (const auto& [id, e] : env1) {
    EXPECT_EQ(e.group_id, "team");
    EXPECT_TRUE(e.welcome) << id;
    EXPECT_TRUE(e.commits.empty()) << id;
    EXPECT_EQ(e.application, env1.at("bob").application);
    EXPECT_EQ(support::to_string((*first)[0].second).find("commits"), std::string::npos);
  }
  // The creator comes first and the added members follow in the order they were passed, which is
  // also why the openings below report sender leaf 0 for Alice.
  EXPECT_EQ(alice.session.member_labels,
            (std::vector<std::string>{alice.label(), bob.label(), carol.label(), dave.label()}));

  for (User* u : {&bob, &carol, &dave}) {
    // Kept before the opening, because joining replaces the package in the secrets and the old one
    // is needed for the comparison.
    const Bytes published = u->secrets.mls_key_package;
    const auto& bytes = (*first)[u == &bob ? 0 : u == &carol ? 1 : 2].second;
    auto opened = decrypt_group_payload(bytes, u->secrets, u->session);
    ASSERT_TRUE(opened) << u->id << ": " << crypto_core::error::message(opened.error());
    EXPECT_EQ(opened->plaintext, text("one"));
    EXPECT_EQ(opened->sender_label, text(alice.label()));
    EXPECT_EQ(opened->sender_leaf, 0u);
    // The published key package is spent; a new one is offered and its private half kept.
    EXPECT_FALSE(u->secrets.mls_key_package.empty());
    EXPECT_NE(u->secrets.mls_key_package, published);
    // A size of one shows that the spent private half was removed when the new one was added. Had
    // it been kept, there would be two.
    ASSERT_EQ(u->secrets.mls_identity->key_packages.size(), 1u);
    EXPECT_EQ(u->secrets.mls_identity->key_packages[0].key_package_bytes, u->secrets.mls_key_package);
    EXPECT_EQ(u->session.member_labels, alice.session.member_labels);
  }

  // The list still holds the packages spent by the join. This does not matter, as everyone named
  // is already a member and nobody is added, so neither a Welcome nor a commit is expected.
  auto second = encrypt_group_payloads("team", text("two"), alice.secrets, members, alice.session);
  ASSERT_TRUE(second);
  auto env2 = by_member(*second);
  for (const auto& [id, e] : env2) {
    EXPECT_FALSE(e.welcome) << id;
    EXPECT_TRUE(e.commits.empty()) << id;
    EXPECT_EQ(support::to_string((*second)[0].second).find("commits"), std::string::npos);
  }
  // These openings use the sessions left by the first round. No commit is needed since the group
  // is still in the epoch they joined.
  for (auto [u, i] : {std::pair{&bob, 0}, {&carol, 1}, {&dave, 2}}) {
    auto opened = decrypt_group_payload((*second)[static_cast<std::size_t>(i)].second, u->secrets, u->session);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->plaintext, text("two"));
  }

  members.push_back(erin.member());
  auto third = encrypt_group_payloads("team", text("three"), alice.secrets, members, alice.session);
  ASSERT_TRUE(third);
  // The newcomer starts from the Welcome, which already describes the group after the add. The
  // older members have to apply the add commit to reach that same epoch.
  auto env3 = by_member(*third);
  EXPECT_TRUE(env3.at("erin").welcome);
  EXPECT_TRUE(env3.at("erin").commits.empty());
  for (const char* id : {"bob", "carol", "dave"}) {
    EXPECT_FALSE(env3.at(id).welcome) << id;
    EXPECT_EQ(env3.at(id).commits.size(), 1u) << id;
  }
  // Five labels are the sender and the four recipients. Bob, Carol and Dave learn of Erin from the
  // commit, Erin learns of the others from the Welcome.
  for (auto [u, i] : {std::pair{&bob, 0}, {&carol, 1}, {&dave, 2}, {&erin, 3}}) {
    auto opened = decrypt_group_payload((*third)[static_cast<std::size_t>(i)].second, u->secrets, u->session);
    ASSERT_TRUE(opened) << u->id;
    EXPECT_EQ(opened->plaintext, text("three"));
    EXPECT_EQ(u->session.member_labels.size(), 5u);
  }
}

// Gives Bob a series of damaged or misplaced envelopes and requires his state to stay exactly as
// it was. An opening that stored partial progress would leave him unable to read the good envelope
// afterwards.
TEST(GroupSession, FailedOpeningsChangeNothing) {
  User alice = make_user("alice", 1), bob = make_user("bob", 2), carol = make_user("carol", 3);
  auto first = encrypt_group_payloads("g", text("one"), alice.secrets, std::vector{bob.member()}, alice.session);
  ASSERT_TRUE(decrypt_group_payload((*first)[0].second, bob.secrets, bob.session));
  // The second send adds Carol, so Bob's copy carries the add commit; the
  // third is sent in the epoch that commit begins.
  const std::vector<GroupMember> members = {bob.member(), carol.member()};
  auto second = encrypt_group_payloads("g", text("two"), alice.secrets, members, alice.session);
  auto third = encrypt_group_payloads("g", text("three"), alice.secrets, members, alice.session);
  ASSERT_TRUE(second && third);
  // Several cases below alter or repeat this commit, so the test stops if the second send did not
  // produce exactly one.
  ASSERT_EQ(GroupMlsEnvelope::from_bytes((*second)[0].second)->commits.size(), 1u);
  auto env2 = *GroupMlsEnvelope::from_bytes((*second)[0].second);

  // Taken after Bob joined and before he has opened the second message, the state to which each
  // failed opening must leave him.
  const MlsSecrets secrets_before = bob.secrets;
  const GroupSession session_before = bob.session;
  // Works on a copy of the good envelope, so a case differs from it in one respect and changes do
  // not pile up across cases.
  auto with = [&](auto change) {
    GroupMlsEnvelope e = env2;
    change(e);
    return *e.to_bytes();
  };
  // Errors follow the stage that fails: InvalidCiphertext for an unusable envelope or MLS bytes,
  // InvalidInput for bad base64, CryptoFailure for messages that do not fit the current epoch.
  // "QQ" lacks its padding, and "QR==" has nonzero bits left over after its one byte. In "commit
  // applied twice" the first copy fits and the second does not, so work already done must be
  // dropped.
  const struct {
    const char* name;
    Bytes envelope;
    Error error;
  } cases[] = {
      {"not an envelope", text("{}"), Error::InvalidCiphertext},
      {"version 2", with([](GroupMlsEnvelope& e) { e.v = 2; }), Error::InvalidCiphertext},
      {"no application", with([](GroupMlsEnvelope& e) { e.application.reset(); }), Error::InvalidCiphertext},
      {"welcome not base64", with([](GroupMlsEnvelope& e) { e.welcome = "not base64!"; }), Error::InvalidInput},
      {"commit not base64", with([](GroupMlsEnvelope& e) { e.commits = {"QQ"}; }), Error::InvalidInput},
      {"application not canonical base64", with([](GroupMlsEnvelope& e) { e.application = "QR=="; }),
       Error::InvalidInput},
      {"commit missing", with([](GroupMlsEnvelope& e) { e.commits.clear(); }), Error::CryptoFailure},
      {"commit applied twice",
       with([](GroupMlsEnvelope& e) { e.commits.push_back(e.commits[0]); }), Error::CryptoFailure},
      {"commit not MLS", with([](GroupMlsEnvelope& e) { e.commits = {"QUJD"}; }), Error::InvalidCiphertext},
      {"a later message", (*third)[0].second, Error::CryptoFailure},
  };
  // The cases share one Bob, so the state is compared after each of them. A change that slipped
  // through would otherwise show up as a puzzling failure in a later case.
  for (const auto& c : cases) {
    auto r = decrypt_group_payload(c.envelope, bob.secrets, bob.session);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name << ": " << crypto_core::error::message(r.error());
    EXPECT_EQ(bob.secrets, secrets_before) << c.name;
    EXPECT_EQ(bob.session, session_before) << c.name;
  }
  // Without an identity, and without a group state and a Welcome.
  MlsSecrets none;
  // The session holds a group here, but without an identity there is nothing to open it with.
  EXPECT_EQ(decrypt_group_payload((*second)[0].second, none, bob.session).error(), Error::InvalidInput);
  GroupSession empty;
  // The second envelope is the one for an existing member and has no Welcome, so an empty session
  // gives no way into the group.
  EXPECT_EQ(decrypt_group_payload((*second)[0].second, bob.secrets, empty).error(), Error::InvalidInput);

  // After all that, the same envelopes still open in order.
  auto two = decrypt_group_payload((*second)[0].second, bob.secrets, bob.session);
  // The good envelope needs the same commit and message keys that the failed attempts touched, so
  // its opening shows that none were used up. It must come before the third message, which belongs
  // to the epoch its commit begins.
  ASSERT_TRUE(two);
  EXPECT_EQ(two->plaintext, text("two"));
  EXPECT_EQ(decrypt_group_payload((*third)[0].second, bob.secrets, bob.session)->plaintext, text("three"));
}

// Puts the first, already used Welcome into a later envelope. Since Bob has a group state, the
// opening must go by that state and not try to join again, which would need a key package he has
// spent.
TEST(GroupSession, WelcomeForAMemberWithStateIsIgnored) {
  User alice = make_user("alice", 1), bob = make_user("bob", 2);
  const std::vector<GroupMember> members = {bob.member()};
  auto first = encrypt_group_payloads("g", text("one"), alice.secrets, members, alice.session);
  ASSERT_TRUE(decrypt_group_payload((*first)[0].second, bob.secrets, bob.session));
  // Copied after the join, which changes the secrets legitimately, so that the last comparison is
  // about the second opening alone.
  const MlsSecrets joined = bob.secrets;
  auto second = encrypt_group_payloads("g", text("two"), alice.secrets, members, alice.session);
  auto env = *GroupMlsEnvelope::from_bytes((*second)[0].second);
  env.welcome = GroupMlsEnvelope::from_bytes((*first)[0].second)->welcome;
  auto opened = decrypt_group_payload(*env.to_bytes(), bob.secrets, bob.session);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->plaintext, text("two"));
  EXPECT_EQ(bob.secrets, joined);  // no new key package: nothing was joined
}

// Five members take turns, twenty messages each; the fourth and fifth join
// late, each added by whoever sends first after they are invited, and every
// member opens every message in the order it was sent.
TEST(GroupSession, FiveMembersTwentyMessagesEach) {
  std::vector<User> users;
  for (int i = 0; i < 5; ++i) users.push_back(make_user("member-" + std::to_string(i), static_cast<std::uint8_t>(10 * i)));
  // Invited members are named as recipients; joined ones have opened their Welcome and may send.
  // The two differ for the time between the invitation and the first message that reaches the
  // member.
  std::vector<bool> joined = {true, true, true, false, false};
  std::vector<bool> invited = {true, true, true, false, false};
  std::vector<int> sent(5, 0);

  // Member 0 opens the group with members 1 and 2.
  auto first = encrypt_group_payloads("five", text("hello"), users[0].secrets,
                                      members_of({&users[1], &users[2]}), users[0].session);
  // This opening message is not entered in sent, so member 0 still has twenty numbered messages to
  // write.
  ASSERT_TRUE(first);
  for (const auto& [id, bytes] : *first) {
    User& u = id == users[1].id ? users[1] : users[2];
    ASSERT_TRUE(decrypt_group_payload(bytes, u.secrets, u.session));
  }

  int turn = 0;
  int joins = 0;
  while (true) {
    bool all_done = true;
    for (int i = 0; i < 5; ++i) all_done = all_done && sent[static_cast<std::size_t>(i)] == 20;
    if (all_done) break;
    // The invitation is set before the recipients are chosen, so it takes effect in the same turn.
    // Turn 7 belongs to member 2, who adds member 3; turn 23 belongs to member 3, so a late joiner
    // is the one who adds member 4.
    if (turn == 7) invited[3] = true;
    if (turn == 23) invited[4] = true;
    const int s = turn % 5;
    ++turn;
    // Passes over members who cannot send yet or are done. The turn has been counted already, so
    // the loop still moves on to the next member.
    if (!joined[static_cast<std::size_t>(s)] || sent[static_cast<std::size_t>(s)] == 20) continue;
    User& sender = users[static_cast<std::size_t>(s)];
    std::vector<const User*> recipients;
    for (int r = 0; r < 5; ++r)
      if (r != s && invited[static_cast<std::size_t>(r)]) recipients.push_back(&users[static_cast<std::size_t>(r)]);
    const std::string body = sender.id + " #" + std::to_string(sent[static_cast<std::size_t>(s)]);
    auto out = encrypt_group_payloads("five", text(body), sender.secrets, members_of(recipients), sender.session);
    ASSERT_TRUE(out) << body << ": " << crypto_core::error::message(out.error());
    ++sent[static_cast<std::size_t>(s)];
    ASSERT_EQ(out->size(), recipients.size());
    for (const auto& [id, bytes] : *out) {
      // The ids are "member-" and a digit; the prefix is seven characters long, so "member-3"
      // gives 3.
      const auto r = static_cast<std::size_t>(std::stoi(id.substr(7)));
      User& u = users[r];
      auto env = *GroupMlsEnvelope::from_bytes(bytes);
      // A Welcome is due exactly when the recipient has not joined, so this has to be compared
      // before joined is set further down.
      EXPECT_EQ(env.welcome.has_value(), !joined[r]) << body << " to " << id;
      auto opened = decrypt_group_payload(bytes, u.secrets, u.session);
      ASSERT_TRUE(opened) << body << " to " << id << ": " << crypto_core::error::message(opened.error());
      EXPECT_EQ(opened->plaintext, text(body));
      EXPECT_EQ(opened->sender_label, text(sender.label()));
      if (!joined[r]) ++joins;
      joined[r] = true;
    }
    // Everyone who has joined sees the same roster as the sender.
    for (std::size_t r = 0; r < 5; ++r)
      if (joined[r]) {
        // The sender's own roster already includes a member it has just added, so a recipient that
        // missed the add would differ here at once.
        EXPECT_EQ(users[r].session.member_labels, sender.session.member_labels) << body;
      }
    // Stored state stays within its window however long the group lives.
    auto exported = GroupExport::from_bytes(*sender.session.mls_group_state);
    ASSERT_TRUE(exported);
    // Exports are rewritten over a hundred sends, so an unbounded list of old epochs would make
    // the stored state grow with the age of the group.
    EXPECT_LE(exported->epochs.size(), kExportedEpochWindow);
    // The session survives its JSON text.
    for (auto& u : users) u.session = *GroupSession::from_json(*u.session.to_json());
  }
  // Members 1 and 2 joined during the setup and are not counted, which leaves members 3 and 4.
  EXPECT_EQ(joins, 2);
  EXPECT_EQ(users[0].session.member_labels.size(), 5u);
}

// Members write before reading each other and read in whatever order their
// fetches bring: five send three messages each at once; then a sixth is added
// while two others write in the epoch before the add. Every message opens for
// every member who was in the group when it was sent, whatever the order.
TEST(GroupSession, MembersWritingAtOnceNeverForkTheGroup) {
  // Six users exist from the start, but the sixth stays outside the group until the second round.
  // The seeds run from 3 to 153, so they fit a byte and give distinct keys.
  std::vector<User> users;
  for (int i = 0; i < 6; ++i) users.push_back(make_user("m" + std::to_string(i), static_cast<std::uint8_t>(30 * i + 3)));
  auto index_of = [&](const std::string& id) { return static_cast<std::size_t>(std::stoi(id.substr(1))); };
  // A fixed seed makes the shuffles repeat from run to run with the same standard library, so a
  // failing order can be reproduced.
  std::mt19937 random(17);

  // A message in transit, with the sender's index and the clear text to compare against once it is
  // opened.
  struct Letter {
    std::size_t from;
    std::string body;
    Bytes bytes;
  };
  // Indexed by recipient. Letters wait here until read_all, which is what lets several members
  // write without having seen each other's messages.
  std::vector<std::vector<Letter>> mailbag(users.size());
  auto send = [&](std::size_t from, const std::string& body, const std::vector<std::size_t>& to) {
    std::vector<const User*> recipients;
    for (std::size_t r : to) recipients.push_back(&users[r]);
    auto out = encrypt_group_payloads("g", text(body), users[from].secrets, members_of(recipients), users[from].session);
    ASSERT_TRUE(out) << body << ": " << crypto_core::error::message(out.error());
    // The id names the recipient, "m4" giving slot 4. The bytes can be moved because the result of
    // the send is not used again.
    for (auto& [id, bytes] : *out) mailbag[index_of(id)].push_back({from, body, std::move(bytes)});
  };
  // Each member opens what came, shuffled, and keeps its state as text.
  auto read_all = [&]() {
    for (std::size_t r = 0; r < users.size(); ++r) {
      // Shuffling within a mailbox means that a letter may be opened before one its sender wrote
      // earlier, or after a commit that ended its epoch.
      std::shuffle(mailbag[r].begin(), mailbag[r].end(), random);
      for (const Letter& l : mailbag[r]) {
        auto opened = decrypt_group_payload(l.bytes, users[r].secrets, users[r].session);
        ASSERT_TRUE(opened) << l.body << " to " << users[r].id << ": " << crypto_core::error::message(opened.error());
        EXPECT_EQ(opened->plaintext, text(l.body));
        EXPECT_EQ(opened->sender_label, text(users[l.from].label()));
      }
      // Emptied so that the next round brings new letters alone. The session is then reloaded from
      // its text, so nothing can depend on state kept just in memory.
      mailbag[r].clear();
      users[r].session = *GroupSession::from_json(*users[r].session.to_json());
    }
  };
  // Lists the indices below count without self: others(0, 5) is 1, 2, 3, 4. A count of 5 leaves
  // out the sixth user, a count of 6 brings it in.
  auto others = [](std::size_t self, std::size_t count) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < count; ++i)
      if (i != self) out.push_back(i);
    return out;
  };

  // Read in a round of its own, since members 1 to 4 need this Welcome before they can write
  // anything.
  send(0, "welcome", others(0, 5));
  read_all();
  for (int n = 0; n < 3; ++n)
    for (std::size_t s = 0; s < 5; ++s) send(s, users[s].id + " #" + std::to_string(n), others(s, 5));
  // Four other members with three messages each make 12.
  for (std::size_t r = 0; r < 5; ++r) EXPECT_EQ(mailbag[r].size(), 12u);
  read_all();

  // The add and two messages of the epoch before it, in one round.
  send(1, "before the add, from m1", others(1, 5));
  send(0, "m5 joins", others(0, 6));
  send(2, "before the add, from m2", others(2, 5));
  // Member 5 was named in the middle send alone, so it gets that one letter with its Welcome and
  // none from the epoch before it was added.
  EXPECT_EQ(mailbag[5].size(), 1u);
  read_all();
  // Members 1 to 4 may have met the add commit before or after the letters of the old epoch.
  // Whatever the order, they must end with the roster that the adding member has.
  for (const User& u : users) {
    EXPECT_EQ(u.session.member_labels.size(), 6u) << u.id;
    EXPECT_EQ(u.session.member_labels, users[0].session.member_labels) << u.id;
  }
  // And the new member writes and is read like everyone else.
  send(5, "from m5", others(5, 6));
  // Sent before member 3 has read the letter from member 5, so the two again write at the same
  // time, now in the new epoch.
  send(3, "from m3", others(3, 6));
  read_all();
}

// A peer that still renews its keys with a commit in every send, and a group
// state it stored that way, are still understood.
TEST(GroupSession, ASenderThatCommitsOnEverySendIsStillRead) {
  User alice = make_user("alice", 1), bob = make_user("bob", 2);
  auto first = encrypt_group_payloads("g", text("one"), alice.secrets, std::vector{bob.member()}, alice.session);
  ASSERT_TRUE(first && decrypt_group_payload((*first)[0].second, bob.secrets, bob.session));
  for (const char* body : {"two", "three"}) {
    // The commit-on-send peer is played with the lower-level group calls, starting from Alice's
    // stored state on each pass.
    auto identity = mls_identity(alice.secrets);
    auto group = import_group(*identity, *alice.session.mls_group_state);
    ASSERT_TRUE(group);
    // The update comes before the encryption, so the message belongs to the new epoch and Bob can
    // read it after applying the commit from the same envelope.
    auto commit = self_update(*group);
    auto application = encrypt(*group, text(body));
    ASSERT_TRUE(commit && application);
    // Writes the advanced group back to the session. Without this the next pass would start again
    // from the old epoch and make a commit that Bob can no longer apply.
    ASSERT_TRUE(store_group(*identity, alice.session, *group));
    GroupMlsEnvelope env;
    env.group_id = "g";
    env.commits = {support::base64_encode(*commit)};
    env.application = support::base64_encode(*application);
    auto opened = decrypt_group_payload(*env.to_bytes(), bob.secrets, bob.session);
    ASSERT_TRUE(opened) << body;
    EXPECT_EQ(opened->plaintext, text(body));
  }
  // Both go on from the states those sends left, either way round.
  auto from_alice = encrypt_group_payloads("g", text("four"), alice.secrets, std::vector{bob.member()}, alice.session);
  // Alice is listed without a key package, which is accepted because she is already in the group
  // and does not have to be added.
  auto from_bob = encrypt_group_payloads("g", text("five"), bob.secrets,
                                         std::vector{GroupMember{"alice", alice.signal_public, {}}}, bob.session);
  ASSERT_TRUE(from_alice && from_bob);
  // Both messages were written before either was opened, so neither side depends on having read
  // the other first.
  EXPECT_EQ(decrypt_group_payload((*from_alice)[0].second, bob.secrets, bob.session)->plaintext, text("four"));
  EXPECT_EQ(decrypt_group_payload((*from_bob)[0].second, alice.secrets, alice.session)->plaintext, text("five"));
}

}  // namespace
}  // namespace mls_core
