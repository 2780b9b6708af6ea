#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/calls.hpp"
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

std::string git_url_for_display(const std::string& url) {
  // The authority runs from after "//" to the first "/", "?" or "#"; a
  // user part ends at its last "@".
  const std::size_t scheme = url.find("//");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 2;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start || at >= end) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

namespace {

constexpr const char* kSheetButton =
    "flex h-10 w-10 items-center justify-center rounded-full text-zv-teal hover:bg-zv-header dark:text-zv-green "
    "dark:hover:bg-zv-header-dark";

}  // namespace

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
  for (const Contact& c : contacts) {
    auto call_button = [&](bool video) {
      Element b = h("button");
      b.attr("type", "button").attr("title", video ? "Video call" : "Voice call").cls(kSheetButton);
      b.on("click", [sheet_open, calls, nav, id = c.id, video](Event&) {
        sheet_open.set(false);
        start_outgoing_call(calls, nav, id, video);
      });
      b.child(icon(video ? IconKind::Videocam : IconKind::Call, "h-5 w-5"));
      return b;
    };
    list.child(h("div")
                   .cls("flex items-center gap-2 border-b border-zv-border px-3 py-2 dark:border-zv-border-dark")
                   .child(component(Avatar, AvatarProps{c.avatar, static_cast<std::size_t>(c.color_seed), AvatarSize::Medium}))
                   .child(h("div").cls("min-w-0 flex-1")
                              .child(h("p").cls("truncate font-medium text-zv-ink dark:text-zv-ink-dark").text_child(c.display_name))
                              .child(h("p").cls("text-sm text-zv-muted dark:text-zv-muted-dark")
                                         .text_child(git_url_for_display(c.git_url))))
                   .child(call_button(false))
                   .child(call_button(true)));
  }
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
