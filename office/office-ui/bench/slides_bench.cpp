// The presentation host's costs in the in-memory DOM, each from the page's
// event record through the tree to its batch applied: one pointer move of
// a drag on a slide of 200 objects of every kind (beside the same on a
// slide of two), a keystroke in the speaker notes on a 20-slide deck that
// also holds 50 MB of pictures (each keystroke takes an undo snapshot), and
// one laser move in the slideshow, against a 60 Hz frame; and a drag among
// 5 000 objects, as a foreign deck may bring, within one frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <ui_runtime/testing.hpp>

#include "office/slides/editor.hpp"
#include "office/slides/pptx.hpp"
#include "office_ui/hosts/slides/host.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace sl = office::slides;
namespace os = office_ui::hosts::slides;
using ui_runtime::testing::TestApp;

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }

// 20 slides with notes; the first holds `objects` objects of every kind
// (pictures of 256 KB), the last `picture_bytes` more of pictures.
sl::Bytes deck_bytes(int objects, std::size_t picture_bytes) {
  sl::Deck d = sl::blank_deck();
  d.slides.clear();
  std::mt19937 rng(1);
  auto picture = std::make_shared<sl::Bytes>(smoke() ? 4096 : 256 * 1024);
  for (auto& b : *picture) b = static_cast<std::uint8_t>(rng());
  const std::shared_ptr<const sl::Bytes> shared = picture;
  for (int s = 0; s < 20; ++s) {
    sl::Slide slide;
    slide.id = "slide-" + std::to_string(s + 1);
    slide.notes = "Notes for slide " + std::to_string(s + 1);
    const int n = s == 0 ? objects : 5;
    for (int i = 0; i < n; ++i) {
      auto m = sl::ObjectMeta::make("o-" + std::to_string(s) + "-" + std::to_string(i), "Object",
                                    {static_cast<float>(20 + (i * 37) % 800), static_cast<float>(20 + (i * 53) % 420), 120, 80});
      switch (i % 5) {
        case 0: slide.objects.push_back(sl::TextBox{m, "Text " + std::to_string(i), "#333333", 18, false, sl::TextAlign::Left, ""}); break;
        case 1: slide.objects.push_back(sl::ShapeObj{m, "#1976d2", "#0D47A1", "Shape", sl::ShapeKind::Rect, "", false, false}); break;
        case 2: slide.objects.push_back(sl::ImageObj{m, "image/png", shared, "Noise"}); break;
        case 3: slide.objects.push_back(sl::ChartObj{m, office::chart::model::ChartModel::sample_column("Chart")}); break;
        default: {
          sl::TableObj t{m, {}, 3, {}, {}};
          for (int c = 0; c < 9; ++c) t.cells.push_back("R" + std::to_string(c / 3) + "C" + std::to_string(c % 3));
          slide.objects.push_back(t);
        }
      }
    }
    d.slides.push_back(std::move(slide));
  }
  for (std::size_t made = 0, k = 0; made < picture_bytes; ++k) {
    auto big = std::make_shared<const sl::Bytes>(std::size_t{5} << 20, static_cast<std::uint8_t>(k));
    made += big->size();
    d.slides[19].objects.push_back(
        sl::ImageObj{sl::ObjectMeta::make("big-" + std::to_string(k), "Big", {0, 0, 10, 10}), "image/png", big, "Big"});
  }
  auto bytes = sl::export_pptx(d);
  return bytes ? *bytes : sl::Bytes{};
}

struct Bench {
  std::unique_ptr<TestApp> app;
  ui_runtime::EditEncoder encoder;

  explicit Bench(const sl::Bytes& bytes) {
    os::SlideDeckAppHostProps p;
    p.initial_bytes = bytes;
    p.file_name = "bench.pptx";
    app = std::make_unique<TestApp>(os::SlideDeckAppHost, p);
    app->start();
  }
  void run(benchmark::State& st, const std::string& record) {
    auto& vd = app->vdom();
    auto r = vd.handle_event_record(record);
    if (!r) st.SkipWithError(r.error().c_str());
    vd.render_dirty(encoder);
    std::vector<std::uint8_t> batch = encoder.take();
    if (auto applied = app->dom().apply(batch); !applied) st.SkipWithError(applied.error().c_str());
  }
  std::string id(const std::string& xpath) { return std::to_string(app->find_one(xpath)); }
};

std::string mouse_record(const std::string& name, const std::string& element, double x, double y) {
  const std::string xs = std::to_string(x), ys = std::to_string(y);
  return R"({"name":")" + name + R"(","data":{"client_x":)" + xs + R"(,"client_y":)" + ys + R"(,"screen_x":)" + xs +
         R"(,"screen_y":)" + ys + R"(,"page_x":)" + xs + R"(,"page_y":)" + ys +
         R"(,"offset_x":0,"offset_y":0,"alt_key":false,"ctrl_key":false,"meta_key":false,"shift_key":false,"button":0,"buttons":1},"element":)" +
         element + R"(,"bubbles":true})";
}

const std::string kStage = "//div[contains(@class,'sd-stage')]";

void drag_move(benchmark::State& st, int objects) {
  static std::map<int, sl::Bytes> decks;
  if (!decks.count(objects)) decks[objects] = deck_bytes(objects, 0);
  Bench b(decks[objects]);
  const std::string stage = b.id(kStage);
  // The first object (a text box at 20, 20), grabbed at scale 0.8333333.
  b.app->dispatch_to(std::stoull(stage), "mousedown", ui_runtime::testing::mouse_at(30, 30));
  int i = 0;
  for (auto _ : st) {
    ++i;
    b.run(st, mouse_record("mousemove", stage, 30 + (i % 40), 30 + (i % 20)));
  }
}
void drag_move_200(benchmark::State& st) { drag_move(st, 200); }
void drag_move_2(benchmark::State& st) { drag_move(st, 2); }
// A foreign deck's crowded slide: the canvas stays usable.
void drag_move_5000(benchmark::State& st) { drag_move(st, 5000); }
BENCHMARK(drag_move_5000)->Unit(benchmark::kMillisecond);
BENCHMARK(drag_move_200)->Unit(benchmark::kMillisecond);
BENCHMARK(drag_move_2)->Unit(benchmark::kMillisecond);

void notes_keystroke_50mb(benchmark::State& st) {
  Bench b(deck_bytes(200, smoke() ? (std::size_t{10} << 20) : (std::size_t{50} << 20)));
  const std::string notes = b.id("//textarea[contains(@class,'h-40')]");
  std::string text;
  for (auto _ : st) {
    text = text.size() >= 60 ? "n" : text + "n";
    b.run(st, R"({"name":"input","data":{"value":")" + text + R"(","valid":true,"values":{}},"element":)" + notes +
                  R"(,"bubbles":true})");
  }
}
BENCHMARK(notes_keystroke_50mb)->Unit(benchmark::kMillisecond);

void laser_move(benchmark::State& st) {
  Bench b(deck_bytes(200, 0));
  b.app->click("//button[text()='Slideshow']");
  b.app->click("//button[@title='Slideshow from first']");
  const std::string root = "//div[contains(@class,'sd-show')]";
  b.app->key_down(root, "l");
  const std::string box = b.id(root + "/div[2]/div");
  int i = 0;
  for (auto _ : st) {
    ++i;
    b.run(st, mouse_record("mousemove", box, 100 + (i % 300), 100 + (i % 200)));
  }
}
BENCHMARK(laser_move)->Unit(benchmark::kMillisecond);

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
  if (auto f = reporter.seconds.find("frame_60hz/manual_time"); f != reporter.seconds.end())
    reporter.seconds["frame_60hz"] = f->second;
  parlora_ui_bench::print_ratio(reporter, "drag_move_200", "frame_60hz", 0.25);
  parlora_ui_bench::print_ratio(reporter, "drag_move_2", "frame_60hz", 0.25);
  parlora_ui_bench::print_ratio(reporter, "drag_move_5000", "frame_60hz", 1.0);
  parlora_ui_bench::print_ratio(reporter, "notes_keystroke_50mb", "frame_60hz", 0.25);
  parlora_ui_bench::print_ratio(reporter, "laser_move", "frame_60hz", 0.1);
  benchmark::Shutdown();
  return 0;
}
