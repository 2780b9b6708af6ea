// A typed entry over a column of running totals (B_i = SUM(A$1:A_i)) on
// 20,000 rows, against LibreOffice's setValue and calculate on the same
// sheet, timed inside its own process: once at the top, where every total
// changes, and once half way down. The test suite's short run
// (QUARN_BENCH_SMOKE=1) uses 2,000 rows and asks no reference program.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../../office/tests/oracle_client.hpp"
#include "../../parlora-ui/bench/ratio_reporter.hpp"
#include "formula_engine/workbook.hpp"

namespace fe = formula_engine;
using support::Json;

namespace {

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }
std::uint32_t rows_wanted() { return smoke() ? 2000 : 20000; }

// A_i = i, B_i = SUM(A$1:A_i), all evaluated.
std::unique_ptr<fe::Workbook> make_workbook() {
  auto wb = std::make_unique<fe::Workbook>();
  if (!wb->add_sheet("S")) std::abort();
  wb->set_change_log(false);
  const std::uint32_t n = rows_wanted();
  for (std::uint32_t i = 1; i <= n; ++i) {
    if (!wb->set_value("S", i, 1, fe::Value(static_cast<double>(i)))) std::abort();
    if (!wb->set_formula("S", i, 2, fmt::format("SUM(A$1:A{})", i))) std::abort();
  }
  if (!wb->evaluate_all()) std::abort();
  wb->set_change_log(true);
  return wb;
}

fe::Workbook& workbook() {
  static auto wb = make_workbook();
  return *wb;
}

double last_total() {
  auto v = workbook().get_value("S", rows_wanted(), 2);
  return v && v->is_numeric() ? v->number() : std::nan("");
}

// One typed entry: the value stored as a change of its own and every
// formula that reads it evaluated again.
void type_entry(benchmark::State& state, std::uint32_t row) {
  auto& wb = workbook();
  int k = 0;
  for (auto _ : state) {
    wb.begin_group("typing");
    if (!wb.set_value("S", row, 1, fe::Value(0.5 + k++ % 7))) state.SkipWithError("set_value failed");
    wb.end_action();
    wb.evaluate_cell("S", row, 1);
  }
  // The totals below the entry are the sums again.
  const double n = rows_wanted();
  const double want = n * (n + 1) / 2 - row + (0.5 + (k - 1) % 7);
  if (last_total() != want) state.SkipWithError("the last total is not the sum");
  // Back to the value the sheet began with, for the next benchmark.
  (void)wb.set_value("S", row, 1, fe::Value(static_cast<double>(row)));
  wb.evaluate_cell("S", row, 1);
}

void BM_type_top(benchmark::State& state) { type_entry(state, 1); }
BENCHMARK(BM_type_top)->Name("type_entry_top")->Unit(benchmark::kMillisecond);

void BM_type_middle(benchmark::State& state) { type_entry(state, rows_wanted() / 2); }
BENCHMARK(BM_type_middle)->Name("type_entry_middle")->Unit(benchmark::kMillisecond);

// LibreOffice's times for the same entries, as benchmarks of their own names.
void measure_reference(parlora_ui_bench::RatioReporter& reporter) {
  std::string why;
  if (!sheet_oracle::Oracle::available(why)) {
    std::printf("LibreOffice not measured: %s\n", why.c_str());
    return;
  }
  sheet_oracle::Oracle oracle("formula_oracle.py");
  const std::uint32_t n = rows_wanted();
  for (auto [name, row] : {std::pair{"lo_type_entry_top", 1u}, std::pair{"lo_type_entry_middle", n / 2}}) {
    Json a = oracle.ask(sheet_oracle::request("lo_running_totals", {{"rows", Json(n)},
                                                                   {"row", Json(row)},
                                                                   {"rounds", Json(7)},
                                                                   {"value", Json(0.5)}}));
    const Json* s = a.find("seconds");
    if (!s || !s->is_number()) {
      std::printf("LibreOffice not measured: %s\n", a.dump().c_str());
      return;
    }
    reporter.seconds[name] = s->as_float();
    std::printf("%s: %.2f ms (median of 7), last total %s\n", name, s->as_float() * 1e3,
                fe::number_text(a.find("last")->as_float()).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  parlora_ui_bench::RatioReporter reporter;
  if (!smoke()) measure_reference(reporter);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  parlora_ui_bench::print_ratio(reporter, "type_entry_top", "lo_type_entry_top", 1.0);
  parlora_ui_bench::print_ratio(reporter, "type_entry_middle", "lo_type_entry_middle", 1.0);
  return 0;
}
