#include <ui_runtime/element.hpp>

#include "parlora_ui/components/buttons.hpp"
#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

Element Icon(const IconProps& p) {
  return h("svg")
      .attr("class", p.cls.empty() ? std::string("h-5 w-5") : p.cls)
      .attr("fill", "currentColor")
      .attr("viewBox", "0 0 24 24")
      .child(h("path").attr("d", std::string(material_path(p.kind))));
}

Element icon(IconKind kind, std::string cls) { return ui_runtime::component(Icon, IconProps{kind, std::move(cls)}); }

Element Button(const ButtonProps& p) {
  const char* cls = p.variant == ButtonVariant::Primary
                        ? "px-4 py-2 rounded-lg bg-sky-700 text-white font-semibold hover:bg-sky-800 active:scale-95 transition"
                        : "px-4 py-2 rounded-lg border border-slate-300 text-slate-700 font-semibold hover:bg-slate-100 "
                          "active:scale-95 transition dark:border-zv-border-dark dark:text-zv-ink-dark "
                          "dark:hover:bg-zv-header-dark";
  return h("button")
      .attr("type", "button")
      .cls(cls)
      .on("click", [cb = p.onclick](Event& e) { cb(e); })
      .child(p.children);
}

Element IconButton(const IconButtonProps& p) {
  return h("button")
      .attr("type", "button")
      .cls(p.cls.empty() ? std::string("flex h-10 w-10 shrink-0 items-center justify-center rounded-full text-zv-muted "
                                       "hover:bg-black/5 dark:text-zv-muted-dark dark:hover:bg-white/5")
                         : p.cls)
      .attr("title", p.title)
      .on("click", [cb = p.onclick](Event& e) { cb(e); })
      .child(icon(p.kind, "h-5 w-5"));
}

Element Fab(const FabProps& p) {
  std::string cls = p.cls.empty()
                        ? std::string("flex h-14 w-14 shrink-0 items-center justify-center rounded-full bg-zv-teal "
                                      "text-white shadow-lg transition-transform hover:bg-zv-teal-dark dark:bg-zv-teal "
                                      "dark:hover:bg-zv-teal-dark")
                        : p.cls;
  if (p.expanded) cls += " rotate-45";
  return h("button")
      .attr("type", "button")
      .cls(std::move(cls))
      .attr("title", p.title)
      .attr("aria-label", p.title)
      .attr("aria-expanded", p.expanded ? "true" : "false")
      .on("click", [cb = p.onclick](Event& e) { cb(e); })
      .child(icon(p.kind, "h-7 w-7"));
}

}  // namespace parlora_ui::components
