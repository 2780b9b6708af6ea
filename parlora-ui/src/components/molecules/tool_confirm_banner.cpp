#include "parlora_ui/components/ai.hpp"

#include <ui_runtime/events.hpp>

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::text;

Element ToolConfirmBanner(const ToolConfirmBannerProps& p) {
  Element root = h("div").cls(
      "flex flex-col gap-2 border-t border-amber-500/40 bg-amber-50 px-3 py-2 text-sm text-amber-950 "
      "dark:bg-amber-950/40 dark:text-amber-100");
  root.child(h("p").cls("font-medium").child(text(p.summary)));
  if (p.detail && !p.detail->empty()) {
    root.child(h("pre").cls("max-h-24 overflow-auto whitespace-pre-wrap text-xs opacity-90").child(text(*p.detail)));
  }
  root.child(h("div")
                 .cls("flex gap-2")
                 .child(h("button")
                            .attr("type", "button")
                            .cls("rounded-md bg-zv-teal px-3 py-1 text-xs font-semibold text-white dark:bg-zv-green")
                            .on("click", [cb = p.on_accept](Event&) { cb(); })
                            .child(text("Apply")))
                 .child(h("button")
                            .attr("type", "button")
                            .cls("rounded-md border border-zv-border px-3 py-1 text-xs font-medium "
                                 "dark:border-zv-border-dark")
                            .on("click", [cb = p.on_reject](Event&) { cb(); })
                            .child(text("Reject"))));
  return root;
}

}  // namespace parlora_ui::components
