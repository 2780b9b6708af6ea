// The add-contact dialog's Pair now between two users of one process on the
// real engine: the process's native data channels carry both ends, each
// user's keys under a prefix of its own, in a network namespace the test
// program makes with its own STUN responder (needs root; skipped otherwise).
// Alice's dialog shows its invite, Bob's dialog takes it and shows its
// answer, Alice's takes that; both dialogs close on the other's hello, each
// user lists the other and has them live, and a text goes over the pair.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <memory>
#include <optional>
#include <string>

#include <quarn_client/webrtc_native.hpp>
#include <webrtc_core/native_peer.hpp>

#include "facade_road.hpp"
#include "gui/pairing.hpp"
#include "gui/session.hpp"
#include "loop.hpp"
#include "private_net_env.hpp"
#include "quarn_live/engine.hpp"
#include "two_real_engines.hpp"

namespace {

namespace gui = quarn_app::gui;
namespace lib = parlora_ui::components;
namespace road = quarn_client::road;
using quarn_client::testing::Loop;
using quarn_client::testing::run;
using quarn_live::IdSet;
using quarn_live::LiveEngine;
using support::Json;
using ui_runtime::create_signal;
using ui_runtime::Task;

Task<void> reset_native(std::string key) {
  quarn_client::webrtc_native::reset(key);
  co_return;
}

// The dialog's operations on one user's engine, as the program's are on
// its one engine.
gui::PairingOps ops_on(LiveEngine* e, std::string prefix) {
  gui::PairingOps ops;
  ops.mint_oob_invite = [e](std::string key) { return e->mint_oob_invite(std::move(key)); };
  ops.apply_oob_code = [e](std::string key, std::string code, std::string own_json, std::string own_qr) {
    return e->apply_oob_code(std::move(key), std::move(code), std::move(own_json), std::move(own_qr));
  };
  ops.finish_oob_live = [e](quarn_client::handle::ApiHandlePtr api, std::string key, IdSet& live) {
    return e->finish_oob_live(std::move(api), std::move(key), live, false);
  };
  ops.peer_open = [e](std::string key) { return e->links().peer_open(std::move(key)); };
  ops.reset_peer = [prefix](std::string key) { return reset_native(prefix + key); };
  return ops;
}

// A signed-in session as far as the dialog reaches: the user's handle, the
// dialog open on Pair now.
gui::Session session_of(const quarn_client::handle::ApiHandlePtr& api) {
  gui::Session s{gui::make_client_ctx(),
                 gui::make_dialog_flags(),
                 gui::make_group_members_edit(),
                 gui::make_host_signals(),
                 create_signal(parlora_ui::state::AppState{}),
                 lib::ToastController(create_signal(std::optional<lib::ToastMessage>()),
                                      create_signal(std::uint32_t{0})),
                 create_signal(false)};
  s.client.api.set(api);
  s.dialogs.session_active.set(true);
  s.dialogs.add_contact_open.set(true);
  s.client.pair_now_mode.set(true);
  return s;
}

// The pairing tasks read their operations as they begin: each user's task
// begins with that user's in place, so both users share the one table.
Task<void> as_user(gui::PairingOps ops, Task<void> task) {
  gui::set_pairing_ops(std::move(ops));
  co_await std::move(task);
}

class PairNowReal : public quarn_live_test::TwoRealEngines {
 protected:
  void SetUp() override { start_two("Alice", "Bob"); }
  void TearDown() override { gui::set_pairing_ops(std::nullopt); }
};

const parlora_ui::data::models::Contact* contact_named(const parlora_ui::state::AppState& st, const std::string& name) {
  for (const auto& c : st.contacts)
    if (c.display_name == name) return &c;
  return nullptr;
}

TEST_F(PairNowReal, TheDialogsCodesPairTwoUsersAndATextGoesOverThePair) {
  std::optional<gui::Session> sa, sb;
  const gui::PairingOps ops_a = ops_on(a_.get(), "a/"), ops_b = ops_on(b_.get(), "b/");
  std::string step = "invites";
  std::string invite, answer;
  Loop loop([&]() -> Task<void> {
    sa = session_of(alice_.api);
    sb = session_of(bob_.api);
    return [](gui::Session a, gui::Session b, gui::PairingOps oa, gui::PairingOps ob, std::string* step,
              std::string* invite, std::string* answer) -> Task<void> {
      // Both dialogs show an invite as they open, as the dialog does.
      auto inviting_a = as_user(oa, gui::pair_now_invite_task(a));
      co_await std::move(inviting_a);
      auto inviting_b = as_user(ob, gui::pair_now_invite_task(b));
      co_await std::move(inviting_b);
      if (a.host.pairing.phase.peek() != "share_invite" || b.host.pairing.phase.peek() != "share_invite") co_return;
      *invite = a.host.pairing.code.peek();
      // Bob pastes Alice's invite: his dialog shows its answer and waits.
      *step = "answer";
      ui_runtime::spawn_app(as_user(ob, gui::pair_now_code_task(b, *invite)));
      while (b.host.pairing.phase.peek() != "share_reply" && b.host.pairing.status.peek().empty()) {
        co_await ui_runtime::sleep_ms(20);
      }
      if (b.host.pairing.phase.peek() != "share_reply") co_return;
      *answer = b.host.pairing.code.peek();
      // Alice pastes Bob's answer.
      *step = "connect";
      ui_runtime::spawn_app(as_user(oa, gui::pair_now_code_task(a, *answer)));
    }(*sa, *sb, ops_a, ops_b, &step, &invite, &answer);
  });
  const auto closed = [&] {
    return sa && sb && !sa->dialogs.add_contact_open.peek() && !sb->dialogs.add_contact_open.peek() &&
           contact_named(sa->state.peek(), "Bob") != nullptr && contact_named(sb->state.peek(), "Alice") != nullptr;
  };
  const auto stuck = [&] {
    return sa && sb && ((!sa->host.pairing.status.peek().empty()) || (!sb->host.pairing.status.peek().empty()));
  };
  const bool done = loop.run_until([&] { return closed() || stuck(); }, std::chrono::seconds(90));
  ASSERT_TRUE(done && closed()) << "at " << step << ": Alice '" << sa->host.pairing.phase.peek() << "' "
                                << sa->host.pairing.status.peek() << ", Bob '" << sb->host.pairing.phase.peek()
                                << "' " << sb->host.pairing.status.peek();
  EXPECT_TRUE(invite.starts_with("kq1:")) << invite;
  EXPECT_TRUE(answer.starts_with("kq1:")) << answer;
  EXPECT_NE(invite, answer);

  // Each lists the other by the name their hello gave, as a Pair now
  // contact, and has them live; the dialogs' state is back to its start.
  const Json at_alice = road::ok(alice_, "GET", "/contacts");
  const Json at_bob = road::ok(bob_, "GET", "/contacts");
  std::string ab, ba;
  for (const Json& c : at_alice.find("contacts")->items())
    if (road::text_of(c, "gitUrl") == "webrtc://" + bob_.profile_id) ab = road::text_of(c, "id");
  for (const Json& c : at_bob.find("contacts")->items())
    if (road::text_of(c, "gitUrl") == "webrtc://" + alice_.profile_id) ba = road::text_of(c, "id");
  ASSERT_FALSE(ab.empty()) << at_alice.dump();
  ASSERT_FALSE(ba.empty()) << at_bob.dump();
  EXPECT_TRUE(sa->client.live_contacts.peek().contains(ab));
  EXPECT_TRUE(sb->client.live_contacts.peek().contains(ba));
  EXPECT_EQ(sa->host.pairing.phase.peek(), "idle");
  EXPECT_EQ(sb->host.pairing.code.peek(), "");
  EXPECT_TRUE(run(a_->links().peer_open(ab))) << "the pairing's session moved to the contact";

  // A text from Alice over the pair, stored at Bob and confirmed back.
  road::ok(alice_, "POST", "/messages/direct",
           Json::object({{"toContactId", ab}, {"body", "paired in the dialog"}, {"id", "d1"}}));
  auto sent = run(a_->send_live_text(alice_.api, ab, "webrtc://" + bob_.profile_id, "d1", "paired in the dialog", 1));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  // It crosses the pair in milliseconds; the twenty seconds are a hang
  // guard only.
  quarn_live::IncomingFrames got;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       got.notifications.empty() && std::chrono::steady_clock::now() < end;) {
    IdSet live;
    got = run(b_->handle_dc_frames_with(bob_.api, live, std::nullopt, {}));
    if (got.notifications.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(got.notifications.size(), 1u);
  EXPECT_EQ(got.notifications[0].first, ba);
  bool stored = false;
  const Json inbox = road::ok(bob_, "GET", "/messages/inbox");
  for (const Json& m : inbox.find("messages")->items()) {
    stored = stored || road::text_of(m, "body") == "paired in the dialog";
  }
  EXPECT_TRUE(stored) << "Bob keeps the text";
  quarn_client::webrtc_native::reset("a/" + ab);
  quarn_client::webrtc_native::reset("b/" + ba);
}

}  // namespace
