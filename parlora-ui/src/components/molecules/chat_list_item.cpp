#include <optional>
#include <string>

#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components {

using data::models::Chat;
using data::models::Message;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

// What one row shows, copied out of the state so that no read is held while
// the children render.
struct RowData {
  std::string title;
  std::string emoji;
  std::string preview;
  std::string time_text;
  std::optional<data::models::DeliveryStatus> ticks;
  std::uint64_t seed = 0;
  std::uint32_t unread = 0;
  bool pinned = false;
  bool muted = false;
};

std::optional<RowData> row_data(const state::AppState& s, std::uint64_t chat_id) {
  const Chat* chat = s.chat(chat_id);
  if (!chat) return std::nullopt;
  RowData r;
  r.title = s.chat_title(*chat);
  r.emoji = s.chat_emoji(*chat);
  r.preview = s.preview_text(*chat);
  r.seed = chat_color_seed(s, *chat);
  const Message* last = nullptr;
  for (auto it = chat->messages.rbegin(); it != chat->messages.rend(); ++it) {
    if (!it->author.is_system()) {
      last = &*it;
      break;
    }
  }
  if (!last && !chat->messages.empty()) last = &chat->messages.back();
  if (last) {
    r.time_text = last->day_label == "Today" ? last->time_label : last->day_label;
    if (last->author.is_own()) r.ticks = last->delivery;
  }
  r.unread = chat->unread;
  r.pinned = chat->pinned != 0;
  r.muted = chat->muted;
  return r;
}

}  // namespace

std::uint64_t chat_color_seed(const state::AppState& s, const Chat& chat) {
  if (const auto* d = chat.direct()) {
    const auto* c = s.contact(d->contact_id);
    return c ? c->color_seed : 0;
  }
  if (const auto* g = chat.group()) return g->title.size();
  return 3;
}

Element ChatListItem(const ChatListItemProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const std::optional<RowData> r = row_data(app.read(), p.chat_id);
  if (!r) return ui_runtime::empty();

  Element title = h("span");
  title.cls("truncate font-medium text-zv-ink dark:text-zv-ink-dark").text_child(r->title);
  if (r->pinned) title.child(h("span").cls("ml-1 text-xs text-zv-muted dark:text-zv-muted-dark").text_child("\U0001F4CC"));
  if (r->muted) title.child(h("span").cls("ml-1 text-xs text-zv-muted dark:text-zv-muted-dark").text_child("\U0001F507"));

  Element preview = h("div");
  preview.cls("flex min-w-0 items-center gap-1 text-sm text-zv-muted dark:text-zv-muted-dark");
  if (r->ticks) preview.child(component(TickMarks, TickMarksProps{*r->ticks}));
  preview.child(h("span").cls("truncate").text_child(r->preview));

  Element body =
      h("div")
          .cls("min-w-0 flex-1 border-b border-zv-border dark:border-zv-border-dark pb-3")
          .child(h("div")
                     .cls("flex items-baseline justify-between gap-2")
                     .child(title)
                     .child(h("span")
                                .cls(r->unread > 0 ? "shrink-0 text-xs font-medium text-zv-teal dark:text-zv-accent-dark"
                                                   : "shrink-0 text-xs text-zv-muted dark:text-zv-muted-dark")
                                .text_child(r->time_text)))
          .child(h("div")
                     .cls("mt-0.5 flex items-center justify-between gap-2")
                     .child(preview)
                     .child(component(UnreadBadge, UnreadBadgeProps{r->unread})));

  const std::string cls = std::string("flex w-full items-center gap-3 px-3 py-3 transition-colors ") +
                          (p.active ? "bg-zv-header dark:bg-zv-header-dark"
                                    : "hover:bg-zv-header/70 dark:hover:bg-zv-header-dark/70");
  return component(nav::NavLink,
                   nav::NavLinkProps{NavTarget::Chat(p.chat_id), cls, std::nullopt,
                                     ui_runtime::fragment({component(Avatar, AvatarProps{r->emoji, static_cast<std::size_t>(r->seed),
                                                                                         AvatarSize::Medium}),
                                                           body})});
}

std::vector<Element> chat_list_rows(const std::vector<std::uint64_t>& ids, const NavTarget& active) {
  std::optional<std::uint64_t> selected;
  if (active.kind() == NavTarget::Kind::Chat || active.kind() == NavTarget::Kind::ChatFiles) selected = active.id();
  std::vector<Element> rows;
  rows.reserve(ids.size());
  for (const std::uint64_t id : ids) rows.push_back(component(ChatListItem, ChatListItemProps{id, selected == id}));
  return rows;
}

}  // namespace parlora_ui::components
