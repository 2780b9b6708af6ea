/*
 * Draws a pane with a title row, a search field and one row per visible contact. The contact ids
 * and the search text are copied out of the shared app state on render, and the rows are built
 * from the ids. Typing in the field writes back to that same state, from which the next render
 * takes its text. Until the data is ready, a skeleton stands in for the rows.
 */
#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/components/overlays.hpp"
#include "parlora_ui/components/settings.hpp"

namespace parlora_ui::components {

using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

// A contact's own page and its file page both count as that contact being open, so its row is
// marked on either. Other targets give nullopt, and their id is not read.
std::optional<std::uint64_t> open_contact_of(const NavTarget& target) {
  if (target.kind() == NavTarget::Kind::Contact || target.kind() == NavTarget::Kind::ContactFiles) return target.id();
  return std::nullopt;
}

Element ContactListPane(const ContactListPaneProps& p) {
  const bool loaded = use_data_ready();
  const std::optional<std::uint64_t> open = open_contact_of(p.current);
  const auto app = ui_runtime::use_context<AppStateSignal>();
  // Plain copies, filled in the block below so that neither the state reference nor the pointers
  // from visible_contacts are used past its end.
  std::string search;
  std::vector<std::uint64_t> ids;
  {
    const state::AppState& s = app.read();
    search = s.search;
    const auto visible = s.visible_contacts();
    ids.reserve(visible.size());
    for (const auto* c : visible) ids.push_back(c->id);
  }

  Element actions = h("div").cls("flex items-center gap-2");
  if (p.on_add) {
    actions.child(component(IconButton, IconButtonProps{IconKind::PersonAdd, "Add contact", "",
                                                        MouseHandler([cb = *p.on_add](Event&) { cb(); })}));
  }
  // The menu button shows even without entries.
  actions.child(component(HeaderMenu, HeaderMenuProps{std::nullopt, p.menu.value_or(ui_runtime::fragment({}))}));

  Element body = h("div").cls("flex-1 overflow-y-auto");
  // Readiness is tested before emptiness; otherwise a list still loading would claim that there
  // are no contacts.
  if (!loaded) {
    body.child(component(ListSkeleton, ListSkeletonProps{8, true}));
  } else if (ids.empty()) {
    body.child(h("div")
                   .cls("px-6 py-10 text-center text-sm text-zv-muted dark:text-zv-muted-dark")
                   .text_child("No contacts yet. Tap Add contact to get started."));
  } else {
    std::vector<Element> rows;
    rows.reserve(ids.size());
    for (const std::uint64_t id : ids) {
      // An empty `open` compares unequal to any id, so no row is marked when no contact is open.
      rows.push_back(component(ContactListItem, ContactListItemProps{id, open == id, p.on_retry}).key(std::to_string(id)));
    }
    body.children(std::move(rows));
  }

  return h("div")
      .cls("flex h-full w-full min-w-0 flex-1 flex-col bg-zv-panel dark:bg-zv-panel-dark md:border-r "
           "md:border-zv-border dark:md:border-zv-border-dark")
      .child(h("div")
                 .cls("flex h-14 shrink-0 items-center justify-between gap-2 border-b border-zv-border bg-zv-header px-2 "
                      "dark:border-zv-border-dark dark:bg-zv-header-dark sm:px-4")
                 .child(h("h1").cls("px-2 text-base font-semibold text-zv-ink dark:text-zv-ink-dark").text_child("Contacts"))
                 .child(actions))
      .child(h("div").cls("px-3 pb-2 pt-2").child(component(
          SearchField, SearchFieldProps{search, "Search contacts",
                                        TextHandler([app](std::string v) {
                                          app.with_mut([&](state::AppState& s) { s.search = std::move(v); });
                                        })})))
      .child(body);
}

}  // namespace parlora_ui::components
