/*
 * Polls the API for files changed on two devices and tells the user about them on screens other
 * than the Drive. One coroutine, started by the component that asks for the watch, writes the list
 * into a signal. The notice takes that signal from context and draws a bar from it, keeping a copy
 * of its own of what the user set aside.
 */
#include "drive/conflicts.hpp"

#include <parlora_ui/components/icon.hpp>

namespace quarn_app::drive {

namespace cd = quarn_client::drive;
using quarn_client::handle::ApiHandlePtr;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::Signal;

namespace {

ui_runtime::Task<void> watch_loop(Signal<ApiHandlePtr> api, Signal<std::vector<cd::FileConflict>> known) {
  for (;;) {
    // The owning component can go away during the sleep, so both signals are tested before each
    // look. The handle is fetched anew every round, so a mailbox connected or closed later is
    // noticed.
    if (!api.alive() || !known.alive()) co_return;
    const ApiHandlePtr handle = api.peek();
    if (handle) {
      auto looking = cd::list_file_conflicts(handle, false);
      // `known` is tested again after this wait, and a list equal to the present one is not set a
      // second time.
      auto got = co_await std::move(looking);
      // A look that fails keeps what the last one found.
      if (got && known.alive() && known.peek() != *got) known.set(std::move(*got));
    } else if (!known.peek().empty()) {
      known.set({});
    }
    co_await ui_runtime::sleep_ms(static_cast<std::int64_t>(kConflictLookMs));
  }
}

}  // namespace

ConflictWatch use_conflict_watch(Signal<ApiHandlePtr> api) {
  const auto known = ui_runtime::use_signal(std::vector<cd::FileConflict>{});
  (void)ui_runtime::use_future([api, known] { return watch_loop(api, known); });
  return ConflictWatch{known};
}

std::string conflict_notice_text(const std::vector<cd::FileConflict>& known) {
  if (known.size() == 1) return "\u201c" + known.front().name + "\u201d was changed on two devices.";
  std::string names;
  for (const cd::FileConflict& c : known) {
    if (!names.empty()) names += ", ";
    names += "\u201c" + c.name + "\u201d";
  }
  return std::to_string(known.size()) + " files were changed on two devices: " + names + ".";
}

Element ConflictNotice(const ConflictNoticeProps& p) {
  // What was in conflict when the user set the notice aside: it comes back
  // once that changes.
  const auto dismissed = ui_runtime::use_signal(std::vector<cd::FileConflict>{});
  const auto watch = ui_runtime::try_use_context<ConflictWatch>();
  // Tested only after both hooks have run, so that each render runs the same hooks.
  if (!watch || p.on_drive) return ui_runtime::empty();
  const std::vector<cd::FileConflict>& known = watch->known.read();
  // Dismiss stores the list as it was drawn, not as it stands at the click, so a conflict that
  // arrived in between still shows.
  if (known.empty() || dismissed.read() == known) return ui_runtime::empty();
  const ui_runtime::Callback<void()> open = p.open_drive;
  return h("div")
      .attr("role", "status")
      .attr("data-conflict-notice", "")
      .cls("pointer-events-auto fixed left-1/2 top-3 z-50 flex max-w-xl -translate-x-1/2 items-center gap-3 rounded-lg "
           "border border-amber-400 bg-amber-50 px-4 py-3 text-sm text-amber-900 shadow-lg dark:bg-amber-950 "
           "dark:text-amber-100")
      .child(parlora_ui::components::icon(parlora_ui::IconKind::Sync, "h-4 w-4 shrink-0"))
      .child(h("span")
                 .cls("min-w-0 flex-1 break-words")
                 .child(h("span").cls("font-semibold").text_child("Sync conflict. "))
                 .text_child(conflict_notice_text(known) + " Both versions are kept until you choose."))
      .child(h("button")
                 .attr("type", "button")
                 .cls("shrink-0 rounded px-2 py-0.5 text-xs font-semibold underline")
                 .on("click", [open](Event&) { open(); })
                 .text_child("Review in Drive"))
      .child(h("button")
                 .attr("type", "button")
                 .attr("title", "Dismiss")
                 .cls("shrink-0 rounded p-0.5 opacity-70 hover:opacity-100")
                 .on("click", [dismissed, shown = known](Event&) { dismissed.set(shown); })
                 .child(parlora_ui::components::icon(parlora_ui::IconKind::Close, "h-4 w-4")));
}

}  // namespace quarn_app::drive
