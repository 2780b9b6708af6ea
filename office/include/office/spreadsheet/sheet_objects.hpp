#pragma once
// What floats over or sits in a workbook's cells besides their values:
// charts bound to ranges, pivot summaries of a block and in-cell sparklines.
// None of them travels in the exchange formats; they live in the open
// workbook only.
#include <cstdint>
#include <string>
#include <vector>

#include "office/chart/model.hpp"
#include "office/spreadsheet/address.hpp"

namespace office::spreadsheet {

// Rows of texts, of any lengths, placed from a top-left cell.
using CellMatrix = std::vector<std::vector<std::string>>;

// A chart whose categories and series are read from ranges of one sheet.
struct ChartObject {
  std::string id;  // "chart-" and a number, unique in the workbook
  RangeAddr category_range;
  std::vector<RangeAddr> series_ranges;
  std::string sheet;
  chart::model::ChartModel model;
  // Pixels of the unscaled grid content; at least 80 by 60 once moved.
  float x = 0, y = 0, w = 0, h = 0;
};

struct PivotField {
  std::string name;  // shown only; the column is found by index
  std::size_t column = 0;  // 0-based within the block
  friend bool operator==(const PivotField&, const PivotField&) = default;
};

enum class PivotAgg : std::uint8_t { Sum = 0, Count = 1, Average = 2, Min = 3, Max = 4 };
std::string_view pivot_agg_text(PivotAgg agg);

// One pivot definition and the table of its last recomputation.
struct PivotTable {
  RangeAddr source;  // header row first; read from the active sheet
  CellAddr target;   // written into the active sheet
  std::vector<PivotField> row_fields;  // the first groups; none: the block's first column
  std::vector<PivotField> col_fields;  // the first splits; none: no column field
  PivotField value_field;
  PivotAgg agg = PivotAgg::Sum;
  CellMatrix output;

  // Recomputes `output` from a block whose first row is the header.
  // Answers false, leaving `output` empty, when the table would hold more
  // cells than a sheet matrix may (kMaxPivotCells): many distinct row keys
  // under many distinct column keys.
  bool refresh_from_matrix(const CellMatrix& matrix);
};

// Tables past this many cells are refused rather than written cell by cell.
inline constexpr std::uint64_t kMaxPivotCells = std::uint64_t{1} << 23;

struct Sparkline {
  std::string color;
  RangeAddr source;
  CellAddr target;  // the cell it is drawn in
  bool is_column = false;  // stored; every sparkline is drawn as a line
};

struct SparklineGroup {
  std::vector<Sparkline> items;  // in the order added

  // The first sparkline anchored at the cell, or null.
  const Sparkline* at(std::uint32_t row, std::uint32_t col) const;
};

}  // namespace office::spreadsheet
