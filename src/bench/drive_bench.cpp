// The drive volume against the one request it cannot avoid, on the same
// store: a bare GET "/resources/drive-entrys" read as drive entries. A
// listing of a folder of 10 000 files through the volume (goal: at most 1.2
// times the bare listing), and the explorer's load (the listing and the
// folder tree) of 10 000 files in 100 folders (goal: at most 2.5). And an
// import, as the page's Import runs it (one volume call for its files, with its
// pushes), into a git-backed mailbox: the time per file of an import of
// 10 000 files into a drive of 10 000 entries against one of 100 into 100
// (goal: at most 1.5); the short run in the test suite imports 1 000. The
// ratios are printed after the report.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <api_core/app.hpp>
#include <api_core/db_ops.hpp>
#include <quarn_client/drive.hpp>
#include <quarn_client/handle.hpp>
#include <quarn_client/ops.hpp>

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

// A user logged in on a mailbox folder of its own with a bare remote, its
// drive holding `entries` files (entries only: what the import pays for is
// the drive's size, not its bytes), pushed once.
struct Mailbox {
  std::filesystem::path root;
  quarn_client::handle::ApiHandlePtr api;
  ~Mailbox() {
    api.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "drive bench setup: %s\n", what);
    std::abort();
  }
}

std::unique_ptr<Mailbox> mailbox(int entries) {
  auto box = std::make_unique<Mailbox>();
  box->root = std::filesystem::temp_directory_path() /
              ("quarn-drive-bench-" + std::to_string(::getpid()) + "-" + std::to_string(entries));
  std::filesystem::remove_all(box->root);
  std::filesystem::create_directories(box->root);
  const auto bare = box->root / "me.git";
  must(std::system(("git init -q --bare '" + bare.string() + "'").c_str()) == 0, "git init");
  api_core::ApiApp app;
  auto call = [&](std::string method, std::string path, Json body) {
    const api_core::Response r = app.dispatch(std::move(method), path, std::move(body));
    must(r.status == 200, path.c_str());
  };
  call("POST", "/auth/login",
       Json::object({{"password", "pw-bench"},
                     {"remotes", Json::array({Json::object({{"url", bare.string()}})})},
                     {"workdir", (box->root / "me-mailbox").string()}}));
  call("POST", "/profile/setup", Json::object({{"displayName", "me"}, {"handle", "me"}}));
  for (int n = 0; n < entries; ++n) {
    const std::string name = "file-" + std::to_string(n) + ".txt";
    call("POST", "/resources/drive-entrys",
         Json::object({{"scopeKind", "personal"}, {"scopeId", ""}, {"path", "old/" + name}, {"name", name},
                       {"kind", "file"}, {"mime", "text/plain"}, {"size", 1234}, {"storageMode", "inline"},
                       {"contentHash", "00"}, {"revision", 1}, {"syncPolicy", "sync"}, {"createdAt", 1000 + n},
                       {"updatedAt", 1000 + n}}));
  }
  call("POST", "/push", Json::object());
  box->api = quarn_client::handle::ApiHandle::create(std::move(app));
  return box;
}

// One import per iteration, as the page runs it: `count` new files with
// bytes of their own in one call into a drive that holds `count` entries
// already; the time kept is the time per imported file.
void import_into(benchmark::State& state, int count) {
  for (auto _ : state) {
    state.PauseTiming();
    auto box = mailbox(count);
    auto v = quarn_app::drive::register_drive(cd::DriveScope::personal(), "pw-bench",
                                              (box->root / "me-mailbox").string(), "sync", box->api, false);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (int n = 0; n < count; ++n) {
      const std::string text = "imported file " + std::to_string(n) + "\n";
      files.emplace_back("Imported/new-" + std::to_string(n) + ".txt",
                         std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto written = v->write_files(files);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!written) state.SkipWithError(written.error().text().c_str());
    state.SetIterationTime(took.count() / count);
  }
}

int large_import() { return smoke() ? 1'000 : 10'000; }
void BM_ImportSmall(benchmark::State& state) { import_into(state, 100); }
void BM_ImportLarge(benchmark::State& state) { import_into(state, large_import()); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("bare entry listing", BM_BareListingFlat)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("drive list of 10 000 files", BM_DriveListFlat)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bare entry listing of 100 folders", BM_BareListingSpread)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("explorer load of 10 000 files in 100 folders", BM_ExplorerLoadSpread)
      ->Unit(benchmark::kMillisecond);
  // A whole import's worth of files each: the first writes of a fresh
  // mailbox are not what a long import pays.
  const int rounds = smoke() ? 1 : 3;
  const std::string suffix = "/iterations:" + std::to_string(rounds) + "/manual_time";
  const std::string small = "a file of an import of 100 files into a drive of 100";
  const std::string large = "a file of an import of " + std::to_string(large_import()) + " files into a drive of " +
                            std::to_string(large_import());
  benchmark::RegisterBenchmark(small.c_str(), BM_ImportSmall)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(rounds);
  benchmark::RegisterBenchmark(large.c_str(), BM_ImportLarge)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(rounds);
  const std::string small_run = small + suffix, large_run = large + suffix;
  return parlora_ui_bench::run_with_goals(
      argc, argv,
      {{"drive list of 10 000 files", "bare entry listing", 1.2},
       {"explorer load of 10 000 files in 100 folders", "bare entry listing of 100 folders", 2.5},
       {large_run, small_run, 1.5}});
}
