#include <ui_runtime/events.hpp>

#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

// Every button of the bar navigates on a click and takes drops.
Element crumb(Element button, const std::string& path, const BreadcrumbBarProps& p) {
  return button.attr("type", "button")
      .on("dragover", [](Event& e) { e.prevent_default(); })
      .on("drop",
          [drop = p.on_drop_target, path](Event& e) {
            e.prevent_default();
            drop(path);
          })
      .on("click", [nav = p.on_navigate, path](Event&) { nav(path); });
}

}  // namespace

Element BreadcrumbBar(const BreadcrumbBarProps& p) {
  Element bar = h("nav").cls("flex min-w-0 flex-wrap items-center gap-1 text-sm").attr("aria-label", "Breadcrumb");
  bar.child(crumb(h("button")
                      .cls("inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-zv-teal hover:bg-zv-header "
                           "dark:text-zv-accent-dark dark:hover:bg-zv-header-dark")
                      .child(icon(IconKind::Folder, "h-3.5 w-3.5"))
                      .child(h("span").text_child("Root")),
                  "", p));
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const BreadcrumbSegment& s = p.segments[i];
    const bool last = i + 1 == p.segments.size();
    bar.child(h("span").cls("select-none text-zv-muted dark:text-zv-muted-dark").text_child("/"));
    bar.child(crumb(h("button")
                        .cls(last ? "truncate rounded px-1.5 py-0.5 font-medium text-zv-ink dark:text-zv-ink-dark"
                                  : "truncate rounded px-1.5 py-0.5 text-zv-teal hover:bg-zv-header "
                                    "dark:text-zv-accent-dark dark:hover:bg-zv-header-dark")
                        .attr("title", s.label)
                        .text_child(s.label),
                    s.path, p));
  }
  return bar;
}

}  // namespace parlora_ui::components
