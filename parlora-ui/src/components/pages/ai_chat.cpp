#include <optional>
#include <string>

#include "parlora_ui/components/ai.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/components/overlays.hpp"

namespace parlora_ui::components {

using data::models::kLocalAiId;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::text;

Element AiChatPage(const AiChatPageProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  ui_runtime::use_effect([app] { app.with_mut([](state::AppState& s) { s.ensure_local_ai_chat(); }); });
  const bool typing = app.read().typing_chat == std::optional<std::uint64_t>(kLocalAiId);
  Element subtitle =
      typing ? h("p")
                   .cls("flex items-center gap-1 text-xs text-zv-teal dark:text-zv-accent-dark")
                   .child(text("typing "))
                   .child(component(TypingIndicator, TypingIndicatorProps{true}))
             : h("p")
                   .cls("truncate text-xs text-zv-muted dark:text-zv-muted-dark")
                   .child(text(p.model_name.empty() ? std::string("On-device") : p.model_name));
  Element header =
      h("header")
          .cls("flex h-14 shrink-0 items-center gap-2 border-b border-zv-border bg-zv-header px-2 "
               "dark:border-zv-border-dark dark:bg-zv-header-dark sm:px-4")
          .child(h("span")
                     .cls("flex h-10 w-10 items-center justify-center rounded-full bg-zv-teal/15 text-zv-teal "
                          "dark:text-zv-accent-dark")
                     .child(icon(IconKind::AutoAwesome, "h-5 w-5")))
          .child(h("div")
                     .cls("min-w-0 flex-1")
                     .child(h("p").cls("truncate font-medium text-zv-ink dark:text-zv-ink-dark").child(text("Local AI")))
                     .child(std::move(subtitle)))
          .child(component(HeaderMenu, HeaderMenuProps{std::nullopt, p.menu}));
  // The assistant takes no files, so the composer never offers to attach one.
  MessageThreadProps thread;
  thread.chat_id = kLocalAiId;
  thread.on_send = p.on_send;
  thread.composer_disabled = p.composer_disabled;
  thread.composer_hint = p.composer_hint;
  thread.attach_disabled = true;
  thread.generating = p.generating;
  thread.on_stop = p.on_stop;
  return h("div")
      .cls("relative flex h-full min-h-0 flex-col bg-zv-panel dark:bg-zv-panel-dark")
      .child(std::move(header))
      .child(component(MessageThread, std::move(thread)));
}

}  // namespace parlora_ui::components
