// Two devices over a private tor network on 127.0.0.1: three directory
// authorities and three relays that this program starts (and ends, by pid),
// handed to every session through the options hook. Nothing here reaches a
// public host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "../test_util.hpp"
#include "tor_core/client.hpp"
#include "tor_core/process.hpp"
#include "tor_core/session.hpp"

namespace tor_core {
namespace {

namespace fs = std::filesystem;
using client::TorOptions;
using session::SessionEvent;
using session::TorSession;

std::uint16_t free_port() {
  auto l = *net::tcp_listen_loopback();
  ::close(l.fd);
  return l.address.port;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool run_to_end(const std::vector<std::string>& argv, std::string* last = nullptr) {
  auto p = process::Process::spawn(argv);
  if (!p) return false;
  test::wait_for([&] { return !(*p)->alive(); }, std::chrono::seconds(60));
  if (last) *last = (*p)->last_line();
  return !(*p)->alive();
}

// Settings every node of the network and every client shares.
std::vector<std::pair<std::string, std::string>> network_settings(const std::vector<std::string>& authorities) {
  std::vector<std::pair<std::string, std::string>> s = {
      {"TestingTorNetwork", "1"},
      {"TestingV3AuthInitialVotingInterval", "10"},
      {"TestingV3AuthInitialVoteDelay", "2"},
      {"TestingV3AuthInitialDistDelay", "2"},
      {"V3AuthVotingInterval", "10"},
      {"V3AuthVoteDelay", "2"},
      {"V3AuthDistDelay", "2"},
      {"TestingV3AuthVotingStartOffset", "0"},
      {"ClientUseIPv6", "0"},
  };
  for (const auto& a : authorities) s.emplace_back("DirAuthority", a);
  return s;
}

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/tor-core-net-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    struct Node {
      std::string nick;
      bool authority;
      std::uint16_t orport, dirport;
      fs::path dir;
    };
    std::vector<Node> nodes;
    for (int i = 0; i < 6; ++i) {
      const bool auth = i < 3;
      Node n{(auth ? "auth" : "relay") + std::to_string(i % 3 + 1), auth, free_port(), free_port(), {}};
      n.dir = base_ / n.nick;
      fs::create_directories(n.dir / "keys");
      ::chmod(n.dir.c_str(), 0700);
      nodes.push_back(n);
    }
    const fs::path empty = base_ / "empty-torrc";
    std::ofstream(empty).close();
    std::vector<std::string> authorities;
    for (auto& n : nodes) {
      if (!n.authority) continue;
      ASSERT_TRUE(run_to_end({"tor-gencert", "--create-identity-key", "-m", "12", "-a",
                              "127.0.0.1:" + std::to_string(n.dirport), "-i", (n.dir / "keys/authority_identity_key").string(),
                              "-s", (n.dir / "keys/authority_signing_key").string(), "-c",
                              (n.dir / "keys/authority_certificate").string(), "--passphrase-fd", "0"}));
      std::smatch m;
      const std::string cert = read_text(n.dir / "keys/authority_certificate");
      ASSERT_TRUE(std::regex_search(cert, m, std::regex("fingerprint ([0-9A-F]{40})")));
      const std::string v3ident = m[1];
      // Networking stays off; the placeholder authority keeps the public ones out.
      ASSERT_TRUE(run_to_end({"tor", "--list-fingerprint", "--defaults-torrc", empty.string(), "-f", empty.string(),
                              "--DataDirectory", n.dir.string(), "--ORPort", "127.0.0.1:" + std::to_string(n.orport),
                              "--DisableNetwork", "1", "--DirAuthority",
                              "placeholder 127.0.0.1:1 0000000000000000000000000000000000000000", "--Log", "err stdout"}));
      const std::string fp = read_text(n.dir / "fingerprint");
      ASSERT_TRUE(std::regex_search(fp, m, std::regex("([0-9A-F]{40})")));
      authorities.push_back(n.nick + " orport=" + std::to_string(n.orport) + " v3ident=" + v3ident +
                            " 127.0.0.1:" + std::to_string(n.dirport) + " " + std::string(m[1]));
    }
    settings_ = network_settings(authorities);
    for (auto& n : nodes) {
      client::Torrc torrc;
      std::vector<std::pair<std::string, std::string>> s = {
          {"DataDirectory", n.dir.string()},
          {"Nickname", n.nick},
          {"Address", "127.0.0.1"},
          {"ORPort", "127.0.0.1:" + std::to_string(n.orport)},
          {"DirPort", "127.0.0.1:" + std::to_string(n.dirport)},
          {"SocksPort", "0"},
          {"Log", "notice stdout"},
          {"ShutdownWaitLength", "0"},
          {"ExitRelay", "0"},
          {"ContactInfo", "test@example.invalid"},
          {"AssumeReachable", "1"},
          {"TestingDirAuthVoteGuard", "*"},
          {"TestingDirAuthVoteHSDir", "*"},
          {"TestingDirAuthVoteExit", "*"},
          {"V3AuthNIntervalsValid", "2"},
          {"__OwningControllerProcess", std::to_string(::getpid())},
      };
      if (n.authority) {
        s.emplace_back("AuthoritativeDirectory", "1");
        s.emplace_back("V3AuthoritativeDirectory", "1");
      }
      for (const auto& kv : settings_) s.push_back(kv);
      for (const auto& [k, v] : s) ASSERT_TRUE(torrc.set(k, v));
      ASSERT_TRUE(torrc.write(n.dir / "torrc"));
      auto p = process::Process::spawn({"tor", "-f", (n.dir / "torrc").string(), "--defaults-torrc", empty.string()});
      ASSERT_TRUE(p) << p.error().message();
      daemons_.push_back(std::move(*p));
    }
    client::set_tor_options_hook([settings = settings_](TorOptions& o) {
      for (const auto& kv : settings) o.settings.push_back(kv);
    });
  }

  void TearDown() override {
    client::set_tor_options_hook({});
    for (auto& d : daemons_) {
      if (!d->alive() && ::testing::Test::HasFailure()) {
        for (const auto& l : d->lines()) std::fprintf(stderr, "  %s\n", l.c_str());
      }
      d->stop();
    }
    daemons_.clear();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path base_;
  std::vector<std::pair<std::string, std::string>> settings_;
  std::vector<std::unique_ptr<process::Process>> daemons_;
};

PrivateNetwork* network = nullptr;

// One device: its state folder, its session and the events of its start.
struct Device {
  fs::path root;
  std::shared_ptr<TorSession> session;
  std::vector<std::string> status_lines;
  std::string address;

  Result<void> start() {
    auto [tx, rx] = channel::make_channel<SessionEvent>(32);
    std::thread status([this, rx = std::move(rx)]() mutable {
      while (auto e = rx.recv()) status_lines.push_back(session::format_tor_status(e->message, e->progress));
    });
    auto s = TorSession::bootstrap_with_events(root, tx);
    if (s) {
      session = *s;
      auto socks = TorSession::start_socks_with_events(session, tx);
      if (!socks) s = std::unexpected(socks.error());
    }
    tx.reset();
    status.join();
    if (!s) return std::unexpected(s.error());
    session->publish_limit = std::chrono::seconds(120);
    auto addr = session->launch_named_duplex("device");
    if (!addr) return std::unexpected(addr.error());
    address = *addr;
    return {};
  }
};

// Frames that arrive on any link of the device's inbox, in order.
std::vector<std::string> collect(Device& d, std::vector<std::shared_ptr<frame::FrameLink>>& links, std::size_t count,
                                 std::chrono::seconds bound) {
  std::vector<std::string> got;
  test::wait_for(
      [&] {
        for (auto& l : d.session->take_inbound("device")) links.push_back(l);
        for (auto& l : links)
          for (auto& t : l->try_take()) got.push_back(std::move(t));
        return got.size() >= count;
      },
      bound);
  return got;
}

TEST(PrivateNetworkTest, TwoDevicesExchangeFramesAndSurviveRestarts) {
  Device a{network->base_ / "device-a" / "api", nullptr, {}, {}};
  Device b{network->base_ / "device-b" / "api", nullptr, {}, {}};
  Result<void> ra, rb;
  std::thread ta([&] { ra = a.start(); });
  std::thread tb([&] { rb = b.start(); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ra) << ra.error().message();
  ASSERT_TRUE(rb) << rb.error().message();

  // The status line of a start, in order.
  ASSERT_GE(a.status_lines.size(), 6u);
  EXPECT_EQ(a.status_lines[0], "Using state dir " + a.root.string());
  EXPECT_EQ(a.status_lines[1], "Starting the tor daemon with networking off");
  EXPECT_EQ(a.status_lines[2], "0% \u2014 Connecting to the Tor network");
  const auto n = a.status_lines.size();
  EXPECT_EQ(a.status_lines[n - 3], "Bootstrapped");
  EXPECT_EQ(a.status_lines[n - 2], "Binding SOCKS5 on 127.0.0.1");
  EXPECT_EQ(a.status_lines[n - 1], "100% \u2014 SOCKS5 listening on " + a.session->socks_address()->to_string());
  for (auto d : {a.root, a.root / "cache", a.root / "state"}) {
    struct stat st{};
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  EXPECT_TRUE(a.address.ends_with(".onion"));
  EXPECT_NE(a.address, b.address);

  // A dials B; frames go both ways; the largest frame arrives, one byte more is refused.
  auto link = a.session->open_framed_link("  " + b.address.substr(0, b.address.size() - 6) + " ", 80);
  ASSERT_TRUE(link) << link.error().message();
  std::string big(frame::kFrameLimit, 'z');
  ASSERT_TRUE((*link)->send("{\"kind\":\"hello\"}"));
  ASSERT_TRUE((*link)->send(big));
  auto over = (*link)->send(big + "z");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "frame payload is 1048577 bytes; max is 1048576");
  ASSERT_TRUE((*link)->send("{\"kind\":\"chat\",\"n\":1}"));
  std::vector<std::shared_ptr<frame::FrameLink>> b_links;
  auto got = collect(b, b_links, 3, std::chrono::seconds(60));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "{\"kind\":\"hello\"}");
  EXPECT_EQ(got[1].size(), frame::kFrameLimit);
  EXPECT_EQ(got[2], "{\"kind\":\"chat\",\"n\":1}");
  ASSERT_TRUE(b_links[0]->send("{\"kind\":\"receipt\"}"));
  std::vector<std::string> back;
  ASSERT_TRUE(test::wait_for([&] {
    for (auto& t : (*link)->try_take()) back.push_back(t);
    return !back.empty();
  }, std::chrono::seconds(60)));
  EXPECT_EQ(back[0], "{\"kind\":\"receipt\"}");

  // curl through B's own proxy reaches a plain-HTTP service of A.
  auto web = onion::launch_with_mode(a.session->client(), "web", onion::HttpMode{"abc"});
  ASSERT_TRUE(web) << web.error().message();
  {
    auto [tx, rx] = channel::make_channel<SessionEvent>(32);
    rx.reset();
    ASSERT_TRUE(onion::wait_until_reachable(*(*web)->status(), tx, std::chrono::seconds(120)));
  }
  const fs::path answer = network->base_ / "curl-answer";
  // A service just published can take a few tries to reach on a busy
  // machine; each try is bounded, and so are the tries.
  const auto curl_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  do {
    auto curl = process::Process::spawn({"curl", "-s", "-i", "--raw", "--max-time", "60", "--socks5-hostname",
                                         b.session->socks_address()->to_string(), "-o", answer.string(),
                                         "http://" + (*web)->onion_address() + "/"});
    ASSERT_TRUE(curl);
    ASSERT_TRUE(test::wait_for([&] { return !(*curl)->alive(); }, std::chrono::seconds(90)));
  } while (read_text(answer).empty() && std::chrono::steady_clock::now() < curl_deadline);
  EXPECT_EQ(read_text(answer), onion::http_response("abc"));
  EXPECT_EQ(read_text(answer).size(), 101u);
  web->reset();

  // B restarts: same address; A's next link reaches it.
  const std::string b_address = b.address;
  b_links.clear();
  b.session.reset();
  ASSERT_TRUE(test::wait_for([&] { return (*link)->is_closed(); }, std::chrono::seconds(60)));
  auto restarted = b.start();
  ASSERT_TRUE(restarted) << restarted.error().message();
  EXPECT_EQ(b.address, b_address);
  const auto resend = std::chrono::steady_clock::now();
  auto relink = a.session->open_framed_link(b.address, 80);
  for (int i = 0; !relink && i < 10; ++i) relink = a.session->open_framed_link(b.address, 80);
  ASSERT_TRUE(relink) << relink.error().message();
  ASSERT_TRUE((*relink)->send("after restart"));
  got = collect(b, b_links, 1, std::chrono::seconds(60));
  ASSERT_EQ(got, std::vector<std::string>{"after restart"});
  // The restarted service has to publish its descriptor again first; on a
  // busy machine that takes minutes, but it must never hang.
  EXPECT_LT(std::chrono::steady_clock::now() - resend, std::chrono::seconds(300));

  // A's daemon is killed: the next dial fails at once with a clear error, and
  // a new start recovers.
  a.session->client()->kill_daemon();
  const auto killed = std::chrono::steady_clock::now();
  auto dead = a.session->open_framed_link(b.address, 80);
  ASSERT_FALSE(dead);
  EXPECT_TRUE(dead.error().message().starts_with("tor exited")) << dead.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(5));
  a.session.reset();
  auto recovered = a.start();
  ASSERT_TRUE(recovered) << recovered.error().message();
  auto again = a.session->open_framed_link(b.address, 80);
  for (int i = 0; !again && i < 10; ++i) again = a.session->open_framed_link(b.address, 80);
  ASSERT_TRUE(again) << again.error().message();
  ASSERT_TRUE((*again)->send("recovered"));
  got = collect(b, b_links, 1, std::chrono::seconds(60));
  EXPECT_EQ(got, std::vector<std::string>{"recovered"});
}

}  // namespace
}  // namespace tor_core

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tor_core::network = new tor_core::PrivateNetwork();
  ::testing::AddGlobalTestEnvironment(tor_core::network);
  return RUN_ALL_TESTS();
}
