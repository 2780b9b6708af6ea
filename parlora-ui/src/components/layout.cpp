#include "parlora_ui/components/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <ui_runtime/events.hpp>

#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using nav::NavLink;
using nav::NavLinkProps;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::text;

Element PatternBackground(const PatternBackgroundProps& p) {
  const bool leaves = p.pattern == PatternStyle::Leaves;
  const Asset light = leaves ? LIGHT_LEAVES : LIGHT_RANDOM;
  const Asset dark = leaves ? DARK_LEAVES : DARK_RANDOM;
  const std::string opacity = leaves ? "opacity-30" : "opacity-5";
  auto style = [](const Asset& a) {
    return "background-image: url(" + a.url() + "); background-size: 200px 200px;";
  };
  return h("div")
      .cls(p.cls.empty() ? std::string("relative") : "relative " + p.cls)
      .child(h("div")
                 .cls("pointer-events-none absolute inset-0 z-0 bg-repeat dark:hidden " + opacity)
                 .attr("style", style(light)))
      .child(h("div")
                 .cls("pointer-events-none absolute inset-0 z-0 hidden bg-repeat dark:block " + opacity)
                 .attr("style", style(dark)))
      .child(p.children);
}

Element welcome_pane(IconKind kind, std::string title, std::string hint) {
  Element card =
      h("div")
          .cls("relative z-10 flex h-full flex-col items-center justify-center px-6 text-center")
          .child(h("div")
                     .cls("max-w-md rounded-2xl bg-zv-panel/90 px-8 py-10 shadow-sm dark:bg-zv-panel-dark/90")
                     .child(h("div").cls("mb-4 flex justify-center text-zv-teal dark:text-zv-accent-dark")
                                .child(icon(kind, "h-14 w-14")))
                     .child(h("h2").cls("text-2xl font-light text-zv-ink dark:text-zv-ink-dark").text_child(std::move(title)))
                     .child(h("p")
                                .cls("mt-3 text-sm leading-relaxed text-zv-muted dark:text-zv-muted-dark")
                                .text_child(std::move(hint))));
  return component(PatternBackground,
                   PatternBackgroundProps{"h-full w-full bg-zv-chat dark:bg-zv-chat-dark", card, PatternStyle::Leaves});
}

Element RailLink(const RailLinkProps& p) {
  std::string cls =
      "flex h-12 w-12 items-center justify-center rounded-2xl text-white/80 transition-all duration-200 "
      "hover:rounded-xl hover:bg-white/15 hover:text-white ";
  if (p.active) cls += "!rounded-xl !bg-white/20 !text-white";
  return component(NavLink, NavLinkProps{p.target, std::move(cls), p.label, icon(p.icon, "h-6 w-6")});
}

Element TabLink(const TabLinkProps& p) {
  std::string cls = "flex flex-1 flex-col items-center gap-0.5 py-2 text-white/80 transition-colors hover:text-white ";
  if (p.active) cls += "!text-white";
  return component(NavLink, NavLinkProps{p.target, std::move(cls), std::nullopt,
                                         ui_runtime::fragment({icon(p.icon, "h-6 w-6"),
                                                               h("span").cls("text-xs font-medium").child(text(p.label))})});
}

Element Navbar(const NavbarProps& p) {
  struct Entry {
    const char* label;
    NavTarget target;
    IconKind icon;
  };
  const Entry entries[] = {
      {"Chats", NavTarget::Chats(), IconKind::Chat},
      {"Drive", NavTarget::Drive(), IconKind::Folder},
      {"Contacts", NavTarget::Contacts(), IconKind::Group},
      {"Settings", NavTarget::Settings(), IconKind::Settings},
  };
  Element logo = p.logo ? h("img").attr("src", p.logo->url()).cls("h-10 w-10 rounded-xl object-cover").attr("alt", "Logo")
                        : icon(IconKind::Chat, "h-7 w-7");
  Element rail = h("nav").cls(
      "hidden md:flex absolute left-0 top-0 z-20 h-full w-16 flex-col items-center gap-2 bg-zv-teal py-3 "
      "dark:bg-zv-teal-dark");
  rail.child(h("div").cls("mb-2 flex h-12 w-12 items-center justify-center text-white").child(std::move(logo)));
  for (const Entry& e : entries) {
    rail.child(component(RailLink, RailLinkProps{e.label, e.target, e.target.contains(p.active), e.icon}));
  }
  rail.child(h("div").cls("mt-auto"));
  if (p.sync && p.sync->kind != explorer::SyncState::Kind::Idle) {
    using Kind = explorer::SyncState::Kind;
    const bool failed = p.sync->kind == Kind::Error;
    const IconKind glyph = failed ? IconKind::Close : p.sync->kind == Kind::Synced ? IconKind::Check : IconKind::Sync;
    rail.child(h("div")
                   .attr("role", "status")
                   .attr("data-sync-state", failed ? "failed" : p.sync->kind == Kind::Synced ? "synced" : "sending")
                   .attr("title", p.sync->label())
                   .attr("aria-label", p.sync->label())
                   .cls(std::string("flex h-10 w-10 items-center justify-center rounded-full ") +
                        (failed ? "bg-red-600 text-white" : "text-white/80"))
                   .child(icon(glyph, "h-5 w-5")));
  }
  Element tabs = ui_runtime::empty();
  if (!p.active.is_detail()) {
    tabs = h("nav").cls(
        "md:hidden absolute bottom-0 inset-x-0 z-20 flex bg-zv-teal pb-[env(safe-area-inset-bottom)] "
        "dark:bg-zv-teal-dark");
    for (const Entry& e : entries) {
      tabs.child(component(TabLink, TabLinkProps{e.label, e.target, e.target.contains(p.active), e.icon}));
    }
  }
  return ui_runtime::fragment({std::move(rail), std::move(tabs)});
}

Element AppShell(const AppShellProps& p) {
  const char* content = p.active.is_detail()
                            ? "flex min-h-0 flex-1 flex-col"
                            : "flex min-h-0 flex-1 flex-col pb-[calc(3.5rem+env(safe-area-inset-bottom))] md:pb-0";
  Element inner = ui_runtime::fragment(
      {component(Navbar, NavbarProps{p.active, p.logo, p.sync}),
       h("div")
           .cls("relative z-10 flex min-h-0 min-w-0 flex-1 flex-col md:pl-16")
           .child(h("main").cls(content).child(p.children))});
  return component(PatternBackground,
                   PatternBackgroundProps{"flex h-[100dvh] max-h-full overflow-hidden bg-zv-chat text-zv-ink "
                                          "dark:bg-zv-chat-dark dark:text-zv-ink-dark",
                                          std::move(inner), PatternStyle::Random});
}

Element ListSplit(const ListSplitProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const auto width = ui_runtime::use_signal_with(
      [app] { return std::clamp(app.peek().list_width, kListWidthMin, kListWidthMax); });
  ui_runtime::use_effect([app, width] {
    const std::int32_t w = width.read();
    if (app.peek().list_width != w) app.with_mut([w](state::AppState& s) { s.list_width = w; });
  });
  const std::int32_t w = width.read();
  Element root = h("div").cls("flex h-full min-h-0 w-full");
  root.child(h("div")
                 .cls(p.show_detail ? "list-split-pane hidden h-full md:flex" : "flex h-full w-full min-w-0")
                 .attr("style", "--list-pane-width: " + std::to_string(w) + "px")
                 .child(p.list));
  if (p.show_detail) {
    root.child(h("div")
                   .cls("hidden self-stretch md:flex")
                   .child(component(PanelResizeHandle,
                                    PanelResizeHandleProps{width, kListWidthMin, kListWidthMax, false, false})));
    root.child(h("div").cls("flex min-h-0 min-w-0 flex-1 flex-col").child(p.detail));
  }
  return root;
}

Element NotFound(const NotFoundProps& p) {
  return h("div")
      .cls("flex h-full flex-col items-center justify-center gap-4 px-6 text-center")
      .child(h("h1").cls("text-2xl font-semibold text-zv-ink dark:text-zv-ink-dark").child(text("Page not found")))
      .child(h("p")
                 .cls("text-zv-muted dark:text-zv-muted-dark")
                 .child(text("No page matches \"/" + p.path + "\".")))
      .child(component(NavLink,
                       NavLinkProps{NavTarget::Chats(),
                                    "inline-flex items-center gap-2 rounded-lg bg-zv-teal px-4 py-2 font-semibold "
                                    "text-white hover:bg-zv-teal-dark dark:bg-zv-green",
                                    std::nullopt,
                                    ui_runtime::fragment({icon(IconKind::Chat, "h-5 w-5"), text("Back to chats")})}));
}

std::int32_t resize_value(std::int32_t start_size, double start_coord, double coord, bool reverse, std::int32_t min,
                          std::int32_t max) {
  double d = coord - start_coord;
  if (reverse) d = -d;
  const double v = std::round(static_cast<double>(start_size) + d);
  std::int32_t size = 0;
  if (std::isnan(v)) {
    size = 0;
  } else if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    size = std::numeric_limits<std::int32_t>::max();
  } else if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    size = std::numeric_limits<std::int32_t>::min();
  } else {
    size = static_cast<std::int32_t>(v);
  }
  // Bounds the wrong way round have no valid range; std::clamp would be
  // undefined there, so the smallest size wins.
  if (max < min) return min;
  return std::clamp(size, min, max);
}

namespace {
struct DragStart {
  double coord = 0;
  std::int32_t size = 0;
};
}  // namespace

Element PanelResizeHandle(const PanelResizeHandleProps& p) {
  const auto drag = ui_runtime::use_signal(std::optional<DragStart>{});
  const char* cursor_word = p.horizontal ? "row-resize" : "col-resize";
  const std::string cursor_class = p.horizontal ? "cursor-row-resize" : "cursor-col-resize";
  const std::string bar_class = p.horizontal
                                    ? "relative z-10 -my-1 h-3 w-full shrink-0 hover:bg-zv-teal/50 dark:hover:bg-zv-green/50"
                                    : "relative z-10 -mx-1 w-3 shrink-0 self-stretch hover:bg-zv-teal/50 dark:hover:bg-zv-green/50";
  const std::string style = std::string("cursor: ") + cursor_word + "; touch-action: none; user-select: none;";
  const bool horizontal = p.horizontal;
  auto coord_of = [horizontal](const ui_runtime::MouseData& m) { return horizontal ? m.client_y : m.client_x; };
  const auto size = p.size;
  const std::int32_t min = p.min;
  const std::int32_t max = p.max;
  const bool reverse = p.reverse;

  Element bar = h("div")
                    .cls(bar_class + " " + cursor_class + " bg-zv-border dark:bg-zv-border-dark")
                    .attr("style", style)
                    .attr("role", "separator")
                    .attr("aria-orientation", p.horizontal ? "horizontal" : "vertical")
                    .on("mousedown",
                        [drag, size, coord_of](Event& e) {
                          e.prevent_default();
                          drag.set(DragStart{coord_of(e.mouse()), size.peek()});
                        })
                    .on("mouseup", [drag](Event&) { drag.set(std::nullopt); });
  if (drag.read()) {
    bar.child(h("div")
                  .cls("fixed inset-0 z-[100] " + cursor_class)
                  .attr("style", style)
                  .on("mousemove",
                      [drag, size, coord_of, min, max, reverse](Event& e) {
                        const auto start = drag.peek();
                        if (!start) return;
                        const ui_runtime::MouseData m = e.mouse();
                        if (m.buttons == 0) {
                          drag.set(std::nullopt);
                          return;
                        }
                        size.set(resize_value(start->size, start->coord, coord_of(m), reverse, min, max));
                      })
                  .on("mouseup", [drag](Event&) { drag.set(std::nullopt); })
                  .on("mouseleave", [drag](Event& e) {
                    if (e.mouse().buttons == 0) drag.set(std::nullopt);
                  }));
  }
  return bar;
}

}  // namespace parlora_ui::components
