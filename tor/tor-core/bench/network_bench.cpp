// By hand, not in CI (it starts a private tor network on 127.0.0.1, about a
// minute): an echo over a frame link against a plain SOCKS connection through
// the same tor daemon to the same onion service, at 1 KiB and 1 MiB. The
// counter `link_over_socks` is the plain connection's time over the link's
// (goal at least 0.9). Nothing here reaches a public host.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "interop/private_network.hpp"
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

void write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

void read_exact(int fd, std::string& buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = ::recv(fd, buffer.data() + done, buffer.size() - done, 0);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

void BM_EchoLinkVersusSocks(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string payload(size, 'q');
  const std::string encoded = *frame::encode_frame_limited(payload, frame::kFrameLimit);
  World& w = *g_world;

  auto link = w.client->open_framed_link(w.address, 80);
  if (!link) {
    state.SkipWithError(link.error().message().c_str());
    return;
  }
  // The daemon's own SOCKS port, as the link's dial uses it.
  auto fd = socks::socks5_connect(w.client->client()->socks_address(), w.address, 80, session::onion_stream_prefs());
  if (!fd) {
    state.SkipWithError(fd.error().message().c_str());
    return;
  }
  using clock = std::chrono::steady_clock;
  clock::duration raw_time{}, link_time{};
  std::string buffer(encoded.size(), '\0');
  for (auto _ : state) {
    auto t0 = clock::now();
    write_all(*fd, encoded);
    read_exact(*fd, buffer);
    auto t1 = clock::now();
    if (!(*link)->send(payload)) std::abort();
    for (;;) {
      auto frames = (*link)->try_take();
      if (!frames.empty()) break;
      if ((*link)->is_closed()) std::abort();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    auto t2 = clock::now();
    raw_time += t1 - t0;
    link_time += t2 - t1;
  }
  ::close(*fd);
  const double l = static_cast<double>(link_time.count());
  state.counters["link_over_socks"] = l > 0 ? static_cast<double>(raw_time.count()) / l : 0.0;
}

}  // namespace

BENCHMARK(BM_EchoLinkVersusSocks)->Arg(1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond)->MinTime(5);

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
