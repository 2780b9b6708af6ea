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

Element AiLoadDialog(const AiLoadDialogProps& p) {
  // While the host works the dialog can be neither changed nor started
  // again. A host that can stop the work lets Cancel stop it, and lets the
  // close button and the backdrop put the dialog away while the work goes on
  // (a stray click must not throw a long download away); without that, both
  // do nothing then.
  const bool busy = p.busy;
  const bool stoppable = p.on_cancel.has_value();
  const MouseHandler close = ui_runtime::use_callback<void(Event&)>([busy, stoppable, cb = p.on_close](Event& e) {
    if (!busy || stoppable) cb(e);
  });
  const MouseHandler cancel = ui_runtime::use_callback<void(Event&)>([busy, cb = p.on_close, stop = p.on_cancel](Event& e) {
    if (!busy) cb(e);
    else if (stop) (*stop)();
  });
  const TextHandler select = ui_runtime::use_callback<void(std::string)>([busy, cb = p.on_select](std::string id) {
    if (!busy) cb(std::move(id));
  });
  const MouseHandler start = ui_runtime::use_callback<void(Event&)>([busy, cb = p.on_start](Event&) {
    if (!busy) cb();
  });
  const MouseHandler choose = ui_runtime::use_callback<void(Event&)>([busy, cb = p.on_choose_file](Event&) {
    if (!busy && cb) (*cb)();
  });

  std::vector<SelectOption> options;
  options.reserve(p.models.size());
  for (const AiModelChoice& m : p.models) options.push_back({m.id, m.label});

  Element body = h("div").cls("flex flex-col gap-3");
  body.child(component(BodyText, BodyTextProps{text("Runs on this computer: what you write stays on it. Works "
                                                    "offline once the model is downloaded. Limited to the model "
                                                    "you pick.")}));
  if (!p.compute.empty()) {
    body.child(h("p").cls("text-sm text-zv-muted dark:text-zv-muted-dark").child(text("Compute: " + p.compute)));
  }
  body.child(component(SelectField, SelectFieldProps{"Model", p.selected, std::move(options), select}));
  if (p.chosen_file) {
    body.child(h("p").cls("text-sm text-zv-ink dark:text-zv-ink-dark break-all").child(text("Model file: " + p.chosen_file->first)));
    body.child(h("p").cls("text-sm text-zv-muted dark:text-zv-muted-dark").child(text(p.chosen_file->second)));
  } else if (!p.check.empty()) {
    body.child(h("p").cls("text-sm text-zv-muted dark:text-zv-muted-dark").child(text(p.check)));
  }
  if (p.on_choose_file) {
    body.child(h("button")
                   .attr("type", "button")
                   .cls("self-start text-sm font-medium text-zv-teal dark:text-zv-accent-dark")
                   .on("click", choose)
                   .child(text("Choose a model file\u2026")));
  }
  if (busy || p.progress) {
    ProgressIndicatorProps progress;
    progress.title = "Loading model";
    if (p.progress) {
      progress.mode = ProgressMode::Determinate(p.progress->first);
      progress.status = p.progress->second;
    } else {
      progress.mode = ProgressMode::Indeterminate();
      progress.status = "Preparing the model\u2026";
    }
    body.child(component(ProgressIndicator, std::move(progress)));
  }
  if (!busy && !p.error.empty()) {
    body.child(h("p").cls("text-sm text-red-700 dark:text-red-300").child(text(p.error)));
  }

  const char* label = busy                ? "Working\u2026"
                      : p.chosen_file     ? "Load file"
                      : p.selected_loaded ? "Open chat"
                      : p.selected_cached ? "Load"
                                          : "Download & load";
  Element footer = ui_runtime::fragment({component(Button, ButtonProps{ButtonVariant::Secondary, cancel, text("Cancel")}),
                                         component(Button, ButtonProps{ButtonVariant::Primary, start, text(label)})});
  return component(OverlayDialog, OverlayDialogProps{"Start local AI", p.open, close, std::move(body), std::move(footer)});
}

}  // namespace parlora_ui::components
