// The drive volume against the one request it cannot avoid, on the same
// store: a bare GET "/resources/drive-entrys" read as drive entries. A
// listing of a folder of 10 000 files through the volume (goal: at most 1.2
// times the bare listing), and the explorer's load (the listing and the
// folder tree) of 10 000 files in 100 folders (goal: at most 2.5). Both
// ratios are printed after the report.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <api_core/app.hpp>
#include <api_core/db_ops.hpp>
#include <quarn_client/drive.hpp>
#include <quarn_client/handle.hpp>

#include "drive/volume.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace cd = quarn_client::drive;
using support::Json;

bool smoke() {
  const char* v = std::getenv("QUARN_BENCH_SMOKE");
  return v != nullptr && std::string_view(v) == "1";
}

// A store of `folders` folders of `per` files each (one folder: "big").
quarn_client::handle::ApiHandlePtr store(int folders, int per) {
  api_core::ApiApp app;
  auto& s = app.session();
  s.logged_in = true;
  s.password = "pw";
  s.profile_id = "me";
  s.private_key = {1, 2, 3};
  for (int f = 0; f < folders; ++f) {
    const std::string dir = folders == 1 ? "big" : "folder-" + std::to_string(f);
    for (int n = 0; n < per; ++n) {
      const std::string name = "file-" + std::to_string(n) + ".txt";
      (void)api_core::db_ops::query(
          app.database(),
          "mutation($p: String!, $n: String!, $t: Int) { createDriveEntry(scopeKind: \"personal\", scopeId: \"\", "
          "path: $p, name: $n, kind: \"file\", mime: \"text/plain\", size: 1234, storageMode: \"inline\", "
          "contentHash: \"00\", revision: 1, syncPolicy: \"sync\", createdAt: $t, updatedAt: $t) { id } }",
          Json::object({{"p", dir + "/" + name}, {"n", name}, {"t", 1000 + n}}));
    }
  }
  return quarn_client::handle::ApiHandle::create(std::move(app));
}

struct Stores {
  quarn_client::handle::ApiHandlePtr flat, spread;
};
Stores& stores() {
  static Stores s{store(1, smoke() ? 200 : 10'000), store(smoke() ? 10 : 100, smoke() ? 20 : 100)};
  return s;
}

std::shared_ptr<quarn_app::drive::DriveVolume> volume(const quarn_client::handle::ApiHandlePtr& api) {
  return quarn_app::drive::register_drive(cd::DriveScope::personal(), "pw", "", "sync", api, false);
}

void bare(benchmark::State& state, const quarn_client::handle::ApiHandlePtr& api) {
  for (auto _ : state) {
    auto entries = api->run_blocking(cd::list_entries(api));
    if (!entries || !*entries) state.SkipWithError("the listing failed");
    benchmark::DoNotOptimize(entries);
  }
}

void BM_BareListingFlat(benchmark::State& state) { bare(state, stores().flat); }
void BM_BareListingSpread(benchmark::State& state) { bare(state, stores().spread); }

void BM_DriveListFlat(benchmark::State& state) {
  auto v = volume(stores().flat);
  for (auto _ : state) {
    auto listed = v->list("big");
    if (!listed) state.SkipWithError(listed.error().text().c_str());
    benchmark::DoNotOptimize(listed);
  }
}

void BM_ExplorerLoadSpread(benchmark::State& state) {
  auto v = volume(stores().spread);
  for (auto _ : state) {
    auto listed = v->list("");
    auto tree = v->list_tree("");
    if (!listed || !tree) state.SkipWithError("the load failed");
    benchmark::DoNotOptimize(listed);
    benchmark::DoNotOptimize(tree);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("bare entry listing", BM_BareListingFlat)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("drive list of 10 000 files", BM_DriveListFlat)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bare entry listing of 100 folders", BM_BareListingSpread)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("explorer load of 10 000 files in 100 folders", BM_ExplorerLoadSpread)
      ->Unit(benchmark::kMillisecond);
  return parlora_ui_bench::run_with_goals(
      argc, argv,
      {{"drive list of 10 000 files", "bare entry listing", 1.2},
       {"explorer load of 10 000 files in 100 folders", "bare entry listing of 100 folders", 2.5}});
}
