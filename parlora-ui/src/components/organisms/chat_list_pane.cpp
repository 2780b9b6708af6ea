#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/components/overlays.hpp"

namespace parlora_ui::components {

using nav::NavTarget;
using state::ChatFilter;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

Element ChatListPane(const ChatListPaneProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const std::optional<LoadedFlag> flag = ui_runtime::try_use_context<LoadedFlag>();
  const bool loaded = flag ? flag->loaded.read() : true;

  const std::string search = app.read().search;
  const ChatFilter filter = app.read().chat_filter;
  // The assistant's chat is never listed here, so it does not count as a
  // chat the search or the filter hid.
  const auto& all_chats = app.read().chats;
  const std::size_t total = static_cast<std::size_t>(
      std::count_if(all_chats.begin(), all_chats.end(), [](const auto& c) { return !c.is_local_ai(); }));
  std::vector<std::uint64_t> ids;
  {
    const auto visible = app.read().visible_chats();
    ids.reserve(visible.size());
    for (const auto* c : visible) ids.push_back(c->id);
  }

  const auto on_new_group = ui_runtime::use_callback<void()>([cb = p.on_new_group] {
    if (cb) (*cb)();
  });
  const auto on_add_contact = ui_runtime::use_callback<void()>([cb = p.on_add_contact] {
    if (cb) (*cb)();
  });
  const auto on_search = ui_runtime::use_callback<void(std::string)>(
      [app](std::string text) { app.with_mut([&](state::AppState& s) { s.search = std::move(text); }); });
  auto chip = [&](const char* label, ChatFilter value) {
    return component(FilterChip, FilterChipProps{label, filter == value, [app, value](ui_runtime::Event&) {
                                                   app.with_mut([&](state::AppState& s) { s.chat_filter = value; });
                                                 }});
  };

  std::vector<Element> entries;
  if (p.on_new_group)
    entries.push_back(component(HeaderMenuItem, HeaderMenuItemProps{"New group", IconKind::Group, false, on_new_group}));
  else
    entries.push_back(ui_runtime::empty());
  if (p.on_add_contact)
    entries.push_back(
        component(HeaderMenuItem, HeaderMenuItemProps{"Add contact", IconKind::PersonAdd, false, on_add_contact}));
  else
    entries.push_back(ui_runtime::empty());
  if (p.menu_items && (p.on_new_group || p.on_add_contact))
    entries.push_back(component(HeaderMenuDivider, HeaderMenuDividerProps{}));
  else
    entries.push_back(ui_runtime::empty());
  entries.push_back(p.menu_items ? *p.menu_items : ui_runtime::empty());

  Element list = h("div");
  list.cls("flex-1 overflow-y-auto");
  if (!loaded) {
    list.child(component(ListSkeleton, ListSkeletonProps{8, true}));
  } else if (!ids.empty()) {
    list.children(chat_list_rows(ids, p.active));
  } else if (total > 0) {
    list.child(h("div")
                   .cls("px-6 py-10 text-center text-sm text-zv-muted dark:text-zv-muted-dark")
                   .text_child("No chats match your search."));
  } else {
    list.child(h("div")
                   .cls("flex flex-col items-center gap-3 px-6 py-10 text-center")
                   .child(h("p")
                              .cls("text-sm text-zv-muted dark:text-zv-muted-dark")
                              .text_child("No chats yet. Add a contact to get started.")));
  }

  Element pane = h("div");
  pane.cls("relative flex h-full w-full min-w-0 flex-1 flex-col bg-zv-panel dark:bg-zv-panel-dark md:border-r "
           "md:border-zv-border dark:md:border-zv-border-dark");
  pane.child(h("div")
                 .cls("flex h-14 shrink-0 items-center justify-between gap-2 border-b border-zv-border bg-zv-header px-2 "
                      "dark:border-zv-border-dark dark:bg-zv-header-dark sm:px-4")
                 .child(h("h1").cls("px-2 text-base font-semibold text-zv-ink dark:text-zv-ink-dark").text_child("Chats"))
                 .child(h("div")
                            .cls("flex items-center gap-2")
                            .child(component(HeaderMenu,
                                             HeaderMenuProps{std::nullopt, ui_runtime::fragment(std::move(entries))}))));
  pane.child(h("div")
                 .cls("min-w-0 px-3 pb-2 pt-2")
                 .child(component(SearchField, SearchFieldProps{search, "Search or start a new chat", on_search})));
  pane.child(h("div")
                 .cls("flex gap-2 overflow-x-auto px-3 pb-2")
                 .child(chip("All", ChatFilter::All))
                 .child(chip("Unread", ChatFilter::Unread))
                 .child(chip("Groups", ChatFilter::Groups)));
  pane.child(list);
  if (p.fab)
    pane.child(h("div")
                   .cls("pointer-events-none absolute bottom-4 right-4 z-10")
                   .child(h("div").cls("pointer-events-auto").child(*p.fab)));
  return pane;
}

}  // namespace parlora_ui::components
