#include <gtest/gtest.h>

#include <sstream>

#include "git_core/error.hpp"
#include "git_core/options.hpp"
#include "git_core/sync.hpp"

using namespace git_core;

TEST(RemoteOpts, FreshAndRemoteNameTrimming) {
  RemoteOpts fresh;
  EXPECT_TRUE(fresh.remote.empty());
  EXPECT_FALSE(fresh.cors_proxy || fresh.auth || fresh.socks_proxy);
  EXPECT_EQ(fresh.remote_name(), "origin");

  struct Case { const char* remote; const char* name; };
  for (const Case& c : {Case{"", "origin"}, Case{"   \t", "origin"}, Case{"  up ", "up"},
                        Case{"\xE2\x80\x83mirror\xC2\xA0", "mirror"}, Case{"a b", "a b"}}) {
    RemoteOpts o = RemoteOpts{}.with_remote(c.remote);
    EXPECT_EQ(o.remote, c.remote) << "the field keeps what was given";
    EXPECT_EQ(o.remote_name(), c.name) << c.remote;
  }
}

TEST(RemoteOpts, ProxyBuildersKeepTextAndDropBlanks) {
  RemoteOpts o = RemoteOpts{}.with_socks_proxy(" socks5h://127.0.0.1:9050 ");
  ASSERT_TRUE(o.socks_proxy);
  EXPECT_EQ(*o.socks_proxy, " socks5h://127.0.0.1:9050 ");
  o = o.with_socks_proxy("   ");
  EXPECT_FALSE(o.socks_proxy) << "blank discards the earlier value";

  std::string owned = "https://cors.example";
  RemoteOpts c = RemoteOpts{}.with_cors_proxy(owned).with_cors_proxy(std::string_view(owned));
  ASSERT_TRUE(c.cors_proxy);
  EXPECT_EQ(*c.cors_proxy, owned);
  EXPECT_FALSE(c.with_cors_proxy("").cors_proxy);
}

TEST(RemoteOpts, AuthNeedsBothPartsNonBlank) {
  struct Case { const char* user; const char* pass; bool set; };
  for (const Case& c : {Case{"u", "p", true}, Case{" u ", " p ", true}, Case{"u", "   ", false},
                        Case{"", "p", false}, Case{"\t", "\n", false}}) {
    GitAuth a{c.user, c.pass};
    EXPECT_EQ(a.is_set(), c.set) << c.user << "/" << c.pass;
    RemoteOpts o = RemoteOpts{}.with_auth(GitAuth{"old", "old"}).with_auth(a);
    EXPECT_EQ(o.auth.has_value(), c.set);
    if (c.set) {
      EXPECT_EQ(*o.auth, a) << "stored untrimmed";
    }
  }
}

TEST(Error, DisplaysMessageUnchanged) {
  Error e("fatal: something broke\n");
  std::ostringstream os;
  os << e;
  EXPECT_EQ(os.str(), "fatal: something broke\n");
  EXPECT_EQ(e.to_string(), e.message);
}

TEST(Trim, UnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t\r\n x y \xE3\x80\x80"), "x y");
  EXPECT_EQ(trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x") << "zero-width space is not white space";
  EXPECT_EQ(trim("\xFF x \xFF"), "\xFF x \xFF") << "invalid bytes stop trimming";
  EXPECT_EQ(trim("   "), "");
}
