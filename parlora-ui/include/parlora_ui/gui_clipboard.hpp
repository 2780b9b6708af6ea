#pragma once
// Copying through the web view when no native way worked: the page writes
// the clipboard itself and replies "ok" or "fail".
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <ui_runtime/task.hpp>

namespace parlora_ui::gui_clipboard {

// The script the web view evaluates for the text; it replies the JSON
// string "ok" when the text was copied and "fail" otherwise.
std::string copy_script(std::string_view text);

// Has the web view evaluate a script and gives its reply as JSON text, or
// the evaluation's error. The window's host supplies it.
using ScriptEvaluator = std::function<ui_runtime::Task<std::expected<std::string, std::string>>(std::string script)>;

// True when the text was copied: natively first, else by the page, which
// must reply the JSON string "ok". The empty text gives false at once.
ui_runtime::Task<bool> copy_text(std::string text, ScriptEvaluator evaluate);

// Whether a script's reply is the JSON string "ok".
bool reply_is_ok(std::string_view reply_json);

}  // namespace parlora_ui::gui_clipboard
