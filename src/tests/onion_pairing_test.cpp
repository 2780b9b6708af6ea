// Onion pairing codes between two real API applications, each logged in
// on a bare repository of its own, with a running Tor stood in for by the
// process-wide Tor state holding this device's onion address: invites,
// their pairing contact, replies, adoption, and the codes refused before
// anything is written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <api_core/app.hpp>
#include <api_core/db_ops.hpp>
#include <quarn_client/handle.hpp>
#include <quarn_client/tor.hpp>
#include <quarn_client/tor_native.hpp>
#include <quarn_live/state.hpp>

#include "task_runner.hpp"
#include "git_home.hpp"
#include "onion/pairing.hpp"

namespace onion = quarn_app::onion;
namespace tor = quarn_client::tor;
namespace tor_native = quarn_client::tor_native;
using quarn_client::handle::ApiHandlePtr;
using quarn_client::testing::run;
using support::Json;

namespace {

const std::string kOwnOnion = "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwx.onion";

// Tor as the codes see it: running, with this device's address or none.
void tor_running(std::string local_onion) {
  auto guard = tor_native::state().lock.try_lock();
  ASSERT_TRUE(guard);
  tor_native::state().value.emplace();
  tor_native::state().value->local_onion = std::move(local_onion);
  tor_native::state().value->socks_proxy = "socks5h://127.0.0.1:9";
}
void tor_stopped() {
  auto guard = tor_native::state().lock.try_lock();
  ASSERT_TRUE(guard);
  tor_native::state().value.reset();
}
std::optional<std::string> recorded_onion(const std::string& contact) {
  auto guard = tor_native::state().lock.try_lock();
  EXPECT_TRUE(guard);
  const auto& v = tor_native::state().value;
  if (!v) return std::nullopt;
  auto it = v->onion_by_contact.find(contact);
  if (it == v->onion_by_contact.end()) return std::nullopt;
  return it->second;
}

class OnionPairing : public api_core::testing_home::LoginGit {
 protected:
  void SetUp() override {
    LoginGit::SetUp();
    ann_ = user("ann", "Ann");
    bob_ = user("bob", "Bob");
    tor_running(kOwnOnion);
  }
  void TearDown() override { tor_stopped(); }

  // `before` runs on the logged-in application before the handle takes it,
  // to lay down rows the routes alone would not write.
  ApiHandlePtr user(const std::string& name, const std::string& display,
                    const std::function<void(api_core::ApiApp&)>& before = {}) {
    const auto repo = bare(name + ".git");
    api_core::ApiApp app;
    auto call = [&app](std::string_view method, std::string_view path, Json body) {
      api_core::Response r = app.dispatch(method, path, std::move(body));
      EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body.dump();
    };
    call("POST", "/auth/login",
         Json::object({{"password", "pw-" + name}, {"remotes", Json::array({Json::object({{"url", repo.string()}})})}}));
    call("POST", "/profile/setup", Json::object({{"displayName", display}, {"handle", name}}));
    if (before) before(app);
    return quarn_client::handle::ApiHandle::create(std::move(app));
  }
  static api_core::Response ask(const ApiHandlePtr& api, std::string method, std::string path, Json body = Json::object()) {
    return run(api->dispatch(method, path, std::move(body)));
  }
  static std::vector<Json> contacts(const ApiHandlePtr& api) {
    return quarn_live::contacts_of(ask(api, "GET", "/contacts").body);
  }
  static Json contact(const ApiHandlePtr& api, const std::string& id) {
    const Json listed = ask(api, "GET", "/contacts").body;
    const Json* row = quarn_live::find_contact(listed, id);
    return row != nullptr ? *row : Json();
  }
  // The devices a contact row lists, as {id, platform, onion address}.
  static std::vector<std::vector<std::string>> devices_of(const Json& row) {
    std::vector<std::vector<std::string>> out;
    auto parsed = support::parse_json(quarn_live::text_of(row, "peerDevices"));
    if (!parsed || !parsed->is_array()) return out;
    for (const Json& d : parsed->items()) {
      out.push_back({quarn_live::text_of(d, "id"), quarn_live::text_of(d, "platform"),
                     quarn_live::text_of(d, "onionAddress")});
    }
    return out;
  }
  static webrtc_core::chat::HelloProfile profile_of(const ApiHandlePtr& api) {
    auto p = run(quarn_live::hello_from_session(api));
    EXPECT_TRUE(p);
    return p ? *p : webrtc_core::chat::HelloProfile{};
  }

  ApiHandlePtr ann_, bob_;
};

TEST_F(OnionPairing, InviteAndReplyMakeEachTheOthersContact) {
  auto ann_invite = run(onion::mint_onion_invite(ann_));
  ASSERT_TRUE(ann_invite) << ann_invite.error();
  EXPECT_TRUE(ann_invite->code.qr.starts_with("on1:")) << ann_invite->code.qr;
  const Json placeholder = contact(ann_, ann_invite->contact_id);
  EXPECT_EQ(quarn_live::text_of(placeholder, "gitUrl"), "onion://pairing");
  EXPECT_EQ(quarn_live::text_of(placeholder, "displayName"), "Onion pair");
  // This device's address went to the contact row.
  EXPECT_EQ(quarn_live::text_of(placeholder, "localOnionAddress"), kOwnOnion);
  // Both forms carry one bundle: this device's onion and Ann's profile.
  auto bundle = tor::parse_onion_pair_payload(ann_invite->code.qr);
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->is_invite());
  EXPECT_EQ(bundle->onion, kOwnOnion);
  EXPECT_EQ(bundle->profile.id, profile_of(ann_).id);
  EXPECT_EQ(tor::parse_onion_pair_payload(ann_invite->code.json), bundle);

  // A second invite reuses the placeholder.
  auto again = run(onion::mint_onion_invite(ann_));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->contact_id, ann_invite->contact_id);
  EXPECT_EQ(contacts(ann_).size(), 1u);

  // Bob applies Ann's invite to his own placeholder: Ann is adopted, her
  // keys cached, her onion recorded, and his reply minted.
  auto bob_invite = run(onion::mint_onion_invite(bob_));
  ASSERT_TRUE(bob_invite);
  auto applied = run(onion::apply_onion_code(bob_, bob_invite->contact_id, ann_invite->code.qr, bob_invite->code.json,
                                             bob_invite->code.qr));
  ASSERT_TRUE(applied) << applied.error();
  const auto* reply = std::get_if<onion::ReplyToShow>(&*applied);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->contact_id, bob_invite->contact_id);
  auto reply_bundle = tor::parse_onion_pair_payload(reply->code.qr);
  ASSERT_TRUE(reply_bundle);
  EXPECT_FALSE(reply_bundle->is_invite());
  EXPECT_EQ(reply_bundle->profile.id, profile_of(bob_).id);
  const Json ann_at_bob = contact(bob_, bob_invite->contact_id);
  EXPECT_EQ(quarn_live::text_of(ann_at_bob, "gitUrl"), "onion://" + kOwnOnion);
  EXPECT_EQ(quarn_live::text_of(ann_at_bob, "displayName"), "Ann");
  EXPECT_EQ(quarn_live::text_of(ann_at_bob, "peerProfileId"), profile_of(ann_).id);
  EXPECT_EQ(recorded_onion(bob_invite->contact_id), kOwnOnion);

  // Applying the same invite again answers it again.
  auto twice = run(onion::apply_onion_code(bob_, bob_invite->contact_id, ann_invite->code.qr, reply->code.json,
                                           reply->code.qr));
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_TRUE(std::holds_alternative<onion::ReplyToShow>(*twice));

  // Ann applies the reply: connected, nothing more minted.
  auto done = run(onion::apply_onion_code(ann_, ann_invite->contact_id, reply->code.qr, ann_invite->code.json,
                                          ann_invite->code.qr));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, onion::OnionApplied(onion::Connected{ann_invite->contact_id}));
  const Json bob_at_ann = contact(ann_, ann_invite->contact_id);
  EXPECT_EQ(quarn_live::text_of(bob_at_ann, "displayName"), "Bob");
  EXPECT_EQ(quarn_live::text_of(bob_at_ann, "peerProfileId"), profile_of(bob_).id);

  // With the placeholder adopted, the next invite makes a new one.
  auto next = run(onion::mint_onion_invite(ann_));
  ASSERT_TRUE(next);
  EXPECT_NE(next->contact_id, ann_invite->contact_id);
}

TEST_F(OnionPairing, RefusedCodesWriteNothing) {
  auto own = run(onion::mint_onion_invite(ann_));
  ASSERT_TRUE(own);
  auto other = run(onion::mint_onion_invite(bob_));
  ASSERT_TRUE(other);
  const auto own_bundle = tor::parse_onion_pair_payload(own->code.qr);
  ASSERT_TRUE(own_bundle);
  auto own_again = tor::mint_onion_pair_json("invite", kOwnOnion, own_bundle->profile);
  ASSERT_TRUE(own_again);
  struct Case {
    const char* what;
    std::string code;
    std::string error;  // empty: any parse error
  };
  const std::vector<Case> cases = {
      {"the own QR text", own->code.qr, std::string(onion::kOwnCode)},
      {"the own JSON", own->code.json, std::string(onion::kOwnCode)},
      {"the own QR text with spaces and a line break", "  " + own->code.qr + "\n ", std::string(onion::kOwnCode)},
      {"a Pair now code in capitals", "KQ1:abc", std::string(quarn_live::kLiveCodeOnOnionTab)},
      {"a Pair now code after spaces", "   kq1:abc", std::string(quarn_live::kLiveCodeOnOnionTab)},
      {"under four characters goes to parsing", "kq1", ""},
      {"a broken onion code", "on1:%%%not-base64", ""},
      {"an empty code", "", ""},
      {"control characters and markup", std::string("on1:\x01\x02<b>\xff\xfe"), ""},
      {"a mebibyte of text", std::string(1 << 20, 'x'), ""},
  };
  const auto before = ask(ann_, "GET", "/contacts").body;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto applied = run(onion::apply_onion_code(ann_, own->contact_id, c.code, own->code.json, own->code.qr));
    ASSERT_FALSE(applied);
    if (!c.error.empty()) {
      EXPECT_EQ(applied.error(), c.error);
    }
    EXPECT_FALSE(applied.error().empty());
    EXPECT_EQ(ask(ann_, "GET", "/contacts").body, before);
  }
  // The same bundle written afresh is still the own code.
  auto same = run(onion::apply_onion_code(ann_, own->contact_id, *own_again, own->code.json, own->code.qr));
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), onion::kOwnCode);
  EXPECT_EQ(ask(ann_, "GET", "/contacts").body, before);
  EXPECT_EQ(recorded_onion(own->contact_id), std::nullopt) << contact(ann_, own->contact_id).dump();

  // An unknown contact cannot adopt; nothing is recorded for it.
  auto adopt = run(onion::apply_onion_code(ann_, "no-such-contact", other->code.qr, own->code.json, own->code.qr));
  ASSERT_FALSE(adopt);
  EXPECT_TRUE(adopt.error().starts_with("adopt contact: ")) << adopt.error();
  EXPECT_EQ(recorded_onion("no-such-contact"), std::nullopt);
}

TEST_F(OnionPairing, AFailedInviteLeavesNoPlaceholderOfItsOwn) {
  // A contact of Ann's own is never touched by a failed invite.
  const std::string kept = quarn_live::text_of(
      ask(ann_, "POST", "/contacts",
          Json::object({{"gitUrl", "onion://kept.onion"}, {"displayName", "Kept"}, {"peerProfileId", "pending"}, {"verify", false}}))
          .body,
      "id");
  ASSERT_FALSE(kept.empty());
  struct Case {
    const char* what;
    void (*tor)();
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Tor not started yet", [] { tor_stopped(); }, "Tor is not bootstrapped"},
      {"Tor up, its onion not published", [] { tor_running(""); }, "onion service is not published"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.tor();
    auto minted = run(onion::mint_onion_invite(ann_));
    ASSERT_FALSE(minted);
    EXPECT_EQ(minted.error(), c.error);
    const auto rows = contacts(ann_);
    ASSERT_EQ(rows.size(), 1u) << ask(ann_, "GET", "/contacts").body.dump();
    EXPECT_EQ(quarn_live::text_of(rows.front(), "id"), kept);
  }

  // A placeholder an earlier invite made stays when a later one fails: the
  // earlier invite may be on the other person's screen.
  tor_running(kOwnOnion);
  auto first = run(onion::mint_onion_invite(ann_));
  ASSERT_TRUE(first) << first.error();
  tor_stopped();
  auto failed = run(onion::mint_onion_invite(ann_));
  ASSERT_FALSE(failed);
  EXPECT_EQ(quarn_live::text_of(contact(ann_, first->contact_id), "displayName"), "Onion pair");
  EXPECT_EQ(contacts(ann_).size(), 2u);
  tor_running(kOwnOnion);
}

TEST_F(OnionPairing, NamesAndTorStates) {
  auto ann_invite = run(onion::mint_onion_invite(ann_));
  ASSERT_TRUE(ann_invite);
  // A blank name is adopted as "Peer"; markup and right-to-left text are
  // kept as they are, to be shown as text.
  struct Case {
    std::string name, adopted;
  };
  for (const Case& c : std::vector<Case>{{"  ", "Peer"}, {"", "Peer"}, {" <b>Eve</b>\u202e ", "<b>Eve</b>\u202e"}}) {
    SCOPED_TRACE(c.name);
    webrtc_core::chat::HelloProfile p;
    p.id = "profile-x";
    p.display_name = c.name;
    auto json = tor::mint_onion_pair_json("reply", "peer.onion", p);
    ASSERT_TRUE(json);
    auto qr = tor::onion_pair_qr_from_json(*json);
    ASSERT_TRUE(qr);
    auto applied = run(onion::apply_onion_code(ann_, ann_invite->contact_id, *qr, "", ""));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(quarn_live::text_of(contact(ann_, ann_invite->contact_id), "displayName"), c.adopted);
  }

  // Their invite while this device's onion is not published: adopted, but
  // no reply.
  auto bob_invite = run(onion::mint_onion_invite(bob_));
  ASSERT_TRUE(bob_invite);
  tor_running("");
  auto unpublished = run(onion::apply_onion_code(ann_, ann_invite->contact_id, bob_invite->code.qr, "", ""));
  ASSERT_FALSE(unpublished);
  EXPECT_EQ(unpublished.error(), onion::kOnionNotPublished);
  EXPECT_EQ(quarn_live::text_of(contact(ann_, ann_invite->contact_id), "displayName"), "Bob");
  auto minting = run(onion::mint_onion_invite_for(bob_, bob_invite->contact_id));
  ASSERT_FALSE(minting);
  EXPECT_EQ(minting.error(), "onion service is not published");

  // Tor stopped: the contact list is read, this device's address is told
  // to nobody.
  tor_stopped();
  const std::string fresh = quarn_live::text_of(
      ask(bob_, "POST", "/contacts", Json::object({{"gitUrl", "onion://somebody.onion"}, {"displayName", "x"}, {"peerProfileId", "pending"}, {"verify", false}})).body,
      "id");
  ASSERT_FALSE(fresh.empty());
  auto stopped = run(onion::mint_onion_invite_for(bob_, fresh));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Tor is not bootstrapped");
  EXPECT_EQ(quarn_live::text_of(contact(bob_, fresh), "localOnionAddress"), "");
  tor_running(kOwnOnion);

  // A placeholder in capitals is the pairing contact too.
  const ApiHandlePtr cid = user("cid", "Cid");
  const std::string upper = quarn_live::text_of(
      ask(cid, "POST", "/contacts", Json::object({{"gitUrl", " ONION://PAIRING "}, {"displayName", "x"}, {"peerProfileId", "pending"}, {"verify", false}})).body,
      "id");
  ASSERT_FALSE(upper.empty());
  auto reused = run(onion::mint_onion_invite(cid));
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_EQ(reused->contact_id, upper);
  EXPECT_EQ(contacts(cid).size(), 1u);
}

// The placeholder address names nobody: listing it, pairing through it
// or adopting a placeholder that a listing once gave a device from it
// leaves no device and no mailbox behind it; the adopted contact lists
// only the peer's real onion.
TEST_F(OnionPairing, PlaceholderAddressNeverBecomesADevice) {
  const std::vector<std::vector<std::string>> none;
  auto ann_invite = run(onion::mint_onion_invite(ann_));
  ASSERT_TRUE(ann_invite) << ann_invite.error();
  const Json placeholder = contact(ann_, ann_invite->contact_id);
  EXPECT_EQ(devices_of(placeholder), none) << placeholder.dump();
  EXPECT_EQ(quarn_live::text_of(placeholder, "gitMailbox"), "");

  // Every spelling of the placeholder, listed, stays without one.
  const ApiHandlePtr dee = user("dee", "Dee");
  for (const std::string& url :
       std::vector<std::string>{"onion://pairing", "onion:pairing", " ONION://PAIRING ", "Onion:Pairing"}) {
    SCOPED_TRACE(url);
    const std::string id = quarn_live::text_of(
        ask(dee, "POST", "/contacts",
            Json::object({{"gitUrl", url}, {"displayName", "x"}, {"peerProfileId", "pending"}, {"verify", false}}))
            .body,
        "id");
    ASSERT_FALSE(id.empty());
    const Json row = contact(dee, id);
    EXPECT_EQ(devices_of(row), none) << row.dump();
    EXPECT_EQ(quarn_live::text_of(row, "gitMailbox"), "");
  }

  // Bob's placeholder was listed before the address was recognised and
  // carries the device made from it, next to a device of his own.
  std::string stale_id;
  const ApiHandlePtr bob = user("bob2", "Bob", [&stale_id](api_core::ApiApp& app) {
    api_core::Response added = app.dispatch(
        "POST", "/contacts",
        Json::object({{"peerProfileId", "pending"}, {"gitUrl", "onion://pairing"}, {"displayName", "Onion pair"},
                      {"verify", false}}));
    ASSERT_EQ(added.status, 200) << added.body.dump();
    stale_id = quarn_live::text_of(added.body, "id");
    const std::string devices =
        Json::array({Json::object({{"id", "legacy-" + stale_id},
                                   {"label", "Linked device"},
                                   {"platform", "onion"},
                                   {"onionAddress", "pairing"},
                                   {"createdAt", 0LL},
                                   {"lastSeenAt", 0LL},
                                   {"retiredProfileId", ""}}),
                     Json::object({{"id", "dev-kept"},
                                   {"label", "Phone"},
                                   {"platform", ""},
                                   {"onionAddress", "kept.onion"},
                                   {"createdAt", 0LL},
                                   {"lastSeenAt", 0LL},
                                   {"retiredProfileId", ""}})})
            .dump();
    auto written = api_core::db_ops::query(
        app.database(),
        "mutation($id: ID!, $peerDevices: String) { updateContact(id: $id, peerDevices: $peerDevices) { id } }",
        Json::object({{"id", stale_id}, {"peerDevices", devices}}));
    ASSERT_TRUE(written);
    ASSERT_TRUE(api_core::db_ops::gql_ok(*written)) << written->dump();
  });
  ASSERT_FALSE(stale_id.empty());
  auto bob_invite = run(onion::mint_onion_invite(bob));
  ASSERT_TRUE(bob_invite) << bob_invite.error();
  ASSERT_EQ(bob_invite->contact_id, stale_id);

  auto applied = run(onion::apply_onion_code(bob, stale_id, ann_invite->code.qr, bob_invite->code.json,
                                             bob_invite->code.qr));
  ASSERT_TRUE(applied) << applied.error();
  const auto* reply = std::get_if<onion::ReplyToShow>(&*applied);
  ASSERT_NE(reply, nullptr);
  const Json ann_at_bob = contact(bob, stale_id);
  EXPECT_EQ(quarn_live::text_of(ann_at_bob, "gitUrl"), "onion://" + kOwnOnion);
  EXPECT_EQ(devices_of(ann_at_bob), (std::vector<std::vector<std::string>>{{"dev-kept", "", "kept.onion"}}))
      << ann_at_bob.dump();

  // Ann's placeholder, never given a device, becomes a contact whose one
  // device is the onion of Bob's reply.
  auto done = run(onion::apply_onion_code(ann_, ann_invite->contact_id, reply->code.qr, ann_invite->code.json,
                                          ann_invite->code.qr));
  ASSERT_TRUE(done) << done.error();
  const Json bob_at_ann = contact(ann_, ann_invite->contact_id);
  EXPECT_EQ(devices_of(bob_at_ann), (std::vector<std::vector<std::string>>{
                                        {"legacy-" + ann_invite->contact_id, "onion", kOwnOnion}}))
      << bob_at_ann.dump();
}

// A code pasted on the screen of a contact kept already, whose keys are
// not the ones kept (a stranger's invite, or any code for a contact whose
// keys are not known yet), changes nothing: the contact keeps its profile,
// address and keys, nobody's profile is cached under its address, and the
// code's key comes back as a key change to offer. Accepted, the same code
// pairs as any other.
TEST_F(OnionPairing, ACodeOnAnExistingContactOffersAChangedKeyFirst) {
  // Ann and Bob paired: Ann's keys are kept at Bob's.
  auto ann_invite = run(onion::mint_onion_invite(ann_));
  ASSERT_TRUE(ann_invite) << ann_invite.error();
  auto bob_invite = run(onion::mint_onion_invite(bob_));
  ASSERT_TRUE(bob_invite) << bob_invite.error();
  ASSERT_TRUE(run(onion::apply_onion_code(bob_, bob_invite->contact_id, ann_invite->code.qr, "", "")));
  const std::string ann_at_bob = bob_invite->contact_id;
  ASSERT_EQ(quarn_live::text_of(contact(bob_, ann_at_bob), "peerPublicKey"), profile_of(ann_).public_key);
  // Bob also keeps a contact by a mailbox that publishes nothing yet.
  const std::string unknown = quarn_live::text_of(
      ask(bob_, "POST", "/contacts",
          Json::object({{"gitUrl", bare("quiet.git").string()}, {"displayName", "Quiet"}, {"verify", false},
                        {"allowPending", true}}))
          .body,
      "id");
  ASSERT_FALSE(unknown.empty());
  // Eve's invite names her own keys (and, the Tor state being shared here,
  // the same onion as Ann's).
  const ApiHandlePtr eve = user("eve", "Eve");
  auto eve_invite = run(onion::mint_onion_invite(eve));
  ASSERT_TRUE(eve_invite) << eve_invite.error();
  const auto eve_profile = profile_of(eve);
  const auto eve_code = tor::parse_onion_pair_payload(eve_invite->code.qr);
  ASSERT_TRUE(eve_code);

  for (const std::string& target : {ann_at_bob, unknown}) {
    SCOPED_TRACE(target);
    const Json before = ask(bob_, "GET", "/contacts").body;
    auto applied = run(onion::apply_onion_code(bob_, target, eve_invite->code.qr, "", ""));
    ASSERT_TRUE(applied) << applied.error();
    const auto* offered = std::get_if<onion::KeyChangeOffered>(&*applied);
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->contact_id, target);
    EXPECT_EQ(offered->public_key, eve_profile.public_key);
    EXPECT_EQ(offered->protocol_bundles, eve_code->profile.protocol_bundles);
    EXPECT_EQ(offered->profile_id, eve_profile.id);
    EXPECT_EQ(offered->onion_address, kOwnOnion);
    EXPECT_FALSE(offered->safety_number.empty());
    EXPECT_EQ(ask(bob_, "GET", "/contacts").body, before);
  }
  // Announced for the same address on its own, Eve's profile is not kept
  // where Ann's keys are.
  ASSERT_EQ(ask(bob_, "POST", "/peer/cache-profile",
                Json::object({{"gitUrl", "onion://" + kOwnOnion},
                              {"id", profile_of(ann_).id},
                              {"publicKey", eve_profile.public_key},
                              {"protocolBundles", eve_profile.protocol_bundles}}))
                .status,
            200);
  EXPECT_EQ(quarn_live::text_of(contact(bob_, ann_at_bob), "peerPublicKey"), profile_of(ann_).public_key);
  auto again = run(onion::apply_onion_code(bob_, ann_at_bob, ann_invite->code.qr, "", ""));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<onion::ReplyToShow>(*again)) << "Ann's own code still pairs";

  // The user accepts the change: the code now pairs.
  auto accepted = ask(bob_, "POST", "/peer/accept-key",
                      Json::object({{"contactId", unknown},
                                    {"publicKey", eve_code->profile.public_key},
                                    {"protocolBundles", eve_code->profile.protocol_bundles},
                                    {"peerProfileId", eve_code->profile.id}}));
  ASSERT_EQ(accepted.status, 200) << accepted.body.dump();
  auto paired = run(onion::apply_onion_code(bob_, unknown, eve_invite->code.qr, "", ""));
  ASSERT_TRUE(paired) << paired.error().substr(0, 300);
  EXPECT_TRUE(std::holds_alternative<onion::ReplyToShow>(*paired));
  EXPECT_EQ(quarn_live::text_of(contact(bob_, unknown), "peerProfileId"), eve_profile.id);
}

}  // namespace
