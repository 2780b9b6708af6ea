// A trivial expression through the facade's evaluation (`js_eval_string`:
// wrapper, time-out race, decoding) against the bare document evaluation of
// the same expression in the same web view (`eval` and one receive), both
// awaited in a loop by one task of the window's runtime. Starts its own X
// server. The two loops take turns within every iteration, each going first
// every other time, after one untimed batch of each: whichever ran first
// would otherwise pay for the view's warm-up alone. The ratio is printed
// after the run (goal: at most 1.2).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "facade_window.hpp"
#include "quarn_client/webrtc_js.hpp"
#include "xvfb.hpp"

namespace {

using quarn_client::testing::FacadeWindow;
using ui_runtime::Task;

FacadeWindow* g_window = nullptr;
double g_bare_us = 0, g_facade_us = 0;
std::int64_t g_bare_batches = 0, g_facade_batches = 0;

double since_us(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

Task<double> bare_loop(int n) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    ui_runtime::Evaluator ev = ui_runtime::eval("uihost.send(String(1 + 1));");
    auto got = co_await ev.recv();
    benchmark::DoNotOptimize(got);
  }
  co_return since_us(t0);
}

Task<double> facade_loop(int n) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    auto got = co_await quarn_client::webrtc_js::js_eval_string("1 + 1");
    benchmark::DoNotOptimize(got);
  }
  co_return since_us(t0);
}

constexpr int kBatch = 50;

void BM_FacadeAgainstBareEvaluation(benchmark::State& state) {
  (void)g_window->run(bare_loop(kBatch));
  (void)g_window->run(facade_loop(kBatch));
  double bare_us = 0, facade_us = 0;
  std::int64_t batches = 0;
  for (auto _ : state) {
    double bare = 0, facade = 0;
    if (batches % 2 == 0) {
      bare = g_window->run(bare_loop(kBatch)).value_or(0);
      facade = g_window->run(facade_loop(kBatch)).value_or(0);
    } else {
      facade = g_window->run(facade_loop(kBatch)).value_or(0);
      bare = g_window->run(bare_loop(kBatch)).value_or(0);
    }
    state.SetIterationTime(facade / 1e6);
    bare_us += bare;
    facade_us += facade;
    ++batches;
  }
  g_bare_us += bare_us;
  g_facade_us += facade_us;
  g_bare_batches += batches;
  g_facade_batches += batches;
  state.counters["bare_us_per_eval"] = bare_us / static_cast<double>(batches * kBatch);
  state.counters["facade_us_per_eval"] = facade_us / static_cast<double>(batches * kBatch);
  state.counters["ratio"] = bare_us > 0 ? facade_us / bare_us : 0;
}
BENCHMARK(BM_FacadeAgainstBareEvaluation)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const webview_host_test::OwnXServer x;
  if (!x.started()) return 1;
  const webview_host_test::ScratchFolders folders("/tmp/quarn-webrtc-js-bench-XXXXXX");
  if (!folders.made()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  {
    FacadeWindow window("");
    g_window = &window;
    benchmark::RunSpecifiedBenchmarks();
    g_window = nullptr;
  }
  if (g_bare_batches > 0 && g_facade_batches > 0) {
    std::printf(
        "js_eval_string / bare evaluation: %.3f (goal <= 1.2)\n",
        (g_facade_us / static_cast<double>(g_facade_batches)) / (g_bare_us / static_cast<double>(g_bare_batches)));
  }
  benchmark::Shutdown();
  return 0;
}
