// The office chrome's costs, each goal a ratio of two benchmarks in one run:
// drawing a 20-series, 500-point line chart against computing its geometry
// alone; a host's render with equal props over a ribbon of 40 controls, a
// status bar and a chart against the first render of the same; one values
// edit in the inspector of a 20-series model against rendering that pane
// fresh.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "office_ui/chrome/chart.hpp"
#include "office_ui/chrome/ribbon.hpp"
#include "office_ui/chrome/status.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace cm = office::chart::model;
namespace oc = office_ui::chrome::chart;
namespace rb = office_ui::chrome::ribbon;
using ui_runtime::Element;
using ui_runtime::h;

cm::ChartModel wide_line_chart(std::size_t series, std::size_t points) {
  cm::ChartModel m = cm::ChartModel::sample_column("Wide");
  m.kind = cm::ChartKind::Line;
  m.categories.clear();
  for (std::size_t i = 0; i < points; ++i) m.categories.push_back("c" + std::to_string(i));
  m.series.clear();
  for (std::size_t s = 0; s < series; ++s) {
    m.add_series("Series " + std::to_string(s + 1));
    for (std::size_t i = 0; i < points; ++i) m.series[s].values[i] = static_cast<double>((i * 37 + s * 11) % 101);
  }
  return m;
}

void BM_ChartGeometry(benchmark::State& st) {
  const cm::ChartModel m = wide_line_chart(20, 500);
  for (auto _ : st) benchmark::DoNotOptimize(office::chart::render::render_geometry(m));
}
BENCHMARK(BM_ChartGeometry)->Repetitions(9)->Unit(benchmark::kMillisecond);

void BM_ChartSvgRender(benchmark::State& st) {
  const oc::ChartSvgProps props{wide_line_chart(20, 500), "100%", "400"};
  for (auto _ : st) benchmark::DoNotOptimize(oc::ChartSvg(props));
}
BENCHMARK(BM_ChartSvgRender)->Repetitions(9)->Unit(benchmark::kMillisecond);

// A host over the chrome: its ribbon body is built once and kept, as a host
// that has not changed it does, so an equal render passes the same elements.
struct ChromeHostProps {
  int unused = 0;
  friend bool operator==(const ChromeHostProps&, const ChromeHostProps&) = default;
};
Element ChromeHost(const ChromeHostProps&) {
  auto tick = ui_runtime::use_signal(0);
  tick.read();
  // Made before the kept body's callbacks, so that it keeps its place among
  // the callbacks of every render.
  ui_runtime::Callback<void(std::size_t)> on_tab([](std::size_t) {});
  const auto& body = ui_runtime::use_hook([] {
    std::vector<Element> groups;
    for (int g = 0; g < 8; ++g) {
      std::vector<Element> controls;
      for (int i = 0; i < 5; ++i) {
        if (i % 2 == 0) {
          controls.push_back(ui_runtime::component(
              rb::RibbonButton, rb::RibbonButtonProps{parlora_ui::IconKind::Close, "Button " + std::to_string(i), [] {}}));
        } else {
          controls.push_back(ui_runtime::component(
              rb::RibbonToggle, rb::RibbonToggleProps{parlora_ui::IconKind::Search, "Toggle", i == 1, [] {}}));
        }
      }
      groups.push_back(ui_runtime::component(rb::RibbonGroup,
                                             rb::RibbonGroupProps{"Group " + std::to_string(g), std::move(controls)}));
    }
    return groups;
  });
  static const cm::ChartModel chart = cm::ChartModel::sample_column("Sales");
  return h("div")
      .child(h("button").attr("id", "again").on("click", [tick](ui_runtime::Event&) { tick.set(tick.peek() + 1); }))
      .child(ui_runtime::component(rb::RibbonShell,
                                   rb::RibbonShellProps{{{"Home", true}, {"Insert", false}, {"View", false}},
                                                        on_tab, "Sheets", std::nullopt, body}))
      .child(ui_runtime::component(office_ui::chrome::status::StatusBar,
                                   office_ui::chrome::status::StatusBarProps{"Ready", "A1", "Sum: 3"}))
      .child(ui_runtime::component(oc::ChartSvg, oc::ChartSvgProps{chart, "400", "300"}));
}

void BM_HostFirstRender(benchmark::State& st) {
  for (auto _ : st) {
    ui_runtime::testing::TestApp app(ChromeHost, ChromeHostProps{});
    app.start();
    benchmark::DoNotOptimize(app.dom().node_count());
  }
}
BENCHMARK(BM_HostFirstRender)->Unit(benchmark::kMicrosecond);

void BM_HostEqualRender(benchmark::State& st) {
  ui_runtime::testing::TestApp app(ChromeHost, ChromeHostProps{});
  app.start();
  for (auto _ : st) app.click("//button[@id='again']");
  if (app.renders("RibbonShell") != 1) st.SkipWithError("the ribbon rendered again");
}
BENCHMARK(BM_HostEqualRender)->Unit(benchmark::kMicrosecond);

struct PaneProps {
  cm::ChartModel initial;
  friend bool operator==(const PaneProps&, const PaneProps&) = default;
};
Element InspectorPane(const PaneProps& p) {
  auto model = ui_runtime::use_signal(p.initial);
  return ui_runtime::component(oc::ChartInspector, oc::ChartInspectorProps{model.read(), [model](cm::ChartModel m) {
                                                                            model.set(std::move(m));
                                                                          }});
}

cm::ChartModel inspected_model() { return wide_line_chart(20, 12); }

void BM_InspectorFresh(benchmark::State& st) {
  const cm::ChartModel m = inspected_model();
  for (auto _ : st) {
    ui_runtime::testing::TestApp app(InspectorPane, PaneProps{m});
    app.start();
    benchmark::DoNotOptimize(app.dom().node_count());
  }
}
BENCHMARK(BM_InspectorFresh)->Unit(benchmark::kMicrosecond);

void BM_InspectorEdit(benchmark::State& st) {
  ui_runtime::testing::TestApp app(InspectorPane, PaneProps{inspected_model()});
  app.start();
  const std::string values = "(//div[@class='rounded border p-1.5'])[6]/input[2]";
  int n = 0;
  for (auto _ : st) app.input(values, std::to_string(++n) + ", 2, 3");
}
BENCHMARK(BM_InspectorEdit)->Unit(benchmark::kMicrosecond);

}  // namespace

// The hosts' benchmarks beside these (hosts_bench.cpp).
void hosts_bench_setup(parlora_ui_bench::RatioReporter& reporter);
void hosts_bench_goals(parlora_ui_bench::RatioReporter& reporter);

int main(int argc, char** argv) {
  // The chart's drawing and its geometry each run nine times, interleaved,
  // and their ratio takes the medians of the processor times: both compute
  // alone, and a busy machine's changing load falls on both alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  parlora_ui_bench::RatioReporter reporter;
  hosts_bench_setup(reporter);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  parlora_ui_bench::print_cpu_ratio(reporter, "BM_ChartSvgRender/repeats:9", "BM_ChartGeometry/repeats:9", 1.5);
  parlora_ui_bench::print_ratio(reporter, "BM_HostEqualRender", "BM_HostFirstRender", 0.05);
  parlora_ui_bench::print_ratio(reporter, "BM_InspectorEdit", "BM_InspectorFresh", 1.2);
  hosts_bench_goals(reporter);
  benchmark::Shutdown();
  return 0;
}
