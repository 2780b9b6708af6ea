// Opening a file in its host, each goal a ratio of two benchmarks in one
// run: the media viewer's first render of a 20 MiB video (to its edit
// batch) against one Base64 encoding of it; a caller's render with an equal
// 20 MiB DOCX payload against comparing two 20 MiB byte vectors; the
// registry's open and the prepared open of a long DOCX against python-docx
// opening the same file (its own time, inside its interpreter). The short
// run of the test suite (QUARN_BENCH_SMOKE=1) asks no reference program.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/edits.hpp>
#include <ui_runtime/testing.hpp>
#include <ui_runtime/virtual_dom.hpp>

#include "../../bench/long_document.hpp"
#include "office/apps.hpp"
#include "office/word/docx.hpp"
#include "office_ui/hosts/media_viewer.hpp"
#include "office_ui/hosts/mount.hpp"
#include "ratio_reporter.hpp"
#include "support/encoding.hpp"

namespace {

namespace hs = office_ui::hosts;
namespace fs = std::filesystem;
using support::Json;

bool smoke_hb() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }
std::size_t media_size_hb() { return smoke_hb() ? (std::size_t{1} << 20) : (std::size_t{20} << 20); }

const std::vector<std::uint8_t>& media_bytes_hb() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(media_size_hb());
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    return b;
  }();
  return bytes;
}

// The first render written as the web view's edit batch.
void BM_MediaViewerRender(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    auto dom = std::make_unique<ui_runtime::VirtualDom>(
        hs::MediaViewerHost, hs::MediaViewerHostProps{{"clip.mp4", media_bytes_hb()}, hs::MediaKind::Video});
    ui_runtime::EditEncoder batch;
    st.ResumeTiming();
    dom->rebuild(batch);
    benchmark::DoNotOptimize(batch);
    st.PauseTiming();
    dom.reset();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_MediaViewerRender)->Unit(benchmark::kMillisecond);

void BM_Base64Encode(benchmark::State& st) {
  for (auto _ : st) {
    std::string text = support::base64_encode(media_bytes_hb());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);

// The drive's side: the payload kept in a signal, rendered again on a tick.
struct CallerProps {
  std::shared_ptr<ui_runtime::Signal<int>> tick;
  friend bool operator==(const CallerProps& a, const CallerProps& b) { return a.tick == b.tick; }
};
ui_runtime::Element Caller(const CallerProps& p) {
  auto payload = ui_runtime::use_signal(hs::PreparedOpen{hs::DocxPayload{media_bytes_hb()}});
  auto tick = ui_runtime::use_signal(0);
  *p.tick = tick;
  tick.read();
  return ui_runtime::component(hs::MountPreparedApp,
                               hs::MountPreparedAppProps{payload.read(), "long.docx",
                                                         [](std::vector<std::uint8_t>) {}, [](bool) {}, false});
}

void BM_MountRerender(benchmark::State& st) {
  auto tick = std::make_shared<ui_runtime::Signal<int>>();
  ui_runtime::testing::TestApp app(Caller, CallerProps{tick});
  app.start();
  int n = 0;
  for (auto _ : st) {
    tick->set(++n);
    app.settle();
  }
}
BENCHMARK(BM_MountRerender)->Unit(benchmark::kMillisecond);

void BM_CompareBytes(benchmark::State& st) {
  const std::vector<std::uint8_t> a = media_bytes_hb(), b = media_bytes_hb();
  for (auto _ : st) {
    bool same = a == b;
    benchmark::DoNotOptimize(same);
  }
}
BENCHMARK(BM_CompareBytes)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t>& long_docx() {
  static std::vector<std::uint8_t> bytes;
  return bytes;
}

void BM_OpenDocx(benchmark::State& st) {
  const auto registry = office::apps::AppRegistry::builtin();
  for (auto _ : st) {
    auto opened = registry.open("long.docx", long_docx());
    auto prepared = hs::PreparedOpen::from_open("long.docx", long_docx(), std::move(opened->document), std::nullopt);
    benchmark::DoNotOptimize(prepared);
  }
}
BENCHMARK(BM_OpenDocx)->Unit(benchmark::kMillisecond);

bool measure_python_docx(parlora_ui_bench::RatioReporter& reporter) {
  auto measured = long_document::measure_python_docx("bench-open-long.docx");
  if (!measured) return false;
  reporter.seconds["PythonDocxOpen"] = measured->open_seconds;
  long_docx() = std::move(measured->file);
  return true;
}

}  // namespace

// The office chrome benchmark's program runs these too: the reference
// program's time first, the goals after the run.
void hosts_bench_setup(parlora_ui_bench::RatioReporter& reporter) {
  if (smoke_hb() || !measure_python_docx(reporter)) {
    long_docx() = *office::docx::export_docx(office::docx::import_plain_lines("# Chapter\nshort text"), "");
  }
}

void hosts_bench_goals(parlora_ui_bench::RatioReporter& reporter) {
  parlora_ui_bench::print_ratio(reporter, "BM_MediaViewerRender", "BM_Base64Encode", 1.5);
  parlora_ui_bench::print_ratio(reporter, "BM_MountRerender", "BM_CompareBytes", 1.2);
  parlora_ui_bench::print_ratio(reporter, "BM_OpenDocx", "PythonDocxOpen", 0.12, 3, 2);
}
