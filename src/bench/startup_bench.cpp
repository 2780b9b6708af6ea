// Start to first painted frame: from just before exec to the first frame
// painted after the page applied its first edit batch, for the program
// (QUARN_REPORT_FIRST_PAINT=1) and for a bare web view with the same
// stylesheet, in the same run, alternating. Needs a display (the test runs
// it under xvfb-run). Goal: the program at most 1.3 times the bare view.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Starts `program`, reads its "first-paint <ns>" line, stops it; the time
// from exec to that paint.
std::optional<double> start_to_paint(const char* program) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  const std::int64_t start = now_ns();
  const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::nullopt;
  }
  FILE* in = fdopen(out[0], "r");
  std::optional<double> seconds;
  char line[256];
  while (std::fgets(line, sizeof line, in)) {
    long long at = 0;
    if (std::sscanf(line, "first-paint %lld", &at) == 1) {
      seconds = static_cast<double>(at - start) / 1e9;
      break;
    }
  }
  kill(pid, SIGTERM);
  std::fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds;
}

std::vector<double>& times(int which) {
  static std::vector<double> t[2];
  return t[which];
}

void run(benchmark::State& state, const char* program, int which) {
  for (auto _ : state) {
    const auto s = start_to_paint(program);
    if (!s) {
      state.SkipWithError("the program reported no first paint");
      return;
    }
    times(which).push_back(*s);
    state.SetIterationTime(*s);
  }
}

void BM_ProgramStartToFirstPaint(benchmark::State& state) { run(state, QUARN_PROGRAM, 0); }
void BM_BareViewStartToFirstPaint(benchmark::State& state) { run(state, QUARN_BARE_VIEW, 1); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QUARN_REPORT_FIRST_PAINT", "1", 1);
  // Scratch folders for the web views' data, removed at the end.
  char templ[] = "/tmp/quarn-startup-bench-XXXXXX";
  const char* root = mkdtemp(templ);
  if (root == nullptr) return 1;
  const std::filesystem::path scratch(root);
  for (const char* sub : {"config", "data", "cache", "state", "runtime"}) std::filesystem::create_directories(scratch / sub);
  std::filesystem::permissions(scratch / "runtime", std::filesystem::perms::owner_all);
  setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (scratch / "state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
  setenv("GTK_USE_PORTAL", "0", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");

  const bool smoke = std::getenv("QUARN_BENCH_SMOKE") != nullptr;
  const int rounds = smoke ? 1 : 8;
  // Alternating rounds, so both see the same machine load.
  for (int i = 0; i < rounds; ++i) {
    benchmark::RegisterBenchmark("BM_BareViewStartToFirstPaint", BM_BareViewStartToFirstPaint)
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ProgramStartToFirstPaint", BM_ProgramStartToFirstPaint)
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  const double program = median(times(0));
  const double bare = median(times(1));
  if (program <= 0 || bare <= 0) {
    std::printf("startup: no measurement\n");
    return 1;
  }
  std::printf("start to first painted frame: program %.3f s, bare view %.3f s (medians of %zu); ratio %.2f "
              "(goal <= 1.3)\n",
              program, bare, times(0).size(), program / bare);
  return 0;
}
