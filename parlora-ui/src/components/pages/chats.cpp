#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components {

using ui_runtime::h;

ui_runtime::Element Chats(const ChatsProps&) {
  ui_runtime::Element card =
      h("div")
          .cls("relative z-10 flex h-full flex-col items-center justify-center px-6 text-center")
          .child(h("div")
                     .cls("max-w-md rounded-2xl bg-zv-panel/90 px-8 py-10 shadow-sm dark:bg-zv-panel-dark/90")
                     .child(h("div").cls("mb-4 flex justify-center text-zv-teal dark:text-zv-green")
                                .child(icon(IconKind::Chat, "h-14 w-14")))
                     .child(h("h2").cls("text-2xl font-light text-zv-ink dark:text-zv-ink-dark").text_child("Quarn"))
                     .child(h("p")
                                .cls("mt-3 text-sm leading-relaxed text-zv-muted dark:text-zv-muted-dark")
                                .text_child("Send and receive messages without keeping your phone online. Select a chat "
                                            "on the left to get started \u2014 or open one from the list on mobile.")));
  return ui_runtime::component(PatternBackground, PatternBackgroundProps{"h-full w-full bg-zv-chat dark:bg-zv-chat-dark",
                                                                         card, PatternStyle::Leaves});
}

}  // namespace parlora_ui::components
