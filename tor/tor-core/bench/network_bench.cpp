// By hand, not in CI (it starts a private tor network on 127.0.0.1, about a
// minute): an echo over a frame link against a plain SOCKS connection through
// the same tor daemon to the same onion service on one circuit, at 1 KiB,
// 64 KiB and 1 MiB. The
// counter `link_over_socks` is the plain connection's time over the link's
// (goal at least 0.9). Nothing here reaches a public host.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <cstdio>
#include <thread>

#include "interop/private_network.hpp"
#include "socket_io.hpp"
#include "tor_core/session.hpp"
#include "tor_core/socks.hpp"

namespace {

using namespace tor_core;
using session::TorSession;

struct World {
  test::PrivateNetwork network;
  std::shared_ptr<TorSession> client, server;
  std::string address;
  std::atomic<bool> stop{false};
  std::thread echo;
};
World* g_world = nullptr;

Result<std::shared_ptr<TorSession>> start_session(const std::filesystem::path& root) {
  auto [tx, rx] = channel::make_channel<session::SessionEvent>(32);
  rx.reset();
  auto s = TorSession::bootstrap_with_events(root, tx);
  if (!s) return s;
  if (auto socks = TorSession::start_socks_with_events(*s, tx); !socks) return std::unexpected(socks.error());
  return s;
}

using tor_core::bench::read_exact;
using tor_core::bench::write_all;

void BM_EchoLinkVersusSocks(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string payload(size, 'q');
  const std::string encoded = *frame::encode_frame_limited(payload, frame::kFrameLimit);
  World& w = *g_world;

  // Both streams share one SOCKS username, so the daemon puts them on the
  // same circuit: the comparison is of the link, not of two circuits.
  socks::ConnectOptions same;
  same.username = "echo-bench-" + std::to_string(size);
  auto link_fd = socks::socks5_connect(w.client->client()->socks_address(), w.address, 80, same);
  auto fd = socks::socks5_connect(w.client->client()->socks_address(), w.address, 80, same);
  if (!link_fd || !fd) {
    state.SkipWithError((!fd ? fd.error() : link_fd.error()).message().c_str());
    return;
  }
  auto link = std::optional(frame::FrameLink::from_stream(std::make_shared<stream::FdStream>(*link_fd), frame::kFrameLimit));
  using clock = std::chrono::steady_clock;
  clock::duration raw_time{}, link_time{};
  std::string buffer(encoded.size(), '\0');
  auto plain = [&] {
    write_all(*fd, encoded);
    read_exact(*fd, buffer);
  };
  auto linked = [&] {
    if (!(*link)->send(payload)) std::abort();
    for (;;) {
      auto frames = (*link)->try_take();
      if (!frames.empty()) break;
      if ((*link)->is_closed()) std::abort();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  };
  bool plain_first = true;
  for (auto _ : state) {
    // Each goes first every other time, so neither gains from the order.
    auto t0 = clock::now();
    if (plain_first) plain(); else linked();
    auto t1 = clock::now();
    if (plain_first) linked(); else plain();
    auto t2 = clock::now();
    raw_time += plain_first ? t1 - t0 : t2 - t1;
    link_time += plain_first ? t2 - t1 : t1 - t0;
    plain_first = !plain_first;
  }
  ::close(*fd);
  const double l = static_cast<double>(link_time.count());
  state.counters["link_over_socks"] = l > 0 ? static_cast<double>(raw_time.count()) / l : 0.0;
}

}  // namespace

BENCHMARK(BM_EchoLinkVersusSocks)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond)->MinTime(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World world;
  g_world = &world;
  if (auto started = world.network.start(); !started) {
    std::fprintf(stderr, "private network: %s\n", started.error().message().c_str());
    return 1;
  }
  const auto base = world.network.base();
  auto client = start_session(base / "client" / "api");
  auto server = start_session(base / "server" / "api");
  if (!client || !server) {
    std::fprintf(stderr, "bootstrap: %s\n", (!client ? client.error() : server.error()).message().c_str());
    return 1;
  }
  world.client = *client;
  world.server = *server;
  world.server->publish_limit = std::chrono::seconds(120);
  auto address = world.server->launch_named_duplex("echo");
  if (!address) {
    std::fprintf(stderr, "launch: %s\n", address.error().message().c_str());
    return 1;
  }
  world.address = *address;
  // The service echoes every frame; a plain connection's encoded frames come
  // back the same way, byte for byte.
  world.echo = std::thread([&world] {
    std::vector<std::shared_ptr<frame::FrameLink>> links;
    while (!world.stop.load()) {
      for (auto& l : world.server->take_inbound("echo")) links.push_back(l);
      bool any = false;
      for (auto& l : links)
        for (auto& f : l->try_take()) {
          (void)l->send_owned(std::move(f));
          any = true;
        }
      if (!any) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  // A freshly published service can take a few tries to reach.
  for (int i = 0; i < 20; ++i) {
    if (world.client->open_framed_link(world.address, 80)) break;
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  benchmark::RunSpecifiedBenchmarks();
  world.stop.store(true);
  world.echo.join();
  world.client.reset();
  world.server.reset();
  world.network.stop(false);
  benchmark::Shutdown();
  return 0;
}
