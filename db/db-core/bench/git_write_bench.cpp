// One API-sized write pass (a one-document change flushed and committed)
// against mailbox size, next to the plain git commands that make the same
// commit in a twin repository, measured in the same run; and the first flush
// of a whole mailbox against `git add -A && git commit` of the same files.
// The counter "ratio" is pass time over plain time; the goals are printed
// after the run with the cores the program may use.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../parlora-ui/bench/ratio_reporter.hpp"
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
    // No automatic gc: one that git detaches after a commit would run on
    // into the next iteration's timing and race the clean-up.
    std::ofstream(cfg) << "[init]\n\tdefaultBranch = main\n[gc]\n\tauto = 0\n[maintenance]\n\tauto = false\n";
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

const std::vector<std::string>& git_identity() {
  static const std::vector<std::string> id = {"-c", "user.name=db", "-c", "user.email=db@quarn.invalid"};
  return id;
}

void plain_commit(const fs::path& twin, const std::string& message) {
  git(twin, {"add", "-A", "--", "."});
  auto args = git_identity();
  args.insert(args.end(), {"commit", "-q", "-m", message});
  git(twin, args);
}

void write_twin_file(const fs::path& twin, std::size_t i, std::size_t round) {
  fs::create_directories((twin / doc_path(i)).parent_path());
  std::ofstream(twin / doc_path(i)) << doc(i, round);
}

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
  for (std::size_t i = 0; i < n; ++i) write_twin_file(twin, i, 0);
  plain_commit(twin, "seed");

  using clock = std::chrono::steady_clock;
  double pass_s = 0, plain_s = 0, flush_ms = 0;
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
    write_twin_file(twin, i, round);
    plain_commit(twin, "Sync from database");
    auto t2 = clock::now();
    const double pass = std::chrono::duration<double>(t1 - t0).count();
    pass_s += pass;
    plain_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(pass);
  }
  state.counters["plain_ms"] = benchmark::Counter(plain_s * 1000 / static_cast<double>(round));
  state.counters["pass_ms"] = benchmark::Counter(pass_s * 1000 / static_cast<double>(round));
  state.counters["flush_ms"] = benchmark::Counter(flush_ms / static_cast<double>(round));
  state.counters["ratio"] = benchmark::Counter(plain_s > 0 ? pass_s / plain_s : 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The plain commit the pass is set against, timed on its own so that the
// goal reads as the median pass over the median commit.
void BM_PlainCommit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const fs::path twin = bench_root() / ("plain" + std::to_string(n));
  fs::remove_all(twin);
  git(bench_root(), {"init", "-q", "-b", "main", twin.native()});
  for (std::size_t i = 0; i < n; ++i) write_twin_file(twin, i, 0);
  plain_commit(twin, "seed");
  using clock = std::chrono::steady_clock;
  std::size_t round = 0;
  for (auto _ : state) {
    ++round;
    const std::size_t i = (round * 7919) % n;
    auto t0 = clock::now();
    write_twin_file(twin, i, round);
    plain_commit(twin, "Sync from database");
    state.SetIterationTime(std::chrono::duration<double>(clock::now() - t0).count());
  }
  std::error_code ec;
  fs::remove_all(twin, ec);
}

// A mailbox's first write pass: every document of the store flushed into an
// empty work tree and committed.
void BM_FirstFlush(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  MemoryBackend store;
  for (std::size_t i = 0; i < n; ++i) (void)store.write(doc_path(i), doc(i, 0));
  using clock = std::chrono::steady_clock;
  std::size_t round = 0;
  for (auto _ : state) {
    const fs::path work = bench_root() / ("first" + std::to_string(n) + "-" + std::to_string(round++));
    git(bench_root(), {"init", "-q", "-b", "main", work.native()});
    auto backend = GitBackend::from_parts(work.native(), {{{"/nonexistent", "", ""}, "origin"}}, std::nullopt,
                                          std::nullopt, plain_schema());
    auto t0 = clock::now();
    auto out = backend.push_local_with_store(store);
    state.SetIterationTime(std::chrono::duration<double>(clock::now() - t0).count());
    if (!out) std::abort();
    std::error_code ec;
    fs::remove_all(work, ec);
  }
}

// `git add -A && git commit` of the same files, already in the work tree.
void BM_FirstPlainCommit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  using clock = std::chrono::steady_clock;
  std::size_t round = 0;
  for (auto _ : state) {
    const fs::path twin = bench_root() / ("firstplain" + std::to_string(n) + "-" + std::to_string(round++));
    git(bench_root(), {"init", "-q", "-b", "main", twin.native()});
    for (std::size_t i = 0; i < n; ++i) write_twin_file(twin, i, 0);
    auto t0 = clock::now();
    plain_commit(twin, "Sync from database");
    state.SetIterationTime(std::chrono::duration<double>(clock::now() - t0).count());
    std::error_code ec;
    fs::remove_all(twin, ec);
  }
}

BENCHMARK(BM_WritePass)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCommit)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFlush)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPlainCommit)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The cores this process may run on (what `taskset` left it), not the
// machine's: the two-core figures are runs under `taskset -c 0,1`.
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  parlora_ui_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("cores: %d of %ld\n", usable_cores(), ::sysconf(_SC_NPROCESSORS_ONLN));
  parlora_ui_bench::print_ratio(reporter, "BM_WritePass/10000/manual_time", "BM_PlainCommit/10000/manual_time", 1.5);
  parlora_ui_bench::print_ratio(reporter, "BM_FirstFlush/10000/iterations:3/manual_time",
                                "BM_FirstPlainCommit/10000/iterations:3/manual_time", 2.0);
  benchmark::Shutdown();
  return 0;
}
