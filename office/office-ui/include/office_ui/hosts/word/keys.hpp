#pragma once
// The word processor's keyboard: one key-down applied to the live document.
#include <string>

#include <ui_runtime/events.hpp>
#include <ui_runtime/reactive.hpp>

#include "office/word/edit.hpp"

namespace office_ui::hosts::word {

using EditorSignal = ui_runtime::Signal<office::edit::Editor>;
using TextSignal = ui_runtime::Signal<std::string>;

// Applies the key to the editor (undo and redo also set `status`); true
// only for Ctrl/Cmd+S, which changes nothing. The default action is
// prevented for every key acted on and for every Ctrl/Cmd chord.
bool handle_key(const EditorSignal& editor, const TextSignal& status, ui_runtime::Event& event);

}  // namespace office_ui::hosts::word
