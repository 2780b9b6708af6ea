// The spreadsheet host's costs in the in-memory DOM, each from the page's
// event record to the edit batch it answers with: an ArrowDown at the grid
// on a workbook of 100,000 rows and 300,000 formulas against the same on a
// 24-row one (a render costs the window, not the sheet), and that ArrowDown,
// a character typed into the formula bar and one move of a chart drag
// against a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <ui_runtime/testing.hpp>

#include "office/spreadsheet/workbook.hpp"
#include "office_ui/hosts/sheet/host.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace ss = office::spreadsheet;
namespace os = office_ui::hosts::sheet;
using ui_runtime::testing::TestApp;

const std::string kGrid = "//div[@tabindex='0']";
const std::string kField = "//div[contains(@style,'--of-formula-bg')]/input[2]";

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }

// The demo workbook (its chart, sparkline and pivot) with three formulas a
// row from row 20 on, `rows` rows of them, as XLSX for the host to open.
std::vector<std::uint8_t> workbook_bytes(std::uint32_t rows) {
  ss::SpreadsheetWorkbook wb = ss::seed_sales_dashboard();
  const std::string sheet = wb.active_sheet;
  for (std::uint32_t i = 0; i < rows; ++i) {
    const std::uint32_t r = 20 + i;
    const std::string n = std::to_string(r);
    (void)wb.set_text(sheet, r, 1, std::to_string(i % 97));
    (void)wb.set_text(sheet, r, 2, "=A" + n + "*2");
    (void)wb.set_text(sheet, r, 3, "=B" + n + "+1");
    (void)wb.set_text(sheet, r, 4, "=C" + n + "+B" + n);
  }
  (void)wb.recalculate();
  auto bytes = wb.export_as(ss::ExportFormat::Xlsx);
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// The host over a workbook. Without formula rows it is the demo workbook
// itself; with them it opens their XLSX, which carries the demo's cells and
// the pivot's table but no chart or sparkline, and the chart (over the
// reps' Q1 figures) and a sparkline (over the trend row) are added again
// from the ribbon, as a user would.
struct Bench {
  std::unique_ptr<TestApp> app;
  ui_runtime::EditEncoder encoder;

  explicit Bench(std::uint32_t formula_rows) {
    os::SpreadsheetAppHostProps p;
    if (formula_rows > 0) p.initial_xlsx = workbook_bytes(formula_rows);
    p.file_name = "bench.xlsx";
    app = std::make_unique<TestApp>(os::SpreadsheetAppHost, p);
    app->start();
    if (formula_rows == 0) return;
    const auto keys = [&](const std::string& key, int times, bool shift) {
      for (int i = 0; i < times; ++i) app->key_down(kGrid, key, shift);
    };
    app->click("//tbody/tr[2]/td[2]");
    keys("ArrowDown", 5, true);
    keys("ArrowRight", 1, true);
    app->click("//div[contains(@class,'pt-1')]/button[2]");
    app->click("//button[@title='Insert column chart']");
    app->click("//tbody/tr[2]/td[9]");
    keys("ArrowRight", 3, true);
    app->click("//button[@title='Sparkline at active from selection']");
    app->click("//tbody/tr[1]/td[1]");
  }
  // One event record through the tree and into a batch; the batch is then
  // applied to the test page outside the timing.
  void run(benchmark::State& st, const std::string& record) {
    auto& vd = app->vdom();
    auto r = vd.handle_event_record(record);
    if (!r) st.SkipWithError(r.error().c_str());
    vd.render_dirty(encoder);
    std::vector<std::uint8_t> batch = encoder.take();
    benchmark::DoNotOptimize(batch.data());
    st.PauseTiming();
    if (auto applied = app->dom().apply(batch); !applied) st.SkipWithError(applied.error().c_str());
    st.ResumeTiming();
  }
  std::string id(const std::string& xpath) { return std::to_string(app->find_one(xpath)); }
};

std::string key_record(const std::string& element, const std::string& key) {
  return R"({"name":"keydown","data":{"key":")" + key + R"(","code":")" + key +
         R"(","location":0,"repeat":false,"is_composing":false,"alt_key":false,"ctrl_key":false,"meta_key":false,"shift_key":false},"element":)" +
         element + R"(,"bubbles":true})";
}

std::string mouse_record(const std::string& name, const std::string& element, double x, double y) {
  const std::string xs = std::to_string(x), ys = std::to_string(y);
  return R"({"name":")" + name + R"(","data":{"client_x":)" + xs + R"(,"client_y":)" + ys + R"(,"screen_x":)" + xs +
         R"(,"screen_y":)" + ys + R"(,"page_x":)" + xs + R"(,"page_y":)" + ys +
         R"(,"offset_x":0,"offset_y":0,"alt_key":false,"ctrl_key":false,"meta_key":false,"shift_key":false,"button":0,"buttons":1},"element":)" +
         element + R"(,"bubbles":true})";
}

void arrow_down(benchmark::State& st, std::uint32_t formula_rows) {
  Bench b(formula_rows);
  const std::string record = key_record(b.id(kGrid), "ArrowDown");
  std::uint32_t moved = 0;
  for (auto _ : st) {
    b.run(st, record);
    if (++moved == 400) {
      // Back to the top, so that the window stays among the formulas.
      st.PauseTiming();
      b.app->click("//tbody/tr[1]/td[1]");
      moved = 0;
      st.ResumeTiming();
    }
  }
}

void arrow_big(benchmark::State& st) { arrow_down(st, smoke() ? 2'000 : 100'000); }
BENCHMARK(arrow_big)->Unit(benchmark::kMillisecond);

void arrow_small(benchmark::State& st) { arrow_down(st, 5); }
BENCHMARK(arrow_small)->Unit(benchmark::kMillisecond);

void formula_char(benchmark::State& st) {
  Bench b(5);
  const std::string field = b.id(kField);
  std::string text;
  for (auto _ : st) {
    text = text.size() >= 40 ? "=" : text + "1";
    b.run(st, R"({"name":"input","data":{"value":")" + text + R"(","valid":true,"values":{}},"element":)" + field +
                  R"(,"bubbles":true})");
  }
}
BENCHMARK(formula_char)->Unit(benchmark::kMillisecond);

void chart_drag_move(benchmark::State& st) {
  // The demo's chart, grabbed 10 px into its box.
  Bench b(0);
  const std::string box = b.id("//div[contains(@class,'cursor-move')]");
  b.app->dispatch_to(std::stoull(box), "mousedown", ui_runtime::testing::mouse_at(50, 290));
  int i = 0;
  for (auto _ : st) {
    ++i;
    b.run(st, mouse_record("mousemove", box, 50 + (i % 20), 290 + (i % 10)));
  }
}
BENCHMARK(chart_drag_move)->Unit(benchmark::kMillisecond);

void frame_60hz(benchmark::State& st) {
  for (auto _ : st) st.SetIterationTime(1.0 / 60.0);
}
BENCHMARK(frame_60hz)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  parlora_ui_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The frame's manual time is reported under a name of its own.
  if (auto f = reporter.seconds.find("frame_60hz/manual_time"); f != reporter.seconds.end())
    reporter.seconds["frame_60hz"] = f->second;
  parlora_ui_bench::print_ratio(reporter, "arrow_big", "arrow_small", 1.5);
  for (const char* what : {"arrow_small", "formula_char", "chart_drag_move"})
    parlora_ui_bench::print_ratio(reporter, what, "frame_60hz", 0.25);
  benchmark::Shutdown();
  return 0;
}
