// What a session sends onto the network: only the peer and the STUN server
// ever see a packet.
#include <cstdio>

#include "engine_pair.hpp"
#include "watch.hpp"

namespace webrtc_core::native_peer::link_test {
namespace {

using quarn_test_net::PacketCapture;

class HostileLink : public EngineLink {
 protected:
  void SetUp() override {
    EngineLink::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    static std::string why;
    static const bool routed = quarn_test_net::route_other_addresses_onto_the_pair(why);
    ASSERT_TRUE(routed) << why;
  }
};

std::string lines_of(const std::vector<std::string>& lines, std::size_t most = 8) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < most; ++i) out += lines[i] + "\n";
  if (lines.size() > most) out += "... " + std::to_string(lines.size() - most) + " more\n";
  return out;
}

// Both ends of a session: A offers, B answers, A accepts, both channels open,
// then texts both ways and a reset of both ends.
TEST_F(HostileLink, AWholeSessionSendsToNothingButThePeerAndTheStunServer) {
  PacketCapture capture;
  std::string why;
  ASSERT_TRUE(capture.start(why)) << why;
  connect();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(a_->send("b", "to b"));
  ASSERT_TRUE(b_->send("a", "to a"));
  EXPECT_EQ(drain(*b_, "a", 1), std::vector<std::string>{"to b"});
  EXPECT_EQ(drain(*a_, "b", 1), std::vector<std::string>{"to a"});
  a_->reset("b");
  b_->reset("a");
  // Whatever the agents still had to say after the reset.
  std::this_thread::sleep_for(1s);
  const auto verdict = quarn_test_net::judge_capture(capture.stop(), {quarn_test_net::kAddrA, quarn_test_net::kAddrB});
  EXPECT_GT(verdict.between_allowed, 0u) << "the capture saw nothing of the session";
  EXPECT_TRUE(verdict.foreign.empty()) << "packets to other addresses:\n" << lines_of(verdict.foreign);
}

}  // namespace
}  // namespace webrtc_core::native_peer::link_test
