// The word processor's speed on a long document (100 headings and 900
// paragraphs of four runs, about 140 pages) against python-docx: opening
// the file into an editor, saving it, laying it out against one plain pass
// over its text, and one keystroke (typing and laying out again, as the
// word host does per key) against a 16 ms frame. python-docx writes the
// file and times itself inside its interpreter; its times enter the report
// as benchmarks of their own names. The test suite's short run
// (QUARN_BENCH_SMOKE=1) writes the file itself and asks no reference program.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../parlora-ui/bench/ratio_reporter.hpp"
#include "long_document.hpp"
#include "office/word/docx.hpp"
#include "office/word/edit.hpp"

namespace od = office::docx;
namespace oe = office::edit;
namespace om = office::model;
namespace fs = std::filesystem;
using support::Json;

namespace {

bool smoke_wb() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }

// The same document made here, for runs without the reference program.
om::Document document_here_wb() {
  std::vector<om::Paragraph> ps;
  for (int p = 0; p < 1000; ++p) {
    om::Paragraph para;
    if (p % 10 == 0) {
      para.style = office::style::StyleId::Heading1;
      para.runs.push_back(om::Run::plain(fmt::format("Chapter {}", p / 10 + 1)));
    } else {
      for (int k = 0; k < 4; ++k) {
        om::Run r = om::Run::plain(long_document::run_text(p, k));
        r.bold = k == 1;
        r.italic = k == 2;
        if (k == 3) r.size_pt = 12;
        para.runs.push_back(std::move(r));
      }
    }
    ps.push_back(std::move(para));
  }
  return om::Document::from_paragraphs(std::move(ps));
}

std::vector<std::uint8_t>& file_wb() {
  static std::vector<std::uint8_t> bytes;
  return bytes;
}

oe::Editor& editor_wb() {
  static oe::Editor ed = [] {
    auto d = od::import_docx(file_wb());
    if (!d) std::abort();
    return oe::Editor(std::move(*d));
  }();
  return ed;
}

void BM_docx_open(benchmark::State& state) {
  for (auto _ : state) {
    auto d = od::import_docx(file_wb());
    if (!d) state.SkipWithError("import failed");
    oe::Editor ed(std::move(*d));
    benchmark::DoNotOptimize(ed);
  }
  state.counters["paragraphs"] = static_cast<double>(editor_wb().document.paragraphs.size());
}
BENCHMARK(BM_docx_open)->Name("DocxOpen")->Unit(benchmark::kMillisecond);

void BM_docx_save(benchmark::State& state) {
  const oe::Editor& ed = editor_wb();
  for (auto _ : state) {
    auto bytes = od::export_docx(ed.document, ed.title);
    if (!bytes) state.SkipWithError("export failed");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_docx_save)->Name("DocxSave")->Unit(benchmark::kMillisecond);

// The editor's snapshot as the host takes it on every render: the lines
// of unchanged paragraphs are reused, so this is the placing on pages and
// the copy the host gets.
void BM_layout_snapshot(benchmark::State& state) {
  const oe::Editor& ed = editor_wb();
  std::size_t pages = 0;
  for (auto _ : state) {
    auto laid = ed.layout_snapshot();
    pages = laid.pages.size();
    benchmark::DoNotOptimize(laid);
  }
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_layout_snapshot)->Name("LayoutSnapshot")->Unit(benchmark::kMillisecond);

// The whole layout from nothing, as on opening a document.
void BM_layout_full(benchmark::State& state) {
  const oe::Editor& ed = editor_wb();
  const office::layout::LayoutEngine engine{ed.styles, ed.layout.page};
  for (auto _ : state) {
    auto laid = engine.layout(ed.document);
    benchmark::DoNotOptimize(laid);
  }
}
BENCHMARK(BM_layout_full)->Name("LayoutFull")->Unit(benchmark::kMillisecond);

// The least a layout has to do: decode the text and classify white space.
void BM_text_scan(benchmark::State& state) {
  const oe::Editor& ed = editor_wb();
  for (auto _ : state) {
    std::size_t white = 0;
    for (const auto& p : ed.document.paragraphs)
      for (const auto& r : p.runs) {
        const std::string_view t = r.text;
        for (std::size_t i = 0; i < t.size();) {
          char32_t c = static_cast<unsigned char>(t[i]);
          if (c < 0x80) {
            ++i;
          } else {
            const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            c &= (0x7F >> len);
            for (int k = 1; k < len && i + static_cast<std::size_t>(k) < t.size(); ++k)
              c = (c << 6) | (static_cast<unsigned char>(t[i + static_cast<std::size_t>(k)]) & 0x3F);
            i += static_cast<std::size_t>(len);
          }
          white += office::layout::is_white_space(c);
        }
      }
    benchmark::DoNotOptimize(white);
  }
}
BENCHMARK(BM_text_scan)->Name("TextScan")->Unit(benchmark::kMillisecond);

// One key in the middle of the document, as the word host handles it:
// the paragraph typed into is laid out again, the others reused.
void BM_keystroke(benchmark::State& state) {
  oe::Editor ed = editor_wb();
  ed.move_to(500, 40);
  for (auto _ : state) {
    ed.insert_text("x");
    auto laid = ed.layout_snapshot();
    benchmark::DoNotOptimize(laid);
  }
}
BENCHMARK(BM_keystroke)->Name("Keystroke")->Unit(benchmark::kMillisecond);

// python-docx writes the file and times opening and saving it.
bool measure_python_docx_wb(parlora_ui_bench::RatioReporter& reporter) {
  auto measured = long_document::measure_python_docx("bench-long.docx");
  if (!measured) return false;
  reporter.seconds["PythonDocxOpen"] = measured->open_seconds;
  reporter.seconds["PythonDocxSave"] = measured->save_seconds;
  file_wb() = std::move(measured->file);
  std::printf("python-docx: open %.3f s, save %.3f s, file %zu bytes\n", measured->open_seconds,
              measured->save_seconds, file_wb().size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  parlora_ui_bench::RatioReporter reporter;
  if (smoke_wb() || !measure_python_docx_wb(reporter)) file_wb() = *od::export_docx(document_here_wb(), "");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.seconds["Frame16ms"] = 0.016;
  parlora_ui_bench::print_ratio(reporter, "DocxOpen", "PythonDocxOpen", 0.1, 3, 2);
  parlora_ui_bench::print_ratio(reporter, "DocxSave", "PythonDocxSave", 0.2, 3, 2);
  parlora_ui_bench::print_ratio(reporter, "LayoutSnapshot", "TextScan", 4);
  parlora_ui_bench::print_ratio(reporter, "LayoutFull", "TextScan", 4);
  parlora_ui_bench::print_ratio(reporter, "Keystroke", "Frame16ms", 1);
  return 0;
}
