// The explorer's costs, each against its plain counterpart, in one run:
// listing a 10 000-entry local folder up to the explorer's items against the
// volume's raw listing (goal at most 1.3); the folder tree from 10 000
// folder paths, flat and 100 by 100, against sorting the paths (at most 3);
// a 10 000-item grid rendered with everything selected against nothing
// selected (at most 1.5); expanding a tree node of 1 000 children against a
// fresh render of those rows (at most 1.2). QUARN_BENCH_SMOKE shrinks the
// inputs for the test suite's short run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <ui_runtime/events.hpp>
#include <ui_runtime/testing.hpp>

#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/volume/native.hpp"

#include "ratio_reporter.hpp"

namespace {

using namespace parlora_ui;
using namespace parlora_ui::components;
namespace fs = std::filesystem;

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }
// Integer division: in the short run 10000 becomes 100 and 1000 becomes 10.
int scale(int full) { return smoke() ? full / 100 : full; }

// --- Listing.
struct Folder {
  fs::path root;
  std::shared_ptr<volume::NativeVolume> volume;
  Folder() {
    // mkdtemp overwrites the X's in place, so the path has to be a mutable string of its own.
    std::string pattern = (fs::temp_directory_path() / "explorer-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    for (int i = 0; i < scale(10000); ++i) {
      // 10007 is prime, so i * 7919 % 10007 gives a different number for each i below 10007 and no
      // file overwrites another, while the names come in scrambled order: 0, 7919, 5831, 3743.
      // Every third file, from i = 0, is a .png. The temporary stream closes at the end of the
      // statement, so each file is written out before the next is made.
      std::ofstream(root / ("file-" + std::to_string(i * 7919 % 10007) + (i % 3 ? ".txt" : ".png"))) << "x";
    }
    // One folder for every 50 files, on top of them: 200 in the full run, 2 in the short one.
    for (int i = 0; i < scale(10000) / 50; ++i) fs::create_directories(root / ("dir-" + std::to_string(i)));
    volume = std::make_shared<volume::NativeVolume>(std::move(*volume::NativeVolume::open(root)));
  }
  ~Folder() {
    // The error_code overload reports a failed removal through ec instead of throwing, which in a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};
// Built on the first call and removed at normal program exit. Both listing benchmarks call this
// before their loops, so they read the same directory and creating it is not timed.
Folder& folder() {
  static Folder f;
  return f;
}

// Does the same list call as BM_RawList and then the conversion, so what the ratio shows above 1
// is the cost of entries_to_items.
void BM_ListToItems(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    auto entries = f.volume->list("");
    auto items = explorer::entries_to_items("", *entries);
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK(BM_ListToItems)->Unit(benchmark::kMillisecond);

void BM_RawList(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    auto entries = f.volume->list("");
    benchmark::DoNotOptimize(entries->data());
  }
}
BENCHMARK(BM_RawList)->Unit(benchmark::kMillisecond);

// --- The folder tree.
std::vector<std::string> flat_paths() {
  std::vector<std::string> out;
  for (int i = 0; i < scale(10000); ++i) out.push_back("folder-" + std::to_string(i * 7919 % 10007));
  return out;
}
// 37 and 53 share no factor with 100 or 10, so each pair of outer and inner comes up exactly once,
// out of order: with n = 100, i = 1 and j = 2 give "outer-37/inner-6". Another n needs the same
// property, or paths repeat.
std::vector<std::string> nested_paths() {
  std::vector<std::string> out;
  const int n = smoke() ? 10 : 100;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) out.push_back("outer-" + std::to_string((i * 37) % n) + "/inner-" + std::to_string((j * 53) % n));
  }
  return out;
}

void BM_TreeFlat(benchmark::State& state) {
  const auto paths = flat_paths();
  for (auto _ : state) benchmark::DoNotOptimize(explorer::FolderTreeNode::from_paths("Root", paths).children.size());
}
BENCHMARK(BM_TreeFlat)->Unit(benchmark::kMillisecond);

void BM_SortFlat(benchmark::State& state) {
  const auto paths = flat_paths();
  for (auto _ : state) {
    // Sorting works in place, so each iteration needs a fresh unsorted copy; without it, later
    // iterations would sort sorted input. The copy counts towards the base time.
    auto copy = paths;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_SortFlat)->Unit(benchmark::kMillisecond);

void BM_TreeNested(benchmark::State& state) {
  const auto paths = nested_paths();
  for (auto _ : state) benchmark::DoNotOptimize(explorer::FolderTreeNode::from_paths("Root", paths).children.size());
}
BENCHMARK(BM_TreeNested)->Unit(benchmark::kMillisecond);

void BM_SortNested(benchmark::State& state) {
  const auto paths = nested_paths();
  for (auto _ : state) {
    auto copy = paths;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_SortNested)->Unit(benchmark::kMillisecond);

// --- The grid with a selection.
struct GridProps {
  // Held by pointer, so the defaulted comparison checks which list it is and does not walk 10 000
  // items.
  std::shared_ptr<const std::vector<ExplorerItem>> items;
  bool all_selected = false;
  friend bool operator==(const GridProps&, const GridProps&) = default;
};

ui_runtime::Element Grid(const GridProps& p) {
  FileExplorerProps fe;
  // The items are copied in both variants, so this cost falls on both sides of the ratio; filling
  // selected_ids falls on the selected side alone.
  fe.items = *p.items;
  if (p.all_selected) {
    for (const ExplorerItem& i : *p.items) fe.selected_ids.push_back(i.id);
  }
  return ui_runtime::component(FileExplorer, std::move(fe));
}

// The list is made once and shared by both grid benchmarks. The name doubles as the id, and the
// index in it keeps ids unique, which the selection by id relies on.
std::shared_ptr<const std::vector<ExplorerItem>> grid_items() {
  static auto items = [] {
    auto v = std::make_shared<std::vector<ExplorerItem>>();
    for (int i = 0; i < scale(10000); ++i) {
      const std::string name = "item-" + std::to_string(i) + ".txt";
      v->push_back(ExplorerItem{name, name, ExplorerItemKind::Text, 1, std::nullopt, std::nullopt});
    }
    return v;
  }();
  return items;
}

void grid(benchmark::State& state, bool all) {
  for (auto _ : state) {
    ui_runtime::testing::TestApp app(Grid, GridProps{grid_items(), all});
    app.start();
    benchmark::DoNotOptimize(app.dom().node_count());
  }
}
void BM_GridAllSelected(benchmark::State& state) { grid(state, true); }
void BM_GridNoneSelected(benchmark::State& state) { grid(state, false); }
BENCHMARK(BM_GridAllSelected)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridNoneSelected)->Unit(benchmark::kMillisecond);

// --- Expanding a tree node.
FolderTreeNode wide_node() {
  // The children's paths extend the node's own path, as in "a/b/big/c0", and are unique among the
  // siblings.
  FolderTreeNode big{"a/b/big", "big", {}};
  for (int i = 0; i < scale(1000); ++i) big.children.push_back({"a/b/big/c" + std::to_string(i), "c" + std::to_string(i), {}});
  return big;
}

struct TreeBenchProps {
  bool fresh_rows = false;
  friend bool operator==(const TreeBenchProps&, const TreeBenchProps&) = default;
};

ui_runtime::Element TreeBench(const TreeBenchProps& p) {
  static const FolderTreeNode big = wide_node();
  if (p.fresh_rows) {
    // The same rows as the expanded node shows, rendered at once.
    std::vector<ui_runtime::Element> rows;
    // Depth 3 is one below the node that the other branch renders at depth 2, so these rows stand
    // at the level of its children.
    for (const FolderTreeNode& c : big.children)
      rows.push_back(ui_runtime::component(TreeNodeView, TreeNodeViewProps{c, "", 3, {}, {}}));
    return ui_runtime::h("div").children(std::move(rows));
  }
  // Depth 2 starts collapsed.
  return ui_runtime::component(TreeNodeView, TreeNodeViewProps{big, "", 2, {}, {}});
}

void BM_TreeExpand(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a new page because the click leaves the node expanded; a second click
    // on the same page would not measure an expansion. Building the page and finding the button
    // stay outside the timing.
    auto app = std::make_unique<ui_runtime::testing::TestApp>(TreeBench, TreeBenchProps{false});
    app->start();
    // The path depends on the markup of TreeNodeView: the node's first button has to be the one
    // that expands it.
    const auto expander = app->find_one("/uiroot/div/div/button[1]");
    state.ResumeTiming();
    app->dispatch_to(expander, "click", ui_runtime::testing::mouse_at());
    benchmark::DoNotOptimize(app->dom().node_count());
    state.PauseTiming();
    // Destroyed while the clock is stopped, so taking the page down does not count as part of the
    // expansion.
    app.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TreeExpand)->Unit(benchmark::kMillisecond);

void BM_TreeRowsFresh(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto app = std::make_unique<ui_runtime::testing::TestApp>(TreeBench, TreeBenchProps{true});
    // The clock starts after construction, so start() and the node count are timed, and the
    // teardown below is not.
    state.ResumeTiming();
    app->start();
    benchmark::DoNotOptimize(app->dom().node_count());
    state.PauseTiming();
    app.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TreeRowsFresh)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Each entry names the measured benchmark, its base and the highest ratio allowed: with a raw
  // listing of 10 ms, listing to items meets 1.3 up to 13 ms. The names must match the registered
  // functions.
  return parlora_ui_bench::run_with_goals(argc, argv, {
      {"BM_ListToItems", "BM_RawList", 1.3},
      {"BM_TreeFlat", "BM_SortFlat", 3.0},
      {"BM_TreeNested", "BM_SortNested", 3.0},
      {"BM_GridAllSelected", "BM_GridNoneSelected", 1.5},
      {"BM_TreeExpand", "BM_TreeRowsFresh", 1.2},
  });
}
