// Two goals of the contact panels, each measured against its base in the
// same run; after the table the program prints the ratios with their goals.
// - qr_svg of a 900-byte code against the bare encoder call (at most 1.5).
// - The contact list pane after one typed character, with 1 000 and 10 000
//   contacts, against a fresh render of the rows that remain (at most 1):
//   the first character of a search, and one that narrows a search. The
//   pane is on screen with the rows of the search before the character, so
//   a fresh render has them to take away as the update has: its time is
//   the pane's emptying of those rows (a search that finds none) and a
//   render of the remaining rows into an empty page (both parts run the
//   filter over every contact, a few hundredths of the sum). The render alone
//   follows for information: it pays for no row that leaves, and when a
//   character narrows 10 000 rows to a few, removing the others is most of
//   the update.
#include <benchmark/benchmark.h>
#include <qrencode.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <ui_runtime/edits.hpp>
#include <ui_runtime/testing.hpp>

#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/components/pairing.hpp"

#include "ratio_reporter.hpp"

namespace {

using namespace parlora_ui;
using ui_runtime::Element;

std::string code_of(std::size_t n) {
  // A pairing code's alphabet: URL-safe base64 after its prefix.
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string s = "kq1:";
  std::uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s.push_back(alphabet[(x >> 16) % 64]);
  }
  return s;
}

void BM_QrSvg900(benchmark::State& state) {
  const std::string code = code_of(900);
  for (auto _ : state) {
    auto svg = components::qr_svg(code);
    benchmark::DoNotOptimize(svg);
  }
}
BENCHMARK(BM_QrSvg900)->Unit(benchmark::kMicrosecond);

void BM_QrEncoder900(benchmark::State& state) {
  const std::string code = code_of(900);
  for (auto _ : state) {
    QRcode* q = QRcode_encodeString(code.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    benchmark::DoNotOptimize(q);
    QRcode_free(q);
  }
}
BENCHMARK(BM_QrEncoder900)->Unit(benchmark::kMicrosecond);

struct Handles {
  components::AppStateSignal app;
};

// The contacts are made before the page, outside the timings: neither the
// update nor a render builds them.
struct RootProps {
  std::shared_ptr<Handles> handles;
  std::shared_ptr<state::AppState> state;
  friend bool operator==(const RootProps& a, const RootProps& b) { return a.handles == b.handles; }
};

state::AppState people(std::size_t n, const std::string& search) {
  state::AppState s = state::AppState::empty();
  s.contacts.reserve(n);
  for (std::size_t i = 1; i <= n; ++i) {
    data::models::Contact c;
    c.id = i;
    c.display_name = "Person " + std::to_string(i);
    c.avatar = "\U0001F464";
    c.color_seed = i;
    c.status = i % 7 == 0 ? "Pending" : "Active";
    c.git_url = "https://git.example/p" + std::to_string(i) + ".git";
    s.contacts.push_back(std::move(c));
  }
  s.search = search;
  return s;
}

Element Root(const RootProps& p) {
  const nav::Nav nav = ui_runtime::use_hook([] {
    return nav::Nav::make([](nav::NavTarget) {}, [](const nav::NavTarget&) { return std::string("#"); });
  });
  ui_runtime::provide_context(nav);
  const auto app = ui_runtime::use_signal_with([&p] { return std::move(*p.state); });
  ui_runtime::provide_context(app);
  p.handles->app = app;
  return ui_runtime::component(components::ContactListPane, components::ContactListPaneProps{});
}

RootProps root_props(const std::shared_ptr<Handles>& handles, std::size_t n, const char* search) {
  return RootProps{handles, std::make_shared<state::AppState>(people(n, search))};
}

// Two typed characters: the first of a search ("" to "e", every row stays
// and renders again) and one that narrows it ("Person 1" to "Person 12":
// about nine in ten of the shown rows leave).
struct Typed {
  const char* before;
  const char* after;
};
constexpr Typed kFirst{"", "e"};
constexpr Typed kNarrowing{"Person 1", "Person 12"};
// No name, URL or status holds it: the pane takes away every row.
constexpr const char* kNone = "zzzz";

void typed_char(benchmark::State& state, Typed typed) {
  const char* kBefore = typed.before;
  const char* kAfter = typed.after;
  const auto n = static_cast<std::size_t>(state.range(0));
  auto handles = std::make_shared<Handles>();
  ui_runtime::testing::TestApp app(Root, root_props(handles, n, kBefore));
  app.start();
  app.settle();
  for (auto _ : state) {
    state.PauseTiming();
    handles->app.with_mut([kBefore](state::AppState& s) { s.search = kBefore; });
    app.settle();
    state.ResumeTiming();
    handles->app.with_mut([kAfter](state::AppState& s) { s.search = kAfter; });
    ui_runtime::EditEncoder enc;
    app.vdom().render_dirty(enc);
    auto applied = app.dom().apply(enc.take());
    benchmark::DoNotOptimize(applied);
  }
}

void fresh(benchmark::State& state, Typed typed) {
  const char* kAfter = typed.after;
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto handles = std::make_shared<Handles>();
    auto app = std::make_unique<ui_runtime::testing::TestApp>(Root, root_props(handles, n, kAfter));
    state.ResumeTiming();
    app->start();
    benchmark::DoNotOptimize(app->dom().node_count());
    state.PauseTiming();
    app.reset();
    state.ResumeTiming();
  }
}

void BM_ListTypedChar(benchmark::State& state) { typed_char(state, kFirst); }
void BM_ListEmptied(benchmark::State& state) { typed_char(state, Typed{kFirst.before, kNone}); }
void BM_ListFresh(benchmark::State& state) { fresh(state, kFirst); }
void BM_ListNarrowingChar(benchmark::State& state) { typed_char(state, kNarrowing); }
void BM_ListNarrowedEmptied(benchmark::State& state) { typed_char(state, Typed{kNarrowing.before, kNone}); }
void BM_ListNarrowedFresh(benchmark::State& state) { fresh(state, kNarrowing); }

// "<what> / (<emptied> + <fresh>) = <ratio> (goal at most 1.00): met|MISSED",
// then "<what> / <fresh> = <ratio> (for information ...)"; nothing when a
// benchmark was not run.
void print_update_goal(const parlora_ui_bench::RatioReporter& r, const std::string& what, const std::string& emptied,
                       const std::string& fresh) {
  const auto a = r.seconds.find(what);
  const auto e = r.seconds.find(emptied);
  const auto f = r.seconds.find(fresh);
  if (a == r.seconds.end() || e == r.seconds.end() || f == r.seconds.end() || f->second <= 0) return;
  const double ratio = a->second / (e->second + f->second);
  std::printf("%s / (%s + %s) = %.2f (goal at most 1.00): %s\n", what.c_str(), emptied.c_str(), fresh.c_str(), ratio,
              ratio <= 1.0 ? "met" : "MISSED");
  std::printf("%s / %s = %.2f (for information: a render into an empty page)\n", what.c_str(), fresh.c_str(),
              a->second / f->second);
}

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }

using parlora_ui_bench::print_ratio;
using parlora_ui_bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The short run in the test suite keeps to the smaller list.
  std::vector<std::int64_t> sizes{1000};
  if (!smoke()) sizes.push_back(10000);
  for (const auto n : sizes) {
    benchmark::RegisterBenchmark("BM_ListTypedChar", BM_ListTypedChar)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ListEmptied", BM_ListEmptied)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ListFresh", BM_ListFresh)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ListNarrowingChar", BM_ListNarrowingChar)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ListNarrowedEmptied", BM_ListNarrowedEmptied)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ListNarrowedFresh", BM_ListNarrowedFresh)->Arg(n)->Unit(benchmark::kMillisecond);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter, "BM_QrSvg900", "BM_QrEncoder900", 1.5);
  for (const auto n : sizes) {
    const std::string arg = "/" + std::to_string(n);
    print_update_goal(reporter, "BM_ListTypedChar" + arg, "BM_ListEmptied" + arg, "BM_ListFresh" + arg);
    print_update_goal(reporter, "BM_ListNarrowingChar" + arg, "BM_ListNarrowedEmptied" + arg,
                      "BM_ListNarrowedFresh" + arg);
  }
  benchmark::Shutdown();
  return 0;
}
