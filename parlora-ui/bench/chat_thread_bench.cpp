// The conversation thread at 10 000 messages, measured in one run, each
// against the work it should cost:
// - the first render of the thread against rendering its 10 000 bubbles
//   alone (goal at most 1.5);
// - one appended message against rendering that one bubble alone (at most
//   10: the other rows are not compared deeply again);
// - a refresh that changed nothing (an empty edit batch) against the fresh
//   render (at most 0.1);
// - a keystroke in the composer to its edit batch (at most 16 ms, one frame),
//   also shown against the same keystroke at 10 messages.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/layout.hpp"

#include "ratio_reporter.hpp"
#include "long_thread.hpp"

namespace {

using namespace parlora_ui;
using namespace parlora_ui::components;
using data::models::Chat;
using data::models::Message;
using data::models::MessageAuthor;

using long_thread::big;
using long_thread::message;

state::AppState chat_of(std::size_t n) {
  state::AppState s = state::AppState::empty();
  data::models::Contact ann;
  ann.id = 1;
  ann.display_name = "Ann";
  s.contacts = {ann};
  Chat c;
  c.id = 1;
  c.kind = data::models::DirectChat{1};
  for (std::size_t i = 1; i <= n; ++i) c.messages.push_back(message(i));
  s.chats = {c};
  s.next_message_id = n + 1;
  return s;
}

struct Holder {
  state::AppState initial;
  AppStateSignal app;
};

struct RootProps {
  std::shared_ptr<Holder> holder;
  bool bubbles_only = false;
  friend bool operator==(const RootProps&, const RootProps&) = default;
};

ui_runtime::Element Root(const RootProps& p) {
  auto holder = p.holder;
  const auto app = ui_runtime::use_signal_with([holder] { return holder->initial; });
  ui_runtime::provide_context(app);
  holder->app = app;
  if (p.bubbles_only) {
    std::vector<ui_runtime::Element> rows;
    const auto on_reply = ui_runtime::use_callback<void(Message)>([](Message) {});
    for (const Message& m : app.peek().chats[0].messages)
      rows.push_back(ui_runtime::component(MessageBubble, MessageBubbleProps{m, false, false, false, std::nullopt, on_reply})
                         .key(std::to_string(m.id)));
    return ui_runtime::h("div").children(std::move(rows));
  }
  return ui_runtime::component(MessageThread, MessageThreadProps{.chat_id = 1});
}

std::unique_ptr<ui_runtime::testing::TestApp> page(std::size_t n, bool bubbles_only, std::shared_ptr<Holder>& holder) {
  holder = std::make_shared<Holder>();
  holder->initial = chat_of(n);
  auto app = std::make_unique<ui_runtime::testing::TestApp>(Root, RootProps{holder, bubbles_only});
  app->start();
  app->settle();
  return app;
}

void BM_ThreadFirstRender(benchmark::State& st) {
  std::shared_ptr<Holder> h;
  for (auto _ : st) benchmark::DoNotOptimize(page(big(), false, h)->batches_applied());
}

void BM_BubblesAlone(benchmark::State& st) {
  std::shared_ptr<Holder> h;
  for (auto _ : st) benchmark::DoNotOptimize(page(big(), true, h)->batches_applied());
}

void BM_AppendOne(benchmark::State& st) {
  std::shared_ptr<Holder> h;
  auto app = page(big(), false, h);
  std::uint64_t id = big() + 1;
  for (auto _ : st) {
    h->app.with_mut([&](state::AppState& s) { s.chats[0].messages.push_back(message(id++)); });
    app->settle();
  }
}

ui_runtime::Element OneBubbleRoot(const RootProps& p) {
  const auto app = ui_runtime::use_signal_with([holder = p.holder] { return holder->initial; });
  ui_runtime::provide_context(app);
  const auto on_reply = ui_runtime::use_callback<void(Message)>([](Message) {});
  return ui_runtime::component(MessageBubble,
                               MessageBubbleProps{message(big() + 1), false, false, false, std::nullopt, on_reply});
}

void BM_OneBubble(benchmark::State& st) {
  std::shared_ptr<Holder> h = std::make_shared<Holder>();
  h->initial = chat_of(1);
  for (auto _ : st) {
    ui_runtime::testing::TestApp app(OneBubbleRoot, RootProps{h, false});
    app.start();
    app.settle();
    benchmark::DoNotOptimize(app.batches_applied());
  }
}

void BM_NothingChanged(benchmark::State& st) {
  std::shared_ptr<Holder> h;
  auto app = page(big(), false, h);
  for (auto _ : st) {
    h->app.with_mut([](state::AppState&) {});
    app->settle();
  }
}

void BM_Keystroke(benchmark::State& st) {
  std::shared_ptr<Holder> h;
  const std::size_t n = st.range(0) == 0 ? big() : static_cast<std::size_t>(st.range(0));
  auto app = page(n, false, h);
  const std::uint64_t field = app->find_one("//textarea");
  long_thread::type_keystrokes(*app, field, st);
}

using parlora_ui_bench::print_ratio;
using parlora_ui_bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  {
    // The first pages of a run pay for the allocator's first touch of memory;
    // one unmeasured page keeps that out of the first benchmark.
    std::shared_ptr<Holder> warm;
    page(big(), false, warm);
  }
  // Whole pages take long enough that one iteration says little; the short
  // run of the test suite keeps the flag's time.
  const bool smoke = std::getenv("QUARN_BENCH_SMOKE") != nullptr;
  const char* first = smoke ? "BM_ThreadFirstRender" : "BM_ThreadFirstRender/min_time:1.000";
  const char* alone = smoke ? "BM_BubblesAlone" : "BM_BubblesAlone/min_time:1.000";
  auto* b1 = benchmark::RegisterBenchmark("BM_ThreadFirstRender", BM_ThreadFirstRender)->Unit(benchmark::kMillisecond);
  auto* b2 = benchmark::RegisterBenchmark("BM_BubblesAlone", BM_BubblesAlone)->Unit(benchmark::kMillisecond);
  if (!smoke) {
    b1->MinTime(1.0);
    b2->MinTime(1.0);
  }
  benchmark::RegisterBenchmark("BM_AppendOne", BM_AppendOne)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_OneBubble", BM_OneBubble)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_NothingChanged", BM_NothingChanged)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_Keystroke", BM_Keystroke)->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter, first, alone, 1.5, 3, 2);
  print_ratio(reporter, "BM_AppendOne", "BM_OneBubble", 10.0, 3, 2);
  print_ratio(reporter, "BM_NothingChanged", first, 0.1, 3, 2);
  if (const auto k = reporter.seconds.find("BM_Keystroke/0"); k != reporter.seconds.end()) {
    const double ms = k->second * 1e3;
    std::printf("BM_Keystroke at %zu messages = %.3f ms (goal at most 16 ms): %s\n", big(), ms, ms <= 16 ? "met" : "MISSED");
  }
  const auto at_big = reporter.seconds.find("BM_Keystroke/0");
  const auto at_ten = reporter.seconds.find("BM_Keystroke/10");
  if (at_big != reporter.seconds.end() && at_ten != reporter.seconds.end() && at_ten->second > 0)
    std::printf("BM_Keystroke at %zu messages / at 10 messages = %.1f\n", big(), at_big->second / at_ten->second);
  benchmark::Shutdown();
  return 0;
}
