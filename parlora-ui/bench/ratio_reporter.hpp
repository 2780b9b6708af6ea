#pragma once
// The interface benchmarks report each goal as the ratio of two benchmarks'
// times per iteration, printed after the normal report.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace parlora_ui_bench {

// The normal console report, keeping each benchmark's wall time per iteration
// (with repetitions the median of them, so that one slow run on a shared
// machine does not decide the ratio) and its counters.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  // The same for the processor time of the benchmark's thread: for work that
  // computes alone, time spent waiting for a core on a busy machine is left
  // out.
  std::map<std::string, double> cpu_seconds;
  std::map<std::string, benchmark::UserCounters> counters;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const double unit = benchmark::GetTimeUnitMultiplier(r.time_unit);
      const double s = r.GetAdjustedRealTime() / unit;
      const double cpu = r.GetAdjustedCPUTime() / unit;
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") {
          medians_[r.run_name.str()] = s;
          cpu_medians_[r.run_name.str()] = cpu;
        }
      } else if (r.iterations > 0) {
        seconds[r.run_name.str()] = s;
        cpu_seconds[r.run_name.str()] = cpu;
        counters[r.run_name.str()] = r.counters;
      }
    }
    for (const auto& [name, value] : medians_) seconds[name] = value;
    for (const auto& [name, value] : cpu_medians_) cpu_seconds[name] = value;
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> cpu_medians_;
};

// "<what> / <base> = <ratio> (goal at most <goal>): met|MISSED"; nothing when
// either was not run.
inline void print_ratio_of(const std::map<std::string, double>& times, std::string_view what, std::string_view base,
                           double goal, int ratio_digits = 2, int goal_digits = 2) {
  const auto a = times.find(std::string(what));
  const auto b = times.find(std::string(base));
  if (a == times.end() || b == times.end() || b->second <= 0) return;
  const double ratio = a->second / b->second;
  std::printf("%.*s / %.*s = %.*f (goal at most %.*f): %s\n", static_cast<int>(what.size()), what.data(),
              static_cast<int>(base.size()), base.data(), ratio_digits, ratio, goal_digits, goal,
              ratio <= goal ? "met" : "MISSED");
}
inline void print_ratio(const RatioReporter& r, std::string_view what, std::string_view base, double goal,
                        int ratio_digits = 2, int goal_digits = 2) {
  print_ratio_of(r.seconds, what, base, goal, ratio_digits, goal_digits);
}
// The same over processor times, for two benchmarks that compute on one
// thread and wait on nothing.
inline void print_cpu_ratio(const RatioReporter& r, std::string_view what, std::string_view base, double goal,
                            int ratio_digits = 2, int goal_digits = 2) {
  print_ratio_of(r.cpu_seconds, what, base, goal, ratio_digits, goal_digits);
}

// "<label> = <value> (goal at most <goal>): met|MISSED" for a counter of
// benchmark `what`, for goals one benchmark measures against itself (two
// times taken in the same iterations, a count); nothing when it was not run.
inline void print_counter(const RatioReporter& r, std::string_view what, std::string_view counter,
                          std::string_view label, double goal, int value_digits = 2, int goal_digits = 2) {
  const auto run = r.counters.find(std::string(what));
  if (run == r.counters.end()) return;
  const auto c = run->second.find(std::string(counter));
  if (c == run->second.end()) return;
  const double value = c->second.value;
  std::printf("%.*s = %.*f (goal at most %.*f): %s\n", static_cast<int>(label.size()), label.data(), value_digits,
              value, goal_digits, goal, value <= goal ? "met" : "MISSED");
}

// One goal: `what`'s time over `base`'s at most `goal`.
struct Goal {
  std::string_view what;
  std::string_view base;
  double goal;
  int ratio_digits = 2;
  int goal_digits = 2;
};

// A benchmark program's main: runs the benchmarks the command line names
// with the normal report, then prints each goal's ratio.
inline int run_with_goals(int argc, char** argv, std::initializer_list<Goal> goals) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Goal& g : goals) print_ratio(reporter, g.what, g.base, g.goal, g.ratio_digits, g.goal_digits);
  benchmark::Shutdown();
  return 0;
}

}  // namespace parlora_ui_bench
