#pragma once
// The spreadsheet app: the workbook opened from the content it is mounted
// with, under a document bar, the ribbon and the formula bar, the grid with
// the side panel beside it, the sheet tabs and the status bar. It saves by
// handing the export its file name asks for to `on_save` (or, for a copy,
// to `on_save_as`); it never touches files itself. The status line names
// what an opened file held that the workbook cannot keep, at opening and
// at each save, and why a file did not open.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

namespace office_ui::hosts::sheet {

struct SpreadsheetAppHostProps {
  std::optional<std::string> initial_csv;
  std::optional<std::string> initial_json;
  std::optional<std::vector<std::uint8_t>> initial_xlsx;
  std::optional<std::string> file_name;
  ui_runtime::Callback<void(std::vector<std::uint8_t>)> on_save;
  ui_runtime::Callback<void(bool)> on_dirty;
  bool ai_panel = false;
  bool read_only = false;
  // A copy saved beside the file under the name given (the file's own
  // name, no folder). A file that held what the workbook cannot keep is
  // first saved so, unless the user chooses to replace it; without this
  // callback only replacing is offered.
  ui_runtime::Callback<void(std::string, std::vector<std::uint8_t>)> on_save_as;
  friend bool operator==(const SpreadsheetAppHostProps&, const SpreadsheetAppHostProps&) = default;
};
ui_runtime::Element SpreadsheetAppHost(const SpreadsheetAppHostProps& props);

// The host's style element text: the office palette.
std::string_view sheet_host_css();

}  // namespace office_ui::hosts::sheet
