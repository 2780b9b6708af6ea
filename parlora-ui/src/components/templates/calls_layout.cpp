#include "parlora_ui/components/calls.hpp"
#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components {

ui_runtime::Element CallsLayout(const CallsLayoutProps& p) {
  return ui_runtime::component(
      ListSplit, ListSplitProps{ui_runtime::component(CallList, CallListProps{p.active}), p.children,
                                p.active.kind() == nav::NavTarget::Kind::Call});
}

}  // namespace parlora_ui::components
