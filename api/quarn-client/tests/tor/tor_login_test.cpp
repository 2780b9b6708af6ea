// Whether Tor starts after a login: the environment can keep it off, a
// network joined in code turns it on again and reaches every daemon's options.
#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn_client/tor_native.hpp"
#include "tor_core/client.hpp"

namespace quarn_client::tor_native {
namespace {

TEST(TorAtLoginTest, TheEnvironmentKeepsItOffUntilANetworkIsJoinedInCode) {
  struct Case {
    const char* value;  // nullptr: unset
    bool starts;
  };
  for (const Case c : {Case{nullptr, true}, Case{"", true}, Case{"on", true}, Case{"OFF", true}, Case{"off", false}}) {
    if (c.value == nullptr) {
      ::unsetenv("QUARN_TOR");
    } else {
      ::setenv("QUARN_TOR", c.value, 1);
    }
    EXPECT_EQ(tor_at_login(), c.starts) << (c.value ? c.value : "(unset)");
  }

  ::setenv("QUARN_TOR", "off", 1);
  EXPECT_TRUE(tor_core::client::default_tor_options().settings.empty());
  join_network_in_code({{"TestingTorNetwork", "1"}, {"DirAuthority", "auth1 127.0.0.1:1 00"}});
  EXPECT_TRUE(tor_at_login());
  const auto settings = tor_core::client::default_tor_options().settings;
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings[0], (std::pair<std::string, std::string>{"TestingTorNetwork", "1"}));
  EXPECT_EQ(settings[1].first, "DirAuthority");

  tor_core::client::set_tor_options_hook({});
  ::unsetenv("QUARN_TOR");
}

}  // namespace
}  // namespace quarn_client::tor_native
