#pragma once
// How every office host reads a Ctrl or Meta shortcut from a key press.
#include <optional>
#include <string_view>

#include <ui_runtime/events.hpp>

namespace office_ui::shortcuts {

// With Ctrl or Meta held and a character key of non-empty text: the text's
// first character, ASCII capitals lowered (so Ctrl+Shift+Z gives 'z'; the
// caller reads Shift itself). Otherwise none: no Ctrl or Meta, a named key
// (Enter, ArrowLeft, F5), or an empty text.
std::optional<char32_t> mod_char(const ui_runtime::KeyboardData& key);

// Whether the key value is text the key types ("z", "Z", "é", "ZX"), not a
// named key ("Enter", "ArrowUp", "F5", "Unidentified") or an empty value.
bool is_character_key(std::string_view key);

}  // namespace office_ui::shortcuts
