// Pivot summaries: rows of a block grouped by one column's text, split by
// another's, and one column's numbers aggregated per group.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <formula_engine/value.hpp>

#include "office/spreadsheet/workbook.hpp"

namespace office::spreadsheet {

namespace {

constexpr std::string_view kPivotAllKey = "(All)";

struct PivotAccumulator {
  double sum = -0.0;
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  std::uint64_t count = 0;

  void add(double v) {
    sum += v;
    if (v < min) min = v;
    if (v > max) max = v;
    ++count;
  }
};

std::string pivot_aggregate_text(PivotAgg agg, const PivotAccumulator& a) {
  switch (agg) {
    case PivotAgg::Sum: return chart::fixed_text(a.sum, 2);
    case PivotAgg::Count: return chart::fixed_text(static_cast<double>(a.count), 0);
    case PivotAgg::Average: return chart::fixed_text(a.sum / static_cast<double>(a.count), 2);
    case PivotAgg::Min: return chart::fixed_text(a.min, 2);
    case PivotAgg::Max: return chart::fixed_text(a.max, 2);
  }
  return {};
}

// Distinct keys in the order first met, each row's key as an index into
// them: one hash look-up a row, and the sort is over the distinct keys only.
struct PivotKeys {
  std::vector<std::string_view> keys;
  std::unordered_map<std::string_view, std::uint32_t> index;

  std::uint32_t id(std::string_view key) {
    auto [it, fresh] = index.try_emplace(key, static_cast<std::uint32_t>(keys.size()));
    if (fresh) keys.push_back(key);
    return it->second;
  }
  // Byte order of the keys: rank[id] is the key's place in the output.
  std::vector<std::uint32_t> ranks(std::vector<std::uint32_t>& order) const {
    order.resize(keys.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    std::vector<std::uint32_t> rank(keys.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
    return rank;
  }
};

}  // namespace

std::string_view pivot_agg_text(PivotAgg agg) {
  switch (agg) {
    case PivotAgg::Sum: return "Sum";
    case PivotAgg::Count: return "Count";
    case PivotAgg::Average: return "Average";
    case PivotAgg::Min: return "Min";
    case PivotAgg::Max: return "Max";
  }
  return "Sum";
}

bool PivotTable::refresh_from_matrix(const CellMatrix& matrix) {
  output.clear();
  if (matrix.size() < 2) return true;
  const std::size_t r = row_fields.empty() ? 0 : row_fields.front().column;
  const bool has_col = !col_fields.empty();
  const std::size_t c = has_col ? col_fields.front().column : 0;
  const std::size_t v = value_field.column;

  PivotKeys row_keys, col_keys;
  const std::size_t n = matrix.size() - 1;
  std::vector<std::uint32_t> row_of(n), col_of(n);
  std::vector<double> value_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& line = matrix[i + 1];
    row_of[i] = row_keys.id(r < line.size() ? std::string_view(line[r]) : std::string_view());
    col_of[i] = col_keys.id(has_col && c < line.size() ? std::string_view(line[c]) : kPivotAllKey);
    value_of[i] = v < line.size() ? formula_engine::parse_decimal(line[v]).value_or(0.0) : 0.0;
  }
  const std::uint64_t rows = row_keys.keys.size();
  const std::uint64_t cols = has_col ? col_keys.keys.size() : 1;
  if ((rows + 1) * (cols + 1) > kMaxPivotCells) return false;

  std::vector<std::uint32_t> row_order, col_order;
  const std::vector<std::uint32_t> row_rank = row_keys.ranks(row_order);
  const std::vector<std::uint32_t> col_rank = col_keys.ranks(col_order);
  // Without a column field every row carries "(All)": one value column.
  std::vector<PivotAccumulator> cells(rows * cols);
  for (std::size_t i = 0; i < n; ++i)
    cells[row_rank[row_of[i]] * cols + (has_col ? col_rank[col_of[i]] : 0)].add(value_of[i]);

  const auto& header = matrix.front();
  output.reserve(rows + 1);
  auto& head = output.emplace_back();
  head.reserve(cols + 1);
  head.push_back(r < header.size() ? header[r] : "Row");
  if (has_col) {
    for (std::uint32_t k : col_order) head.emplace_back(col_keys.keys[k]);
  } else {
    head.push_back(std::string(pivot_agg_text(agg)) + " " + value_field.name);
  }
  for (std::uint64_t i = 0; i < rows; ++i) {
    auto& line = output.emplace_back();
    line.reserve(cols + 1);
    line.emplace_back(row_keys.keys[row_order[i]]);
    for (std::uint64_t j = 0; j < cols; ++j) {
      const PivotAccumulator& a = cells[i * cols + j];
      line.push_back(a.count == 0 ? std::string() : pivot_aggregate_text(agg, a));
    }
  }
  return true;
}

SheetResult<> SpreadsheetWorkbook::refresh_pivots() {
  // The list is out of the workbook while it runs, and back whatever happens.
  std::vector<PivotTable> list = std::exchange(pivots, {});
  for (auto& p : list) {
    if (!p.refresh_from_matrix(read_matrix(p.source))) {
      pivots = std::move(list);
      return std::unexpected(SheetError::engine("pivot table too large: more than " +
                                                std::to_string(kMaxPivotCells) + " cells"));
    }
    if (auto w = write_matrix(p.target.row, p.target.col, p.output); !w) {
      pivots = std::move(list);
      return w;
    }
  }
  pivots = std::move(list);
  return {};
}

}  // namespace office::spreadsheet
