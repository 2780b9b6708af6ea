#pragma once
// Transfer tests that run over both links: the in-memory pipe, and the
// process's native data channels in a network namespace the test program
// moves into when it starts (with its own STUN responder; needs root, the
// native half is skipped otherwise).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "private_net_env.hpp"
#include "transfer_world.hpp"
#include "webrtc_core/native_peer.hpp"

namespace transfer_test {

enum class Link { Pipe, Native };

// Every session of a user, as a failure message shows it.
inline std::string describe(const User& u) {
  std::string out = u.name + ":";
  for (const auto& snap : u.t->mux.snapshots())
    out += " [" + snap.id + " " + std::string(webrtc_core::transfer::phase_name(snap.phase)) + " " +
           std::to_string(snap.bytes_done) + "/" + std::to_string(snap.ciphertext_len) + " in=" +
           std::to_string(snap.incoming) + "]";
  for (const auto& e : u.errors) out += " error: " + e;
  return out + "\n";
}

class OverBothLinks : public ::testing::TestWithParam<Link> {
 protected:
  void SetUp() override {
    if (GetParam() == Link::Native) {
      QUARN_SKIP_WITHOUT_PRIVATE_NETWORK();
      ::setenv(webrtc_core::native_peer::kStunEnvVar, quarn_test_net::kStunUrl, 1);
      std::string why;
      ASSERT_TRUE(stun_.start(why)) << why;
    }
  }
  // Verified contacts both ways with a link of the test's kind between them.
  void join(World& w, User& a, User& b) {
    if (GetParam() == Link::Pipe) return w.befriend(a, b);
    std::string why;
    ASSERT_TRUE(w.befriend_native(a, b, why)) << why;
  }
  quarn_test_net::StunResponder stun_;
};

inline std::string link_name(const ::testing::TestParamInfo<Link>& info) {
  return info.param == Link::Pipe ? "Pipe" : "Native";
}

}  // namespace transfer_test
