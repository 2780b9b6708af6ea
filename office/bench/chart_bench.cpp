// Charts, pivots and the chart geometry against the least work each must
// do: a pivot refresh against reading its block and sorting its row keys, a
// refresh of all charts against reading their ranges, and the geometry of a
// long line chart against writing its point texts alone. The test suite's
// short run (QUARN_BENCH_SMOKE=1) uses small inputs.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../parlora-ui/bench/ratio_reporter.hpp"
#include "office/chart/render.hpp"
#include "office/spreadsheet/workbook.hpp"

namespace sp = office::spreadsheet;
namespace cm = office::chart::model;

namespace {

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }
std::uint32_t pivot_rows() { return smoke() ? 2000 : 100000; }
std::uint32_t chart_rows() { return smoke() ? 500 : 10000; }
std::size_t line_points() { return smoke() ? 200 : 2000; }
constexpr int kCharts = 10;
constexpr int kSeries = 5;

// Key, quarter and amount: 1,000 row keys and 4 column keys in a block
// with its header, and one Sum pivot over it written beside it.
std::unique_ptr<sp::SpreadsheetWorkbook> make_pivot_workbook() {
  auto wb = std::make_unique<sp::SpreadsheetWorkbook>();
  const std::string s = wb->active_sheet;
  auto put = [&](std::uint32_t r, std::uint32_t c, const std::string& t) {
    if (!wb->set_text(s, r, c, t)) std::abort();
  };
  put(1, 1, "Key");
  put(1, 2, "Quarter");
  put(1, 3, "Amount");
  const std::uint32_t n = pivot_rows();
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t mixed = (i * 7919u) % n;
    put(i + 2, 1, fmt::format("key {}", mixed % 1000));
    put(i + 2, 2, fmt::format("Q{}", mixed % 4 + 1));
    put(i + 2, 3, fmt::format("{}.{}", mixed % 5000, mixed % 100));
  }
  sp::PivotTable p;
  p.source = {{1, 1}, {n + 1, 3}};
  p.target = {1, 6};
  p.row_fields = {{"Key", 0}};
  p.col_fields = {{"Quarter", 1}};
  p.value_field = {"Amount", 2};
  p.agg = sp::PivotAgg::Sum;
  wb->pivots.push_back(std::move(p));
  if (!wb->recalculate()) std::abort();
  wb->clear_history();
  return wb;
}

sp::SpreadsheetWorkbook& pivot_workbook() {
  static auto wb = make_pivot_workbook();
  return *wb;
}

void BM_refresh_pivots(benchmark::State& state) {
  auto& wb = pivot_workbook();
  for (auto _ : state) {
    if (!wb.refresh_pivots()) state.SkipWithError("refresh_pivots failed");
  }
}
BENCHMARK(BM_refresh_pivots)->Name("refresh_pivots")->Unit(benchmark::kMillisecond);

void BM_pivot_floor(benchmark::State& state) {
  auto& wb = pivot_workbook();
  const sp::RangeAddr block = wb.pivots.front().source;
  for (auto _ : state) {
    sp::CellMatrix m = wb.read_matrix(block);
    std::vector<std::string_view> keys;
    keys.reserve(m.size());
    for (std::size_t i = 1; i < m.size(); ++i) keys.push_back(m[i][0]);
    std::stable_sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
}
BENCHMARK(BM_pivot_floor)->Name("pivot_floor")->Unit(benchmark::kMillisecond);

// Ten charts, each over a category column and two series columns.
std::unique_ptr<sp::SpreadsheetWorkbook> make_chart_workbook() {
  auto wb = std::make_unique<sp::SpreadsheetWorkbook>();
  const std::string s = wb->active_sheet;
  const std::uint32_t n = chart_rows();
  for (std::uint32_t i = 1; i <= n; ++i) {
    for (std::uint32_t k = 0; k < kCharts; ++k) {
      const std::uint32_t c = k * 3 + 1;
      if (!wb->set_text(s, i, c, fmt::format("item {}", i)) || !wb->set_text(s, i, c + 1, fmt::format("{}", i * k)) ||
          !wb->set_text(s, i, c + 2, fmt::format("{}.25", i)))
        std::abort();
    }
  }
  for (std::uint32_t k = 0; k < kCharts; ++k) {
    const std::uint32_t c = k * 3 + 1;
    wb->selection.anchor = {1, c};
    wb->selection.active = {n, c + 2};
    wb->add_chart(cm::ChartKind::Line, "Chart");
  }
  wb->clear_history();
  return wb;
}

sp::SpreadsheetWorkbook& chart_workbook() {
  static auto wb = make_chart_workbook();
  return *wb;
}

void BM_refresh_all_charts(benchmark::State& state) {
  auto& wb = chart_workbook();
  for (auto _ : state) {
    wb.refresh_all_charts();
    benchmark::DoNotOptimize(wb.charts.data());
  }
}
BENCHMARK(BM_refresh_all_charts)->Name("refresh_all_charts")->Unit(benchmark::kMillisecond);

void BM_charts_floor(benchmark::State& state) {
  auto& wb = chart_workbook();
  for (auto _ : state) {
    for (const auto& c : wb.charts) {
      sp::CellMatrix m = wb.read_matrix({c.category_range.start, c.series_ranges.back().end});
      benchmark::DoNotOptimize(m.data());
    }
  }
}
BENCHMARK(BM_charts_floor)->Name("charts_floor")->Unit(benchmark::kMillisecond);

cm::ChartModel long_line_chart() {
  cm::ChartModel m = cm::ChartModel::sample_column("Long");
  m.kind = cm::ChartKind::Line;
  m.categories.clear();
  m.series.clear();
  const std::size_t n = line_points();
  for (int j = 0; j < kSeries; ++j) {
    m.add_series(fmt::format("Series {}", j + 1));
    for (std::size_t i = 0; i < n; ++i)
      m.series.back().values.push_back(static_cast<double>((i * 37 + static_cast<std::size_t>(j) * 11) % 1000) / 7);
    m.series.back().values.resize(n);
  }
  for (std::size_t i = 0; i < n; ++i) m.categories.push_back(fmt::format("{}", i));
  return m;
}

void BM_render_geometry(benchmark::State& state) {
  const cm::ChartModel m = long_line_chart();
  for (auto _ : state) {
    auto g = office::chart::render::render_geometry(m);
    benchmark::DoNotOptimize(g.series.data());
  }
}
BENCHMARK(BM_render_geometry)->Name("render_geometry")->Unit(benchmark::kMicrosecond);

// The texts the geometry cannot do without: every point's "x,y" in two
// decimals, one string per series.
void BM_point_texts(benchmark::State& state) {
  const cm::ChartModel m = long_line_chart();
  const std::size_t n = m.point_count();
  for (auto _ : state) {
    std::vector<std::string> paths(m.series.size());
    for (std::size_t j = 0; j < m.series.size(); ++j) {
      std::string& p = paths[j];
      p.reserve(n * 14);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) p += ' ';
        office::chart::append_fixed(p, 12 + (static_cast<double>(i) + 0.5) / static_cast<double>(n) * 80, 2);
        p += ',';
        office::chart::append_fixed(p, 84 - m.series[j].values[i] / 143 * 70, 2);
      }
    }
    benchmark::DoNotOptimize(paths.data());
  }
}
BENCHMARK(BM_point_texts)->Name("point_texts")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return parlora_ui_bench::run_with_goals(argc, argv,
                                          {{"refresh_pivots", "pivot_floor", 1.5},
                                           {"refresh_all_charts", "charts_floor", 1.3},
                                           {"render_geometry", "point_texts", 2.0}});
}
