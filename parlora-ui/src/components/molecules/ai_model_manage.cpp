#include <ui_runtime/events.hpp>

#include "parlora_ui/components/ai.hpp"
#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/overlays.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::text;

const char* cache_state_text(AiModelCacheState state) {
  switch (state) {
    case AiModelCacheState::NotCached: return "Not in cache";
    case AiModelCacheState::Cached: return "In cache";
    case AiModelCacheState::Loaded: return "Loaded";
  }
  return "";
}

Element AiModelManagePanel(const AiModelManagePanelProps& p) {
  Element root = h("div").cls("flex flex-col gap-4");
  if (p.loaded) {
    root.child(h("p").cls("text-sm text-zv-ink dark:text-zv-ink-dark").child(text("Loaded: " + *p.loaded)));
  } else {
    root.child(h("p").cls("text-sm text-zv-muted dark:text-zv-muted-dark").child(text("No model loaded.")));
  }
  if (!p.storage.empty()) {
    root.child(h("p").cls("text-sm text-zv-muted dark:text-zv-muted-dark").child(text("Storage: " + p.storage)));
  }
  root.child(component(BodyText, BodyTextProps{text("Clear removes a model's files from this computer's model "
                                                    "cache. Loading it again downloads it again.")}));
  Element list = h("ul").cls("flex flex-col gap-2");
  for (const AiModelRow& row : p.rows) {
    Element actions = h("div").cls("flex shrink-0 items-center gap-2");
    if (p.on_load && row.state != AiModelCacheState::Loaded) {
      actions.child(h("button")
                        .attr("type", "button")
                        .cls("text-sm font-medium text-zv-teal dark:text-zv-accent-dark")
                        .on("click", [cb = *p.on_load, id = row.id](Event&) { cb(id); })
                        .child(text("Load")));
    }
    if (row.state != AiModelCacheState::NotCached) {
      actions.child(h("button")
                        .attr("type", "button")
                        .cls("text-sm font-medium text-red-700 dark:text-red-300")
                        .on("click", [cb = p.on_clear, id = row.id](Event&) { cb(id); })
                        .child(text("Clear")));
    }
    list.child(h("li")
                   .cls("flex items-center justify-between gap-3 rounded-lg border border-zv-border px-3 py-2 "
                        "dark:border-zv-border-dark")
                   .child(h("div")
                              .cls("min-w-0")
                              .child(h("p")
                                         .cls("truncate text-sm font-medium text-zv-ink dark:text-zv-ink-dark")
                                         .child(text(row.name)))
                              .child(h("p")
                                         .cls("text-xs text-zv-muted dark:text-zv-muted-dark")
                                         .child(text(row.size_label + " · " + cache_state_text(row.state)))))
                   .child(std::move(actions)));
  }
  root.child(std::move(list));

  const AiModelRow* pending = nullptr;
  if (p.confirm_clear) {
    for (const AiModelRow& row : p.rows) {
      if (row.id == *p.confirm_clear) {
        pending = &row;
        break;
      }
    }
  }
  if (pending) {
    const MouseHandler cancel([cb = p.on_cancel_clear](Event&) { cb(); });
    const MouseHandler confirm([cb = p.on_confirm_clear, id = *p.confirm_clear](Event&) { cb(id); });
    root.child(component(
        OverlayDialog,
        OverlayDialogProps{"Clear model?", true, cancel,
                           component(BodyText, BodyTextProps{text("Remove " + pending->name +
                                                                  " from this computer's model cache? You will "
                                                                  "download it again the next time you load it.")}),
                           ui_runtime::fragment(
                               {component(Button, ButtonProps{ButtonVariant::Secondary, cancel, text("Keep")}),
                                component(Button, ButtonProps{ButtonVariant::Primary, confirm,
                                                              text("Clear from cache")})})}));
  }
  return root;
}

}  // namespace parlora_ui::components
