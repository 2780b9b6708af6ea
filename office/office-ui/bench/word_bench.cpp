// The word processor host's costs in the in-memory DOM, on documents made of
// the sample handbook's paragraphs repeated to 1 and to 100 pages: a
// character typed on the middle page (the key's event record through the
// host, the render and the edit batch) against the same on a one-page
// document and against a 60 Hz frame, with the batch's size against the
// one-page batch's; DOCX bytes to the first batch against python-docx
// opening the same file and reading every run (and, for what the pages
// drawn after it cost, to the last batch); and the layout measured with
// the drawn faces (warm cache) against the fixed-width one. python-docx's
// time enters the report as a benchmark of its own name; without it (or in
// the test suite's short run) that goal is not printed.
#include "quarn_test_paths.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "../../tests/oracle_client.hpp"
#include "office/word/docx.hpp"
#include "office/word/edit.hpp"
#include "office_ui/hosts/word/host.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace oe = office::edit;
namespace om = office::model;
namespace ow = office_ui::hosts::word;
using ui_runtime::testing::TestApp;
using support::Json;

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }

// The handbook's paragraphs, whole handbooks repeated until the measured
// layout has `pages` pages.
const om::Document& document(int pages) {
  static std::map<int, om::Document> made;
  if (auto it = made.find(pages); it != made.end()) return it->second;
  const om::Document handbook = om::Document::sample_handbook();
  std::vector<om::Paragraph> paras;
  oe::Editor probe = ow::measured_editor(oe::Editor(handbook));
  while (true) {
    for (const auto& p : handbook.paragraphs) paras.push_back(p);
    probe.document = om::Document::from_paragraphs(paras);
    if (static_cast<int>(probe.layout_snapshot().pages.size()) >= pages) break;
  }
  return made.emplace(pages, om::Document::from_paragraphs(std::move(paras))).first->second;
}

std::vector<std::uint8_t> docx(int pages) { return *office::docx::export_docx(document(pages), ""); }

std::string key_record(std::uint64_t element, const std::string& key) {
  return R"({"name":"keydown","data":{"key":")" + key + R"(","code":"KeyA","location":0,"repeat":false,)"
         R"("is_composing":false,"alt_key":false,"ctrl_key":false,"meta_key":false,"shift_key":false},"element":)" +
         std::to_string(element) + R"(,"bubbles":true})";
}
std::string press_record(std::uint64_t element, double offset_x) {
  const std::string x = std::to_string(offset_x);
  return R"({"name":"mousedown","data":{"client_x":0,"client_y":0,"screen_x":0,"screen_y":0,"page_x":0,"page_y":0,)"
         R"("offset_x":)" + x + R"(,"offset_y":4,"alt_key":false,"ctrl_key":false,"meta_key":false,"shift_key":false,)"
         R"("button":0,"buttons":1},"element":)" + std::to_string(element) + R"(,"bubbles":true})";
}

void keystroke(benchmark::State& st) {
  const int pages = static_cast<int>(st.range(0));
  ow::WordAppHostProps p;
  p.docx_bytes = docx(pages);
  p.file_name = "bench.docx";
  TestApp app(ow::WordAppHost, p);
  app.start();
  // The caret into the first text line of the middle page.
  const int page = (pages + 1) / 2;
  const std::string line = "(//article[" + std::to_string(page) + "]/div[contains(@class,'cursor-text')]" +
                           "/div[contains(@class,'inline-flex') and count(span) > 6])[1]";
  auto& vd = app.vdom();
  const auto lines = app.find(line);
  if (lines.empty() || !vd.handle_event_record(press_record(lines.front(), 20))) {
    st.SkipWithError("no line to press on");
    return;
  }
  app.settle();
  const std::uint64_t canvas = app.find_one("//div[@tabindex='0']");
  ui_runtime::EditEncoder encoder;
  double bytes = 0;
  std::int64_t n = 0;
  const auto apply = [&](benchmark::State& s, std::vector<std::uint8_t> batch) {
    if (auto applied = app.dom().apply(batch); !applied) s.SkipWithError(applied.error().c_str());
  };
  // The document stays as it was between keys (the typed character is
  // taken back outside the timing), so every key is the same key and none
  // wraps its paragraph onto one more line.
  for (auto _ : st) {
    auto r = vd.handle_event_record(key_record(canvas, "a"));
    if (!r) st.SkipWithError(r.error().c_str());
    vd.render_dirty(encoder);
    std::vector<std::uint8_t> batch = encoder.take();
    benchmark::DoNotOptimize(batch.data());
    st.PauseTiming();
    bytes += static_cast<double>(batch.size());
    ++n;
    apply(st, std::move(batch));
    (void)vd.handle_event_record(key_record(canvas, "Backspace"));
    vd.render_dirty(encoder);
    apply(st, encoder.take());
    st.ResumeTiming();
  }
  st.counters["batch_bytes"] = n > 0 ? bytes / static_cast<double>(n) : 0;
}
BENCHMARK(keystroke)->Name("BM_WordKeystroke")->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void open(benchmark::State& st) {
  ow::WordAppHostProps p;
  p.docx_bytes = docx(static_cast<int>(st.range(0)));
  if (std::getenv("DIAG")) {
    auto t0 = std::chrono::steady_clock::now();
    auto d = office::docx::import_docx(*p.docx_bytes);
    auto t1 = std::chrono::steady_clock::now();
    oe::Editor e = ow::measured_editor(oe::Editor(*d));
    auto lay = e.layout_snapshot();
    auto t2 = std::chrono::steady_clock::now();
    std::printf("DIAG import %.1f ms layout %.1f ms\n", std::chrono::duration<double, std::milli>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  for (auto _ : st) {
    auto vd = std::make_unique<ui_runtime::VirtualDom>(ow::WordAppHost, p);
    ui_runtime::EditEncoder encoder;
    vd->rebuild(encoder);
    std::vector<std::uint8_t> batch = encoder.take();
    benchmark::DoNotOptimize(batch.data());
    // The tree goes outside the timing.
    st.PauseTiming();
    vd.reset();
    st.ResumeTiming();
  }
}

// The same, until every page's lines are drawn: the batches that follow
// the first one, their tasks run in between, as the page takes them.
void open_whole(benchmark::State& st) {
  ow::WordAppHostProps p;
  p.docx_bytes = docx(static_cast<int>(st.range(0)));
  double batches = 0;
  for (auto _ : st) {
    auto vd = std::make_unique<ui_runtime::VirtualDom>(ow::WordAppHost, p);
    ui_runtime::EditEncoder encoder;
    vd->rebuild(encoder);
    std::vector<std::uint8_t> batch = encoder.take();
    benchmark::DoNotOptimize(batch.data());
    int n = 1;
    while (vd->wait_for_work() || vd->has_dirty()) {
      vd->render_dirty(encoder);
      batch = encoder.take();
      benchmark::DoNotOptimize(batch.data());
      ++n;
    }
    batches += n;
    st.PauseTiming();
    vd.reset();
    st.ResumeTiming();
  }
  st.counters["batches"] = batches / static_cast<double>(std::max<std::int64_t>(st.iterations(), 1));
}

void layout(benchmark::State& st, bool measured) {
  const om::Document& d = document(static_cast<int>(st.range(0)));
  oe::Editor e = measured ? ow::measured_editor(oe::Editor(d)) : oe::Editor(d);
  const office::layout::LayoutEngine engine{e.styles, e.layout.page, e.layout.measure, e.layout.break_slack};
  benchmark::DoNotOptimize(engine.layout(d));  // warms the measure's cache
  for (auto _ : st) benchmark::DoNotOptimize(engine.layout(d));
}
void layout_measured(benchmark::State& st) { layout(st, true); }
void layout_fixed(benchmark::State& st) { layout(st, false); }
BENCHMARK(layout_measured)->Name("BM_LayoutMeasured")->Arg(100)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(layout_fixed)->Name("BM_LayoutFixed")->Arg(100)->Repetitions(5)->Unit(benchmark::kMillisecond);

void frame_60hz(benchmark::State& st) {
  for (auto _ : st) st.SetIterationTime(1.0 / 60.0);
}
BENCHMARK(frame_60hz)->UseManualTime()->Unit(benchmark::kMillisecond);

// python-docx opening the 100-page document's file and reading every run,
// timed inside its interpreter; none without it.
std::optional<double> python_docx_open_seconds() {
  if (smoke() || std::system("/usr/bin/python3 -c 'import uno, docx' >/dev/null 2>&1") != 0) return std::nullopt;
  const std::filesystem::path dir = std::filesystem::path(QUARN_BINARY_DIR) / "office" / "office-ui" / "word";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "bench-100-pages.docx";
  const auto bytes = docx(100);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  sheet_oracle::Oracle oracle("word_oracle.py");
  const Json t = oracle.ask(
      sheet_oracle::request("docx_time", {{"path", Json(file.string())}, {"rounds", Json(5)}}));
  const Json* open = t.find("open_seconds");
  if (!open || !open->is_number()) return std::nullopt;
  return open->as_float();
}

}  // namespace

int main(int argc, char** argv) {
  // The repetitions of the two layouts run interleaved, so that a busy
  // machine's changing load falls on both alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The open runs on the document python-docx is timed on.
  benchmark::RegisterBenchmark("BM_WordOpen", open)->Arg(smoke() ? 1 : 100)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_WordOpenWhole", open_whole)->Arg(smoke() ? 1 : 100)->Unit(benchmark::kMillisecond);
  parlora_ui_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (auto f = reporter.seconds.find("frame_60hz/manual_time"); f != reporter.seconds.end())
    reporter.seconds["frame_60hz"] = f->second;
  parlora_ui_bench::print_ratio(reporter, "BM_WordKeystroke/100", "frame_60hz", 1.0);
  parlora_ui_bench::print_ratio(reporter, "BM_WordKeystroke/100", "BM_WordKeystroke/1", 2.0);
  const auto batch = [&](const char* name) -> std::optional<double> {
    auto it = reporter.counters.find(name);
    if (it == reporter.counters.end()) return std::nullopt;
    auto c = it->second.find("batch_bytes");
    if (c == it->second.end()) return std::nullopt;
    return static_cast<double>(c->second);
  };
  if (const auto big = batch("BM_WordKeystroke/100"), small = batch("BM_WordKeystroke/1"); big && small && *small > 0) {
    const double r = *big / *small;
    std::printf("BM_WordKeystroke/100 batch bytes / BM_WordKeystroke/1 batch bytes = %.2f (goal at most 1.20): %s\n", r,
                r <= 1.2 ? "met" : "MISSED");
  }
  if (const auto py = python_docx_open_seconds()) {
    reporter.seconds["python_docx_open/100"] = *py;
    parlora_ui_bench::print_ratio(reporter, "BM_WordOpen/100", "python_docx_open/100", 1.0);
    // No goal: the pages after the first batch fill in while the page shows.
    if (const auto whole = reporter.seconds.find("BM_WordOpenWhole/100"); whole != reporter.seconds.end())
      std::printf("BM_WordOpenWhole/100 (every page drawn) / python_docx_open/100 = %.2f\n", whole->second / *py);
  }
  // Five runs each, their medians compared: the two are close on a busy machine.
  parlora_ui_bench::print_ratio(reporter, "BM_LayoutMeasured/100/repeats:5", "BM_LayoutFixed/100/repeats:5", 1.5);
  benchmark::Shutdown();
  return 0;
}
