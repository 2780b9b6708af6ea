#pragma once
// A test program that includes this moves into its private network once,
// before its first test (see private_net.hpp); tests that need the network
// skip with the reason when it could not be made (no root, no `ip`), and
// fail instead under CI, where the run is root and must make it.
#include <gtest/gtest.h>

#include <string>

#include "private_net.hpp"
#include "quarn_test_skip.hpp"

namespace quarn_test_net {

struct PrivateNetworkState {
  bool entered = false;
  std::string error;
};

inline PrivateNetworkState& private_network_state() {
  static PrivateNetworkState state;
  return state;
}

class PrivateNetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    PrivateNetworkState& s = private_network_state();
    s.entered = enter_private_network(s.error);
  }
};
inline const auto* const kPrivateNetworkEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

// Empty inside the private network; otherwise why a test that needs it skips.
inline std::string private_network_missing() {
  const PrivateNetworkState& s = private_network_state();
  return s.entered ? std::string() : "no private network: " + s.error;
}

}  // namespace quarn_test_net

// At the top of a test or a fixture's SetUp: returns from it, skipped (under
// CI failed) with the reason, when the program is not in its private network.
#define QUARN_SKIP_WITHOUT_PRIVATE_NETWORK()                                                \
  do {                                                                                      \
    if (const std::string quarn_why = ::quarn_test_net::private_network_missing(); !quarn_why.empty()) { \
      QUARN_SKIP_OR_FAIL() << quarn_why;                                                    \
    }                                                                                       \
  } while (false)
