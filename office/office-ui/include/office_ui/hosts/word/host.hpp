#pragma once
// The word processor: the document opened from the DOCX bytes or text it is
// mounted with, under a document bar, the six-tab ribbon and the ruler, the
// paged canvas between the navigation and format panes, and the status bar.
// It saves by handing the bytes its file name asks for to `on_save` (or,
// for a copy, to `on_save_as`); it never touches files itself. The status
// line names what an opened DOCX held that the document cannot keep, at
// opening and at each save.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "office/word/edit.hpp"

namespace office_ui::hosts::word {

struct WordAppHostProps {
  std::optional<std::string> initial_text;
  std::optional<std::vector<std::uint8_t>> docx_bytes;  // wins over initial_text
  std::optional<std::string> file_name;
  ui_runtime::Callback<void(std::vector<std::uint8_t>)> on_save;
  // True once when the document first changes, false after a save.
  ui_runtime::Callback<void(bool)> on_dirty;
  bool ai_open = false;
  bool read_only = false;
  // A copy saved beside the file under the name given (the file's own
  // name, no folder). A file that held what the document cannot keep is
  // first saved so, unless the user chooses to replace it; without this
  // callback only replacing is offered.
  ui_runtime::Callback<void(std::string, std::vector<std::uint8_t>)> on_save_as = {};
  friend bool operator==(const WordAppHostProps&, const WordAppHostProps&) = default;
};
ui_runtime::Element WordAppHost(const WordAppHostProps& props);

// An editor laid out with the widths the page draws (what the host edits).
office::edit::Editor measured_editor(office::edit::Editor editor);

}  // namespace office_ui::hosts::word
