#pragma once
// Two users of one process, each on a live engine of its own over one
// shared drain, in the private network the test program runs in, with a
// STUN responder of its own. Without that network (it needs root) the test
// is skipped and says why, and under CI it fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <quarn_client/files/transfers.hpp>
#include <webrtc_core/native_peer.hpp>

#include "facade_road.hpp"
#include "private_net_env.hpp"
#include "quarn_test_skip.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live_test {

class TwoRealEngines : public ::testing::Test {
 protected:
  // Alice and Bob, shown under these names (none: their own), each logged
  // in on a mailbox of their own and given an engine.
  void start_two(std::string alice_shown = {}, std::string bob_shown = {}) {
    namespace road = quarn_client::road;
    if (const std::string why = quarn_test_net::private_network_missing(); !why.empty()) {
      QUARN_SKIP_OR_FAIL() << why;
    }
    ::setenv(webrtc_core::native_peer::kStunEnvVar, quarn_test_net::kStunUrl, 1);
    std::string why;
    ASSERT_TRUE(stun_.start(why)) << why;
    home_ = std::make_unique<people_test::HermeticHome>();
    alice_ = road::user("alice", std::move(alice_shown));
    bob_ = road::user("bob", std::move(bob_shown));
    road::start(alice_, home_->root());
    road::start(bob_, home_->root());
    auto drain = std::make_shared<quarn_live::SharedDrain>();
    a_ = engine_on("a/", drain);
    b_ = engine_on("b/", drain);
  }

  quarn_test_net::StunResponder stun_;
  std::unique_ptr<people_test::HermeticHome> home_;
  quarn_client::road::Client alice_, bob_;
  std::unique_ptr<quarn_live::LiveEngine> a_, b_;

 private:
  static std::unique_ptr<quarn_live::LiveEngine> engine_on(const std::string& prefix,
                                                           const std::shared_ptr<quarn_live::SharedDrain>& drain) {
    auto e = std::make_unique<quarn_live::LiveEngine>(
        std::make_shared<quarn_live::PrefixedLinks>(quarn_live::program_links(), prefix, drain),
        quarn_client::files::make_transfers());
    // The finishers look again every 50 ms, so a pairing ends soon after
    // the other side's step.
    e->set_finish_pause_ms(50);
    return e;
  }
};

}  // namespace quarn_live_test
