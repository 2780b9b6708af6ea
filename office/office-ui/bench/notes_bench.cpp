// The notes host's costs in the in-memory DOM, each from the page's event
// record to the edit batch it answers with, on three workspaces: "heavy"
// (100 pages, the open one with 200 blocks, 20 objects, 1000 strokes and a
// 4 MiB picture), "seed" (the demo) and "empty" (one empty page). A typed
// character, a whole pen stroke, one pointer move of a stroke, one step of
// an object drag and a character in the search box, against each other and
// against a 60 Hz frame and a 240 Hz pointer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <ui_runtime/testing.hpp>

#include "office/notes/io.hpp"
#include "office/notes/seed.hpp"
#include "office_ui/hosts/notes/notes.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace nm = office::notes::model;
namespace on = office_ui::hosts::notes;
using ui_runtime::testing::TestApp;

const std::string kWrap = "//div[contains(@class,'np-canvas-wrap')]";
const std::string kSheet = "//div[contains(@class,'np-page ')]";
const std::string kBox = "//div[contains(@class,'np-freeform')]/div[1]";
const std::string kSearch = "//div[contains(@class,'np-right')]//input";

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }

nm::Block paragraph(std::string id, std::string text) {
  nm::Block b;
  b.id = std::move(id);
  b.runs.push_back(nm::TextRun::plain(std::move(text)));
  return b;
}

nm::PageObject box(int i) {
  nm::PageObject o;
  o.kind = nm::ObjectKind::TextContainer;
  o.meta = nm::ObjectMeta::make("obj-" + std::to_string(i + 1), "Box", nm::Rect{20.0f + 30 * (i % 10), 100.0f + 200 * (i / 10), 120, 60});
  o.text = "Object " + std::to_string(i);
  return o;
}

nm::NotesWorkspace workspace(const std::string& kind) {
  if (kind == "seed") return office::notes::seed::seed_workspace();
  nm::NotesWorkspace ws;
  nm::Section s{"sec-1", "Main", "#1976d2", {}};
  nm::Page open = nm::Page::blank("page-1", "Open page", 1);
  open.body = {paragraph("blk-0", "")};
  if (kind == "heavy") {
    const int pages = 100, blocks = 200, objects = 20, strokes = smoke() ? 100 : 1000;
    open.body.clear();
    for (int i = 0; i < blocks; ++i)
      open.body.push_back(paragraph("blk-" + std::to_string(i), "Paragraph " + std::to_string(i) + " of the heavy page"));
    nm::Block pic;
    pic.kind = nm::BlockKind::Image;
    pic.id = "img-1";
    pic.asset_id = "asset-1";
    pic.alt = "Big";
    open.body.insert(open.body.begin() + 100, pic);
    ws.assets.insert("asset-1", "image/png", "big.png", nm::Bytes(std::size_t{4} << 20, 0x5A));
    for (int i = 0; i < objects; ++i) open.objects.push_back(box(i));
    for (int i = 0; i < strokes; ++i) {
      nm::InkStroke st{"ink-" + std::to_string(i + 1), nm::InkTool::Pen, "#1F1F1F", 2.0f, {}};
      for (int k = 0; k < 20; ++k) st.points.push_back(nm::InkPoint{float(i % 700 + k), float(i / 2 + k)});
      open.ink.push_back(std::move(st));
    }
    s.pages.push_back(std::move(open));
    for (int i = 1; i < pages; ++i) s.pages.push_back(nm::Page::blank("page-" + std::to_string(i + 1), "Page " + std::to_string(i + 1), 1));
  } else {
    // The empty page holds the one object the drag needs.
    if (kind == "empty+object") open.objects.push_back(box(0));
    s.pages.push_back(std::move(open));
  }
  nm::Notebook nb;
  nb.id = "nb-1";
  nb.title = "Bench";
  nb.root.push_back(nm::NavNode{std::move(s)});
  ws.notebooks.push_back(std::move(nb));
  ws.open_ids = {"nb-1"};
  ws.active = {"nb-1", "sec-1", "page-1"};
  return ws;
}

struct Bench {
  std::unique_ptr<TestApp> app;
  ui_runtime::EditEncoder encoder;

  explicit Bench(const std::string& kind) {
    on::NotePadAppHostProps p;
    p.initial_bytes = *office::notes::io::export_note(workspace(kind));
    p.file_name = "bench.note";
    app = std::make_unique<TestApp>(on::NotePadAppHost, p);
    app->start();
    app->click("//div[contains(@class,'np-body')]/div[1]");
  }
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
  // The same outside the timing.
  void send(const std::string& record) {
    auto& vd = app->vdom();
    (void)vd.handle_event_record(record);
    vd.render_dirty(encoder);
    (void)app->dom().apply(encoder.take());
  }
  std::string id(const std::string& xpath) { return std::to_string(app->find_one(xpath)); }
  void ink_mode() {
    app->click("//div[contains(@class,'pt-1')]/button[3]");
    app->click("//button[@title='Pen']");
  }
};

std::string key_record(const std::string& element, const std::string& key, bool ctrl = false) {
  return R"({"name":"keydown","data":{"key":")" + key + R"(","code":")" + key +
         R"(","location":0,"repeat":false,"is_composing":false,"alt_key":false,"ctrl_key":)" + (ctrl ? "true" : "false") +
         R"(,"meta_key":false,"shift_key":false},"element":)" + element + R"(,"bubbles":true})";
}

std::string mouse_record(const std::string& name, const std::string& element, double x, double y) {
  const std::string xs = std::to_string(x), ys = std::to_string(y);
  return R"({"name":")" + name + R"(","data":{"client_x":)" + xs + R"(,"client_y":)" + ys + R"(,"screen_x":)" + xs +
         R"(,"screen_y":)" + ys + R"(,"page_x":)" + xs + R"(,"page_y":)" + ys +
         R"(,"offset_x":0,"offset_y":0,"alt_key":false,"ctrl_key":false,"meta_key":false,"shift_key":false,"button":0,"buttons":1},"element":)" +
         element + R"(,"bubbles":true})";
}

void keystroke(benchmark::State& st, const std::string& kind) {
  Bench b(kind);
  const std::string wrap = b.id(kWrap);
  const std::string record = key_record(wrap, "a");
  int typed = 0;
  for (auto _ : st) {
    b.run(st, record);
    if (++typed == 200) {
      // A long run of typing would make one paragraph of thousands of letters.
      st.PauseTiming();
      for (int i = 0; i < 200; ++i) b.send(key_record(wrap, "Backspace"));
      typed = 0;
      st.ResumeTiming();
    }
  }
}
void BM_NotesKeystroke_heavy(benchmark::State& st) { keystroke(st, "heavy"); }
void BM_NotesKeystroke_seed(benchmark::State& st) { keystroke(st, "seed"); }
BENCHMARK(BM_NotesKeystroke_heavy)->Name("BM_NotesKeystroke/heavy")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotesKeystroke_seed)->Name("BM_NotesKeystroke/seed")->Unit(benchmark::kMillisecond);

void ink_stroke(benchmark::State& st, const std::string& kind) {
  Bench b(kind);
  b.ink_mode();
  const std::string sheet = b.id(kSheet), wrap = b.id(kWrap);
  for (auto _ : st) {
    b.run(st, mouse_record("mousedown", sheet, 100, 100));
    for (int i = 1; i <= 50; ++i) b.run(st, mouse_record("mousemove", wrap, 100 + i, 100 + (i % 7)));
    b.run(st, mouse_record("mouseup", wrap, 150, 100));
    // The stroke taken back, so every stroke lands on the same page.
    st.PauseTiming();
    b.send(key_record(wrap, "z", true));
    st.ResumeTiming();
  }
}
void BM_InkStroke_heavy(benchmark::State& st) { ink_stroke(st, "heavy"); }
void BM_InkStroke_empty(benchmark::State& st) { ink_stroke(st, "empty"); }
BENCHMARK(BM_InkStroke_heavy)->Name("BM_InkStroke/heavy")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InkStroke_empty)->Name("BM_InkStroke/empty")->Unit(benchmark::kMillisecond);

void BM_InkMove_heavy(benchmark::State& st) {
  Bench b("heavy");
  b.ink_mode();
  const std::string sheet = b.id(kSheet), wrap = b.id(kWrap);
  b.send(mouse_record("mousedown", sheet, 100, 100));
  int i = 0;
  for (auto _ : st) {
    b.run(st, mouse_record("mousemove", wrap, 100 + (i % 300), 100 + (i % 11)));
    if (++i % 200 == 0) {
      st.PauseTiming();
      b.send(mouse_record("mouseup", wrap, 100, 100));
      b.send(key_record(wrap, "z", true));
      b.send(mouse_record("mousedown", sheet, 100, 100));
      st.ResumeTiming();
    }
  }
}
BENCHMARK(BM_InkMove_heavy)->Name("BM_InkMove/heavy")->Unit(benchmark::kMillisecond);

void object_drag(benchmark::State& st, const std::string& kind) {
  Bench b(kind);
  const std::string box = b.id(kBox), wrap = b.id(kWrap);
  b.send(mouse_record("mousedown", box, 100, 100));
  int i = 0;
  for (auto _ : st) {
    ++i;
    b.run(st, mouse_record("mousemove", wrap, 100 + (i % 2 ? 5 : 0), 100 + (i % 2 ? 3 : 0)));
  }
}
void BM_ObjectDrag_heavy(benchmark::State& st) { object_drag(st, "heavy"); }
void BM_ObjectDrag_empty(benchmark::State& st) { object_drag(st, "empty+object"); }
BENCHMARK(BM_ObjectDrag_heavy)->Name("BM_ObjectDrag/heavy")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectDrag_empty)->Name("BM_ObjectDrag/empty")->Unit(benchmark::kMillisecond);

void BM_SearchChar_heavy(benchmark::State& st) {
  Bench b("heavy");
  const std::string field = b.id(kSearch);
  std::string text;
  for (auto _ : st) {
    text = text.size() >= 12 ? "p" : text + "a";
    b.run(st, R"({"name":"input","data":{"value":")" + text + R"(","valid":true,"values":{}},"element":)" + field +
                  R"(,"bubbles":true})");
  }
}
BENCHMARK(BM_SearchChar_heavy)->Name("BM_SearchChar/heavy")->Unit(benchmark::kMillisecond);

void frame(benchmark::State& st, double hz) {
  for (auto _ : st) st.SetIterationTime(1.0 / hz);
}
void BM_Frame60(benchmark::State& st) { frame(st, 60); }
void BM_Pointer240(benchmark::State& st) { frame(st, 250); }  // 4 ms
BENCHMARK(BM_Frame60)->Name("frame_60hz")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pointer240)->Name("pointer_4ms")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  parlora_ui_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* f : {"frame_60hz", "pointer_4ms"}) {
    if (auto it = reporter.seconds.find(std::string(f) + "/manual_time"); it != reporter.seconds.end())
      reporter.seconds[f] = it->second;
  }
  parlora_ui_bench::print_ratio(reporter, "BM_NotesKeystroke/heavy", "frame_60hz", 1.0);
  parlora_ui_bench::print_ratio(reporter, "BM_NotesKeystroke/heavy", "BM_NotesKeystroke/seed", 2.0);
  parlora_ui_bench::print_ratio(reporter, "BM_InkStroke/heavy", "BM_InkStroke/empty", 1.5);
  parlora_ui_bench::print_ratio(reporter, "BM_InkMove/heavy", "pointer_4ms", 1.0);
  parlora_ui_bench::print_ratio(reporter, "BM_ObjectDrag/heavy", "BM_ObjectDrag/empty", 1.5);
  parlora_ui_bench::print_ratio(reporter, "BM_SearchChar/heavy", "frame_60hz", 1.0);
  if (auto it = reporter.seconds.find("BM_InkStroke/heavy"); it != reporter.seconds.end() && it->second > 0)
    std::printf("strokes per second on the heavy page = %.0f\n", 1.0 / it->second);
  benchmark::Shutdown();
  return 0;
}
