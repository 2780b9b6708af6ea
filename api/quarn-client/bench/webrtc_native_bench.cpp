// Texts through the native operations (`send` on the process-wide engine,
// `take_all_messages` on the receiving engine) against a bare webrtcbin pair
// with the same sizes and flow control (at most 1 MiB buffered, looked at
// every millisecond as the engine does), with a TCP copy over the same veth
// pair for scale. Runs in a
// network namespace this program makes; ratios are printed after the run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "private_net.hpp"
#include "quarn_client/webrtc_native.hpp"
#include "raw_peer.hpp"
#include "webrtc_core/native_peer.hpp"

namespace {

using namespace std::chrono_literals;
namespace wn = quarn_client::webrtc_native;

constexpr std::uint64_t kBufferLimit = 1 << 20;
constexpr std::size_t kBytesPerRound = 4 << 20;

std::string g_net_error;
bool g_net_ok = false;
std::map<std::string, double> g_bytes_per_second;

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// The process-wide engine offers to a second engine of this process.
std::shared_ptr<webrtc_core::NativePeerEngine> linked_receiver() {
  static std::shared_ptr<webrtc_core::NativePeerEngine> receiver = [] {
    auto r = *webrtc_core::NativePeerEngine::with_stun(true, {quarn_test_net::kStunUrl});
    auto offer = wn::create_offer("rx");
    auto answer = r->accept_offer("tx", *offer);
    (void)wn::accept_answer("rx", *answer);
    wait_until([&] { return wn::status("rx")->find("open")->as_bool() && r->status("tx").find("open")->as_bool(); },
               15s);
    return r;
  }();
  return receiver;
}

void BM_EngineTexts(benchmark::State& state) {
  if (!g_net_ok) return state.SkipWithError(g_net_error.c_str());
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  auto rx = linked_receiver();
  const std::string text(size, 'e');
  const std::size_t count = kBytesPerRound / size;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t got = 0;
    std::thread drain([&] {
      while (got < count) {
        support::Json all = rx->take_all_messages();
        if (const support::Json* l = all.find("tx")) got += l->size();
        if (got < count) std::this_thread::sleep_for(1ms);
      }
    });
    for (std::size_t i = 0; i < count; ++i) {
      if (wn::buffered_amount("rx") > kBufferLimit) wn::wait_buffered_amount_low("rx", kBufferLimit);
      if (!wn::send("rx", text)) {
        state.SkipWithError("send failed");
        break;
      }
    }
    drain.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
  g_bytes_per_second["engine " + std::to_string(size)] =
      static_cast<double>(state.iterations() * count * size) / seconds;
}

void BM_RawWebrtcbinTexts(benchmark::State& state) {
  if (!g_net_ok) return state.SkipWithError(g_net_error.c_str());
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  static auto tx = std::make_unique<quarn_test_net::RawPeer>(quarn_test_net::kStunUrl);
  static auto rx = [] {
    auto r = std::make_unique<quarn_test_net::RawPeer>(quarn_test_net::kStunUrl);
    tx->accept_answer(r->answer(tx->offer("api")));
    tx->wait_open(15s);
    r->wait_open(15s);
    r->set_discard(true);
    return r;
  }();
  const std::string text(size, 'r');
  const std::size_t count = kBytesPerRound / size;
  double seconds = 0;
  for (auto _ : state) {
    const std::uint64_t start = rx->received_count();
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      // The engine's rule: above the limit, look again every millisecond
      // for at most two seconds.
      for (int round = 0; round < 2000 && tx->buffered() > kBufferLimit; ++round) std::this_thread::sleep_for(1ms);
      tx->send(text);
    }
    wait_until([&] { return rx->received_count() - start >= count; }, 120s);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
  g_bytes_per_second["raw " + std::to_string(size)] = static_cast<double>(state.iterations() * count * size) / seconds;
}

void BM_TcpCopy(benchmark::State& state) {
  if (!g_net_ok) return state.SkipWithError(g_net_error.c_str());
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, quarn_test_net::kAddrB, &addr.sin_addr);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, quarn_test_net::kAddrA, &from.sin_addr);
  ::bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from);
  ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int server = ::accept(listener, nullptr, nullptr);
  const std::string chunk(16384, 't');
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::thread reader([&] {
      std::size_t got = 0;
      char buf[65536];
      while (got < kBytesPerRound) {
        const ssize_t n = ::read(server, buf, sizeof buf);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    });
    for (std::size_t sent = 0; sent < kBytesPerRound; sent += chunk.size()) {
      (void)::write(client, chunk.data(), chunk.size());
    }
    reader.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  ::close(client);
  ::close(server);
  ::close(listener);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytesPerRound));
  g_bytes_per_second["tcp"] = static_cast<double>(state.iterations() * kBytesPerRound) / seconds;
}

BENCHMARK(BM_EngineTexts)->Arg(16384)->Arg(256)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWebrtcbinTexts)->Arg(16384)->Arg(256)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpCopy)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the links live in a namespace of our own, and
  // the process-wide engine reads the STUN list when it is made.
  g_net_ok = quarn_test_net::enter_private_network(g_net_error);
  quarn_test_net::StunResponder stun;
  if (g_net_ok) g_net_ok = stun.start(g_net_error);
  ::setenv(webrtc_core::native_peer::kStunEnvVar, quarn_test_net::kStunUrl, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* size : {"16384", "256"}) {
    const std::string e = std::string("engine ") + size, r = std::string("raw ") + size;
    if (g_bytes_per_second.contains(e) && g_bytes_per_second.contains(r)) {
      std::printf("ratio engine/raw webrtcbin at %5s bytes: %.2f  (goal >= %s)  engine %.1f MB/s, raw %.1f MB/s\n",
                  size, g_bytes_per_second[e] / g_bytes_per_second[r], std::string(size) == "256" ? "0.5" : "0.8",
                  g_bytes_per_second[e] / 1e6, g_bytes_per_second[r] / 1e6);
    }
  }
  if (g_bytes_per_second.contains("tcp")) {
    std::printf("scale: TCP copy over the veth pair %.1f MB/s\n", g_bytes_per_second["tcp"] / 1e6);
  }
  std::fflush(stdout);
  std::_Exit(0);  // the engine and its thread live for the whole process
}
