#include "parlora_ui/gui_clipboard.hpp"
#include "parlora_ui/native_clipboard.hpp"
#include "support/json.hpp"

namespace parlora_ui::gui_clipboard {

bool reply_is_ok(std::string_view reply_json) {
  const auto value = support::parse_json(reply_json);
  return value && value->is_string() && value->as_string() == "ok";
}

ui_runtime::Task<bool> copy_text(std::string text, ScriptEvaluator evaluate) {
  if (text.empty()) co_return false;
  if (native_clipboard::copy_text_native(text)) co_return true;
  if (!evaluate) co_return false;
  const auto reply = co_await evaluate(copy_script(text));
  co_return reply && reply_is_ok(*reply);
}

}  // namespace parlora_ui::gui_clipboard
