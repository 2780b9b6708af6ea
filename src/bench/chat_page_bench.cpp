// A keystroke in the program's composer, from the input event to the edit
// batch applied on the page, on the chat route's page inside its frame and
// section layout: over a thread of 10 000 messages (goal at most 16 ms, one
// frame), also shown against the same keystroke over 10 messages. This is
// the in-memory page; chat_window_bench times the same page in the window.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>

#include "chat_page.hpp"
#include "ratio_reporter.hpp"

namespace {

using long_thread::big;

std::unique_ptr<ui_runtime::testing::TestApp> page(std::size_t n) {
  auto app = std::make_unique<ui_runtime::testing::TestApp>(chat_page::Root, chat_page::props_for(n));
  app->provide_root_context(std::make_shared<webview_host::DesktopService>());
  app->start();
  app->settle();
  return app;
}

void BM_Keystroke(benchmark::State& st) {
  const std::size_t n = st.range(0) == 0 ? big() : static_cast<std::size_t>(st.range(0));
  auto app = page(n);
  const std::uint64_t field = app->find_one("//textarea");
  long_thread::type_keystrokes(*app, field, st);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_Keystroke", BM_Keystroke)->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  parlora_ui_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto at_big = reporter.seconds.find("BM_Keystroke/0");
  const auto at_ten = reporter.seconds.find("BM_Keystroke/10");
  if (at_big != reporter.seconds.end()) {
    const double ms = at_big->second * 1e3;
    std::printf("BM_Keystroke at %zu messages = %.3f ms (goal at most 16 ms): %s\n", big(), ms,
                ms <= 16 ? "met" : "MISSED");
  }
  if (at_big != reporter.seconds.end() && at_ten != reporter.seconds.end() && at_ten->second > 0)
    std::printf("BM_Keystroke at %zu messages / at 10 messages = %.1f\n", big(), at_big->second / at_ten->second);
  benchmark::Shutdown();
  return 0;
}
