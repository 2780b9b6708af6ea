#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components {

ui_runtime::Element Chats(const ChatsProps&) {
  return welcome_pane(IconKind::Chat, "Quarn",
                      "Send and receive messages without keeping your phone online. Select a chat "
                      "on the left to get started \u2014 or open one from the list on mobile.");
}

}  // namespace parlora_ui::components
