#pragma once
// Copying through the web view when no native way worked: the page writes
// the clipboard itself and replies "ok" or "fail".
#include <string>
#include <string_view>

namespace parlora_ui::gui_clipboard {

// The script the web view evaluates for the text; it replies the JSON
// string "ok" when the text was copied and "fail" otherwise.
std::string copy_script(std::string_view text);

}  // namespace parlora_ui::gui_clipboard
