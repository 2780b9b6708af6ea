#pragma once
// The spreadsheet's ribbon bodies: the groups of command buttons under each
// of the seven tabs, every control always shown and always clickable.
#include <cstddef>
#include <string>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "office_ui/hosts/sheet/components.hpp"

namespace office_ui::hosts::sheet {

// The groups of tab `tab` (0 Home to 6 View; every higher index is View),
// side by side. `on_change` is called after a command that may have changed
// what a save writes (paste, cut, fill down, sort, undo, redo, a pivot
// refresh).
ui_runtime::Element ribbon_body(std::size_t tab, const Workbook& workbook, const ui_runtime::Signal<std::string>& status,
                                ui_runtime::Callback<void()> on_change = {});

}  // namespace office_ui::hosts::sheet
