#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <ui_runtime/mounted.hpp>
#include <ui_runtime/task.hpp>

#include "parlora_ui/components/ai.hpp"
#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/data/text.hpp"
#include "parlora_ui/time_util.hpp"

namespace parlora_ui::components {

using data::models::Chat;
using data::models::Message;
using data::models::MessageAuthor;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::MountedElement;

namespace {

using Seen = std::tuple<std::uint64_t, std::size_t, std::size_t>;

ui_runtime::Task<void> scroll_to_end(ui_runtime::Signal<std::optional<MountedElement>> anchor) {
  co_await time_util::sleep_ms(50);
  if (!anchor.alive()) co_return;
  const std::optional<MountedElement> el = anchor.peek();
  if (!el) co_return;
  (void)co_await el->scroll_to(ui_runtime::ScrollBehavior::Instant);
}

std::string quoted_text(const Message& m) {
  if (!m.text.empty()) return m.text;
  if (m.attachment) return "\U0001F4CE " + m.attachment->name;
  if (!m.transfer) return {};
  return "\U0001F4CE " + m.transfer->file_name;
}

bool same_contact(const MessageAuthor& a, const MessageAuthor& b) {
  return a.is_contact() && b.is_contact() && a.contact_id == b.contact_id;
}

}  // namespace

Element MessageThread(const MessageThreadProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const auto query = ui_runtime::use_signal(std::string());
  const auto loaded_chat = ui_runtime::use_signal(std::optional<std::uint64_t>());
  const auto anchor = ui_runtime::use_signal(std::optional<MountedElement>());
  const auto seen = ui_runtime::use_signal(std::optional<Seen>());
  const std::uint64_t chat_id = p.chat_id;

  ui_runtime::use_effect(chat_id, [app, query, loaded_chat, chat_id] {
    if (loaded_chat.peek() == chat_id) return;
    const auto& searches = app.peek().thread_texts;
    const auto it = searches.find(chat_id);
    query.set(it == searches.end() ? std::string() : it->second);
    loaded_chat.set(chat_id);
  });
  ui_runtime::use_effect([app, chat_id] {
    const Chat* chat = app.read().chat(chat_id);
    if (!chat || chat->unread == 0) return;
    app.with_mut([&](state::AppState& s) {
      Chat* c = s.chat(chat_id);
      if (!c) return;
      std::uint32_t n = 0;
      for (const Message& m : c->messages) n += m.author.is_contact() ? 1 : 0;
      s.read_cursors[chat_id] = n;
      c->unread = 0;
    });
  });
  ui_runtime::use_effect([app, seen, anchor, chat_id] {
    const state::AppState& s = app.read();
    const bool typing = s.typing_chat == chat_id;
    std::size_t own = 0;
    std::size_t last_len = 0;
    if (const Chat* chat = s.chat(chat_id)) {
      for (const Message& m : chat->messages) own += m.author.is_own() ? 1 : 0;
      if (typing && !chat->messages.empty()) last_len = chat->messages.back().text.size();
    }
    const std::optional<Seen> before = seen.read();
    bool scroll = true;
    if (before && std::get<0>(*before) == chat_id && own <= std::get<1>(*before))
      scroll = typing && last_len != std::get<2>(*before);
    const Seen now{chat_id, own, last_len};
    if (before != now) seen.set(now);
    if (scroll) ui_runtime::spawn(scroll_to_end(anchor));
  });

  const auto on_reply = ui_runtime::use_callback<void(Message)>([app, chat_id](Message m) {
    const std::string author = app.peek().author_label(m.author);
    app.with_mut([&](state::AppState& st) { st.reply_drafts[chat_id] = data::models::ReplyQuote{author, quoted_text(m)}; });
  });

  const auto on_search = ui_runtime::use_callback<void(std::string)>([app, query, chat_id](std::string v) {
    query.set(v);
    app.with_mut([&](state::AppState& st) {
      if (!data::text::trim(v).empty())
        st.thread_texts[chat_id] = v;
      else
        st.thread_texts.erase(chat_id);
    });
  });
  const state::AppState& s = app.read();
  const Chat* chat = s.chat(chat_id);
  if (!chat) {
    return h("div").cls("flex flex-1 items-center justify-center text-zv-muted").text_child("Chat not found.");
  }
  const bool is_group = chat->group() != nullptr;
  const bool local_ai = chat->is_local_ai();
  const bool typing = s.typing_chat == chat_id;
  const std::string q = query.read();

  std::vector<Element> rows;
  rows.reserve(chat->messages.size() + 8);
  std::string last_day;
  const Message* prev = nullptr;
  std::size_t i = 0;
  for (const Message& m : chat->messages) {
    if (!q.empty() && !state::message_matches_query(m, q)) continue;
    if (m.day_label != last_day) {
      last_day = m.day_label;
      rows.push_back(component(DateSeparator, DateSeparatorProps{last_day}).key("day-" + last_day + "-" + std::to_string(i)));
    }
    const bool contact = m.author.is_contact();
    const bool show_author = contact && (prev == nullptr || !same_contact(prev->author, m.author));
    rows.push_back(component(MessageBubble, MessageBubbleProps{m, is_group, show_author, contact && local_ai,
                                                               p.on_cancel_transfer, on_reply})
                       .key(std::to_string(m.id)));
    prev = &m;
    ++i;
  }
  const bool nothing_listed = i == 0;

  Element list_children = ui_runtime::fragment(std::move(rows));
  std::vector<Element> tail;
  tail.push_back(list_children);
  if (nothing_listed && !data::text::trim(q).empty()) {
    tail.push_back(
        h("p").cls("px-4 py-6 text-center text-sm text-zv-muted dark:text-zv-muted-dark").text_child("No messages match"));
  }
  if (typing) tail.push_back(component(TypingIndicator, TypingIndicatorProps{false}));
  tail.push_back(h("div").cls("h-1").on("mounted", [anchor](Event& e) {
    if (auto m = e.mounted()) anchor.set(*m);
  }));

  Element root = h("div");
  root.cls("flex min-h-0 flex-1 flex-col");
  if (p.show_search) {
    root.child(h("div")
                   .cls("shrink-0 border-b border-zv-border px-2 py-2 dark:border-zv-border-dark")
                   .child(component(SearchField, SearchFieldProps{q, "Search this chat", on_search})));
  }
  root.child(h("div")
                 .cls("min-h-0 flex-1 overflow-y-auto")
                 .child(component(PatternBackground,
                                  PatternBackgroundProps{"min-h-full space-y-1 bg-zv-chat py-3 dark:bg-zv-chat-dark",
                                                         ui_runtime::fragment(std::move(tail)), PatternStyle::Leaves})));
  if (p.confirm_summary && !p.confirm_summary->empty()) {
    root.child(component(ToolConfirmBanner,
                         ToolConfirmBannerProps{*p.confirm_summary, p.confirm_detail,
                                                [cb = p.on_confirm_accept] {
                                                  if (cb) (*cb)();
                                                },
                                                [cb = p.on_confirm_reject] {
                                                  if (cb) (*cb)();
                                                }}));
  }
  if (p.clarify_question && !p.clarify_question->empty() && p.on_clarify_answer) {
    root.child(component(AiClarificationCard,
                         AiClarificationCardProps{*p.clarify_question, p.clarify_options, *p.on_clarify_answer}));
  }
  if (p.on_send) {
    LiveComposerProps lp;
    lp.chat_id = chat_id;
    lp.disabled = p.composer_disabled;
    lp.disabled_hint = p.composer_hint;
    lp.on_send = *p.on_send;
    lp.on_attach = p.on_attach;
    lp.attach_disabled = p.attach_disabled;
    lp.generating = p.generating;
    lp.on_stop = p.on_stop;
    root.child(component(LiveComposer, lp));
  } else {
    root.child(component(Composer, ComposerProps{chat_id}));
  }
  return root;
}

}  // namespace parlora_ui::components
