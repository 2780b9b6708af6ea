#include "parlora_ui/components/calls.hpp"
#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components {

ui_runtime::Element Calls(const CallsProps&) {
  return welcome_pane(IconKind::Call, "Calls",
                      "Select a call on the left, or start a new one.");
}

}  // namespace parlora_ui::components
