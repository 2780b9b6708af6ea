#include "parlora_ui/components/chats.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::h;

ui_runtime::Element ChatThread(const ChatThreadProps& p) {
  MessageThreadProps tp;
  tp.chat_id = p.chat_id;
  tp.on_send = p.on_send;
  tp.on_attach = p.on_attach;
  tp.composer_disabled = p.composer_disabled;
  tp.composer_hint = p.composer_hint;
  tp.composer_action = p.composer_action;
  tp.composer_placeholder = p.composer_placeholder;
  tp.attach_disabled = p.attach_disabled;
  tp.on_cancel_transfer = p.on_cancel_transfer;
  tp.generating = false;
  tp.show_search = true;
  return h("div")
      .cls("flex h-full min-h-0 flex-col bg-zv-panel dark:bg-zv-panel-dark")
      .child(component(ChatHeader, ChatHeaderProps{p.chat_id, p.menu_items, std::nullopt, p.on_call}))
      .child(component(MessageThread, tp));
}

}  // namespace parlora_ui::components
