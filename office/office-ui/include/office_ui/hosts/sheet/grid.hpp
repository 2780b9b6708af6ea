#pragma once
// The grid: a window of 24 rows by 12 columns of the active sheet drawn as
// a table, with the charts floating over it, moved by dragging and resized
// by their corner handle. Pressing and dragging over cells selects; keys go
// to the host untouched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <ui_runtime/element.hpp>
#include <ui_runtime/events.hpp>
#include <ui_runtime/mounted.hpp>
#include <ui_runtime/reactive.hpp>

#include "office_ui/hosts/sheet/components.hpp"

namespace office_ui::hosts::sheet {

inline constexpr std::uint32_t kWindowRows = 24;
inline constexpr std::uint32_t kWindowCols = 12;

struct GridPaneProps {
  Workbook workbook;
  ui_runtime::Callback<void(std::uint32_t, std::uint32_t)> on_select;
  ui_runtime::Callback<void(ui_runtime::Event&)> on_key;
  // Handed the pane's outer element once it is in the page, so that the
  // host can give the focus back to the grid after an edit.
  ui_runtime::Callback<void(ui_runtime::MountedElement)> on_mounted;
  friend bool operator==(const GridPaneProps&, const GridPaneProps&) = default;
};
ui_runtime::Element GridPane(const GridPaneProps& props);

// A chart move (key: the chart's id; x, y: the grab point from the box's
// corner) or resize (key: "resize:" and the id; x, y: the last pointer
// position handled).
struct ChartDrag {
  std::string key;
  float x = 0, y = 0;
  friend bool operator==(const ChartDrag&, const ChartDrag&) = default;
};

// The first row and column the window shows: the workbook's own (0 read as
// 1), moved just enough to hold the active cell, and never so far that the
// window's last row or column would pass the largest address.
std::pair<std::uint32_t, std::uint32_t> window_origin(const office::spreadsheet::SpreadsheetWorkbook& wb);
// Stores window_origin as the workbook's top row and left column.
void follow_active(office::spreadsheet::SpreadsheetWorkbook& wb);

// The cell's inline style: background, weight, colour, alignment, size,
// font and borders, then the selection's outlines.
std::string cell_css(const office::spreadsheet::SpreadsheetWorkbook& wb, std::uint32_t row, std::uint32_t col);
// Whether a display text is a number for the general alignment: sign,
// digits with an optional point, optional exponent, or inf, infinity, nan.
bool looks_numeric(std::string_view text);

}  // namespace office_ui::hosts::sheet
