#include "parlora_ui/call_actions.hpp"

namespace parlora_ui::call_actions {

bool end_call_and_record(call_state::CallController& calls, state::AppState& app, bool missed) {
  auto entry = calls.end_call(missed);
  if (!entry) return false;
  app.prepend_call(std::move(*entry));
  return true;
}

}  // namespace parlora_ui::call_actions
