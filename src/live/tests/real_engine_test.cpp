// Two users in one process on the real engine: the process's native data
// channels carry both ends, each user's keys under a prefix of its own, in
// a network namespace the test program makes with its own STUN responder
// (needs root; skipped otherwise). An invite minted, applied and answered,
// both finishes resolving each other's contact, and a live text with its
// receipt over the pair.
#include <gtest/gtest.h>

#include <cstdlib>

#include <quarn_client/webrtc_native.hpp>
#include <webrtc_core/native_peer.hpp>

#include "facade_road.hpp"
#include "loop.hpp"
#include "private_net_env.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live {
namespace {

using quarn_client::road::Client;
using quarn_client::testing::Loop;
using quarn_client::testing::run;
namespace road = quarn_client::road;

class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = quarn_test_net::private_network_missing(); !why.empty()) GTEST_SKIP() << why;
    ::setenv(webrtc_core::native_peer::kStunEnvVar, quarn_test_net::kStunUrl, 1);
    std::string why;
    ASSERT_TRUE(stun_.start(why)) << why;
    home_ = std::make_unique<people_test::HermeticHome>();
    alice_ = road::user("alice");
    bob_ = road::user("bob");
    road::start(alice_, home_->root());
    road::start(bob_, home_->root());
    auto drain = std::make_shared<SharedDrain>();
    a_ = std::make_unique<LiveEngine>(std::make_shared<PrefixedLinks>(program_links(), "a/", drain),
                                      quarn_client::files::make_transfers());
    b_ = std::make_unique<LiveEngine>(std::make_shared<PrefixedLinks>(program_links(), "b/", drain),
                                      quarn_client::files::make_transfers());
    a_->set_finish_pause_ms(50);
    b_->set_finish_pause_ms(50);
  }
  quarn_test_net::StunResponder stun_;
  std::unique_ptr<people_test::HermeticHome> home_;
  Client alice_, bob_;
  std::unique_ptr<LiveEngine> a_, b_;
};

TEST_F(RealEngine, AnInviteAndItsAnswerPairTwoUsersAndATextGoesLive) {
  auto invite = run(a_->mint_oob_invite("__pair__"));
  ASSERT_TRUE(invite.has_value()) << invite.error();
  EXPECT_TRUE(invite->code.starts_with("kq1:"));
  auto own = run(a_->apply_oob_code("__pair__", " " + invite->code + "\n", invite->json, invite->code));
  ASSERT_FALSE(own.has_value());
  EXPECT_EQ(own.error(), "That's your own code.");
  auto onion = run(b_->apply_oob_code("__pair__", "on1:abc", "", ""));
  ASSERT_FALSE(onion.has_value());
  EXPECT_EQ(onion.error(), kOnionCodeOnLiveTab);

  auto answer = run(b_->apply_oob_code("__pair__", invite->code, "", ""));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(answer->has_value());
  EXPECT_TRUE((*answer)->code.starts_with("kq1:"));
  auto applied = run(a_->apply_oob_code("__pair__", (*answer)->code, invite->json, invite->code));
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_FALSE(applied->has_value()) << "an answer gives nothing to show";

  IdSet live_a, live_b;
  std::optional<std::expected<std::optional<std::string>, std::string>> done_a, done_b;
  Loop loop([&]() -> ui_runtime::Task<void> {
    auto fa = [](LiveEngine* e, ApiHandlePtr api, IdSet* live, decltype(done_a)* out) -> ui_runtime::Task<void> {
      auto finishing = e->finish_oob_live(api, "__pair__", *live, true);
      out->emplace(co_await std::move(finishing));
    };
    ui_runtime::spawn_app(fa(b_.get(), bob_.api, &live_b, &done_b));
    auto mine = fa(a_.get(), alice_.api, &live_a, &done_a);
    co_await std::move(mine);
  });
  ASSERT_TRUE(loop.run_until([&] { return done_a && done_b; }, std::chrono::seconds(60)));
  ASSERT_TRUE(done_a->has_value()) << done_a->error();
  ASSERT_TRUE(done_b->has_value()) << done_b->error();
  ASSERT_TRUE(done_a->value().has_value()) << "Alice's finish resolved Bob's contact";
  ASSERT_TRUE(done_b->value().has_value()) << "Bob's finish resolved Alice's contact";
  const std::string ab = *done_a->value(), ba = *done_b->value();
  EXPECT_TRUE(live_a.contains(ab));
  const Json contacts = road::ok(alice_, "GET", "/contacts");
  const Json* bob_row = find_contact(contacts, ab);
  ASSERT_NE(bob_row, nullptr);
  EXPECT_EQ(text_of(*bob_row, "gitUrl"), "webrtc://" + bob_.profile_id);
  EXPECT_TRUE(run(a_->links().peer_open(ab))) << "the session moved to the contact's id";

  // A text over the pair, stored at Bob and confirmed back.
  road::ok(alice_, "POST", "/messages/direct", Json::object({{"toContactId", ab}, {"body", "paired"}, {"id", "c7"}}));
  auto sent = run(a_->send_live_text(alice_.api, ab, "webrtc://" + bob_.profile_id, "c7", "paired", 1));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  IncomingFrames got;
  for (int i = 0; i < 100 && got.notifications.empty(); ++i) {
    IdSet live;
    got = run(b_->handle_dc_frames_with(bob_.api, live, std::nullopt, {}));
    if (got.notifications.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(got.notifications.size(), 1u);
  EXPECT_EQ(got.notifications[0].first, ba);
  for (int i = 0; i < 100 && !a_->pending_live().empty(); ++i) {
    IdSet live;
    (void)run(a_->handle_dc_frames_with(alice_.api, live, std::nullopt, {}));
    if (!a_->pending_live().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(a_->pending_live().empty()) << "the delivered receipt came back over the pair";
  quarn_client::webrtc_native::reset("a/" + ab);
  quarn_client::webrtc_native::reset("b/" + ba);
}

}  // namespace
}  // namespace quarn_live
