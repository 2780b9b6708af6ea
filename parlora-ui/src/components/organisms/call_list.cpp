#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/calls.hpp"
#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/overlays.hpp"
#include "parlora_ui/screen_hooks.hpp"

namespace parlora_ui::components {

using data::models::CallEntry;
using data::models::Contact;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

std::string git_url_for_display(const std::string& url) { return url_without_user_info(url); }


Element CallList(const CallListProps& p) {
  const auto calls = ui_runtime::use_context<CallControllerSignal>();
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const nav::Nav nav = nav::use_nav();
  const auto sheet_open = ui_runtime::use_signal(false);
  const Element menu_entries = screen_hooks::use_call_list_menu_entries(sheet_open, calls, app, nav);

  std::vector<CallEntry> history = app.read().calls;
  std::vector<Contact> contacts = app.read().contacts;

  Element rows = h("div");
  rows.cls("flex-1 overflow-y-auto");
  for (const CallEntry& e : history) {
    const bool active = p.active.kind() == NavTarget::Kind::Call && p.active.id() == e.id;
    rows.child(component(CallListItem, CallListItemProps{e, active}));
  }

  Element pane = h("div");
  pane.cls("relative flex h-full w-full min-w-0 flex-1 flex-col bg-zv-panel dark:bg-zv-panel-dark md:border-r "
           "md:border-zv-border dark:md:border-zv-border-dark");
  pane.child(h("div")
                 .cls("flex h-14 shrink-0 items-center justify-between border-b border-zv-border bg-zv-header px-2 "
                      "dark:border-zv-border-dark dark:bg-zv-header-dark sm:px-4")
                 .child(h("h1").cls("px-2 text-base font-semibold text-zv-ink dark:text-zv-ink-dark").text_child("Calls"))
                 .child(component(HeaderMenu, HeaderMenuProps{std::nullopt, menu_entries})));
  pane.child(rows);
  if (!sheet_open.read()) return pane;

  Element list = h("div");
  list.cls("max-h-80 overflow-y-auto");
  list.child(new_call_contact_rows(std::move(contacts), [sheet_open, calls, nav](std::uint64_t id, bool video) {
    sheet_open.set(false);
    start_outgoing_call(calls, nav, id, video);
  }));
  Element close = h("button");
  close.attr("type", "button")
      .cls("rounded-full p-1 text-zv-muted hover:bg-zv-header dark:text-zv-muted-dark dark:hover:bg-zv-header-dark");
  close.on("click", [sheet_open](Event&) { sheet_open.set(false); });
  close.child(icon(IconKind::Close, "h-5 w-5"));
  Element panel = h("div");
  panel.cls("max-h-[70%] w-full max-w-md overflow-hidden rounded-t-2xl bg-zv-panel shadow-2xl dark:bg-zv-panel-dark "
            "sm:rounded-2xl");
  panel.on("click", [](Event& e) { e.stop_propagation(); });
  panel.child(h("div")
                  .cls("flex items-center justify-between border-b border-zv-border px-4 py-3 dark:border-zv-border-dark")
                  .child(h("h2").cls("font-semibold text-zv-ink dark:text-zv-ink-dark").text_child("New call"))
                  .child(close));
  panel.child(list);
  Element overlay = h("div");
  overlay.cls("absolute inset-0 z-30 flex items-end justify-center bg-black/40 sm:items-center");
  overlay.on("click", [sheet_open](Event&) { sheet_open.set(false); });
  overlay.child(panel);
  pane.child(overlay);
  return pane;
}

}  // namespace parlora_ui::components
