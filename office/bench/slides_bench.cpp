// The slides' speed: opening and saving a 20-slide deck (one slide of 200
// objects of every kind, a 256 KB picture, a chart, a table, notes on every
// slide) against LibreOffice's cost per deck on the same file; writing the
// package against deflating its part texts alone; and the first move of a
// drag, which takes the undo snapshot, on that deck with 50 MB of pictures
// against it without. The short run (QUARN_BENCH_SMOKE=1) starts no
// LibreOffice.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "../../parlora-ui/bench/ratio_reporter.hpp"
#include "office/archive.hpp"
#include "office/slides/editor.hpp"
#include "office/slides/pptx.hpp"
#include "quarn_test_paths.hpp"

namespace sl = office::slides;
namespace fs = std::filesystem;

namespace {

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }

// A stored (uncompressed) PNG of random pixels, `side` square.
std::shared_ptr<const sl::Bytes> noise_png(std::uint32_t side, unsigned seed) {
  std::mt19937 rng(seed);
  std::string raw;
  for (std::uint32_t y = 0; y < side; ++y) {
    raw += '\0';
    for (std::uint32_t x = 0; x < side * 3; ++x) raw += static_cast<char>(rng());
  }
  uLongf zlen = compressBound(raw.size());
  std::string z(zlen, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 0);
  z.resize(zlen);
  std::string png = "\x89PNG\r\n\x1a\n";
  auto chunk = [&](const char* type, const std::string& data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    png += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    std::string body = std::string(type, 4) + data;
    png += body;
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    png += {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
  };
  std::string ihdr;
  for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>(side >> s);
  for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>(side >> s);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", "");
  return std::make_shared<const sl::Bytes>(png.begin(), png.end());
}

sl::Deck bench_deck(std::size_t extra_picture_bytes) {
  sl::Deck d = sl::blank_deck();
  d.title = "Benchmark deck";
  d.slides.clear();
  const auto picture = noise_png(smoke() ? 64 : 295, 1);
  for (int s = 0; s < 20; ++s) {
    sl::Slide slide;
    slide.id = fmt::format("slide-{}", s + 1);
    slide.notes = fmt::format("Notes for slide {}\nwith a second line", s + 1);
    const int objects = s == 0 ? 200 : 5;
    for (int i = 0; i < objects; ++i) {
      auto m = sl::ObjectMeta::make(fmt::format("o-{}-{}", s, i), fmt::format("Object {}", i),
                                    {static_cast<float>(20 + (i * 37) % 800), static_cast<float>(20 + (i * 53) % 420), 120, 80});
      m.rotation = static_cast<float>(i % 7) * 5;
      switch (i % 5) {
        case 0: slide.objects.push_back(sl::TextBox{m, fmt::format("Text {}\nsecond line", i), "#333333", 18, i % 2 == 0, sl::TextAlign::Left, ""}); break;
        case 1: slide.objects.push_back(sl::ShapeObj{m, "#1976d2", "#0D47A1", "Shape", static_cast<sl::ShapeKind>(i % 5), "", false, false}); break;
        case 2: slide.objects.push_back(sl::ImageObj{m, "image/png", picture, "Noise"}); break;
        case 3: slide.objects.push_back(sl::ChartObj{m, office::chart::model::ChartModel::sample_column("Chart")}); break;
        default: {
          sl::TableObj t{m, {}, 3, {}, {}};
          for (int c = 0; c < 9; ++c) t.cells.push_back(fmt::format("R{}C{}", c / 3, c % 3));
          slide.objects.push_back(t);
        }
      }
    }
    d.slides.push_back(std::move(slide));
  }
  // Pictures elsewhere in the deck, which a snapshot must not copy.
  for (std::size_t made = 0, k = 0; made < extra_picture_bytes; ++k) {
    auto big = std::make_shared<const sl::Bytes>(std::size_t{5} << 20, static_cast<std::uint8_t>(k));
    made += big->size();
    auto m = sl::ObjectMeta::make(fmt::format("big-{}", k), "Big", {0, 0, 10, 10});
    d.slides[19].objects.push_back(sl::ImageObj{m, "image/png", big, "Big"});
  }
  return d;
}

const sl::Bytes& bench_file() {
  static const sl::Bytes bytes = *sl::export_pptx(bench_deck(0));
  return bytes;
}

void BM_open_save(benchmark::State& state) {
  const auto& bytes = bench_file();
  for (auto _ : state) {
    auto deck = sl::import_pptx(bytes);
    if (!deck) state.SkipWithError("import failed");
    sl::SlideEditor editor(std::move(*deck));
    auto out = sl::export_pptx(editor.deck);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_open_save)->Name("open_save")->Unit(benchmark::kMillisecond);

void BM_export(benchmark::State& state) {
  static const sl::Deck deck = *sl::import_pptx(bench_file());
  for (auto _ : state) benchmark::DoNotOptimize(sl::export_pptx(deck));
}
BENCHMARK(BM_export)->Name("export_pptx")->Unit(benchmark::kMillisecond);

// The least a writer of these parts must do: deflate each text once, at the
// level the package is written with.
void BM_deflate_parts(benchmark::State& state) {
  static const std::vector<std::string> parts = [] {
    std::vector<std::string> out;
    auto ar = office::archive::Archive::open(*sl::export_pptx(*sl::import_pptx(bench_file())));
    for (const auto& n : ar->entry_names()) {
      auto b = ar->read(n);
      out.emplace_back(b->begin(), b->end());
    }
    return out;
  }();
  std::string buffer;
  for (auto _ : state) {
    for (const auto& p : parts) {
      uLongf n = compressBound(p.size());
      buffer.resize(n);
      compress2(reinterpret_cast<Bytef*>(buffer.data()), &n, reinterpret_cast<const Bytef*>(p.data()), p.size(), 1);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
}
BENCHMARK(BM_deflate_parts)->Name("deflate_parts")->Unit(benchmark::kMillisecond);

void first_drag_move(benchmark::State& state, std::size_t picture_bytes) {
  sl::SlideEditor editor(bench_deck(picture_bytes));
  editor.snap_enabled = false;
  for (auto _ : state) {
    state.PauseTiming();
    editor.undo_stack.clear();
    editor.pointer_down(false, 21, 21);
    state.ResumeTiming();
    editor.pointer_move(40, 40);
    state.PauseTiming();
    if (editor.undo_stack.size() != 1) {
      state.SkipWithError("the move took no snapshot");
      break;
    }
    editor.pointer_up();
    // Back to where the drag started, for the next one.
    editor.undo();
    editor.redo_stack.clear();
    editor.selection.clear();
    state.ResumeTiming();
  }
}
void BM_drag_plain(benchmark::State& state) { first_drag_move(state, 0); }
void BM_drag_pictures(benchmark::State& state) { first_drag_move(state, smoke() ? (std::size_t{10} << 20) : (std::size_t{50} << 20)); }
BENCHMARK(BM_drag_plain)->Name("first_drag_move")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_drag_pictures)->Name("first_drag_move_50mb_pictures")->Unit(benchmark::kMicrosecond);

// LibreOffice's time for one deck: a run converting 11 copies less a run
// converting one, over ten, in a profile of its own.
void measure_libreoffice(parlora_ui_bench::RatioReporter& reporter) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    std::printf("LibreOffice not measured: soffice missing\n");
    return;
  }
  const fs::path dir = fs::path(QUARN_BINARY_DIR) / "office" / "slides" / "bench";
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  std::vector<std::string> names;
  for (int i = 0; i < 11; ++i) {
    names.push_back((dir / fmt::format("deck{}.pptx", i)).string());
    std::ofstream(names.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bench_file().data()), static_cast<std::streamsize>(bench_file().size()));
  }
  auto run = [&](std::size_t n) {
    std::string cmd = fmt::format("cd '{0}' && soffice -env:UserInstallation=file://{0}/profile --headless "
                                  "--convert-to pptx --outdir '{0}/out'",
                                  dir.string());
    for (std::size_t i = 0; i < n; ++i) cmd += " '" + names[i] + "'";
    cmd += " >/dev/null 2>&1";
    const auto t = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    return rc == 0 ? s : -1.0;
  };
  run(1);  // makes the profile, so both timed runs start warm
  const double one = run(1), eleven = run(11);
  if (one < 0 || eleven < 0) {
    std::printf("LibreOffice not measured: the conversion failed\n");
    return;
  }
  reporter.seconds["lo_per_deck"] = (eleven - one) / 10;
  std::printf("lo: 1 deck %.2f s, 11 decks %.2f s, %.2f s a further deck\n", one, eleven, (eleven - one) / 10);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  parlora_ui_bench::RatioReporter reporter;
  if (!smoke()) measure_libreoffice(reporter);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  parlora_ui_bench::print_ratio(reporter, "open_save", "lo_per_deck", 0.01, 4, 2);
  parlora_ui_bench::print_ratio(reporter, "export_pptx", "deflate_parts", 1.5);
  parlora_ui_bench::print_ratio(reporter, "first_drag_move_50mb_pictures", "first_drag_move", 2.0);
  return 0;
}
