#pragma once
#include "parlora_ui/state/app_state.hpp"
#include "parlora_ui/state/call_controller.hpp"

namespace parlora_ui::call_actions {

// Ends the current call and puts its record first in the history; false,
// and nothing changed, without a current call. The caller holds both for
// writing (the controller taken first).
bool end_call_and_record(call_state::CallController& calls, state::AppState& app, bool missed);

}  // namespace parlora_ui::call_actions
