#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components {

using nav::NavTarget;

ui_runtime::Element ChatsLayout(const ChatsLayoutProps& p) {
  const bool open = p.active.kind() == NavTarget::Kind::Chat || p.active.kind() == NavTarget::Kind::ChatFiles;
  return ui_runtime::component(
      ListSplit,
      ListSplitProps{ui_runtime::component(ChatListPane, ChatListPaneProps{p.active, p.menu_items, p.on_add_contact,
                                                                           p.on_new_group, p.fab}),
                     p.children, open});
}

}  // namespace parlora_ui::components
