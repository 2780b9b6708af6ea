// One API-sized write pass (a one-document change flushed and committed)
// against mailbox size, next to the plain git commands that make the same
// commit in a twin repository, measured in the same run. The counter "ratio"
// is pass time over plain time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "db_core/git/backend.hpp"
#include "git_core/run.hpp"

namespace fs = std::filesystem;
using namespace db_core;

namespace {

// The benchmark's own HOME and git configuration, removed when the program
// ends so that no run leaves a folder behind in the temporary folder.
struct GitBenchRoot {
  fs::path path;
  GitBenchRoot() {
    char tmpl[] = "/tmp/db-git-bench-XXXXXX";
    path = ::mkdtemp(tmpl);
    const fs::path cfg = path / "gitconfig";
    std::ofstream(cfg) << "[init]\n\tdefaultBranch = main\n";
    ::setenv("HOME", path.c_str(), 1);
    ::setenv("GIT_CONFIG_GLOBAL", cfg.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  ~GitBenchRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

fs::path bench_root() {
  static const GitBenchRoot root;
  return root.path;
}

void git(const fs::path& dir, std::vector<std::string> args) {
  auto r = git_core::git_run_with_env(dir, args, std::nullopt, {});
  if (!r) std::abort();
}

std::string doc(std::size_t i, std::size_t round) {
  return R"({"id":")" + std::to_string(i) + R"(","name":"contact )" + std::to_string(i) + R"(","round":)" +
         std::to_string(round) + "}";
}

std::string doc_path(std::size_t i) { return "contacts/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".json"; }

Schema plain_schema() {
  Schema s;
  s.app = "messaging";
  s.version = 1;
  return s;
}

void BM_WritePass(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const fs::path dir = bench_root() / ("n" + std::to_string(n));
  fs::remove_all(dir);
  const fs::path work = dir / "work";
  const fs::path twin = dir / "twin";
  for (const auto& d : {work, twin}) git(dir.parent_path(), {"init", "-q", "-b", "main", d.native()});

  MemoryBackend store;
  for (std::size_t i = 0; i < n; ++i) (void)store.write(doc_path(i), doc(i, 0));
  // A remote is tracked but never contacted: the write pass stays local.
  auto backend = GitBackend::from_parts(work.native(), {{{"/nonexistent", "", ""}, "origin"}}, std::nullopt,
                                        std::nullopt, plain_schema());
  if (!backend.push_local_with_store(store)) std::abort();
  for (std::size_t i = 0; i < n; ++i) {
    fs::create_directories((twin / doc_path(i)).parent_path());
    std::ofstream(twin / doc_path(i)) << doc(i, 0);
  }
  const std::vector<std::string> id = {"-c", "user.name=db", "-c", "user.email=db@quarn.invalid"};
  git(twin, {"add", "-A"});
  {
    auto args = id;
    args.insert(args.end(), {"commit", "-q", "-m", "seed"});
    git(twin, args);
  }

  using clock = std::chrono::steady_clock;
  double pass_s = 0, plain_s = 0, flush_ms = 0, status_ms = 0, commit_ms = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    ++round;
    const std::size_t i = (round * 7919) % n;
    auto t0 = clock::now();
    (void)store.write(doc_path(i), doc(i, round));
    auto out = backend.push_local_with_store(store);
    auto t1 = clock::now();
    if (!out) std::abort();
    const auto m = backend.last_sync_metrics();
    flush_ms += static_cast<double>(m.flush_ms);
    status_ms += static_cast<double>(m.status_ms);
    commit_ms += static_cast<double>(m.commit_ms);
    std::ofstream(twin / doc_path(i)) << doc(i, round);
    git(twin, {"add", "-A", "--", "."});
    auto args = id;
    args.insert(args.end(), {"commit", "-q", "-m", "Sync from database"});
    git(twin, args);
    auto t2 = clock::now();
    const double pass = std::chrono::duration<double>(t1 - t0).count();
    pass_s += pass;
    plain_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(pass);
  }
  state.counters["plain_ms"] = benchmark::Counter(plain_s * 1000 / static_cast<double>(round));
  state.counters["pass_ms"] = benchmark::Counter(pass_s * 1000 / static_cast<double>(round));
  state.counters["flush_ms"] = benchmark::Counter(flush_ms / static_cast<double>(round));
  state.counters["status_ms"] = benchmark::Counter(status_ms / static_cast<double>(round));
  state.counters["commit_ms"] = benchmark::Counter(commit_ms / static_cast<double>(round));
  state.counters["ratio"] = benchmark::Counter(plain_s > 0 ? pass_s / plain_s : 0);
  fs::remove_all(dir);
}

BENCHMARK(BM_WritePass)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
