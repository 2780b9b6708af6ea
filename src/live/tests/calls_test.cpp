// Calls and files from a chat: what a change of the call controller asks
// for, the media started once per call, and a picked file's way (live,
// mailbox, the mailbox after a live way failed) against real API
// applications over scripted links and an in-memory pipe.
#include <gtest/gtest.h>

#include <quarn_client/files/frame_link.hpp>
#include <quarn_client/webrtc_js.hpp>
#include <support/encoding.hpp>
#include <webrtc_core/chat.hpp>

#include "facade_road.hpp"
#include "loop.hpp"
#include "quarn_live/attach.hpp"
#include "quarn_live/calls.hpp"
#include "quarn_live/engine.hpp"
#include "scripted_links.hpp"

namespace quarn_live {
namespace {

using parlora_ui::call_state::CallPhase;
using parlora_ui::call_state::CurrentCall;
using parlora_ui::components::PickedFile;
using quarn_client::road::Client;
using quarn_client::testing::Loop;
using quarn_client::testing::run;
using testing::ScriptedLinks;
namespace road = quarn_client::road;
namespace chat = webrtc_core::chat;
using K = CallAction::Kind;

// Builds a call with only the fields the table below varies; the others keep their defaults.
CurrentCall call(std::uint64_t contact, std::uint64_t session, CallPhase phase, bool video = false) {
  CurrentCall c;
  c.contact_id = contact;
  c.session = session;
  c.phase = static_cast<std::uint8_t>(phase);
  c.video = video;
  return c;
}

// Each row gives the call before and after a change, whether the peer caused it, and the actions
// expected in order. The actions name the contact of the call they concern, so replacing a call
// with contact 4 by one with contact 5 yields actions for 4.
TEST(CallTables, WhatAChangeOfTheCallAsksFor) {
  struct Case {
    const char* what;
    std::optional<CurrentCall> before, after;
    bool by_peer;
    std::vector<CallAction> actions;
  };
  // Contact 4 in two sessions: 1 is an incoming video call, 2 a voice call placed here. The last
  // value of an action is the video flag, hence true in the rows about the first and false for the
  // second.
  const auto ringing = call(4, 1, CallPhase::Incoming, true);
  const auto calling = call(4, 2, CallPhase::Calling);
  const std::vector<Case> cases{
      {"an invite rings here", std::nullopt, ringing, false, {{K::OpenPage, 4, true}}},
      {"accepted here", ringing, call(4, 1, CallPhase::Connecting, true), false,
       {{K::SendAccept, 4, true}, {K::StartMedia, 4, true}}},
      {"declined or missed here", ringing, std::nullopt, false, {{K::SendReject, 4, true}, {K::StopMedia, 4, true}}},
      {"hung up here", call(4, 1, CallPhase::Active, true), std::nullopt, false,
       {{K::SendHangup, 4, true}, {K::StopMedia, 4, true}}},
      {"the caller's own timeout", calling, std::nullopt, false, {{K::SendHangup, 4, false}, {K::StopMedia, 4, false}}},
      {"ended by the peer", calling, std::nullopt, true, {{K::StopMedia, 4, false}}},
      {"the peer's accept of a placed call", calling, call(4, 2, CallPhase::Connecting), false, {}},
      {"a tick", call(4, 1, CallPhase::Active), call(4, 1, CallPhase::Active), false, {}},
      {"placed here", std::nullopt, calling, false, {}},
      {"replaced by a call of its own", call(4, 1, CallPhase::Active), call(5, 2, CallPhase::Calling), false,
       {{K::SendHangup, 4, false}, {K::StopMedia, 4, false}}},
      {"nothing", std::nullopt, std::nullopt, false, {}},
  };
  // The row's description is printed on failure, since the loop would not show otherwise which
  // case broke.
  for (const Case& c : cases) EXPECT_EQ(call_transitions(c.before, c.after, c.by_peer), c.actions) << c.what;
}

// Contact ids are put into JavaScript source between single quotes. A quote inside an id has to be
// escaped, or it would end the string early and break the script.
TEST(CallTables, TheMicCamScriptAndItsEscapes) {
  namespace wjs = quarn_client::webrtc_js;
  EXPECT_EQ(wjs::expression::start_mic_cam("k1", true), "window.WebrtcPeer.startMicCam({ audio: true, video: true }, 'k1')");
  // The doubled backslash is C++ spelling: the script itself contains it\'s, which JavaScript
  // reads back as it's.
  EXPECT_EQ(wjs::expression::start_mic_cam("it's", false),
            "window.WebrtcPeer.startMicCam({ audio: true, video: false }, 'it\\'s')");
  EXPECT_EQ(wjs::expression::attach_video(kSelfVideoId, kLocalSide, "a'b"),
            "window.WebrtcPeer.attach('quarn-self-video', 'local', 'a\\'b')");
}

// Media of one contact, over scripted links.
TEST(CallMedia, StartOnceJoinAndFailOnceWithoutUndoing) {
  auto links = std::make_shared<ScriptedLinks>();
  LiveEngine engine(links, quarn_client::files::make_transfers());

  // This web view: camera and microphone refused, nothing attached.
  auto refused = run(engine.start_call_media("k1", true));
  // The first value tells whether this request started the media. It is true even though the start
  // was refused, and the error is in the result.
  EXPECT_TRUE(refused.first);
  EXPECT_EQ(refused.result.error(), quarn_client::webrtc_js::kNoMediaText);
  // Without local media there is nothing to play, so a refused start must not go on to attach the
  // video elements.
  EXPECT_EQ(links->count_calls("attach_video"), 0u);
  auto joined = run(engine.start_call_media("k1", true));
  EXPECT_FALSE(joined.first) << "a second ask joins the first";
  // The joined request gets the outcome of the first one, and the count below shows the camera was
  // not asked for again.
  EXPECT_EQ(joined.result.error(), quarn_client::webrtc_js::kNoMediaText);
  EXPECT_EQ(links->count_calls("start_mic_cam"), 1u);

  // A page that can play: both elements, self first; a remote element that
  // fails keeps the local media attached.
  links->mic_cam["k'2"] = Done{};
  // Only the remote element fails. The local one is attached before it, so the test can see that
  // the failure does not undo that step.
  links->attach[std::string(kRemoteVideoId)] = std::unexpected(std::string("no element"));
  auto partial = run(engine.start_call_media("k'2", false));
  EXPECT_EQ(partial.result.error(), "no element");
  const std::vector<std::string> expected{"start_mic_cam k1 video", "start_mic_cam k'2 voice",
                                          "attach_video quarn-self-video local k'2",
                                          "attach_video quarn-remote-video remote k'2"};
  // The complete log is compared, so an extra call would fail the test as well, such as a stop
  // after the remote element failed. The refused k1 left only its start.
  EXPECT_EQ(links->calls, expected);

  // The call's end stops them; the next call starts them again.
  run(engine.stop_call_media("k1"));
  EXPECT_EQ(links->count_calls("stop_media k1"), 1u);
  EXPECT_TRUE(run(engine.start_call_media("k1", false)).first);
  // Three starts: k1 refused, k'2, and k1 again after the stop. The joined request is not counted.
  EXPECT_EQ(engine.media_starts(), 3u);
}

TEST(AttachTables, MailboxRequestsOfPickedFiles) {
  // An empty file still gives a valid data URL that ends after the comma.
  EXPECT_EQ(attachment_data_url("text/plain", ""), "data:text/plain;base64,");
  // The three bytes of "hi?" were chosen because their last six bits are all ones. The standard
  // base64 alphabet writes that as a slash, where the URL-safe one would use an underscore.
  EXPECT_EQ(attachment_data_url("image/png", "hi?"), "data:image/png;base64,aGk/");
  struct Case {
    std::string name;
    std::optional<std::string> group;
  };
  // Names are the user's: sent as they are, never read as paths or markup.
  const std::vector<Case> cases{{"notes.txt", std::nullopt}, {"../../etc/passwd", std::nullopt},
                                {std::string("a\0b.txt", 7), std::nullopt}, {"<b>x</b>/y.pdf", "g1"}, {"", "g2"}};
  // Each name goes through the real request builder and is compared unchanged in the body,
  // attachmentName and drivePath. The name with a NUL byte is built with its length, 7, or it
  // would be cut after the first letter.
  for (const Case& c : cases) {
    PickedFile file{c.name, "application/octet-stream", {}};
    const auto [path, body] = quarn_client::ops::send_request(attachment_request("k1", c.group, "c5", file));
    EXPECT_EQ(path, "/messages/send");
    EXPECT_EQ(road::text_of(body, "body"), "(file) " + c.name);
    EXPECT_EQ(road::text_of(body, "attachmentName"), c.name);
    EXPECT_EQ(road::text_of(body, "drivePath"), c.name);
    EXPECT_EQ(road::text_of(body, "attachmentData"), "data:application/octet-stream;base64,");
    // The size is a JSON number and not a string, so it is looked up and dumped instead of being
    // read as text.
    const Json* size = body.find("attachmentSize");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->dump(), "0");
    EXPECT_EQ(road::text_of(body, "driveScopeKind"), c.group ? "group" : "contact");
    EXPECT_EQ(road::text_of(body, "id"), "c5");
  }
}

// Two users on bare repositories; Alice's engine on scripted links, her
// transfer manager and Bob's joined by an in-memory pipe.
class AttachRoad : public ::testing::Test {
 protected:
  // Alice, Bob and their home directory are made once for the whole suite, so messages of earlier
  // tests remain. Each test therefore uses file names of its own, and the helpers below count by
  // name.
  static void SetUpTestSuite() {
    home_ = new people_test::HermeticHome();
    alice_ = new Client(road::user("alice"));
    bob_ = new Client(road::user("bob"));
    road::start(*alice_, home_->root());
    road::start(*bob_, home_->root());
    road::add(*alice_, *bob_);
    road::add(*bob_, *alice_);
  }
  static void TearDownTestSuite() {
    // The clients go before the home directory their data lives in.
    delete alice_;
    delete bob_;
    delete home_;
  }
  // Links, transfer managers, engine and pipe are new for each test, so an opened link or a cut
  // pipe does not reach the next one.
  void SetUp() override {
    links_ = std::make_shared<ScriptedLinks>();
    ta_ = quarn_client::files::make_transfers();
    tb_ = quarn_client::files::make_transfers();
    engine_ = std::make_unique<LiveEngine>(links_, ta_);
    pipe_ = std::make_unique<quarn_client::files::FramePipe>(4'000'000);
    pipe_->set_peer_ids(ba(), ab());
    // Each side files its end of the pipe under the id it knows the other by: Alice's end 0 under
    // Bob's id, Bob's end 1 under Alice's.
    ta_->set_link(ab(), &pipe_->end(0));
    tb_->set_link(ba(), &pipe_->end(1));
    // Frames that reach Bob's end are kept as text, so that tests can count and decode the offers.
    pipe_->on_receive(1, [this](std::string text) { at_bob_.push_back(std::move(text)); });
  }
  // The same pair has two ids: ab() is Bob as Alice's contact list names him, and ba() is Alice in
  // Bob's.
  static std::string ab() { return alice_->contact_of.at("bob"); }
  static std::string ba() { return bob_->contact_of.at("alice"); }
  static std::uint64_t chat_of_bob() { return quarn_client::ui_adapter::contact_chat_id(ab()); }

  // What is left of one send for the test to check. The cache and counter are plain copies, since
  // the signals in ctx must not be read after the loop has ended.
  struct Held {
    AttachCtx ctx;
    std::vector<std::string> problems;
    AttachWay way = AttachWay::None;
    // What the signals held when the send ended (they go with the loop).
    std::vector<SentMessageCache> cache;
    std::uint64_t counter = 0;
  };
  // Sends the file from Alice's chat with Bob (or the group chat `group`).
  Held send(PickedFile file, std::optional<std::string> group = std::nullopt) {
    Held held;
    bool done = false;
    // The signals are created inside the loop's callback, and the coroutine it returns does the
    // sending. The loop then runs until that coroutine sets done.
    Loop loop([&]() -> ui_runtime::Task<void> {
      AttachCtx& c = held.ctx;
      c.api = ui_runtime::create_signal(alice_->api);
      c.sent_cache = ui_runtime::create_signal(std::vector<SentMessageCache>{});
      std::map<std::uint64_t, std::string> ids{{chat_of_bob(), ab()}};
      c.contact_ids = ui_runtime::create_signal(ids);
      std::map<std::uint64_t, std::string> groups;
      // The group is entered under the same chat id as the direct chat with Bob. The send then has
      // both a contact and a group for this chat, and the test can check that the group decides.
      if (group) groups[chat_of_bob()] = *group;
      c.group_ids = ui_runtime::create_signal(groups);
      c.pending_outbound = ui_runtime::create_signal(std::set<std::string>{});
      // Client ids are numbered from here: the first message is c1, and the counter then stands at
      // 2.
      c.counter = ui_runtime::create_signal(std::uint64_t{1});
      c.state = ui_runtime::create_signal(road::snapshot(*alice_));
      c.problem = [&held](std::string text) { held.problems.push_back(std::move(text)); };
      // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in
      // the coroutine's frame, while captures would go with the temporary lambda before the
      // coroutine resumes.
      return [](LiveEngine* e, Held* h, PickedFile f, bool* d) -> ui_runtime::Task<void> {
        auto sending = send_attachment(*e, h->ctx, chat_of_bob(), std::move(f));
        h->way = co_await std::move(sending);
        h->cache = h->ctx.sent_cache.peek();
        h->counter = h->ctx.counter.peek();
        *d = true;
      }(engine_.get(), &held, std::move(file), &done);
    });
    // The limit only keeps a stuck send from hanging the suite; the loop stops as soon as done is
    // set.
    EXPECT_TRUE(loop.run_until([&] { return done; }, std::chrono::seconds(60)));
    return held;
  }
  // Alice's sent rows carrying the file.
  static int sent_rows(std::string_view name) {
    const Json sent = road::ok(*alice_, "GET", "/messages/sent");
    const Json* rows = sent.find("messages");
    int n = 0;
    if (rows != nullptr && rows->is_array()) {
      for (const Json& row : rows->items()) n += road::text_of(row, "attachmentName") == name ? 1 : 0;
    }
    return n;
  }
  // Bob polls first, because a mailbox message is not in his inbox until he has fetched it. Every
  // matching row is returned, so a file delivered twice shows as two.
  static std::vector<Json> bob_got(std::string_view name) {
    road::poll(*bob_);
    const Json inbox = road::ok(*bob_, "GET", "/messages/inbox");
    std::vector<Json> out;
    for (const Json& row : inbox.find("messages")->items()) {
      if (road::text_of(row, "attachmentName") == name) out.push_back(row);
    }
    return out;
  }
  std::size_t offers_sent() const {
    std::size_t n = 0;
    // Counts by the frame's quoted type name in the raw text, which leaves other frames out
    // without decoding them.
    for (const std::string& t : at_bob_) n += t.find("\"fileOffer\"") != std::string::npos ? 1 : 0;
    return n;
  }

  static inline people_test::HermeticHome* home_ = nullptr;
  static inline Client* alice_ = nullptr;
  static inline Client* bob_ = nullptr;
  std::shared_ptr<ScriptedLinks> links_;
  quarn_client::files::TransfersPtr ta_, tb_;
  std::unique_ptr<LiveEngine> engine_;
  std::unique_ptr<quarn_client::files::FramePipe> pipe_;
  std::vector<std::string> at_bob_;
};

// The content comes as a std::string with its own length, so bytes such as NUL or 0x89 pass
// through unchanged.
PickedFile picked(std::string name, std::string mime, std::string bytes) {
  return PickedFile{std::move(name), std::move(mime), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

TEST_F(AttachRoad, GroupsAndOnionLinksGoByMailboxOnce) {
  // A group chat whose member's channel is open: never live.
  links_->open = {ab()};
  // The member's live link is open, so only the group can be what sends this file by mailbox.
  Held in_group = send(picked("plan.pdf", "application/pdf", "%PDF-1"), "group-x");
  EXPECT_EQ(in_group.way, AttachWay::Mailbox);
  EXPECT_EQ(offers_sent(), 0u);
  // (The group is unknown to the API, so it is refused, and withdrawn.)
  EXPECT_EQ(in_group.problems.size(), 1u);
  // The refused message must not stay in the cache, or the chat would show a file that was never
  // sent.
  EXPECT_TRUE(in_group.cache.empty());

  // An onion link alone: by mailbox, shown at once, kept once on each side.
  links_->open.clear();
  // The link sets are separate: with open empty and onion_open filled, the contact is reachable,
  // but not over a channel that may carry a live file.
  links_->onion_open = {ab()};
  Held by_onion = send(picked("dot.png", "image/png", std::string("\x89PNG\r\n", 6)));
  EXPECT_EQ(by_onion.way, AttachWay::Mailbox);
  EXPECT_TRUE(by_onion.problems.empty()) << by_onion.problems.front();
  ASSERT_EQ(by_onion.cache.size(), 1u);
  const SentMessageCache& entry = by_onion.cache.front();
  EXPECT_EQ(entry.client_id, "c1");
  EXPECT_EQ(entry.body, "(file) dot.png");
  ASSERT_TRUE(entry.attachment.has_value());
  // The six bytes 89 50 4E 47 0D 0A make exactly two base64 groups, so the text has eight
  // characters and no padding.
  EXPECT_EQ(entry.attachment->data_url, "data:image/png;base64,iVBORw0K");
  // The API's id is set once it has accepted the message, which ties the cached entry to the
  // stored one.
  EXPECT_TRUE(entry.api_id.has_value());
  EXPECT_EQ(by_onion.counter, 2u);
  EXPECT_EQ(offers_sent(), 0u);
  // One row at Alice's side and one at Bob's: showing the file at once must not add a second
  // message.
  EXPECT_EQ(sent_rows("dot.png"), 1);
  const std::vector<Json> got = bob_got("dot.png");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(road::text_of(got[0], "attachmentMime"), "image/png");
}

TEST_F(AttachRoad, TooLargeLiveFilesAreRefusedBeforeAnyRecord) {
  links_->open = {ab()};
  // One byte over the limit of 32 MiB, which is 32 * 1024 * 1024 = 33554432.
  Held big = send(picked("big.bin", "application/octet-stream", std::string(33'554'433, 'x')));
  // The way names the road that was chosen, not its success. A refused file still reports Live.
  EXPECT_EQ(big.way, AttachWay::Live);
  ASSERT_EQ(big.problems.size(), 1u);
  EXPECT_EQ(big.problems[0], "file exceeds 33554432 byte limit");
  // Neither a sent row nor a cache entry nor an offer may exist, so the refusal comes before
  // anything is recorded and does not fall back to the mailbox.
  EXPECT_EQ(sent_rows("big.bin"), 0);
  EXPECT_TRUE(big.cache.empty());
  EXPECT_EQ(offers_sent(), 0u);
}

TEST_F(AttachRoad, AnOfferThatCannotLeaveGoesByMailboxUnderTheTransferId) {
  links_->open = {ab()};
  // The links still report Bob as open, so the live way is chosen and fails only when the offer is
  // sent.
  pipe_->cut();
  Held cut = send(picked("cut.txt", "text/plain", "lost on the way?"));
  EXPECT_EQ(cut.way, AttachWay::Live);
  ASSERT_EQ(cut.problems.size(), 1u);
  // Only the ending is compared, since the words before it carry the reason of the failure.
  EXPECT_TRUE(cut.problems[0].ends_with(" It goes by mailbox instead.")) << cut.problems[0];
  // One message on each side: the recorded one, carried by the mailbox.
  EXPECT_EQ(sent_rows("cut.txt"), 1);
  const std::vector<Json> got = bob_got("cut.txt");
  ASSERT_EQ(got.size(), 1u);
  const std::vector<std::string> ids = ta_->ids_of(ab());
  ASSERT_EQ(ids.size(), 1u);
  // The mailbox message carries the transfer's own id. With a new id, the recorded message and the
  // delivered one would count as two.
  EXPECT_EQ(road::text_of(got[0], "outboundMessageId"), ids[0]);
  // The live transfer has to be closed once the mailbox takes over, or the same file could still
  // go out a second time.
  EXPECT_EQ(ta_->mux.get(ids[0])->phase(), webrtc_core::transfer::TransferPhase::Cancelled);
}

TEST_F(AttachRoad, ALiveFileIsOfferedWithItsSenderAndPumped) {
  links_->open = {ab()};
  // An empty file has nothing to pump: the mailbox carries it.
  Held empty = send(picked("empty.txt", "text/plain", ""));
  EXPECT_EQ(empty.way, AttachWay::Mailbox);
  EXPECT_TRUE(empty.problems.empty()) << empty.problems.front();
  EXPECT_EQ(offers_sent(), 0u);
  // No offer was sent, so the one copy Bob has came by mailbox.
  EXPECT_EQ(bob_got("empty.txt").size(), 1u);

  Held live = send(picked("a.txt", "text/plain", "abc"));
  EXPECT_EQ(live.way, AttachWay::Live);
  EXPECT_TRUE(live.problems.empty()) << live.problems.front();
  EXPECT_TRUE(live.cache.empty()) << "the store's record is the message";
  // Delivers the frames queued in the pipe; the checks on Bob's side read what arrived through it.
  pipe_->run_until_idle();
  ASSERT_GE(at_bob_.size(), 1u);
  // The first frame must be the offer, because the receiver needs the name and size before any
  // content.
  const auto offer = webrtc_core::ChatFrame::from_json(at_bob_[0]);
  ASSERT_TRUE(offer.has_value());
  const auto* o = offer->get<chat::FileOffer>();
  ASSERT_NE(o, nullptr);
  // The sender is given by Alice's profile id, not by the contact id Bob keeps for her.
  EXPECT_EQ(o->sender_id, alice_->profile_id);
  EXPECT_EQ(o->size, 3u);
  EXPECT_EQ(o->name, "a.txt");
  // After the three bytes are through, no pump may remain for this contact.
  EXPECT_FALSE(engine_->pump_running(ab())) << "the pump ended with the file";
}

}  // namespace
}  // namespace quarn_live
