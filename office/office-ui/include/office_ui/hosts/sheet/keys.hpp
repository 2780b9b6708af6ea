#pragma once
// The keys that reach the grid: arrows and Tab move or extend the
// selection, a character or Enter starts an edit, and the Control or Meta
// chords copy, cut, paste, undo, redo, bolden and save.
#include <cstdint>

#include <ui_runtime/events.hpp>
#include <ui_runtime/reactive.hpp>

#include "office_ui/hosts/sheet/components.hpp"

namespace office_ui::hosts::sheet {

struct GridKeyOutcome {
  bool save = false;       // the save chord
  bool changed = false;    // cells may have changed (paste, cut, undo, redo)
  bool started_edit = false;
};

// Handles one key-down event at the grid; sets the event's prevented flag
// where the key is taken.
GridKeyOutcome grid_key(const Workbook& workbook, const ui_runtime::Signal<std::string>& edit_text,
                        const ui_runtime::Signal<std::string>& status, ui_runtime::Event& event);

// A key that reaches the grid while an edit it started is still on its way
// to the formula bar (the focus moves there a moment later): a character
// joins the edit text, Enter asks for the commit and Escape for the cancel,
// so that keys typed in that moment are not lost. Anything else is left to
// the grid's own handling.
enum class PendingEditKey : std::uint8_t { None, Typed, Commit, Cancel };
PendingEditKey pending_edit_key(const Workbook& workbook, const ui_runtime::Signal<std::string>& edit_text,
                                ui_runtime::Event& event);

// The same, answering only whether the user asked to save.
bool handle_grid_key(const Workbook& workbook, const ui_runtime::Signal<std::string>& edit_text,
                     const ui_runtime::Signal<std::string>& status, ui_runtime::Event& event);

}  // namespace office_ui::hosts::sheet
