// The call screen's once-a-second re-render against a fresh render of the
// same screen, measured in one run: after the table the program prints the
// ratio with its goal (at most 0.1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <ui_runtime/edits.hpp>
#include <ui_runtime/testing.hpp>

#include "parlora_ui/call_spawn.hpp"
#include "parlora_ui/components/calls.hpp"

#include "ratio_reporter.hpp"

namespace {

using namespace parlora_ui;
using ui_runtime::Element;

// Carries the signal made inside Root out to the benchmark loop, which changes the call from
// outside any render.
struct Handles {
  CallControllerSignal calls;
};

struct RootProps {
  std::shared_ptr<Handles> handles;
  // Compares the pointer, not the signal behind it: props that share one Handles count as equal.
  friend bool operator==(const RootProps& a, const RootProps& b) { return a.handles == b.handles; }
};

// The contact's id must stay 5, the id that Root passes both to start_call and to CallScreenProps.
state::AppState one_contact() {
  state::AppState s = state::AppState::empty();
  data::models::Contact ann;
  ann.id = 5;
  ann.display_name = "Ann";
  ann.avatar = "\U0001F98A";
  s.contacts = {ann};
  return s;
}

// A voice call in progress: the status shows twice (header and middle).
Element Root(const RootProps& p) {
  // The hook builds the Nav once and keeps it across renders. Navigation does nothing here and
  // every target gets "#" as its link.
  const nav::Nav nav = ui_runtime::use_hook([] {
    return nav::Nav::make([](nav::NavTarget) {}, [](const nav::NavTarget&) { return std::string("#"); });
  });
  ui_runtime::provide_context(nav);
  const auto app = ui_runtime::use_signal_with([] { return one_contact(); });
  ui_runtime::provide_context(app);
  // start_call comes first because the next line writes through c.current; setting the phase by
  // hand skips the steps that would normally lead to an active call.
  const auto calls = ui_runtime::use_signal_with([] {
    call_state::CallController c;
    c.start_call(5, data::models::CallKind::Outgoing, false);
    c.current->phase = static_cast<std::uint8_t>(call_state::CallPhase::Active);
    return c;
  });
  ui_runtime::provide_context(calls);
  p.handles->calls = calls;
  return ui_runtime::component(components::CallScreen,
                               components::CallScreenProps{5, "voice", std::nullopt, std::nullopt, std::nullopt,
                                                           std::nullopt, std::nullopt, true});
}

// The page is built and settled before the loop, so the timing holds just the changed second, the
// render of dirty components and the applying of their edits.
void BM_TickRerender(benchmark::State& state) {
  auto handles = std::make_shared<Handles>();
  ui_runtime::testing::TestApp app(Root, RootProps{handles});
  app.start();
  app.settle();
  for (auto _ : state) {
    handles->calls.with_mut([](call_state::CallController& c) { ++c.current->elapsed_secs; });
    ui_runtime::EditEncoder enc;
    app.vdom().render_dirty(enc);
    // Applying each batch keeps the page in step with the virtual tree, which the next iteration's
    // edits build on.
    auto applied = app.dom().apply(enc.take());
    benchmark::DoNotOptimize(applied);
  }
}
BENCHMARK(BM_TickRerender)->Unit(benchmark::kMicrosecond);

void BM_FreshRender(benchmark::State& state) {
  for (auto _ : state) {
    // Handles and page are new in each iteration, and their destruction at the end of the body is
    // timed too.
    auto handles = std::make_shared<Handles>();
    ui_runtime::testing::TestApp app(Root, RootProps{handles});
    app.start();
    benchmark::DoNotOptimize(app.dom().node_count());
  }
}
BENCHMARK(BM_FreshRender)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return parlora_ui_bench::run_with_goals(argc, argv, {
      {"BM_TickRerender", "BM_FreshRender", 0.1},
  });
}
