// The engine over scripted links, against real API applications logged in
// on bare repositories: live texts with their receipts and mailbox
// fallback, hellos, pairing, the intake's dispatch, proxy serving,
// rotations and offers.
#include <gtest/gtest.h>

#include <chrono>

#include <api_core/routes.hpp>
#include <crypto_core/rsa.hpp>
#include <support/encoding.hpp>
#include <webrtc_core/chat.hpp>

#include "facade_road.hpp"
#include "loop.hpp"
#include "quarn_live/engine.hpp"
#include "scripted_links.hpp"

namespace quarn_live {
namespace {

using quarn_client::road::Client;
using quarn_client::testing::Loop;
using quarn_client::testing::run;
using testing::ScriptedLinks;
using webrtc_core::ChatFrame;
namespace road = quarn_client::road;
namespace chat = webrtc_core::chat;

struct Side {
  Client c;
  std::shared_ptr<ScriptedLinks> links = std::make_shared<ScriptedLinks>();
  std::unique_ptr<LiveEngine> engine;
  std::int64_t clock = 1'700'000'000'000;
};

std::vector<Json> inbox_rows(Client& c) {
  const Json inbox = road::ok(c, "GET", "/messages/inbox");
  const Json* rows = inbox.find("messages");
  return rows != nullptr && rows->is_array() ? rows->items() : std::vector<Json>();
}
int inbox_count(Client& c, std::string_view body) {
  int n = 0;
  for (const Json& row : inbox_rows(c)) n += road::text_of(row, "body") == body ? 1 : 0;
  return n;
}
int sent_count(Client& c, std::string_view body) {
  const Json sent = road::ok(c, "GET", "/messages/sent");
  const Json* rows = sent.find("messages");
  int n = 0;
  if (rows != nullptr && rows->is_array()) {
    for (const Json& row : rows->items()) n += road::text_of(row, "body") == body ? 1 : 0;
  }
  return n;
}

class LiveRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new people_test::HermeticHome();
    // Carol logged in once and is offline; Mallory is a stranger.
    for (const char* name : {"alice", "bob", "carol", "mallory"}) {
      sides_[name] = new Side();
      sides_[name]->c = road::user(name);
      road::start(sides_[name]->c, home_->root());
    }
    road::add(a().c, b().c);
    road::add(b().c, a().c);
    road::add(a().c, sides_["carol"]->c);
    road::add(sides_["carol"]->c, a().c);
  }
  static void TearDownTestSuite() {
    for (auto& [n, s] : sides_) delete s;
    sides_.clear();
    delete home_;
  }
  void SetUp() override {
    // Fresh links and engines for every case; the users and their stores stay.
    for (Side* s : {&a(), &b(), &carol(), &mallory()}) {
      s->links = std::make_shared<ScriptedLinks>();
      s->engine = std::make_unique<LiveEngine>(s->links, quarn_client::files::make_transfers());
      s->engine->set_clock([s] { return s->clock; });
    }
    a().links->open = {ab()};
    b().links->open = {ba()};
    a().links->peer = b().links.get();
    a().links->peer_key[ab()] = ba();
    b().links->peer = a().links.get();
    b().links->peer_key[ba()] = ab();
  }
  static Side& a() { return *sides_.at("alice"); }
  static Side& b() { return *sides_.at("bob"); }
  static Side& carol() { return *sides_.at("carol"); }
  static Side& mallory() { return *sides_.at("mallory"); }
  // Alice's contact id of Carol.
  static std::string ac() { return a().c.contact_of.at("carol"); }
  // Alice's contact id of Bob, and Bob's of Alice.
  static std::string ab() { return a().c.contact_of.at("bob"); }
  static std::string ba() { return b().c.contact_of.at("alice"); }

  static IncomingFrames intake(Side& s, std::optional<std::string> open_chat = std::nullopt) {
    IdSet live;
    return run(s.engine->handle_dc_frames_with(s.c.api, live, std::move(open_chat), {}));
  }
  static IncomingFrames intake_into(Side& s, IdSet& live) {
    return run(s.engine->handle_dc_frames_with(s.c.api, live, std::nullopt, {}));
  }
  static std::vector<Json> contacts(Side& s) {
    const Json listed = road::ok(s.c, "GET", "/contacts");
    const Json* rows = listed.find("contacts");
    return rows != nullptr && rows->is_array() ? rows->items() : std::vector<Json>();
  }
  static Json contact_row(Side& s, const std::string& id) {
    for (const Json& row : contacts(s)) {
      if (road::text_of(row, "id") == id) return row;
    }
    ADD_FAILURE() << "no contact " << id;
    return Json::object();
  }
  // Records the text as the chat thread does before it goes live.
  static void record_direct(Side& s, const std::string& to, const std::string& id, const std::string& body) {
    road::ok(s.c, "POST", "/messages/direct",
             Json::object({{"toContactId", to}, {"body", body}, {"id", id}, {"awaitReceipt", true}}));
  }

  static inline people_test::HermeticHome* home_ = nullptr;
  static inline std::map<std::string, Side*> sides_;
};

TEST_F(LiveRoad, ALiveTextIsStoredOnceReceiptedAndConfirmed) {
  record_direct(a(), ab(), "c9001", "hello bob");
  auto sent = run(a().engine->send_live_text(a().c.api, ab(), "", "c9001", "hello bob", a().clock));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  ASSERT_EQ(a().engine->pending_live().size(), 1u);
  const std::vector<std::string> frames = a().links->sent_to(ab());
  ASSERT_EQ(frames.size(), 1u);

  const IncomingFrames got = intake(b(), ba());
  EXPECT_TRUE(got.changed);
  ASSERT_EQ(got.notifications.size(), 1u);
  EXPECT_EQ(got.notifications[0], (std::pair<std::string, std::string>(ba(), "hello bob")));
  EXPECT_EQ(inbox_count(b().c, "hello bob"), 1);
  // The chat is open at Bob: delivered, then read.
  const auto receipts = b().links->sent_to(ba());
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_NE(receipts[0].find("delivered"), std::string::npos);
  EXPECT_NE(receipts[1].find("read"), std::string::npos);

  const IncomingFrames confirmed = intake(a());
  ASSERT_EQ(confirmed.receipts.size(), 2u);
  EXPECT_EQ(confirmed.receipts[0], (ReceiptEntry{"c9001", ab(), DeliveryStatus::Delivered}));
  EXPECT_EQ(confirmed.receipts[1].state, DeliveryStatus::Read);
  EXPECT_TRUE(a().engine->pending_live().empty()) << "a delivered receipt settles the live text";

  // The same frame again (a resend, a replay): stored once, told once.
  b().links->deliver(ba(), frames[0]);
  const IncomingFrames again = intake(b());
  EXPECT_TRUE(again.notifications.empty());
  EXPECT_EQ(inbox_count(b().c, "hello bob"), 1);
}

TEST_F(LiveRoad, ATextTheLinkDoesNotConfirmGoesByMailboxUnderItsIdAndShowsOnce) {
  // The link swallows what Alice sends.
  a().links->peer_key.clear();
  record_direct(a(), ab(), "c9002", "lost on the link");
  auto sent = run(a().engine->send_live_text(a().c.api, ab(), "", "c9002", "lost on the link", a().clock));
  ASSERT_TRUE(sent.has_value());
  const std::string frame = a().links->sent_to(ab()).at(0);
  run(a().engine->settle_pending_live(a().c.api));
  EXPECT_EQ(a().engine->pending_live().size(), 1u) << "not before its time while the link is up";
  a().clock += kLiveConfirmMs;
  run(a().engine->settle_pending_live(a().c.api));
  EXPECT_TRUE(a().engine->pending_live().empty());
  road::poll(b().c);
  EXPECT_EQ(inbox_count(b().c, "lost on the link"), 1);
  EXPECT_EQ(sent_count(a().c, "lost on the link"), 1) << "the direct route's sent row stays the only one";
  // The live frame turns up after all: the mailbox copy already holds it.
  b().links->deliver(ba(), frame);
  const IncomingFrames late = intake(b());
  EXPECT_TRUE(late.notifications.empty());
  EXPECT_EQ(inbox_count(b().c, "lost on the link"), 1);
  road::poll(b().c);
  EXPECT_EQ(inbox_count(b().c, "lost on the link"), 1);
}

// A send into a link that just died can wait minutes for its dial to give
// up: the text is pending from the moment it leaves, its time sends it by
// mailbox meanwhile, and the dial's late answer adds nothing.
TEST_F(LiveRoad, ATextWhoseDialHangsGoesByMailboxOnItsTimeAndOnlyOnce) {
  const std::string body = "sent into a dying link";
  a().links->open.clear();
  record_direct(a(), ab(), "c9010", body);
  run([&]() -> ui_runtime::Task<void> {
    auto [release, gate] = ui_runtime::channel<Done>();
    a().links->onion_gate.emplace(std::move(gate));
    bool finished = false;
    auto send = [&]() -> ui_runtime::Task<void> {
      auto sending = a().engine->send_live_text(a().c.api, ab(), "bob-dying.onion", "c9010", body, a().clock);
      (void)co_await std::move(sending);
      finished = true;
    };
    ui_runtime::spawn_app(send());
    // The send seals on the API thread first: a moment, and the ten seconds
    // here and below are hang guards only.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         a().links->onion_sent.empty() && std::chrono::steady_clock::now() < end;) {
      co_await ui_runtime::sleep_ms(1);
    }
    EXPECT_EQ(a().links->onion_sent.size(), 1u) << "the frame is on its way";
    EXPECT_FALSE(finished);
    EXPECT_EQ(a().engine->pending_live().size(), 1u) << "pending from the moment it leaves";
    auto early = a().engine->settle_pending_live(a().c.api);
    co_await std::move(early);
    EXPECT_EQ(a().engine->pending_live().size(), 1u) << "a frame still on its way waits for its time";
    a().clock += kLiveConfirmMs;
    auto settling = a().engine->settle_pending_live(a().c.api);
    co_await std::move(settling);
    EXPECT_TRUE(a().engine->pending_live().empty()) << "the mailbox takes it while the dial still waits";
    release.send(std::unexpected(std::string("the dial was not answered")));
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !finished && std::chrono::steady_clock::now() < end;) {
      co_await ui_runtime::sleep_ms(1);
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(a().engine->pending_live().empty()) << "the dial's late answer adds nothing";
  }());
  EXPECT_EQ(sent_count(a().c, body), 1);
  road::poll(b().c);
  EXPECT_EQ(inbox_count(b().c, body), 1);
}

TEST_F(LiveRoad, AFrameThatArrivedLiveIsNotTakenAgainFromTheMailbox) {
  // Bob gets the text live but his receipts are lost, so Alice falls back.
  b().links->peer_key.clear();
  record_direct(a(), ab(), "c9003", "came live");
  ASSERT_TRUE(run(a().engine->send_live_text(a().c.api, ab(), "", "c9003", "came live", a().clock)).has_value());
  intake(b());
  EXPECT_EQ(inbox_count(b().c, "came live"), 1);
  // The link is found down: the text goes by mailbox at once.
  a().links->open.clear();
  run(a().engine->settle_pending_live(a().c.api));
  EXPECT_TRUE(a().engine->pending_live().empty());
  road::poll(b().c);
  EXPECT_EQ(inbox_count(b().c, "came live"), 1);
  // A second fallback of the same id carries nothing new.
  auto again = road::ok(a().c, "POST", "/messages/send",
                        Json::object({{"toContactId", ab()}, {"body", "came live"}, {"directId", "c9003"}}));
  const Json* duplicate = again.find("duplicate");
  EXPECT_TRUE(duplicate != nullptr && duplicate->is_bool() && duplicate->as_bool()) << again.dump();
}

TEST_F(LiveRoad, ASendOnASessionWithoutAnOpenChannelIsReportedAndTheTextStaysPending) {
  a().links->open.clear();
  a().links->sessions = {ab()};
  auto sent = run(a().engine->send_direct_frame(a().c.api, ab(), "", "{}"));
  EXPECT_FALSE(sent.has_value()) << "nothing went, and the caller hears it";
  EXPECT_TRUE(a().links->dc_sent.empty());
}

// Each side counts the other's hello once it answers its challenge with the
// key the other's mailbox publishes; then the exchange settles.
TEST_F(LiveRoad, HellosAnswerEachOthersChallengeAndThenSettle) {
  IdSet at_a, at_b;
  run(a().engine->send_hello(a().c.api, ab()));
  intake_into(b(), at_b);
  EXPECT_TRUE(at_b.empty()) << "a first hello answers no challenge yet";
  ASSERT_FALSE(b().links->sent_to(ba()).empty()) << "a first hello is answered";
  intake_into(a(), at_a);
  EXPECT_TRUE(at_a.contains(ab()));
  intake_into(b(), at_b);
  EXPECT_TRUE(at_b.contains(ba()));
  const std::size_t from_a = a().links->sent_to(ab()).size(), from_b = b().links->sent_to(ba()).size();
  intake_into(a(), at_a);
  intake_into(b(), at_b);
  EXPECT_EQ(a().links->sent_to(ab()).size(), from_a) << "an answered hello is not answered again";
  EXPECT_EQ(b().links->sent_to(ba()).size(), from_b);
  // A link that came up again greets again.
  a().engine->link_up(ab());
  run(a().engine->send_hello(a().c.api, ab()));
  EXPECT_EQ(a().links->sent_to(ab()).size(), from_a + 1);
}

// Both ends of a pairing code become new contacts of each other, each with
// the key the other showed it holds, and the session moves to them.
TEST_F(LiveRoad, APairingCodesPeerBecomesANewContact) {
  Side& m = mallory();
  a().links->open = {"__pair__"};
  m.links->open = {"__pair__"};
  a().links->peer = m.links.get();
  a().links->peer_key = {{"__pair__", "__pair__"}};
  m.links->peer = a().links.get();
  m.links->peer_key = {{"__pair__", "__pair__"}};
  const std::size_t before = contacts(a()).size();
  IdSet at_a, at_m;
  std::optional<std::string> paired_a, paired_m;
  run(a().engine->send_hello(a().c.api, "__pair__"));
  // Each step hands what one side sent to the other; a few settle it.
  for (int step = 0; step < 8 && !(paired_a && paired_m); ++step) {
    if (const auto got = intake_into(m, at_m).paired_contact) paired_m = got;
    if (const auto got = intake_into(a(), at_a).paired_contact) paired_a = got;
  }
  ASSERT_TRUE(paired_a && paired_m);
  // The frame loop read the pairing's hello before the pairing's own wait
  // looked: the wait still ends with the new contact, once.
  const auto finished = run(a().engine->finish_oob_live(a().c.api, "__pair__", at_a, false));
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(finished->value_or("none"), *paired_a);
  EXPECT_EQ(contacts(a()).size(), before + 1);
  const auto own_m = run(hello_from_session(m.c.api));
  ASSERT_TRUE(own_m.has_value());
  const Json row = contact_row(a(), *paired_a);
  EXPECT_EQ(road::text_of(row, "peerProfileId"), own_m->id);
  EXPECT_EQ(road::text_of(row, "peerPublicKey"), own_m->public_key);
  EXPECT_TRUE(at_a.contains(*paired_a));
  EXPECT_EQ(a().links->count_calls("adopt_session __pair__ " + *paired_a), 1u);
  // The same peer's next code finds it a contact already: it is refused.
  m.engine->link_up("__pair__");
  a().engine->link_up("__pair__");
  a().links->open = {"__pair__"};
  m.links->open = {"__pair__"};
  a().links->peer_key = {{"__pair__", "__pair__"}};
  m.links->peer_key = {{"__pair__", "__pair__"}};
  a().links->calls.clear();
  run(a().engine->send_hello(a().c.api, "__pair__"));
  for (int step = 0; step < 4; ++step) {
    intake_into(m, at_m);
    EXPECT_FALSE(intake_into(a(), at_a).paired_contact);
  }
  EXPECT_EQ(contacts(a()).size(), before + 1);
  EXPECT_EQ(a().links->count_calls("adopt_session"), 0u);
}

// A stranger's pairing hello names Carol's profile id: once with a key of
// its own, answering the challenge with it, once with Carol's published key
// and bundles and an answer Carol gave on another link. Neither is taken for
// Carol, on the pairing link or on Carol's own; Carol's key stays the one
// her mailbox publishes, and Alice's text to Carol reaches Carol alone.
TEST_F(LiveRoad, AStrangerNamingAContactIsNotTakenForThem) {
  namespace person = api_core::routes::person;
  const auto carols = run(hello_from_session(carol().c.api));
  const auto strangers = run(hello_from_session(mallory().c.api));
  ASSERT_TRUE(carols && strangers);
  ASSERT_EQ(road::text_of(contact_row(a(), ac()), "peerPublicKey"), "") << "Alice has not written to Carol";
  auto key = crypto_core::rsa::generate_key_pair();
  ASSERT_TRUE(key.has_value());
  const std::string stranger_challenge = b().engine->challenge_for("elsewhere");
  const std::string replayed = b().engine->challenge_for("another link");
  const Json carols_answer =
      road::ok(carol().c, "POST", "/peer/hello-signature", Json::object({{"challenge", replayed}}));
  auto sign = [&](const std::string& challenge, const std::string& profile_id) {
    const std::string message = person::live_hello_message(challenge, profile_id);
    auto signature = crypto_core::rsa::sign(
        key->private_key, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    EXPECT_TRUE(signature.has_value());
    return signature ? support::base64_encode(*signature) : std::string();
  };
  struct Case {
    const char* what;
    std::function<chat::Hello(const std::string& challenge)> hello;
    bool offered;  // shown to the user as a changed key of Carol's
  };
  const Case cases[] = {
      {"Carol's id with the stranger's own key",
       [&](const std::string& challenge) {
         HelloProfile p = *strangers;
         p.id = carols->id;
         p.public_key = support::base64_encode(key->public_key);
         return chat::Hello{p, a().clock, stranger_challenge, sign(challenge, carols->id)};
       },
       true},
      {"\"pending\", the id of a contact not reached yet, with the stranger's own key",
       [&](const std::string& challenge) {
         HelloProfile p = *strangers;
         p.id = "pending";
         p.public_key = support::base64_encode(key->public_key);
         return chat::Hello{p, a().clock, stranger_challenge, sign(challenge, "pending")};
       },
       true},
      {"Carol's published profile with an answer from another link",
       [&](const std::string&) {
         return chat::Hello{*carols, a().clock, stranger_challenge, road::text_of(carols_answer, "signature")};
       },
       false},
  };
  // A contact kept while its mailbox could not be reached.
  const Json kept = road::ok(a().c, "POST", "/contacts",
                             Json::object({{"gitUrl", "https://unreachable.invalid/dan.git"}, {"verify", false}}));
  const std::string pending = road::text_of(kept, "id");
  ASSERT_EQ(road::text_of(contact_row(a(), pending), "peerProfileId"), "pending");
  const std::size_t before = contacts(a()).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a().links->calls.clear();
    a().links->open = {"__pair__"};
    a().links->peer_key.clear();
    a().engine->link_up("__pair__");
    a().engine->link_up(ac());
    IdSet live;
    IncomingFrames record;
    auto paired = run(a().engine->apply_hello_frame(c.hello(a().engine->challenge_for("__pair__")), a().c.api, live,
                                                    "__pair__", record));
    EXPECT_EQ(paired, std::nullopt);
    EXPECT_FALSE(record.paired_contact);
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(a().links->count_calls("adopt_session"), 0u) << "the stranger's link stays its own";
    EXPECT_EQ(contacts(a()).size(), before);
    // On Carol's own link, as when her contact screen took the stranger's code.
    a().links->open.insert(ac());
    IncomingFrames own;
    auto taken = run(a().engine->apply_hello_frame(c.hello(a().engine->challenge_for(ac())), a().c.api, live, ac(),
                                                   own));
    EXPECT_EQ(taken, std::nullopt);
    EXPECT_TRUE(live.empty());
    EXPECT_FALSE(own.paired_contact);
    EXPECT_EQ(own.key_offer.has_value(), c.offered);
    if (own.key_offer) {
      EXPECT_EQ(own.key_offer->public_key, support::base64_encode(key->public_key));
    }
    // Judged against what Carol's mailbox publishes, taken from there.
    EXPECT_EQ(road::text_of(contact_row(a(), ac()), "peerPublicKey"), carols->public_key);
  }
  EXPECT_EQ(road::text_of(contact_row(a(), ac()), "peerProfileId"), carols->id);
  EXPECT_EQ(road::text_of(contact_row(a(), pending), "peerPublicKey"), "");
  EXPECT_EQ(road::text_of(contact_row(a(), pending), "peerProfileId"), "pending");

  // Alice writes to Carol: not on the stranger's link, and by mailbox to Carol.
  a().links->open = {"__pair__"};
  a().links->dc_sent.clear();
  const std::string secret = "secret for carol only";
  record_direct(a(), ac(), "c9101", secret);
  (void)run(a().engine->send_live_text(a().c.api, ac(), "", "c9101", secret, a().clock));
  a().clock += kLiveConfirmMs;
  run(a().engine->settle_pending_live(a().c.api));
  EXPECT_TRUE(a().links->sent_to("__pair__").empty());
  road::poll(carol().c);
  EXPECT_EQ(inbox_count(carol().c, secret), 1);
  EXPECT_EQ(road::text_of(contact_row(a(), ac()), "peerPublicKey"), carols->public_key);
}

TEST_F(LiveRoad, ADeviceFrameInPartsIsTakenWholeAndOnlyFromTheDeviceLink) {
  const std::string c = ba();
  auto& in = b().links;
  // A snapshot far over one data-channel message, in parts.
  const std::string big = R"({"kind":"quarnDevicePair","op":"snapshot","snapshot":{"pad":")" +
                          std::string(300'000, 'x') + R"("}})";
  const auto parts = device_pair::split_frame(big, "m1");
  ASSERT_GT(parts.size(), 1u);
  for (const std::string& part : parts) EXPECT_LE(part.size(), device_pair::kMaxWholeFrame);
  // A contact's link carries the same parts: nobody assembles them.
  for (const std::string& part : parts) in->deliver(c, part);
  const IncomingFrames foreign = intake(b());
  EXPECT_FALSE(foreign.device_pair.has_value());

  for (const std::string& part : parts) in->deliver("__device__", part);
  const IncomingFrames got = intake(b());
  ASSERT_TRUE(got.device_pair.has_value());
  EXPECT_EQ(got.device_pair->dump(), support::parse_json(big)->dump());

  // Two frames in one pass: the later one is what the screen gets.
  in->deliver("__device__", parts[0]);
  in->deliver("__device__", R"({"kind":"quarnDevicePair","op":"choice","survivor":"local"})");
  in->deliver("__device__", R"({"kind":"quarnDevicePair","op":"cancel"})");
  const IncomingFrames two = intake(b());
  ASSERT_TRUE(two.device_pair.has_value());
  EXPECT_EQ(road::text_of(*two.device_pair, "op"), "cancel");
}

TEST_F(LiveRoad, TheIntakeDispatchesByKindAndDropsWhatItCannotRead) {
  const std::string c = ba();
  auto& in = b().links;
  in->deliver(c, R"({"kind":"typing","on":true})");
  in->deliver(c, R"({"kind":"typing","on":false})");
  in->deliver(c, R"({"kind":"receipt","id":"m1","status":"delivered"})");
  in->deliver(c, R"({"kind":"receipt","id":"m2","status":"read"})");
  in->deliver(c, R"({"kind":"quarnProxy","op":"onionSend","id":"p1","contact_id":"x","frame":"{}"})");
  in->deliver(c, R"({"kind":"quarnDevicePair","step":"offer"})");
  in->deliver(c, R"({"kind":"nonsense"})");
  in->deliver(c, R"({"kind":"chat","id":5,"senderId":"x","body":"y","createdAt":1})");
  in->deliver(c, "{\"kind\":\"typing\",\"on\":\"" + std::string(65536, 'a') + "\"}");
  in->deliver(c, "not json at all");
  in->deliver(c, R"({"kind":"sessionRotate","id":"r1","stage":"request"})");
  in->deliver("__device__", R"({"kind":"quarnDevicePair","step":"answer"})");
  b().links->onion_inbox["onion"] = {R"({"kind":"typing","on":true})"};
  const IncomingFrames got = intake(b());
  EXPECT_EQ(got.typing, (std::optional<std::pair<std::string, bool>>(std::pair(c, false))));
  ASSERT_EQ(got.receipts.size(), 2u);
  EXPECT_EQ(got.receipts[0].message_id, "m1");
  EXPECT_EQ(got.receipts[1].state, DeliveryStatus::Read);
  ASSERT_TRUE(got.device_pair.has_value());
  EXPECT_EQ(road::text_of(*got.device_pair, "step"), "answer") << "only the device-pairing link's frame counts";
  ASSERT_EQ(got.rotations.size(), 1u);
  EXPECT_EQ(got.rotations[0], (RotationEntry{c, "r1", "request"}));
  EXPECT_TRUE(b().links->dc_sent.empty()) << "a contact's proxy request is neither served nor answered";

  // A call invite alone changes nothing stored.
  in->deliver(c, R"({"kind":"callInvite","session":3,"media":"video"})");
  const IncomingFrames call = intake(b());
  EXPECT_FALSE(call.changed);
  EXPECT_EQ(call.call_invite, (std::optional<std::pair<std::string, std::string>>(std::pair(c, std::string("video")))));
  EXPECT_TRUE(intake(b()).receipts.empty());
}

TEST_F(LiveRoad, ChatsThatDoNotOpenAreTriedABoundedNumberOfTimesBesideTheIntakeThenDropped) {
  // A flood of frames that never open, and a good text behind them in the
  // same batch.
  for (int i = 0; i < 70; ++i) {
    b().links->deliver(ba(), ChatFrame::chat("q" + std::to_string(i), "x", "not a ciphertext", 1).to_json().value());
  }
  record_direct(a(), ab(), "c9301", "behind the flood");
  ASSERT_TRUE(run(a().engine->send_live_text(a().c.api, ab(), "", "c9301", "behind the flood", a().clock)));
  intake(b());
  EXPECT_EQ(inbox_count(b().c, "behind the flood"), 1);
  EXPECT_EQ(b().engine->pending_unseals().size(), kMaxUnsealsPerContact);
  EXPECT_EQ(b().engine->pending_unseals().front().message_id, "q6") << "the oldest went first";
  // An intake never tries them again, and a retry waits for its time.
  b().links->deliver(ba(), R"({"kind":"typing","on":true})");
  intake(b());
  IdSet live;
  IncomingFrames record;
  run(b().engine->retry_pending_unseals(b().c.api, std::nullopt, live, record));
  for (const PendingUnseal& p : b().engine->pending_unseals()) EXPECT_EQ(p.retries, 0) << p.message_id;
  // Each retry comes when it is due, and after the last they are dropped.
  // Hang guard: far more passes than the retries a frame has.
  int passes = 0;
  for (; !b().engine->pending_unseals().empty() && passes < 10 * kUnsealRetries; ++passes) {
    b().clock = b().engine->next_unseal_due().value();
    run(b().engine->retry_pending_unseals(b().c.api, std::nullopt, live, record));
  }
  std::printf("dropped after %d retry passes\n", passes);
  EXPECT_TRUE(b().engine->pending_unseals().empty());
  EXPECT_FALSE(record.changed);
  // A good text afterwards is read.
  record_direct(a(), ab(), "c9302", "after the drop");
  ASSERT_TRUE(run(a().engine->send_live_text(a().c.api, ab(), "", "c9302", "after the drop", a().clock)));
  intake(b());
  EXPECT_EQ(inbox_count(b().c, "after the drop"), 1);
  // Kept ten minutes at most, whatever their retries.
  b().links->deliver(ba(), ChatFrame::chat("late", "x", "not a ciphertext", 1).to_json().value());
  intake(b());
  ASSERT_EQ(b().engine->pending_unseals().size(), 1u);
  b().clock += kUnsealMaxAgeMs + 1;
  run(b().engine->retry_pending_unseals(b().c.api, std::nullopt, live, record));
  EXPECT_TRUE(b().engine->pending_unseals().empty());
}

quarn_client::proxy::ProxyResponse response_of(const std::string& frame) {
  auto r = quarn_client::proxy::parse_response(frame);
  EXPECT_TRUE(r.has_value()) << frame;
  return r.value_or(quarn_client::proxy::ProxyResponse{});
}

TEST_F(LiveRoad, AnOwnDeviceIsServedWithinTheAllowlistsAndTheFrameBound) {
  road::ok(a().c, "POST", "/resources/contacts",
           Json::object({{"displayName", "Host"}, {"gitUrl", "https://user@git.example.org:8443/x.git"},
                         {"peerProfileId", "host-profile"}}));
  std::vector<quarn_client::proxy::GitHttp> fetched;
  std::size_t body_size = 10;
  a().engine->set_http([&fetched, &body_size](quarn_client::proxy::GitHttp r, std::optional<std::string>)
                           -> ui_runtime::Task<quarn_client::proxy::ProxyResponse> {
    fetched.push_back(r);
    quarn_client::proxy::ProxyResponse out;
    out.ok = true;
    out.status = 200;
    const std::string body(body_size, 'x');
    out.body_b64 = support::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    co_return out;
  });
  const std::string dev = "self:dev2";
  a().links->open.insert(dev);
  auto serve = [&](const std::string& frame) {
    const std::size_t before = a().links->dc_sent.size();
    bool taken = false;
    Loop loop([&]() -> ui_runtime::Task<void> {
      auto handling = a().engine->handle_proxy_frame(a().c.api, dev, frame);
      taken = co_await std::move(handling);
    });
    EXPECT_TRUE(loop.run_until([&] { return a().links->dc_sent.size() > before; }, std::chrono::seconds(20)));
    EXPECT_TRUE(taken);
    return response_of(a().links->dc_sent.back().second);
  };
  auto git = [](const std::string& url, const std::string& headers) {
    return R"({"kind":"quarnProxy","op":"gitHttp","id":"g1","method":"GET","url":")" + url +
           R"(","headers":)" + headers + R"(,"bodyB64":"!!"})";
  };
  const auto ok = serve(git("https://git.example.org/x.git/info/refs", "[]"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.id, "g1");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_TRUE(support::base64_decode(fetched[0].body_b64).value_or(std::vector<std::uint8_t>{1}).empty() ||
              fetched[0].body_b64.empty())
      << "a body that is not base64 is sent as none";
  EXPECT_EQ(serve(git("ftp://git.example.org/x", "[]")).status, 403);
  EXPECT_EQ(serve(git("https://other.example.org/x", "[]")).error, "git host is not allowlisted");
  EXPECT_EQ(serve(git("https://user.example.org/x", "[]")).status, 403);
  const auto crlf = serve(git("https://git.example.org/x", R"([["X-A","b\r\nHost: evil"]])"));
  EXPECT_FALSE(crlf.ok);
  EXPECT_EQ(fetched.size(), 1u) << "a header that could split the request is never sent";
  body_size = 70000;
  const auto big = serve(git("https://git.example.org/x", "[]"));
  EXPECT_EQ(big.status, 0);
  EXPECT_EQ(big.error, kProxyTooLarge);
  const auto onion = serve(R"({"kind":"quarnProxy","op":"onionSend","id":"o1","contact_id":"nobody","frame":"{}"})");
  EXPECT_EQ(onion.status, 403);
  EXPECT_EQ(onion.error, "onion address is not on a contact");
}

// The frame round tells the page after every batch of frames: a file's
// every chunk would cost a web-view evaluation on both sides.
TEST_F(LiveRoad, ThePageHearsTheGitProxyPeerWhenItChangesAndOnceASecondWhileItStays) {
  ScriptedLinks& links = *a().links;
  links.open.insert("self:dev2");
  const IdSet with_device = {ab(), "self:dev2"};
  const IdSet without = {ab()};
  struct Step {
    IdSet live;
    std::int64_t advance_ms;
    std::vector<std::string> told;  // what the page has heard after the step
  };
  const std::vector<Step> steps = {
      {with_device, 0, {"self:dev2"}},
      {with_device, 10, {"self:dev2"}},
      {with_device, 500, {"self:dev2"}},
      {without, 1, {"self:dev2", ""}},
      {without, 999, {"self:dev2", ""}},
      {without, 1, {"self:dev2", "", ""}},
      {with_device, 0, {"self:dev2", "", "", "self:dev2"}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    a().clock += steps[i].advance_ms;
    run(a().engine->sync_git_proxy(steps[i].live));
    EXPECT_EQ(links.proxy_peers, steps[i].told) << "after step " << i;
  }
}

TEST_F(LiveRoad, OffersGoOnlyToContactsThatShouldGetOne) {
  Client& al = a().c;
  auto add = [&](Json fields) {
    Json made = road::ok(al, "POST", "/resources/contacts", std::move(fields));
    return road::text_of(*made.find("item"), "id");
  };
  const std::string big = "zzzz-profile";
  const std::string plain = add(Json::object({{"displayName", "P"}, {"gitUrl", "https://h/p.git"},
                                              {"peerProfileId", big}, {"connectionStatus", "active"}}));
  const std::string off = add(Json::object({{"displayName", "O"}, {"gitUrl", "https://h/o.git"}, {"peerProfileId", big},
                                            {"connectionStatus", "active"}, {"webrtcEnabled", "false"}}));
  const std::string tor = add(Json::object({{"displayName", "T"}, {"gitUrl", "https://h/t.git"}, {"peerProfileId", big},
                                            {"connectionStatus", "active"},
                                            {"peerDevices", R"([{"id":"d1","onionAddress":"t.onion"}])"}}));
  const std::string tor_off =
      add(Json::object({{"displayName", "U"}, {"gitUrl", "https://h/u.git"}, {"peerProfileId", big},
                        {"connectionStatus", "active"}, {"torEnabled", "off"},
                        {"peerDevices", R"([{"id":"d1","onionAddress":"t.onion"}])"}}));
  const std::string bare = add(Json::object({{"displayName", "W"}, {"gitUrl", "webrtc://" + big}, {"peerProfileId", big},
                                             {"connectionStatus", "active"}}));
  const std::string pending = add(Json::object({{"displayName", "Q"}, {"gitUrl", "https://h/q.git"},
                                                {"peerProfileId", "pending"}, {"connectionStatus", "active"}}));
  const std::string smaller = add(Json::object({{"displayName", "S"}, {"gitUrl", "https://h/s.git"},
                                                {"peerProfileId", "0000"}, {"connectionStatus", "active"}}));
  LiveState state;
  state.busy = {ab()};
  const bool published = run(a().engine->ensure_offers_for_contacts(al.api, state));
  EXPECT_TRUE(published);
  std::set<std::string> offered;
  for (const std::string& call : a().links->calls) {
    if (call.starts_with("create_offer ")) offered.insert(call.substr(13));
  }
  EXPECT_TRUE(offered.contains(plain));
  EXPECT_TRUE(offered.contains(tor_off)) << tor_off << " " << road::ok(al, "GET", "/contacts").dump();
  for (const std::string& id : {off, tor, bare, pending, smaller, ab()}) EXPECT_FALSE(offered.contains(id)) << id << " of " << off << " " << tor << " " << bare << " " << pending << " " << smaller;
  EXPECT_EQ(state.offered, (IdSet(offered.begin(), offered.end())));

  // An offer row applied once: its fingerprint is kept.
  const Json row = Json::object({{"contactId", "c-row"}, {"role", "offer"}, {"senderId", "0000"},
                                 {"bundle", Json::object({{"type", "offer"}, {"sdp", "v=0 row"}})}});
  LiveState rows_state;
  EXPECT_TRUE(run(a().engine->apply_signaling_rows(al.api, rows_state, {row})));
  EXPECT_TRUE(rows_state.connecting.contains("c-row"));
  a().links->calls.clear();
  EXPECT_FALSE(run(a().engine->apply_signaling_rows(al.api, rows_state, {row})));
  EXPECT_TRUE(a().links->calls.empty()) << "the same row is not applied again";
  // While the link reads open: the row that made it, or an answer, changes
  // nothing; a new offer means the side that offers has let the link go (it
  // restarted), and is answered at once, since the mailbox brings it once.
  a().links->open.insert("c-row");
  rows_state.live.insert("c-row");
  EXPECT_FALSE(run(a().engine->apply_signaling_rows(al.api, rows_state, {row})));
  const Json stale_answer = Json::object({{"contactId", "c-row"}, {"role", "answer"}, {"senderId", big},
                                          {"bundle", Json::object({{"type", "answer"}, {"sdp", "v=0 late"}})}});
  EXPECT_FALSE(run(a().engine->apply_signaling_rows(al.api, rows_state, {stale_answer})));
  EXPECT_TRUE(a().links->calls.empty()) << "an open link is kept";
  const Json again = Json::object({{"contactId", "c-row"}, {"role", "offer"}, {"senderId", "0000"},
                                   {"bundle", Json::object({{"type", "offer"}, {"sdp", "v=0 restarted"}})}});
  EXPECT_TRUE(run(a().engine->apply_signaling_rows(al.api, rows_state, {again})));
  EXPECT_NE(std::find(a().links->calls.begin(), a().links->calls.end(), "accept_offer c-row"), a().links->calls.end());
  EXPECT_TRUE(rows_state.live.contains("c-row")) << "promoted again by its new link";
  a().links->open.erase("c-row");
  // An answer for a side that does not offer is left alone; an "already
  // applied" failure counts as applied.
  LiveState answers;
  const Json answer = Json::object({{"contactId", "c-ans"}, {"role", "answer"}, {"senderId", big},
                                    {"bundle", Json::object({{"sdp", "v=0 ans"}})}});
  a().links->answer_applied["c-ans"] = std::unexpected(std::string("InvalidStateError: Already Applied"));
  (void)run(a().engine->apply_signaling_rows(al.api, answers, {answer}));
  EXPECT_TRUE(answers.connecting.contains("c-ans"));
  EXPECT_FALSE(answers.failed.contains("c-ans"));
  LiveState busy;
  busy.busy = {"__pair__"};
  const Json pair_row = Json::object({{"contactId", "__pair__"}, {"role", "offer"}, {"senderId", "0000"},
                                      {"bundle", Json::object({{"sdp", "v=0 pair"}})}});
  a().links->calls.clear();
  (void)run(a().engine->apply_signaling_rows(al.api, busy, {pair_row}));
  EXPECT_TRUE(a().links->calls.empty());
}

}  // namespace
}  // namespace quarn_live

namespace quarn_live {
namespace {
TEST_F(LiveRoad, APublishedOfferReachesThePeersPoll) {
  run(a().engine->publish_bundle(a().c.api, ab(), "offer", R"({"type":"offer","sdp":"v=0 published","ice":[]})"));
  road::ok(a().c, "POST", "/push");
  const Json polled = road::poll(b().c);
  const Json* rows = polled.find("signaling");
  ASSERT_TRUE(rows != nullptr && rows->is_array()) << polled.dump();
  ASSERT_EQ(rows->size(), 1u) << polled.dump();
  EXPECT_EQ(text_of(rows->items()[0], "contactId"), ba());
  EXPECT_EQ(text_of(rows->items()[0], "role"), "offer");
}
}  // namespace
}  // namespace quarn_live

namespace quarn_live {
namespace {
// A contact whose record (as its mailbox brought it) names an onion address.
std::string add_onion_contact(Client& c, const std::string& name, const std::string& onion) {
  Json made = road::ok(c, "POST", "/resources/contacts",
                       Json::object({{"displayName", name}, {"gitUrl", "https://h/" + name + ".git"},
                                     {"peerProfileId", "p" + name}, {"connectionStatus", "active"},
                                     {"peerDevices", R"([{"id":"d1","onionAddress":")" + onion + R"("}])"}}));
  return road::text_of(*made.find("item"), "id");
}

// The hellos sent over onion to `id`.
long hellos_to(const ScriptedLinks& l, const std::string& id) {
  return std::count_if(l.onion_sent.begin(), l.onion_sent.end(), [&](const auto& s) {
    return s.first == id && s.second.find("\"hello\"") != std::string::npos;
  });
}

TEST_F(LiveRoad, AnOnionTheMailboxBroughtIsLearnedOnceAndGreeted) {
  Client& al = a().c;
  const std::string tor = add_onion_contact(al, "T", "t.onion");
  auto& l = *a().links;
  const auto learned = [&] {
    return std::count(l.calls.begin(), l.calls.end(), "learn_contact_onion " + tor);
  };
  const auto greeted = [&] { return hellos_to(l, tor); };
  l.onions.erase(tor);
  l.calls.clear();
  l.onion_sent.clear();
  // No Tor address to learn: asked, nothing sent.
  LiveState state;
  run(a().engine->greet_onion_contacts(al.api, state));
  EXPECT_EQ(learned(), 1);
  EXPECT_EQ(greeted(), 0);
  // The address learned: greeted, and not asked again.
  l.onions_to_learn[tor] = "t.onion";
  run(a().engine->greet_onion_contacts(al.api, state));
  EXPECT_EQ(learned(), 2);
  EXPECT_EQ(greeted(), 1) << l.onion_sent.size();
  run(a().engine->greet_onion_contacts(al.api, state));
  EXPECT_EQ(learned(), 2);
}

// A greeting into a contact that is offline lasts as long as Tor tries to
// introduce it: the round goes on without it (the mailbox polls come in the
// same round), and the contact is not dialled again until it ends.
TEST_F(LiveRoad, AGreetingIntoAnOfflineContactGoesOnBesideTheRounds) {
  Client& al = a().c;
  const std::string off = add_onion_contact(al, "Offline", "off.onion");
  auto& l = *a().links;
  l.onions[off] = "off.onion";
  const auto greeted = [&] { return hellos_to(l, off); };
  run([&]() -> ui_runtime::Task<void> {
    auto [release, gate] = ui_runtime::channel<Done>();
    l.onion_gate.emplace(std::move(gate));
    LiveState state;
    auto first = a().engine->greet_onion_contacts(al.api, state);
    co_await std::move(first);
    EXPECT_EQ(greeted(), 1);
    EXPECT_TRUE(a().engine->greetings_on_their_way().contains(off)) << "the round ended with the dial still waiting";
    auto second = a().engine->greet_onion_contacts(al.api, state);
    co_await std::move(second);
    EXPECT_EQ(greeted(), 1) << "dialled again while the first greeting was on its way";
    release.send(Done{});
    // The greeting's end reaches the engine with a turn or two of the loop;
    // the ten seconds are a hang guard only.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         a().engine->greetings_on_their_way().contains(off) && std::chrono::steady_clock::now() < end;) {
      co_await ui_runtime::sleep_ms(1);
    }
    EXPECT_FALSE(a().engine->greetings_on_their_way().contains(off));
    auto third = a().engine->greet_onion_contacts(al.api, state);
    co_await std::move(third);
    EXPECT_EQ(greeted(), 2) << "greeted again once the first greeting ended";
  }());
}

// Tor proves a dialled link with the key the contact's record holds when the
// frames come, not as it was when Tor learned the contact: a record that
// gains its key later (with the first text sealed to it), or a contact whose
// address this side has not read yet, still has its hello proven.
TEST_F(LiveRoad, EachGreetingHandsTorTheKeysTheRecordsHoldNow) {
  Client& al = a().c;
  const auto add = [&](Json fields) {
    Json made = road::ok(al, "POST", "/resources/contacts", std::move(fields));
    return road::text_of(*made.find("item"), "id");
  };
  const std::string tor = add(Json::object({{"displayName", "T"}, {"gitUrl", "https://h/t.git"}, {"peerProfileId", "pt"},
                                            {"connectionStatus", "active"},
                                            {"peerDevices", R"([{"id":"d1","onionAddress":"t.onion"}])"}}));
  const std::string unread = add(Json::object({{"displayName", "U"}, {"gitUrl", "https://h/u.git"},
                                               {"peerProfileId", "pu"}, {"connectionStatus", "active"},
                                               {"peerPublicKey", "KU"}}));
  auto& l = *a().links;
  l.onions[tor] = "t.onion";
  LiveState state;
  run(a().engine->greet_onion_contacts(al.api, state));
  EXPECT_EQ(l.keys_known.count(tor), 0u);
  EXPECT_EQ(l.keys_known[unread], "KU");

  // The record gains its key after the address was learned.
  road::ok(al, "PUT", "/resources/contacts/" + tor, Json::object({{"peerPublicKey", "KT"}}));
  run(a().engine->greet_onion_contacts(al.api, state));
  EXPECT_EQ(l.keys_known[tor], "KT");
  EXPECT_EQ(l.keys_known[unread], "KU");

  // A live contact is not greeted again, but its key stays known.
  state.live.insert(tor);
  l.onion_sent.clear();
  run(a().engine->greet_onion_contacts(al.api, state));
  EXPECT_TRUE(l.onion_sent.empty());
  EXPECT_EQ(l.keys_known[tor], "KT");
}

TEST_F(LiveRoad, TheDirectSendChoosesItsLink) {
  Client& al = a().c;
  auto add = [&](Json fields) {
    Json made = road::ok(al, "POST", "/resources/contacts", std::move(fields));
    return road::text_of(*made.find("item"), "id");
  };
  const std::string three = add(Json::object(
      {{"displayName", "D"}, {"gitUrl", "https://h/d.git"}, {"peerProfileId", "pd"},
       {"peerDevices", R"([{"id":"1","onionAddress":"zz.onion"},{"id":"2","onionAddress":""},{"id":"3","onionAddress":"aa.onion"}])"}}));
  auto& l = *a().links;
  l.open.clear();
  struct Case {
    std::string contact, target, want;
  };
  const std::vector<Case> cases{
      {"x1", "  onion:abc.onion ", "  onion:abc.onion "},
      {"x2", "https://git.something.onion/r.git", "https://git.something.onion/r.git"},
      {three, "", "aa.onion"},
      {three, "https://h/d.git", "aa.onion"},
      {"x4", "onion:abc.onion", "x4"},
  };
  l.onion_open = {"x4"};
  for (const Case& c : cases) {
    l.onion_sent.clear();
    auto sent = run(a().engine->send_direct_frame(al.api, c.contact, c.target, "{}"));
    EXPECT_TRUE(sent.has_value()) << c.contact;
    ASSERT_EQ(l.onion_sent.size(), 1u) << c.contact << " " << c.target;
    EXPECT_EQ(l.onion_sent[0].first, c.want);
  }
  // An open channel wins over any target; nothing and nobody: the channel's
  // own refusal.
  l.open = {"x3"};
  l.onion_sent.clear();
  EXPECT_TRUE(run(a().engine->send_direct_frame(al.api, "x3", "onion:abc.onion", "{}")).has_value());
  EXPECT_TRUE(l.onion_sent.empty());
  EXPECT_EQ(l.sent_to("x3").size(), 1u);
  auto none = run(a().engine->send_direct_frame(al.api, "nobody", "", "{}"));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "not open");

  auto reset = run(a().engine->reset_peer_session(al.api, "nobody"));
  ASSERT_FALSE(reset.has_value());
  EXPECT_TRUE(reset.error().starts_with("reset-session failed: ")) << reset.error();
  EXPECT_EQ(run(a().engine->contact_git_url(al.api, three)), std::optional<std::string>("https://h/d.git"));
  EXPECT_EQ(run(a().engine->contact_git_url(al.api, "nobody")), std::nullopt);
}

TEST_F(LiveRoad, OwnDevicesAreOfferedByTheSmallerDeviceAndABundleThatIsNotJsonGoesRaw) {
  road::ok(a().c, "POST", "/devices/ensure", Json::object({{"id", "zzz-tablet"}, {"label", "Tablet"}}));
  road::ok(a().c, "POST", "/devices/ensure", Json::object({{"id", "000-phone"}, {"label", "Phone"}}));
  LiveState state;
  state.busy = {ab()};
  (void)run(a().engine->ensure_offers_for_contacts(a().c.api, state));
  EXPECT_TRUE(state.offered.contains("self:zzz-tablet")) << "alice-laptop is smaller than zzz-tablet";
  EXPECT_FALSE(state.offered.contains("self:000-phone")) << "the phone offers to this device, not the other way";

  run(a().engine->publish_bundle(a().c.api, ab(), "offer", "not json"));
  road::ok(a().c, "POST", "/push");
  const Json polled = road::poll(b().c);
  const Json* rows = polled.find("signaling");
  ASSERT_TRUE(rows != nullptr && rows->is_array() && !rows->items().empty()) << polled.dump();
  const Json* bundle = rows->items().back().find("bundle");
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(text_of(*bundle, "raw"), "not json") << polled.dump();
}
}  // namespace
}  // namespace quarn_live

namespace quarn_live {
namespace {
TEST_F(LiveRoad, AContactWithoutAMailboxKeepsItsTextForTheLinksNextHello) {
  Json made = road::ok(a().c, "POST", "/resources/contacts",
                       Json::object({{"displayName", "Bare"}, {"gitUrl", "webrtc://bare-profile"},
                                     {"peerProfileId", "bare-profile"}, {"connectionStatus", "active"}}));
  const std::string bare = road::text_of(*made.find("item"), "id");
  // The seal fails (no session yet): the text cannot go now and has no
  // mailbox to go by, so it waits.
  auto sent = run(a().engine->send_live_text(a().c.api, bare, "webrtc://bare-profile", "c9100", "later", 1));
  EXPECT_FALSE(sent.has_value());
  ASSERT_EQ(a().engine->pending_live().size(), 1u);
  EXPECT_TRUE(a().engine->pending_live()[0].await_hello);
  a().clock += kLiveConfirmMs * 4;
  run(a().engine->settle_pending_live(a().c.api));
  ASSERT_EQ(a().engine->pending_live().size(), 1u) << "no mailbox takes it, whatever the time";
  EXPECT_EQ(sent_count(a().c, "later"), 0);
}
}  // namespace
}  // namespace quarn_live

namespace quarn_live {
namespace {
// A link whose bundles were exchanged while the network was down never
// opens: the attempt is given up, after a short wait when its connection
// failed and a longer one otherwise, and the next round offers again. An
// offer still waiting for its answer is left to the peer's mailbox.
TEST_F(LiveRoad, AConnectAttemptThatNeverOpensIsOfferedAgain) {
  // The side that offers to the other.
  const bool alice_offers = a().c.profile_id < b().c.profile_id;
  Side& s = alice_offers ? a() : b();
  const std::string peer = alice_offers ? ab() : ba();
  s.links->open.clear();
  s.links->sessions = {peer};
  const std::int64_t t0 = s.clock;
  const auto offers_made = [&] {
    std::size_t n = 0;
    for (const std::string& call : s.links->calls) n += call == "create_offer " + peer ? 1 : 0;
    return n;
  };
  const auto round_at = [&](LiveState& state, std::int64_t at) {
    s.clock = at;
    (void)run(s.engine->ensure_offers_for_contacts(s.c.api, state));
  };

  struct Case {
    const char* what;
    std::string connection;  // the stalled session's connection word
    std::int64_t kept_at, given_up_at;
  };
  const Case cases[] = {
      {"checking without end", "connecting", kConnectAttemptMs - 1, kConnectAttemptMs},
      {"no word at all", "", kConnectAttemptMs - 1, kConnectAttemptMs},
      {"failed", "failed", kConnectRetryMs - 1, kConnectRetryMs},
      {"closed", "closed", kConnectRetryMs - 1, kConnectRetryMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.links->calls.clear();
    s.links->connection.clear();
    if (!c.connection.empty()) s.links->connection[peer] = c.connection;
    LiveState state;
    mark_connecting(state, peer, std::string("answer-") + c.what);
    round_at(state, t0);
    round_at(state, t0 + c.kept_at);
    EXPECT_TRUE(state.connecting.contains(peer));
    EXPECT_EQ(offers_made(), 0u) << "an attempt under way is not offered again";
    round_at(state, t0 + c.given_up_at);
    EXPECT_FALSE(state.connecting.contains(peer));
    EXPECT_TRUE(state.offered.contains(peer));
    EXPECT_EQ(offers_made(), 1u);
  }

  // A new answer applied begins a new attempt with its own time.
  {
    s.links->calls.clear();
    s.links->connection.clear();
    LiveState state;
    mark_connecting(state, peer, "first answer");
    round_at(state, t0);
    mark_connecting(state, peer, "second answer");
    round_at(state, t0 + kConnectAttemptMs - 10);
    round_at(state, t0 + kConnectAttemptMs + 10);
    EXPECT_TRUE(state.connecting.contains(peer)) << "the second attempt began later";
    round_at(state, t0 + 2 * kConnectAttemptMs);
    EXPECT_FALSE(state.connecting.contains(peer));
    EXPECT_EQ(offers_made(), 1u);
  }

  // A session the link opened meanwhile is left for the round to promote.
  {
    s.links->calls.clear();
    LiveState state;
    mark_connecting(state, peer, "opening");
    round_at(state, t0);
    s.links->open = {peer};
    round_at(state, t0 + kConnectAttemptMs);
    EXPECT_TRUE(state.connecting.contains(peer));
    EXPECT_EQ(offers_made(), 0u);
    s.links->open.clear();
  }

  // An answer that did not apply leaves a failed session behind, which is
  // offered again once the short wait has passed.
  {
    s.links->calls.clear();
    LiveState state;
    state.failed.insert(peer);
    round_at(state, t0);
    round_at(state, t0 + kConnectRetryMs - 1);
    EXPECT_EQ(offers_made(), 0u);
    round_at(state, t0 + kConnectRetryMs);
    EXPECT_FALSE(state.failed.contains(peer));
    EXPECT_EQ(offers_made(), 1u);
  }

  // An offer waiting for its answer is never made again, however long.
  {
    s.links->calls.clear();
    LiveState state;
    round_at(state, t0);
    ASSERT_EQ(offers_made(), 1u);
    ASSERT_TRUE(state.offered.contains(peer));
    round_at(state, t0 + 100 * kConnectAttemptMs);
    EXPECT_EQ(offers_made(), 1u);
    EXPECT_TRUE(state.offered.contains(peer));
  }
  s.clock = t0;
}
}  // namespace
}  // namespace quarn_live
