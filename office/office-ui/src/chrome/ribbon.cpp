#include "office_ui/chrome/ribbon.hpp"

#include <parlora_ui/components/icon.hpp>
#include <ui_runtime/events.hpp>

namespace office_ui::chrome::ribbon {

namespace {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

constexpr StaticText kActiveTabClass("rounded-t px-3 py-1 text-xs font-semibold");
constexpr StaticText kTabClass("rounded-t px-3 py-1 text-xs hover:bg-black/5 dark:hover:bg-white/5");
constexpr StaticText kActiveTabStyle(
    "background: var(--of-tab-active); color: var(--of-accent); box-shadow: inset 0 -2px 0 var(--of-accent);");
constexpr StaticText kTabStyle("color: var(--of-muted);");
constexpr StaticText kPlainControlStyle(
    "border-color: var(--of-ribbon-border); background: var(--of-surface); color: inherit;");
constexpr StaticText kPressedControlStyle(
    "border-color: var(--of-accent); background: var(--of-accent-soft); color: var(--of-accent);");

Element ribbon_icon(IconKind kind) {
  return ui_runtime::component(parlora_ui::components::Icon, parlora_ui::components::IconProps{kind, "h-4 w-4"});
}

}  // namespace

Element RibbonShell(const RibbonShellProps& props) {
  Element row = h("div");
  row.cls(StaticText("flex items-center gap-0.5 px-2 pt-1"));
  for (std::size_t i = 0; i < props.tabs.size(); ++i) {
    const auto& [label, active] = props.tabs[i];
    Element tab = h("button");
    tab.cls(active ? kActiveTabClass : kTabClass)
        .attr("style", active ? kActiveTabStyle : kTabStyle)
        .on("click", [on_tab = props.on_tab, i](Event&) { on_tab(i); })
        .text_child(label);
    row.child(std::move(tab));
  }
  Element app = h("span");
  app.cls(StaticText("ml-auto pr-2 text-[10px] uppercase tracking-wider"))
      .attr("style", StaticText("color: var(--of-muted);"))
      .text_child(props.app_label);
  row.child(std::move(app));
  if (props.trailing) {
    Element slot = h("div");
    slot.cls(StaticText("flex items-center gap-1 pb-0.5 pr-1")).child(*props.trailing);
    row.child(std::move(slot));
  }
  Element body = h("div");
  body.cls(StaticText("flex flex-wrap items-end gap-2 px-2 py-2"))
      .attr("style", StaticText("background: var(--of-tab-active);"))
      .children(props.children);
  Element outer = h("div");
  outer.cls(StaticText("shrink-0 border-b"))
      .attr("style", StaticText("background: var(--of-ribbon-bg); border-color: var(--of-ribbon-border);"))
      .child(std::move(row))
      .child(std::move(body));
  return outer;
}

Element RibbonGroup(const RibbonGroupProps& props) {
  Element controls = h("div");
  controls.cls(StaticText("flex flex-wrap items-center gap-1")).children(props.children);
  Element label = h("span");
  label.cls(StaticText("text-center text-[10px]"))
      .attr("style", StaticText("color: var(--of-muted);"))
      .text_child(props.label);
  Element group = h("div");
  group.cls(StaticText("flex flex-col gap-1")).child(std::move(controls)).child(std::move(label));
  Element separator = h("div");
  separator.cls(StaticText("mx-1 self-stretch w-px"))
      .attr("style", StaticText("background: var(--of-ribbon-border); min-height: 2.5rem;"));
  return ui_runtime::fragment({std::move(group), std::move(separator)});
}

Element RibbonButton(const RibbonButtonProps& props) {
  Element b = h("button");
  b.attr("type", StaticText("button"))
      .cls(StaticText("inline-flex h-7 w-7 items-center justify-center rounded border hover:brightness-95"))
      .attr("style", kPlainControlStyle)
      .attr("title", props.title)
      .on("click", [onclick = props.onclick](Event&) { onclick(); })
      .child(ribbon_icon(props.kind));
  return b;
}

Element RibbonToggle(const RibbonToggleProps& props) {
  Element b = h("button");
  b.attr("type", StaticText("button"))
      .cls(StaticText("inline-flex h-7 w-7 items-center justify-center rounded border"))
      .attr("style", props.active ? kPressedControlStyle : kPlainControlStyle)
      .attr("title", props.title)
      .on("click", [onclick = props.onclick](Event&) { onclick(); })
      .child(ribbon_icon(props.kind));
  return b;
}

}  // namespace office_ui::chrome::ribbon
