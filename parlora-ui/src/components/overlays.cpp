#include "parlora_ui/components/overlays.hpp"

#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::text;

namespace {

// The panel's title bar, with its close button when it has one.
Element panel_header(const std::string& title, const char* close_class, const std::optional<MouseHandler>& on_close) {
  Element bar = h("header")
                    .cls("flex shrink-0 items-center justify-between gap-3 border-b border-zv-border px-4 py-3 "
                         "dark:border-zv-border-dark")
                    .child(h("h2").cls("truncate text-base font-semibold text-zv-ink dark:text-zv-ink-dark").child(text(title)));
  if (on_close) {
    bar.child(h("button")
                  .attr("type", "button")
                  .cls(close_class)
                  .attr("title", "Close")
                  .on("click", [cb = *on_close](Event& e) { cb(e); })
                  .child(icon(IconKind::Close, "h-4 w-4")));
  }
  return bar;
}

// The dialog's panel over its dimmed backdrop; without `on_close` neither
// a close button nor a click beside the panel closes it.
Element dialog_over_backdrop(const std::string& title, const std::optional<MouseHandler>& on_close,
                             const Element& children, const std::optional<Element>& footer);

Element panel_footer(const std::optional<Element>& footer) {
  if (!footer) return ui_runtime::empty();
  return h("footer")
      .cls("flex shrink-0 flex-wrap items-center justify-end gap-2 border-t border-zv-border px-4 py-3 "
           "dark:border-zv-border-dark")
      .child(*footer);
}

}  // namespace

Element OverlayDialog(const OverlayDialogProps& p) {
  if (!p.open) return ui_runtime::empty();
  return dialog_over_backdrop(p.title, p.on_close, p.children, p.footer);
}

Element GateDialog(const GateDialogProps& p) { return dialog_over_backdrop(p.title, std::nullopt, p.children, std::nullopt); }

namespace {

Element dialog_over_backdrop(const std::string& title, const std::optional<MouseHandler>& on_close,
                             const Element& children, const std::optional<Element>& footer) {
  Element panel =
      h("div")
          .cls("my-auto flex w-full max-w-3xl flex-col overflow-hidden rounded-xl border border-zv-border bg-white "
               "text-zv-ink shadow-xl dark:border-zv-border-dark dark:bg-zv-panel-dark dark:text-zv-ink-dark")
          .on("click", [](Event& e) { e.stop_propagation(); })
          .child(panel_header(title,
                              "flex h-8 w-8 items-center justify-center rounded-full text-zv-muted hover:bg-zv-header "
                              "dark:text-zv-muted-dark dark:hover:bg-zv-header-dark",
                              on_close))
          .child(h("div").cls("min-h-0 overflow-y-auto p-4").child(children))
          .child(panel_footer(footer));
  Element backdrop = h("div").cls("absolute inset-0 z-50 overflow-y-auto bg-black/40");
  if (on_close) backdrop.on("click", [cb = *on_close](Event& e) { cb(e); });
  return backdrop.child(h("div").cls("flex min-h-full items-start justify-center p-4").child(std::move(panel)));
}

}  // namespace

Element SlideOver(const SlideOverProps& p) {
  if (!p.open) return ui_runtime::empty();
  const MouseHandler on_close = p.on_close;
  auto swallow = [](Event& e) { e.stop_propagation(); };
  Element panel =
      h("aside")
          .cls("relative z-10 ml-auto flex h-full w-full max-w-md flex-col overflow-hidden border border-zv-border "
               "bg-white text-zv-ink shadow-xl dark:border-zv-border-dark dark:bg-zv-panel-dark dark:text-zv-ink-dark max-md:mt-auto "
               "max-md:h-[min(75%,100%)] max-md:max-w-none max-md:rounded-t-2xl md:border-l md:border-y-0 "
               "md:border-r-0")
          .attr("style", "overscroll-behavior: contain;")
          .on("click", swallow)
          .on("wheel", swallow)
          .on("pointerdown", swallow)
          .child(panel_header(p.title,
                              "flex h-11 w-11 items-center justify-center rounded-full text-zv-muted hover:bg-zv-header "
                              "dark:text-zv-muted-dark dark:hover:bg-zv-header-dark",
                              on_close))
          .child(h("div")
                     .cls("min-h-0 flex-1 overflow-y-auto p-4")
                     .attr("style", "touch-action: pan-y; overscroll-behavior: contain;")
                     .child(p.children))
          .child(panel_footer(p.footer));
  return h("div")
      .cls("absolute inset-0 z-[100] flex")
      .child(h("button")
                 .attr("type", "button")
                 .cls("absolute inset-0 bg-black/40")
                 .attr("aria-label", "Close inspector")
                 .on("click", [on_close](Event& e) { on_close(e); }))
      .child(std::move(panel));
}

Element HeaderMenu(const HeaderMenuProps& p) {
  const auto open = ui_runtime::use_signal(false);
  ui_runtime::provide_context(MenuClose{open});
  if (!p.children) return ui_runtime::empty();
  const bool is_open = open.read();
  Element root = h("div").cls("relative z-30");
  if (is_open) root.child(h("div").cls("fixed inset-0 z-20").on("click", [open](Event&) { open.set(false); }));
  root.child(h("button")
                 .attr("type", "button")
                 .attr("title", "Menu")
                 .cls("relative z-30 flex h-10 w-10 items-center justify-center rounded-full text-zv-muted "
                      "hover:bg-black/5 dark:text-zv-muted-dark dark:hover:bg-white/5 " +
                      p.cls.value_or(""))
                 .on("click", [open](Event&) { open.set(!open.peek()); })
                 .child(icon(IconKind::MoreVert, "h-5 w-5")));
  if (is_open) {
    root.child(h("div")
                   .cls("absolute right-0 z-30 mt-1 min-w-[12rem] overflow-hidden rounded-xl border border-zv-border "
                        "bg-zv-panel py-1 shadow-xl dark:border-zv-border-dark dark:bg-zv-panel-dark")
                   .on("click", [](Event& e) { e.stop_propagation(); })
                   .child(*p.children));
  }
  return root;
}

Element HeaderMenuItem(const HeaderMenuItemProps& p) {
  const MenuClose menu = ui_runtime::use_context<MenuClose>();
  Element button = h("button").attr("type", "button").flag("disabled", p.disabled);
  button.cls(std::string("flex w-full items-center gap-3 px-3 py-2.5 text-left text-sm text-zv-ink dark:text-zv-ink-dark ") +
             (p.disabled ? "cursor-not-allowed opacity-50" : "hover:bg-zv-header dark:hover:bg-zv-header-dark"));
  if (p.icon) button.child(icon(*p.icon, "h-5 w-5 shrink-0 text-zv-muted dark:text-zv-muted-dark"));
  button.child(text(p.label));
  button.on("click", [disabled = p.disabled, cb = p.onclick, open = menu.open](Event&) {
    if (disabled) return;
    cb();
    open.set(false);
  });
  return button;
}

Element HeaderMenuDivider(const HeaderMenuDividerProps&) {
  return h("div").cls("my-1 border-t border-zv-border dark:border-zv-border-dark");
}

Element SpeedDialFab(const SpeedDialFabProps& p) {
  const auto open = ui_runtime::use_signal(false);
  const bool is_open = open.read();
  Element root = h("div").cls("relative flex flex-col items-end");
  if (is_open) {
    root.child(h("div").cls("fixed inset-0 z-40").on("click", [open](Event&) { open.set(false); }));
    Element column = h("div").cls("absolute bottom-16 right-0 z-50 mb-1 flex flex-col items-end gap-3");
    for (std::size_t i = 0; i < p.actions.size(); ++i) {
      const SpeedDialAction& a = p.actions[i];
      column.child(
          h("button")
              .attr("type", "button")
              .cls("group flex shrink-0 items-center gap-3")
              .on("click",
                  [open, i, cb = p.on_action](Event&) {
                    open.set(false);
                    if (cb) (*cb)(i);
                  })
              .child(h("span")
                         .cls("whitespace-nowrap rounded-md bg-zv-panel px-2 py-1 text-sm font-medium text-zv-ink "
                              "shadow-sm dark:bg-zv-panel-dark dark:text-zv-ink-dark")
                         .child(text(a.label)))
              .child(h("span")
                         .cls("flex h-12 w-12 shrink-0 items-center justify-center rounded-full bg-zv-header "
                              "text-zv-teal shadow-md transition-colors group-hover:bg-black/5 dark:bg-zv-header-dark "
                              "dark:text-zv-teal dark:group-hover:bg-white/10")
                         .child(icon(a.icon, "h-5 w-5 shrink-0"))));
    }
    root.child(std::move(column));
  }
  root.child(h("div").cls("relative z-50").child(component(
      Fab, FabProps{p.icon, p.title, "", is_open, MouseHandler([open](Event&) { open.set(!open.peek()); })})));
  return root;
}

}  // namespace parlora_ui::components
