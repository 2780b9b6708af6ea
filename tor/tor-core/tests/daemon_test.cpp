// The real tor daemon, always with networking left off: the torrc survives
// awkward paths, the daemon is ours and ends with us, and a daemon that dies
// gives a clear error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_util.hpp"
#include "tor_core/client.hpp"
#include "tor_core/session.hpp"

namespace tor_core::client {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder of its own and removes it with all its contents afterwards. The
// template is a local array because mkdtemp writes the final name into it.
class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tor-core-daemon-XXXXXX";
    base_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

TEST_F(DaemonTest, TorrcQuotesEveryValue) {
  Torrc torrc;
  // The newline in the value is the point: written raw, it would start a second torrc line that
  // sets SocksPort. Escaped, it stays inside the quoted value.
  ASSERT_TRUE(torrc.set("DataDirectory", "/a b/\"q\"\nSocksPort 9050"));
  EXPECT_EQ(torrc.text(), "DataDirectory \"/a b/\\\"q\\\"\\nSocksPort 9050\"\n");
  EXPECT_FALSE(torrc.set("Bad Key", "x"));
  EXPECT_FALSE(torrc.set("Key\nSocksPort", "x"));
  // The length of 3 keeps the NUL in the string, and a value with a NUL is refused, as are keys
  // with a space or a newline.
  EXPECT_FALSE(torrc.set("Key", std::string("a\0b", 3)));
}

TEST_F(DaemonTest, StartsInAnAwkwardFolderAndEndsWithItsOwner) {
  const fs::path root = base_ / "we ird \"quoted\"\nline";
  fs::create_directories(root / "cache");
  fs::create_directories(root / "state");
  for (auto d : {root, root / "cache", root / "state"}) ASSERT_TRUE(session::restrict_dir(d));
  // Declared outside the block so that the process can still be looked up once the client is gone.
  pid_t pid;
  {
    auto client = TorClient::create_unbootstrapped(root, root / "cache", root / "state", TorOptions{});
    ASSERT_TRUE(client) << client.error().message();
    pid = (*client)->daemon_pid();
    EXPECT_EQ((*client)->socks_address().port, 0) << "no listener while networking is off";
    // With networking off the dial must fail by itself with a plain reason, and the daemon must
    // live on.
    auto early = (*client)->connect("abc.onion", 80);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(), "tor is not bootstrapped");
    EXPECT_TRUE((*client)->alive());
    std::ifstream torrc(root / "torrc");
    std::string text((std::istreambuf_iterator<char>(torrc)), {});
    EXPECT_NE(text.find("DisableNetwork \"1\"\n"), std::string::npos);
    // Names this test process as the owner, which makes tor exit when the process goes away.
    EXPECT_NE(text.find("__OwningControllerProcess \"" + std::to_string(::getpid()) + "\"\n"), std::string::npos);
    EXPECT_EQ(fs::file_size(root / "torrc-defaults"), 0u);
    // The daemon took our folder literally.
    EXPECT_TRUE(fs::exists(root / "state" / "control_auth_cookie"));
  }
  // Signal 0 delivers nothing and only asks whether the process exists. An exited child that
  // nobody has waited for still counts as existing, so this also needs the client to have reaped
  // it.
  EXPECT_NE(::kill(pid, 0), 0) << "the daemon is gone with its client";
}

TEST_F(DaemonTest, ADaemonThatDiesGivesAClearError) {
  const fs::path root = base_ / "dies";
  fs::create_directories(root / "cache");
  fs::create_directories(root / "state");
  for (auto d : {root, root / "cache", root / "state"}) ASSERT_TRUE(session::restrict_dir(d));
  auto client = TorClient::create_unbootstrapped(root, root / "cache", root / "state", TorOptions{});
  ASSERT_TRUE(client) << client.error().message();
  (*client)->kill_daemon();
  const auto start = std::chrono::steady_clock::now();
  // This client never bootstrapped either, yet the error speaks of the exit: a dead daemon takes
  // precedence over "tor is not bootstrapped".
  auto fd = (*client)->connect("abc.onion", 80);
  ASSERT_FALSE(fd);
  EXPECT_TRUE(fd.error().message().starts_with("tor exited")) << fd.error().message();
  // The dial sees the daemon's exit before any network step: a hang guard
  // only, at ten times the second a starved two-core machine may take to
  // run it, and well below the connect limit a dial that went on would wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  auto added = (*client)->add_onion("NEW:ED25519-V3", "80,unix:/nowhere");
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().message().starts_with("tor exited")) << added.error().message();
}

TEST_F(DaemonTest, AFailedStartReportsTheDaemonsLastLineAndRestrictsTheFolders) {
  const fs::path root = base_ / "api";
  // The cache folder is left out on purpose. The loop over the folders below needs it to exist, so
  // the start has to create it as well as tighten the two made here with mode 0755.
  fs::create_directories(root / "state");
  ::chmod(root.c_str(), 0755);
  ::chmod((root / "state").c_str(), 0755);
  TorOptions options;
  // Tor refuses a configuration with an unknown option and exits, and the line it leaves names the
  // option.
  options.settings.push_back({"NoSuchOption", "1"});
  auto [tx, rx] = channel::make_channel<session::SessionEvent>(32);
  auto session = session::TorSession::bootstrap_with_events(root, tx, options);
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().message().starts_with("tor exited: ")) << session.error().message();
  EXPECT_NE(session.error().message().find("NoSuchOption"), std::string::npos) << session.error().message();
  for (auto d : {root, root / "cache", root / "state"}) {
    struct stat st{};
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    // The mask drops the file type bits from the mode and keeps the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  std::vector<std::string> got;
  while (auto e = rx.try_recv()) got.push_back(e->message);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "Using state dir " + root.string());
}

TEST_F(DaemonTest, OptionsHookAppliesToDaemonsStartedWithoutOptions) {
  set_tor_options_hook([](TorOptions& o) { o.settings.push_back({"TestingTorNetwork", "1"}); });
  auto options = default_tor_options();
  // The hook outlives the call that set it, so it is cleared before the first assertion; a failing
  // ASSERT returns at once and would leave it in place for later tests.
  set_tor_options_hook({});
  ASSERT_EQ(options.settings.size(), 1u);
  EXPECT_EQ(options.settings[0].first, "TestingTorNetwork");
  EXPECT_TRUE(default_tor_options().settings.empty());
}

}  // namespace
}  // namespace tor_core::client
