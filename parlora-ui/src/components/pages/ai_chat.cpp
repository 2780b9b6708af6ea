#include <algorithm>
#include <vector>

#include <ui_runtime/events.hpp>

#include "parlora_ui/components/ai.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/components/overlays.hpp"
#include "parlora_ui/data/text.hpp"

namespace parlora_ui::components {

using data::models::kLocalAiId;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::text;

namespace {

// The three bouncing dots in their inline form.
Element inline_typing_dots() {
  Element dots = h("span").cls("inline-flex items-center gap-1 text-zv-muted dark:text-zv-muted-dark");
  for (const char* delay : {"0ms", "150ms", "300ms"}) {
    dots.child(h("span")
                   .cls("h-1.5 w-1.5 animate-bounce rounded-full bg-current")
                   .attr("style", std::string("animation-delay: ") + delay));
  }
  return dots;
}

}  // namespace

Element AiThreadMessage(const AiThreadMessageProps& p) {
  const bool own = p.message.author.is_own();
  // The assistant's replies are untrusted text: they only ever become text
  // nodes, never markup.
  return h("div")
      .cls(own ? "flex justify-end px-3 py-1" : "flex justify-start px-3 py-1")
      .child(h("p")
                 .cls(own ? "max-w-[80%] whitespace-pre-wrap break-words rounded-lg bg-zv-teal/15 px-3 py-2 "
                            "text-sm text-zv-ink dark:text-zv-ink-dark"
                          : "max-w-[80%] whitespace-pre-wrap break-words rounded-lg bg-zv-incoming px-3 py-2 "
                            "text-sm text-zv-ink dark:bg-zv-incoming-dark dark:text-zv-ink-dark")
                 .child(text(p.message.text)));
}

namespace {

// Every message but the newest. A reply streams into the newest message
// only, so the earlier ones render again only when the set of them
// changes (one appended, or the chat cleared), not at every piece.
struct EarlierMessagesProps {
  std::uint64_t chat_id = 0;
  std::size_t count = 0;
  std::uint64_t first_id = 0;
  std::uint64_t last_id = 0;
  friend bool operator==(const EarlierMessagesProps&, const EarlierMessagesProps&) = default;
};

Element EarlierMessages(const EarlierMessagesProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  std::vector<Element> out;
  if (const auto* chat = app.peek().chat(p.chat_id)) {
    const std::size_t n = std::min(p.count, chat->messages.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& m = chat->messages[i];
      out.push_back(component(AiThreadMessage, AiThreadMessageProps{m}).key(std::to_string(m.id)));
    }
  }
  return ui_runtime::fragment(std::move(out));
}

}  // namespace

Element AiThread(const AiThreadProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const auto draft = ui_runtime::use_signal(std::string());
  Element list = h("div").cls("flex min-h-0 flex-1 flex-col overflow-y-auto py-2");
  if (const auto* chat = app.read().chat(p.chat_id); chat && !chat->messages.empty()) {
    const auto& msgs = chat->messages;
    const std::size_t earlier = msgs.size() - 1;
    list.child(component(EarlierMessages,
                         EarlierMessagesProps{p.chat_id, earlier, msgs.front().id,
                                              earlier == 0 ? 0 : msgs[earlier - 1].id}));
    list.child(component(AiThreadMessage, AiThreadMessageProps{msgs.back()}).key(std::to_string(msgs.back().id)));
  }
  const auto on_send = p.on_send;
  const bool disabled = p.composer_disabled;
  auto send = [draft, on_send, disabled] {
    std::string t(data::text::trim(draft.peek()));
    if (disabled || t.empty() || !on_send) return;
    draft.set(std::string());
    (*on_send)(std::move(t));
  };
  Element composer = h("div").cls("flex shrink-0 items-end gap-2 border-t border-zv-border px-3 py-2 "
                                   "dark:border-zv-border-dark");
  composer.child(h("textarea")
                     .cls("min-w-0 flex-1 resize-none rounded-lg bg-zv-header px-3 py-2 text-sm text-zv-ink "
                          "outline-none dark:bg-zv-header-dark dark:text-zv-ink-dark")
                     .attr("rows", "1")
                     .attr("placeholder", p.composer_hint.value_or("Message"))
                     .flag("disabled", disabled)
                     .value(draft.read())
                     .on("input", [draft](Event& e) { draft.set(e.form().value); })
                     .on("keydown", [send](Event& e) {
                       const auto k = e.keyboard();
                       if (k.key == "Enter" && !k.modifiers.shift) {
                         e.prevent_default();
                         send();
                       }
                     }));
  if (p.generating && p.on_stop) {
    composer.child(h("button")
                       .attr("type", "button")
                       .attr("title", "Stop")
                       .cls("shrink-0 rounded-lg bg-red-600 px-3 py-2 text-sm font-semibold text-white")
                       .on("click", [cb = *p.on_stop](Event&) { cb(); })
                       .child(text("Stop")));
  } else {
    composer.child(h("button")
                       .attr("type", "button")
                       .attr("title", "Send")
                       .cls("shrink-0 rounded-lg bg-zv-teal px-3 py-2 text-sm font-semibold text-white "
                            "dark:bg-zv-green")
                       .on("click", [send](Event&) { send(); })
                       .child(text("Send")));
  }
  return h("div").cls("flex min-h-0 flex-1 flex-col").child(std::move(list)).child(std::move(composer));
}

Element AiChatPage(const AiChatPageProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  ui_runtime::use_effect([app] { app.with_mut([](state::AppState& s) { s.ensure_local_ai_chat(); }); });
  const bool typing = app.read().typing_chat == std::optional<std::uint64_t>(kLocalAiId);
  Element subtitle =
      typing ? h("p")
                   .cls("flex items-center gap-1 text-xs text-zv-teal dark:text-zv-green")
                   .child(text("typing "))
                   .child(inline_typing_dots())
             : h("p")
                   .cls("truncate text-xs text-zv-muted dark:text-zv-muted-dark")
                   .child(text(p.model_name.empty() ? std::string("On-device") : p.model_name));
  Element header =
      h("header")
          .cls("flex h-14 shrink-0 items-center gap-2 border-b border-zv-border bg-zv-header px-2 "
               "dark:border-zv-border-dark dark:bg-zv-header-dark sm:px-4")
          .child(h("span")
                     .cls("flex h-10 w-10 items-center justify-center rounded-full bg-zv-teal/15 text-zv-teal "
                          "dark:text-zv-green")
                     .child(icon(IconKind::AutoAwesome, "h-5 w-5")))
          .child(h("div")
                     .cls("min-w-0 flex-1")
                     .child(h("p").cls("truncate font-medium text-zv-ink dark:text-zv-ink-dark").child(text("Local AI")))
                     .child(std::move(subtitle)))
          .child(component(HeaderMenu, HeaderMenuProps{std::nullopt, p.menu}));
  return h("div")
      .cls("relative flex h-full min-h-0 flex-col bg-zv-panel dark:bg-zv-panel-dark")
      .child(std::move(header))
      .child(component(AiThread, AiThreadProps{kLocalAiId, p.on_send, p.composer_disabled, p.composer_hint, true,
                                               p.generating, p.on_stop}));
}

}  // namespace parlora_ui::components
