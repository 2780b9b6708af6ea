// The shared test kit starts no program whose Tor could reach the public
// network: with Tor on, only the test launcher with a file of a network on
// 127.0.0.1 starts; any other program needs QUARN_TOR=off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "private_tor.hpp"
#include "webdriver.hpp"

namespace {

namespace fs = std::filesystem;
using quarn_app_test::tor_refusal;

const std::string kLocalAuthority =
    "DirAuthority auth1 orport=5001 v3ident=0123456789ABCDEF0123456789ABCDEF01234567 127.0.0.1:5002 "
    "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kPublicAuthority =
    "DirAuthority moria1 orport=9201 v3ident=0123456789ABCDEF0123456789ABCDEF01234567 128.31.0.39:9231 "
    "89ABCDEF0123456789ABCDEF0123456789ABCDEF";

// Gives each test a scratch directory for its network files. The process id in the name keeps test
// processes running side by side apart; tests in one process share the path, so TearDown empties
// it between them.
class PrivateTor : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quarn-private-tor-" + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The error-code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string network_file(const std::string& name, const std::string& text) {
    const fs::path p = root_ / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before tor_refusal opens it by path.
    std::ofstream(p) << text;
    return p.string();
  }
  fs::path root_;
};

TEST_F(PrivateTor, OnlyTorOffOrTheLauncherOnALoopbackNetworkStarts) {
  const std::string local = network_file("local", "TestingTorNetwork 1\n" + kLocalAuthority + "\n" + kLocalAuthority + "\n");
  // The loopback authority stands first, so a check that stopped at the first authority would
  // wrongly accept this file.
  const std::string mixed = network_file("mixed", kLocalAuthority + "\n" + kPublicAuthority + "\n");
  const std::string none = network_file("none", "TestingTorNetwork 1\nClientUseIPv6 0\n");
  // An address that only begins like the loopback's is not it.
  const std::string lookalike = network_file(
      "lookalike", "DirAuthority a orport=1 v3ident=00 127.0.0.10:5002 " + std::string(40, 'A') + "\n");
  // Only the file name is compared with the launcher's, so nothing has to exist at this path.
  const std::string launcher = "/build/src/quarn_onion_launcher";
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args, env;
    std::string refusal;  // a piece of the reason; empty: started
  };
  // The launcher is judged by its file before the environment is looked at, which is why the mixed
  // network is refused even with QUARN_TOR=off.
  const std::vector<Case> cases = {
      {"the program with Tor off", "/build/src/quarn", {}, {"HOME=/h", "QUARN_TOR=off"}, ""},
      {"the program with Tor on", "/build/src/quarn", {}, {"QUARN_TOR=on"}, "QUARN_TOR=off"},
      {"the program with nothing said about Tor", "/build/src/quarn", {}, {"HOME=/h"}, "public network"},
      {"the first of two entries is the one read", "/build/src/quarn", {}, {"QUARN_TOR=1", "QUARN_TOR=off"},
       "public network"},
      {"the launcher on a loopback network, Tor off or not", launcher, {local}, {"QUARN_TOR=off"}, ""},
      {"the launcher on a loopback network", launcher, {local}, {}, ""},
      {"the launcher with an authority off the machine", launcher, {mixed}, {"QUARN_TOR=off"}, "128.31.0.39"},
      {"the launcher with no authority", launcher, {none}, {}, "no directory authority"},
      {"the launcher on a look-alike address", launcher, {lookalike}, {}, "127.0.0.10"},
      {"the launcher without its file", launcher, {}, {}, "one network file"},
      {"the launcher with a file that is not there", launcher, {(root_ / "missing").string()}, {}, "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string why = tor_refusal(c.program, c.args, c.env);
    // An empty piece is found in any text, so the started cases need the whole reason compared
    // with "".
    if (c.refusal.empty()) EXPECT_EQ(why, "");
    else EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
  }
}

// The kit's driver itself refuses before it starts anything: no driver, no
// program, and the reason in its error.
TEST_F(PrivateTor, TheDriverRefusesAProgramWithTorOn) {
  quarn_app_test::Launch launch;
  launch.env = {"QUARN_TOR=on", "HOME=" + (root_ / "home").string()};
  quarn_app_test::WebDriver d(QUARN_PROGRAM, {}, root_ / "driver", launch);
  EXPECT_FALSE(d.started());
  EXPECT_NE(d.error().find("refused to start"), std::string::npos) << d.error();
  EXPECT_NE(d.error().find("QUARN_TOR=off"), std::string::npos) << d.error();
  // The constructor writes this script only after the refusal check, so its absence shows that
  // nothing was prepared or started.
  EXPECT_FALSE(fs::exists(root_ / "driver" / "run-program.sh"));
}

}  // namespace
