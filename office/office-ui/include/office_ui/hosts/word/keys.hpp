#pragma once
// The word processor's keyboard: one key-down applied to the live document.
#include <string>
#include <string_view>

#include <ui_runtime/events.hpp>
#include <ui_runtime/reactive.hpp>

#include "office/word/edit.hpp"

namespace office_ui::hosts::word {

using EditorSignal = ui_runtime::Signal<office::edit::Editor>;
using TextSignal = ui_runtime::Signal<std::string>;

// Applies the key to the editor (undo and redo also set `status`); true
// only for Ctrl/Cmd+S, which changes nothing. The default action is
// prevented for every key acted on and for every Ctrl/Cmd chord.
// A key of an input method or a dead key is left to the canvas's field.
bool handle_key(const EditorSignal& editor, const TextSignal& status, ui_runtime::Event& event);

// Inserts text the canvas's field took, without its control characters.
void type_text(const EditorSignal& editor, std::string_view text);

}  // namespace office_ui::hosts::word
