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
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "../test_util.hpp"
#include "private_network.hpp"
#include "tor_core/client.hpp"
#include "tor_core/process.hpp"
#include "tor_core/session.hpp"

namespace tor_core {
namespace {

namespace fs = std::filesystem;
using client::TorOptions;
using session::SessionEvent;
using session::TorSession;
using test::private_network_detail::read_text;

class NetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto started = net_.start();
    ASSERT_TRUE(started) << started.error().message();
    base_ = net_.base();
  }
  void TearDown() override { net_.stop(::testing::Test::HasFailure()); }
  test::PrivateNetwork net_;
  fs::path base_;
};

NetworkEnvironment* network = nullptr;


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

// Frames that arrive on any link of the device's inbox, in order. A dial
// that gave up on a busy machine can still have reached the service, so the
// inbox may hold a link no frame comes over; `from` is the one that carried
// the last frame.
std::vector<std::string> collect(Device& d, std::vector<std::shared_ptr<frame::FrameLink>>& links, std::size_t count,
                                 std::chrono::seconds bound, std::shared_ptr<frame::FrameLink>* from = nullptr) {
  std::vector<std::string> got;
  test::wait_for(
      [&] {
        for (auto& l : d.session->take_inbound("device")) links.push_back(l);
        for (auto& l : links)
          for (auto& t : l->try_take()) {
            got.push_back(std::move(t));
            if (from) *from = l;
          }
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
  // A service just published can take a while to be reachable on a busy
  // machine (its descriptor and introduction points still settling).
  const std::string typed = "  " + b.address.substr(0, b.address.size() - 6) + " ";
  auto link = a.session->open_framed_link(typed, 80);
  for (int i = 0; !link && i < 10; ++i) link = a.session->open_framed_link(typed, 80);
  ASSERT_TRUE(link) << link.error().message();
  std::string big(frame::kFrameLimit, 'z');
  ASSERT_TRUE((*link)->send("{\"kind\":\"hello\"}"));
  ASSERT_TRUE((*link)->send(big));
  auto over = (*link)->send(big + "z");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "frame payload is 1048577 bytes; max is 1048576");
  ASSERT_TRUE((*link)->send("{\"kind\":\"chat\",\"n\":1}"));
  std::vector<std::shared_ptr<frame::FrameLink>> b_links;
  std::shared_ptr<frame::FrameLink> carrier;
  auto got = collect(b, b_links, 3, std::chrono::seconds(60), &carrier);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "{\"kind\":\"hello\"}");
  EXPECT_EQ(got[1].size(), frame::kFrameLimit);
  EXPECT_EQ(got[2], "{\"kind\":\"chat\",\"n\":1}");
  ASSERT_TRUE(carrier->send("{\"kind\":\"receipt\"}"));
  std::vector<std::string> back;
  ASSERT_TRUE(test::wait_for([&] {
    for (auto& t : (*link)->try_take()) back.push_back(t);
    return !back.empty();
  }, std::chrono::seconds(120)));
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
  // The close reaches A through the relays of the private network, all busy
  // on a two-core machine running the other tests: a hang guard, not a
  // measure.
  ASSERT_TRUE(test::wait_for([&] { return (*link)->is_closed(); }, std::chrono::seconds(180)));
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
  // The restarted service has to publish its descriptor again first (half a
  // minute on a busy machine); the dials' own limits are the hang guard.
  std::cerr << "the frame after the restart arrived "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - resend).count()
            << " s after the first dial\n";

  // A's daemon is killed: the next dial fails at once with a clear error, and
  // a new start recovers.
  a.session->client()->kill_daemon();
  const auto killed = std::chrono::steady_clock::now();
  auto dead = a.session->open_framed_link(b.address, 80);
  ASSERT_FALSE(dead);
  EXPECT_TRUE(dead.error().message().starts_with("tor exited")) << dead.error().message();
  // The dial sees the daemon's exit before any network step (9 µs here);
  // a hang guard only, at ten times the second a starved two-core machine
  // may take to run it. A dial that went to the network would wait out its
  // 45 s connect limit instead.
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(10));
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
  tor_core::network = new tor_core::NetworkEnvironment();
  ::testing::AddGlobalTestEnvironment(tor_core::network);
  return RUN_ALL_TESTS();
}
