// A text sent and a drain taken through the facade (`dc_send` then
// `take_all_messages`, awaited by a task on an executor woken by the
// replies) against the native operations called directly from the same
// thread. The process-wide engine is linked to a second engine in a network
// namespace this program makes (needs root); the second engine drains what
// arrives. The ratio is printed after the run (goal: at most 1.1).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "loop.hpp"
#include "private_net.hpp"
#include "quarn_client/webrtc_js.hpp"
#include "quarn_client/webrtc_native.hpp"
#include "webrtc_core/native_peer.hpp"

namespace {

using namespace std::chrono_literals;
namespace wn = quarn_client::webrtc_native;
namespace wj = quarn_client::webrtc_js;
using ui_runtime::Task;

std::string g_skip;
std::shared_ptr<webrtc_core::NativePeerEngine> g_receiver;
double g_direct_us = 0, g_facade_us = 0;
std::int64_t g_direct_batches = 0, g_facade_batches = 0;
const std::string kText(256, 't');
constexpr int kBatch = 200;
constexpr std::uint64_t kLow = 256 * 1024;

double since_us(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

Task<double> facade_loop(int n) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    auto sent = co_await wj::dc_send("rx", kText);
    benchmark::DoNotOptimize(sent);
    auto drained = co_await wj::take_all_messages();
    benchmark::DoNotOptimize(drained);
  }
  auto low = co_await wj::wait_buffered_amount_low("rx", kLow);
  benchmark::DoNotOptimize(low);
  co_return since_us(t0);
}

double direct_loop(int n) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    auto sent = wn::send("rx", kText);
    benchmark::DoNotOptimize(sent);
    auto drained = wn::take_all_messages();
    benchmark::DoNotOptimize(drained);
  }
  benchmark::DoNotOptimize(wn::wait_buffered_amount_low("rx", kLow));
  return since_us(t0);
}

void BM_DirectSendAndDrain(benchmark::State& state) {
  if (!g_skip.empty()) return state.SkipWithError(g_skip.c_str());
  for (auto _ : state) {
    const double us = direct_loop(kBatch);
    state.SetIterationTime(us / 1e6);
    g_direct_us += us;
    ++g_direct_batches;
  }
}
BENCHMARK(BM_DirectSendAndDrain)->UseManualTime()->Unit(benchmark::kMillisecond);

Task<void> keep(double* us, bool* done) {
  *us = co_await facade_loop(kBatch);
  *done = true;
}

void BM_FacadeSendAndDrain(benchmark::State& state) {
  if (!g_skip.empty()) return state.SkipWithError(g_skip.c_str());
  for (auto _ : state) {
    double us = 0;
    bool done = false;
    quarn_client::testing::Loop loop([&]() -> Task<void> { return keep(&us, &done); });
    loop.run_until([&] { return done; });
    state.SetIterationTime(us / 1e6);
    g_facade_us += us;
    ++g_facade_batches;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string why;
  if (!quarn_test_net::enter_private_network(why)) g_skip = "no private network: " + why;
  quarn_test_net::StunResponder stun;
  if (g_skip.empty() && !stun.start(why)) g_skip = why;
  std::atomic<bool> stop{false};
  std::thread drainer;
  if (g_skip.empty()) {
    setenv("QUARN_WEBRTC_STUN", quarn_test_net::kStunUrl, 1);
    auto made = webrtc_core::NativePeerEngine::with_stun(true, {quarn_test_net::kStunUrl});
    if (!made || !wn::ensure_engine()) {
      g_skip = "no engine";
    } else {
      g_receiver = *made;
      auto offer = wn::create_offer("rx");
      auto answer = g_receiver->accept_offer("tx", offer.value_or(""));
      (void)wn::accept_answer("rx", answer.value_or(""));
      const auto end = std::chrono::steady_clock::now() + 15s;
      while (std::chrono::steady_clock::now() < end && !wn::status("rx")->find("open")->as_bool()) {
        std::this_thread::sleep_for(10ms);
      }
      if (!wn::status("rx")->find("open")->as_bool()) g_skip = "the engines did not connect";
      drainer = std::thread([&] {
        while (!stop) {
          benchmark::DoNotOptimize(g_receiver->take_all_messages());
          std::this_thread::sleep_for(2ms);
        }
      });
    }
  }
  benchmark::RegisterBenchmark("BM_FacadeSendAndDrain", BM_FacadeSendAndDrain)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  stop = true;
  if (drainer.joinable()) drainer.join();
  if (g_direct_batches > 0 && g_facade_batches > 0) {
    std::printf(
        "facade dc_send + drain / native operations: %.3f (goal <= 1.1)\n",
        (g_facade_us / static_cast<double>(g_facade_batches)) / (g_direct_us / static_cast<double>(g_direct_batches)));
  }
  benchmark::Shutdown();
  std::fflush(stdout);
  // The engines' threads live until the process ends.
  std::_Exit(0);
}
