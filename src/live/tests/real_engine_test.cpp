// Two users in one process on the real engine: the process's native data
// channels carry both ends, each user's keys under a prefix of its own, in
// a network namespace the test program makes with its own STUN responder
// (needs root; skipped otherwise, a failure under CI). An invite minted, applied and answered,
// both finishes resolving each other's contact, and a live text with its
// receipt over the pair.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <quarn_client/files/frame_link.hpp>
#include <quarn_client/webrtc_native.hpp>
#include <support/encoding.hpp>
#include <webrtc_core/native_peer.hpp>

#include "facade_road.hpp"
#include "loop.hpp"
#include "private_net_env.hpp"
#include "quarn_live/attach.hpp"
#include "quarn_live/engine.hpp"
#include "two_real_engines.hpp"

namespace quarn_live {
namespace {

using quarn_client::road::Client;
using quarn_client::testing::Loop;
using quarn_client::testing::run;
using parlora_ui::components::PickedFile;
namespace road = quarn_client::road;

// Both tests work on the same four members: engines a_ and b_, and users alice_ and bob_.
// GoogleTest builds a fresh fixture per test, so contacts, messages and pending codes from one
// test are not carried in these members to the next.
class RealEngine : public quarn_live_test::TwoRealEngines {
 protected:
  void SetUp() override { start_two(); }
  // Pairs the two users over an invite and its answer; Alice's contact id
  // of Bob and Bob's of Alice, with Alice's live set.
  struct Paired {
    // Each id comes from the user's own finish, so the two are not interchangeable: ab is looked
    // up on Alice's side, ba on Bob's.
    std::string ab, ba;
    IdSet live_a;
  };
  // Bob applies the invite first, because his answer is what Alice then applies together with her
  // own invite. Returns nullopt when an ASSERT stops the steps, so callers must check before
  // reading the ids.
  std::optional<Paired> pair(const LiveEngine::Code& invite) {
    std::optional<Paired> out;
    // ASSERT macros leave through a bare return, which a function returning a value cannot hold.
    // The void lambda gives them a place to return from, and `out` stays empty when one fires.
    [&] {
    auto answer = run(b_->apply_oob_code("__pair__", invite.code, "", ""));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_TRUE(answer->has_value());
    EXPECT_TRUE((*answer)->code.starts_with("kq1:"));
    auto applied = run(a_->apply_oob_code("__pair__", (*answer)->code, invite.json, invite.code));
    ASSERT_TRUE(applied.has_value()) << applied.error();
    EXPECT_FALSE(applied->has_value()) << "an answer gives nothing to show";

    IdSet live_a, live_b;
    // Three layers tell the outcomes apart: an empty outer optional means still running, an
    // unexpected value is an error, and an empty inner optional is a finish that resolved no
    // contact.
    std::optional<std::expected<std::optional<std::string>, std::string>> done_a, done_b;
    Loop loop([&]() -> ui_runtime::Task<void> {
      // Everything arrives as a parameter, which the coroutine frame keeps. Captures would live in
      // the lambda object, and Bob's spawned task may still be running when that object is gone.
      auto fa = [](LiveEngine* e, ApiHandlePtr api, IdSet* live, decltype(done_a)* out) -> ui_runtime::Task<void> {
        auto finishing = e->finish_oob_live(api, "__pair__", *live, true);
        out->emplace(co_await std::move(finishing));
      };
      // Bob's finish is spawned and Alice's awaited so that both are under way together; awaiting
      // one before starting the other would put them in sequence.
      ui_runtime::spawn_app(fa(b_.get(), bob_.api, &live_b, &done_b));
      auto mine = fa(a_.get(), alice_.api, &live_a, &done_a);
      co_await std::move(mine);
    });
    // The root task ends with Alice's finish alone, so the condition has to look at both results.
    ASSERT_TRUE(loop.run_until([&] { return done_a && done_b; }, std::chrono::seconds(60)));
    ASSERT_TRUE(done_a->has_value()) << done_a->error();
    ASSERT_TRUE(done_b->has_value()) << done_b->error();
    ASSERT_TRUE(done_a->value().has_value()) << "Alice's finish resolved Bob's contact";
    ASSERT_TRUE(done_b->value().has_value()) << "Bob's finish resolved Alice's contact";
    out = Paired{*done_a->value(), *done_b->value(), live_a};
    }();
    return out;
  }
};

TEST_F(RealEngine, AnInviteAndItsAnswerPairTwoUsersAndATextGoesLive) {
  auto invite = run(a_->mint_oob_invite("__pair__"));
  ASSERT_TRUE(invite.has_value()) << invite.error();
  EXPECT_TRUE(invite->code.starts_with("kq1:"));
  // The space and newline around the code must not hide that it is Alice's own. The same invite is
  // used for the pairing below, so this refusal must leave it usable.
  auto own = run(a_->apply_oob_code("__pair__", " " + invite->code + "\n", invite->json, invite->code));
  ASSERT_FALSE(own.has_value());
  EXPECT_EQ(own.error(), "That's your own code.");
  auto onion = run(b_->apply_oob_code("__pair__", "on1:abc", "", ""));
  ASSERT_FALSE(onion.has_value());
  EXPECT_EQ(onion.error(), kOnionCodeOnLiveTab);

  const std::optional<Paired> paired = pair(*invite);
  ASSERT_TRUE(paired.has_value());
  const std::string ab = paired->ab, ba = paired->ba;
  const IdSet& live_a = paired->live_a;
  EXPECT_TRUE(live_a.contains(ab));
  const Json contacts = road::ok(alice_, "GET", "/contacts");
  const Json* bob_row = find_contact(contacts, ab);
  ASSERT_NE(bob_row, nullptr);
  EXPECT_EQ(text_of(*bob_row, "gitUrl"), "webrtc://" + bob_.profile_id);
  EXPECT_TRUE(run(a_->links().peer_open(ab))) << "the session moved to the contact's id";

  // A text over the pair, stored at Bob and confirmed back.
  road::ok(alice_, "POST", "/messages/direct", Json::object({{"toContactId", ab}, {"body", "paired"}, {"id", "c7"}}));
  // The id "c7" matches the message just posted, so the stored row and the live text go by one id.
  auto sent = run(a_->send_live_text(alice_.api, ab, "webrtc://" + bob_.profile_id, "c7", "paired", 1));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  // The text and its receipt each cross the pair in milliseconds; the
  // twenty seconds are hang guards only.
  IncomingFrames got;
  // Polls by handling whatever has arrived, and sleeps 20 ms only after a pass that gave no
  // notification. The steady clock keeps the deadline unaffected by changes to the system time.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       got.notifications.empty() && std::chrono::steady_clock::now() < end;) {
    IdSet live;
    got = run(b_->handle_dc_frames_with(bob_.api, live, std::nullopt, {}));
    if (got.notifications.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(got.notifications.size(), 1u);
  EXPECT_EQ(got.notifications[0].first, ba);
  // The frames' result is dropped here because pending_live() is the evidence: it empties once
  // Alice's engine has taken in the receipt.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !a_->pending_live().empty() && std::chrono::steady_clock::now() < end;) {
    IdSet live;
    (void)run(a_->handle_dc_frames_with(alice_.api, live, std::nullopt, {}));
    if (!a_->pending_live().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(a_->pending_live().empty()) << "the delivered receipt came back over the pair";
  quarn_client::webrtc_native::reset("a/" + ab);
  quarn_client::webrtc_native::reset("b/" + ba);
}

// A file of exactly the live limit goes over the pair and is stored whole at
// Bob; one byte more is refused before anything is recorded.
TEST_F(RealEngine, AFileOfTheLiveLimitGoesWholeAndOneByteMoreIsRefused) {
  auto invite = run(a_->mint_oob_invite("__pair__"));
  ASSERT_TRUE(invite.has_value()) << invite.error();
  const std::optional<Paired> paired = pair(*invite);
  ASSERT_TRUE(paired.has_value());
  const std::string ab = paired->ab, ba = paired->ba;
  auto native = std::make_shared<quarn_client::files::NativeFrameLink>();
  // The prefixes match the "a/" and "b/" keys reset at the end, keeping the two ends apart on one
  // shared native link. The engines receive plain pointers to these locals, so the links must stay
  // in scope while transfers use them.
  PrefixedFrameLink link_a(native, "a/"), link_b(native, "b/");
  a_->transfers()->set_fallback_link(&link_a);
  b_->transfers()->set_fallback_link(&link_b);

  std::string bytes(33'554'432, '\0');
  // A xorshift generator with a fixed seed fills the file, the same on each run. The seed must not
  // be zero, or every byte would be zero. Varied content lets the comparison catch misplaced or
  // repeated pieces that a uniform file would hide.
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  const auto sent_with = [&](std::string_view name) {
    const Json sent = road::ok(alice_, "GET", "/messages/sent");
    int n = 0;
    for (const Json& row : sent.find("messages")->items()) n += text_of(row, "attachmentName") == name ? 1 : 0;
    return n;
  };
  const auto stored = [&](std::string_view name) {
    std::vector<Json> out;
    const Json inbox = road::ok(bob_, "GET", "/messages/inbox");
    for (const Json& row : inbox.find("messages")->items()) {
      if (text_of(row, "attachmentName") == name) out.push_back(row);
    }
    return out;
  };

  struct Run {
    std::vector<std::string> problems;
    // Stays None if the send has not returned by the time the loop gives up.
    AttachWay way = AttachWay::None;
  };
  // Sends from Alice's chat with Bob while both users' intakes run, as their
  // frame loops do, until the send has ended and (when `wait_for` is given)
  // Bob has stored a message carrying that file.
  const auto send = [&](std::string name, std::string content, std::string wait_for) {
    Run out;
    // The tasks hold pointers to these flags and to `out`. Being declared before the loop, they
    // are destroyed after it.
    bool done = false, stop = false;
    Loop loop([&]() -> ui_runtime::Task<void> {
      AttachCtx c;
      c.api = ui_runtime::create_signal(alice_.api);
      c.sent_cache = ui_runtime::create_signal(std::vector<SentMessageCache>{});
      // The same number must key contact_ids and be passed to send_attachment, since that map is
      // what ties the chat to Bob's contact id.
      const std::uint64_t chat = quarn_client::ui_adapter::contact_chat_id(ab);
      c.contact_ids = ui_runtime::create_signal(std::map<std::uint64_t, std::string>{{chat, ab}});
      c.group_ids = ui_runtime::create_signal(std::map<std::uint64_t, std::string>{});
      c.pending_outbound = ui_runtime::create_signal(std::set<std::string>{});
      c.counter = ui_runtime::create_signal(std::uint64_t{1});
      c.state = ui_runtime::create_signal(road::snapshot(alice_));
      c.problem = [&out](std::string text) { out.problems.push_back(std::move(text)); };
      // The enclosing lambda is no coroutine and returns while the intakes still run, so `intake`
      // itself is destroyed early. It therefore captures nothing and takes its state as
      // parameters.
      const auto intake = [](LiveEngine* e, ApiHandlePtr api, bool* stop) -> ui_runtime::Task<void> {
        while (!*stop) {
          IdSet live;
          auto taking = e->handle_dc_frames_with(api, live, std::nullopt, {});
          (void)co_await std::move(taking);
          // As the frame loop does: at once when frames arrive.
          auto waiting = e->wait_for_frames(100);
          co_await std::move(waiting);
        }
      };
      ui_runtime::spawn_app(intake(a_.get(), alice_.api, &stop));
      ui_runtime::spawn_app(intake(b_.get(), bob_.api, &stop));
      PickedFile file{std::move(name), "application/octet-stream",
                      std::vector<std::uint8_t>(content.begin(), content.end())};
      content = {};
      return [](LiveEngine* e, AttachCtx ctx, std::uint64_t chat, PickedFile f, Run* out, ApiHandlePtr bob,
                std::string wait_for, bool* done) -> ui_runtime::Task<void> {
        auto sending = send_attachment(*e, std::move(ctx), chat, std::move(f));
        out->way = co_await std::move(sending);
        // An empty name skips the wait, as for a refused file that will never arrive. Otherwise
        // Bob's inbox is asked every 200 ms, with no limit here; the outer run_until bounds it.
        while (!wait_for.empty()) {
          auto asking = bob->dispatch("GET", "/messages/inbox");
          const api_core::Response inbox = co_await std::move(asking);
          const Json* rows = inbox.body.find("messages");
          bool found = false;
          // A reply without "messages" counts as not stored yet, and the next round asks again.
          for (const Json& row : rows != nullptr ? rows->items() : std::vector<Json>()) {
            found = found || text_of(row, "attachmentName") == wait_for;
          }
          if (found) break;
          co_await ui_runtime::sleep_ms(200);
        }
        *done = true;
      }(a_.get(), std::move(c), chat, std::move(file), &out, bob_.api, std::move(wait_for), &done);
    });
    EXPECT_TRUE(loop.run_until([&] { return done; }, std::chrono::seconds(150)));
    // The condition that follows is never true, so the loop runs its full 100 ms, giving the
    // intakes time to see the flag and return.
    stop = true;
    (void)loop.run_until([] { return false; }, std::chrono::milliseconds(100));
    return out;
  };

  const Run whole = send("limit.bin", bytes, "limit.bin");
  EXPECT_EQ(whole.way, AttachWay::Live);
  // The streamed front() is evaluated only when the expectation fails, which is when the list has
  // an element.
  EXPECT_TRUE(whole.problems.empty()) << whole.problems.front();
  const std::vector<Json> got = stored("limit.bin");
  ASSERT_EQ(got.size(), 1u);
  std::string data = text_of(got[0], "attachmentData");
  // `comma` is the index of the semicolon, and ";base64," has 8 characters. For
  // "data:application/octet-stream;base64,AAAA" it is 29, so the payload starts at 37. Text
  // without this header is decoded as it stands.
  if (const auto comma = data.find(";base64,"); data.starts_with("data:") && comma != std::string::npos) {
    data = data.substr(comma + 8);
  }
  const auto decoded = support::base64_decode(data);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->size(), bytes.size());
  // Plain char may be signed: byte 0xFF would compare as 255 against -1 without the cast.
  EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), bytes.begin(), [](std::uint8_t a, char b) {
    return a == static_cast<std::uint8_t>(b);
  })) << "the stored file is the file sent";
  EXPECT_EQ(sent_with("limit.bin"), 1);

  // Makes 33,554,433 bytes, the smallest size over the limit.
  bytes.push_back('!');
  const Run over = send("over.bin", bytes, "");
  ASSERT_EQ(over.problems.size(), 1u);
  EXPECT_EQ(over.problems[0], "file exceeds 33554432 byte limit");
  EXPECT_EQ(sent_with("over.bin"), 0) << "nothing was recorded";
  quarn_client::webrtc_native::reset("a/" + ab);
  quarn_client::webrtc_native::reset("b/" + ba);
}

}  // namespace
}  // namespace quarn_live
