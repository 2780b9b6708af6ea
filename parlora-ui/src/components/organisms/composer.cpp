#include <string>

#include <ui_runtime/task.hpp>

#include "composer_parts.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/data/text.hpp"
#include "parlora_ui/time_util.hpp"

namespace parlora_ui::components {

using data::models::DeliveryStatus;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace composer_parts {

Element quote_strip(AppStateSignal app, std::uint64_t chat_id) {
  const auto& drafts = app.read().reply_drafts;
  const auto it = drafts.find(chat_id);
  if (it == drafts.end()) return ui_runtime::empty();
  return h("div")
      .cls("mb-2 flex items-start gap-2 rounded-lg border-l-2 border-zv-teal bg-black/5 px-2 py-1 dark:border-zv-green "
           "dark:bg-white/5")
      .child(h("div")
                 .cls("min-w-0 flex-1")
                 .child(h("p").cls("text-xs font-semibold text-zv-teal dark:text-zv-accent-dark").text_child(it->second.author))
                 .child(h("p").cls("truncate text-xs text-zv-muted dark:text-zv-muted-dark").text_child(it->second.text)))
      .child(h("button")
                 .attr("type", "button")
                 .cls("text-xs text-zv-muted hover:text-zv-ink dark:text-zv-muted-dark")
                 .attr("title", "Clear quote")
                 .on("click", [app, chat_id](Event&) {
                   app.with_mut([&](state::AppState& s) { s.reply_drafts.erase(chat_id); });
                 })
                 .text_child("\u2715"));
}

void use_draft_reload(AppStateSignal app, ui_runtime::Signal<std::string> draft, std::uint64_t chat_id) {
  ui_runtime::use_effect(chat_id, [app, draft, chat_id] {
    const auto& drafts = app.peek().drafts;
    const auto it = drafts.find(chat_id);
    draft.set(it == drafts.end() ? std::string() : it->second);
  });
}

void store_draft(AppStateSignal app, std::uint64_t chat_id, const std::string& value) {
  app.with_mut([&](state::AppState& s) {
    if (value.empty())
      s.drafts.erase(chat_id);
    else
      s.drafts[chat_id] = value;
  });
}

}  // namespace composer_parts

namespace {

void set_delivery(AppStateSignal app, std::uint64_t chat_id, std::uint64_t message_id, DeliveryStatus d) {
  app.with_mut([&](state::AppState& s) {
    if (auto* chat = s.chat(chat_id)) {
      if (data::models::Message* m = chat->messages.find(message_id)) m->delivery = d;
    }
  });
}

// Delivered after 600 ms, the other side typing 600 ms later, its canned
// reply and the read ticks 1800 ms after that.
ui_runtime::Task<void> reply_sequence(AppStateSignal app, std::uint64_t chat_id, std::uint64_t message_id) {
  co_await time_util::sleep_ms(600);
  set_delivery(app, chat_id, message_id, DeliveryStatus::Delivered);
  co_await time_util::sleep_ms(600);
  app.with_mut([&](state::AppState& s) { s.typing_chat = chat_id; });
  co_await time_util::sleep_ms(1800);
  app.with_mut([&](state::AppState& s) { state::composer_finish_reply(s, chat_id); });
  set_delivery(app, chat_id, message_id, DeliveryStatus::Read);
}

constexpr const char* kRoundButton =
    "mb-1 flex h-10 w-10 shrink-0 items-center justify-center rounded-full text-zv-muted hover:bg-black/5 "
    "dark:text-zv-muted-dark dark:hover:bg-white/5";

struct AttachItem {
  const char* label;
  IconKind icon;
};
constexpr AttachItem kAttachItems[] = {{"Photos", IconKind::Image}, {"Camera", IconKind::Camera},
                                       {"Document", IconKind::Description}};

}  // namespace

Element Composer(const ComposerProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const auto draft = ui_runtime::use_signal(std::string());
  const auto emoji_open = ui_runtime::use_signal(false);
  const auto attach_open = ui_runtime::use_signal(false);
  const std::uint64_t chat_id = p.chat_id;
  composer_parts::use_draft_reload(app, draft, chat_id);

  const std::string current = draft.read();
  const bool can_send = !data::text::trim(current).empty();
  auto send = [app, draft, emoji_open, attach_open, chat_id] {
    const std::string copy = draft.peek();
    bool sent = false;
    std::uint64_t id = 0;
    app.with_mut([&](state::AppState& s) {
      id = s.next_message_id;
      sent = state::composer_commit_send(s, chat_id, copy);
    });
    if (!sent) return;
    emoji_open.set(false);
    attach_open.set(false);
    draft.set(std::string());
    app.with_mut([&](state::AppState& s) { s.drafts.erase(chat_id); });
    ui_runtime::spawn(reply_sequence(app, chat_id, id));
  };

  Element root = h("div");
  root.cls("relative shrink-0 border-t border-zv-border bg-zv-header px-2 py-2 dark:border-zv-border-dark "
           "dark:bg-zv-header-dark sm:px-3");
  const auto on_pick = ui_runtime::use_callback<void(std::string)>(
      [draft](std::string e) { draft.with_mut([&](std::string& d) { d += e; }); });
  if (emoji_open.read()) root.child(component(EmojiPicker, EmojiPickerProps{on_pick}));
  if (attach_open.read()) {
    Element menu = h("div");
    menu.cls("absolute bottom-14 left-12 z-20 w-48 overflow-hidden rounded-xl border border-zv-border bg-zv-panel "
             "shadow-xl dark:border-zv-border-dark dark:bg-zv-panel-dark");
    for (const AttachItem& item : kAttachItems) {
      menu.child(h("button")
                     .attr("type", "button")
                     .cls("flex w-full items-center gap-3 px-4 py-3 text-left text-sm text-zv-ink hover:bg-zv-header "
                          "dark:text-zv-ink-dark dark:hover:bg-zv-header-dark")
                     .on("click", [attach_open](Event&) { attach_open.set(false); })
                     .child(icon(item.icon, "h-5 w-5 text-zv-teal dark:text-zv-accent-dark"))
                     .child(h("span").text_child(item.label)));
    }
    root.child(menu);
  }
  root.child(composer_parts::quote_strip(app, chat_id));

  Element row = h("div");
  row.cls("flex items-end gap-1.5");
  row.child(h("button")
                .attr("type", "button")
                .cls(kRoundButton)
                .attr("title", "Emoji")
                .on("click", [emoji_open, attach_open](Event&) {
                  emoji_open.set(!emoji_open.peek());
                  attach_open.set(false);
                })
                .child(icon(IconKind::EmojiEmotions, "h-6 w-6")));
  row.child(h("button")
                .attr("type", "button")
                .cls(kRoundButton)
                .attr("title", "Attach")
                .on("click", [emoji_open, attach_open](Event&) {
                  const bool was = attach_open.peek();
                  emoji_open.set(false);
                  attach_open.set(!was);
                })
                .child(icon(IconKind::AttachFile, "h-5 w-5")));
  row.child(h("textarea")
                .cls("max-h-32 min-h-[40px] flex-1 resize-none rounded-xl border-0 bg-zv-panel px-3 py-2.5 text-[15px] "
                     "text-zv-ink outline-none dark:bg-zv-panel-dark dark:text-zv-ink-dark")
                .attr("rows", "1")
                .attr("placeholder", "Type a message")
                .value(current)
                .on("input", [app, draft, chat_id](Event& e) {
                  std::string v = e.form().value;
                  draft.set(v);
                  composer_parts::store_draft(app, chat_id, v);
                })
                .on("keydown", [send](Event& e) {
                  const auto k = e.keyboard();
                  // A key that ends an input method's composition is not a send.
                  if (k.key != "Enter" || k.modifiers.shift || k.is_composing) return;
                  e.prevent_default();
                  send();
                }));
  row.child(h("button")
                .attr("type", "button")
                .cls("mb-1 flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-zv-teal text-white "
                     "hover:bg-zv-teal-dark dark:bg-zv-green dark:hover:bg-zv-teal")
                .attr("title", can_send ? "Send" : "Voice message")
                .on("click", [send, can_send](Event&) {
                  if (can_send) send();
                })
                .child(icon(can_send ? IconKind::Send : IconKind::Mic, "h-5 w-5")));
  root.child(row);
  return root;
}

}  // namespace parlora_ui::components
