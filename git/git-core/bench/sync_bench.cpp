// Costs of the repository engine on the local disk:
// - one read-write sync round with one changed file against a local bare
//   remote, next to the plain git commands doing the same work (add, commit,
//   push, fetch, fast-forward merge) in the same run; the counter "ratio" is
//   sync time over plain time (goal: at most 1.5);
// - writing and staging 1000 files;
// - status of a 10 000-file tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "git_core/repo.hpp"
#include "git_core/run.hpp"
#include "git_core/sync.hpp"

namespace fs = std::filesystem;
using namespace git_core;

namespace {

// A scratch folder with its own git configuration, removed afterwards.
struct Scratch {
  fs::path root;
  Scratch() {
    char tmpl[] = "/tmp/git-core-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "home");
    std::ofstream(root / "home/.gitconfig") << "[init]\n\tdefaultBranch = main\n[user]\n\tname = B\n\temail = b@x\n";
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("GIT_CONFIG_GLOBAL", (root / "home/.gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void git(const fs::path& dir, std::vector<std::string> args) {
  auto r = git_run_with_env(dir, args, std::nullopt, {});
  if (!r) std::abort();
}

Bytes payload(std::size_t i) {
  std::string s = "{\"n\":" + std::to_string(i) + "}";
  return Bytes(s.begin(), s.end());
}

void BM_SyncRoundVsPlainGit(benchmark::State& state) {
  Scratch s;
  git(s.root, {"init", "-q", "--bare", (s.root / "a.git").native()});
  git(s.root, {"init", "-q", "--bare", (s.root / "b.git").native()});
  // The engine's handle on remote a, and a plain clone of remote b.
  SyncSupervisor sup;
  auto h = sup.ensure(SyncSpec((s.root / "a.git").native(), (s.root / "engine").native(), SyncMode::ReadWrite));
  if (!h) {
    state.SkipWithError(h.error().message.c_str());
    return;
  }
  NativeRepo engine = NativeRepo::open(s.root / "engine").value();
  git(s.root, {"clone", "-q", (s.root / "b.git").native(), (s.root / "plain").native()});
  const fs::path plain = s.root / "plain";
  for (int i = 0; i < 20; ++i) {
    (void)engine.write_file("docs/seed" + std::to_string(i) + ".json", payload(i));
    std::ofstream(plain / ("seed" + std::to_string(i) + ".json")) << i;
  }
  h->mark_dirty();
  (void)tick(*h, SyncPolicy{});
  git(plain, {"add", "-A"});
  git(plain, {"commit", "-q", "-m", "seed"});
  git(plain, {"push", "-q", "-u", "origin", "HEAD"});

  double sync_s = 0, plain_s = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    ++n;
    auto t0 = std::chrono::steady_clock::now();
    (void)engine.write_file("docs/changed.json", payload(n));
    h->mark_dirty();
    auto r = tick(*h, SyncPolicy{});
    auto t1 = std::chrono::steady_clock::now();
    if (!r || r->error || r->dirty) {
      state.SkipWithError("sync round failed");
      return;
    }
    std::ofstream(plain / "changed.json") << n;
    git(plain, {"add", "changed.json"});
    git(plain, {"commit", "-q", "-m", "Sync from database"});
    git(plain, {"push", "-q", "origin", "HEAD"});
    git(plain, {"fetch", "-q", "origin"});
    git(plain, {"merge", "-q", "--ff-only", "origin/main"});
    auto t2 = std::chrono::steady_clock::now();
    sync_s += std::chrono::duration<double>(t1 - t0).count();
    plain_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  if (n && plain_s > 0) {
    state.counters["sync_ms"] = 1000 * sync_s / static_cast<double>(n);
    state.counters["plain_ms"] = 1000 * plain_s / static_cast<double>(n);
    state.counters["ratio"] = sync_s / plain_s;
  }
}
BENCHMARK(BM_SyncRoundVsPlainGit)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(std::getenv("QUARN_BENCH_SMOKE") != nullptr ? 0.001 : 2.0);

void BM_WriteAndStage1000Files(benchmark::State& state) {
  Scratch s;
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = s.root / ("w" + std::to_string(round++));
    NativeRepo repo = NativeRepo::init(dir).value();
    state.ResumeTiming();
    for (std::size_t i = 0; i < 1000; ++i) {
      if (!repo.write_file("docs/" + std::to_string(i % 10) + "/" + std::to_string(i) + ".json", payload(i))) {
        state.SkipWithError("write failed");
        return;
      }
    }
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(dir, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_WriteAndStage1000Files)->Unit(benchmark::kMillisecond);

void BM_Status10000Files(benchmark::State& state) {
  Scratch s;
  const fs::path dir = s.root / "big";
  NativeRepo repo = NativeRepo::init(dir).value();
  for (int i = 0; i < 10000; ++i) {
    const fs::path p = dir / ("d" + std::to_string(i % 100)) / (std::to_string(i) + ".json");
    fs::create_directories(p.parent_path());
    std::ofstream(p) << i;
  }
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "big"});
  // A few changes so the walk has something to report.
  std::ofstream(dir / "d1/1.json") << "changed";
  std::ofstream(dir / "new.json") << "new";
  for (auto _ : state) {
    auto st = repo.status();
    if (!st || st->size() != 2) {
      state.SkipWithError("unexpected status");
      return;
    }
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_Status10000Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
