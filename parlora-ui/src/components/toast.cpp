#include "parlora_ui/components/toast.hpp"

#include <limits>

#include <ui_runtime/events.hpp>
#include <ui_runtime/task.hpp>

#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/time_util.hpp"

namespace parlora_ui::components {

using ui_runtime::Callback;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::text;

ToastController use_toast() { return ui_runtime::use_context<ToastController>(); }

Element ToastHost(const ToastHostProps& p) {
  const auto current = ui_runtime::use_signal(std::optional<ToastMessage>{});
  const auto retry = ui_runtime::use_signal(std::uint32_t{0});
  ui_runtime::provide_context(ToastController(current, retry));
  const std::optional<ToastMessage> shown = current.read();
  Element layer = h("div").cls("pointer-events-none absolute inset-x-0 top-3 z-50 flex justify-center px-4");
  if (shown) {
    Callback<void()> dismiss([current] { current.set(std::nullopt); });
    Callback<void()> action([current, retry] {
      const std::uint32_t n = retry.peek();
      if (n != std::numeric_limits<std::uint32_t>::max()) retry.set(n + 1);
      current.set(std::nullopt);
    });
    layer.child(component(Toast, ToastProps{*shown, dismiss, action}));
  } else {
    layer.child(ui_runtime::empty());
  }
  return h("div")
      .cls("relative flex h-full min-h-0 flex-col")
      .child(h("div").cls("flex min-h-0 flex-1 flex-col").child(p.children))
      .child(std::move(layer));
}

namespace {

ui_runtime::Task<void> dismiss_later(Callback<void()> on_dismiss) {
  co_await time_util::sleep_ms(kToastMs);
  on_dismiss();
}

}  // namespace

Element Toast(const ToastProps& p) {
  // Counted from the mount: a toast shown over a visible one keeps the
  // first one's time, and the task goes with this component.
  const Callback<void()> on_dismiss = p.on_dismiss;
  ui_runtime::use_effect([on_dismiss] { ui_runtime::spawn(dismiss_later(on_dismiss)); });
  // Opaque, so what lies under a toast never shows through its words.
  const char* border = "border-slate-300";
  const char* background = "bg-slate-50 dark:bg-slate-800";
  const char* colour = "text-slate-700 dark:text-slate-200";
  if (p.message.kind == ToastKind::Success) {
    border = "border-emerald-500/40";
    background = "bg-emerald-50 dark:bg-emerald-900";
    colour = "text-emerald-800 dark:text-emerald-200";
  } else if (p.message.kind == ToastKind::Error) {
    border = "border-red-500/40";
    background = "bg-red-50 dark:bg-red-900";
    colour = "text-red-800 dark:text-red-200";
  }
  Element box = h("div")
                    .attr("role", "status")
                    .cls(std::string("pointer-events-auto flex max-w-md items-start gap-2 rounded-lg border px-4 py-3 "
                                     "text-sm shadow-lg ") +
                         border + " " + background + " " + colour);
  box.child(h("span").cls("min-w-0 flex-1 whitespace-pre-wrap break-words").child(text(p.message.text)));
  if (p.message.action_label) {
    box.child(h("button")
                  .attr("type", "button")
                  .cls("shrink-0 rounded px-2 py-0.5 text-xs font-semibold underline")
                  .on("click", [cb = p.on_action](Event&) {
                    if (cb) (*cb)();
                  })
                  .child(text(*p.message.action_label)));
  }
  box.child(h("button")
                .attr("type", "button")
                .cls("shrink-0 rounded p-0.5 opacity-70 hover:opacity-100")
                .attr("title", "Dismiss")
                .on("click", [on_dismiss](Event&) { on_dismiss(); })
                .child(icon(IconKind::Close, "h-4 w-4")));
  return box;
}

}  // namespace parlora_ui::components
