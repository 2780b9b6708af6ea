#include "office_ui/ai_stub.hpp"

#include <ui_runtime/events.hpp>

namespace office_ui::ai_stub {

ui_runtime::Element OfficeAiPanel(const OfficeAiPanelProps& props) {
  using ui_runtime::h;
  using ui_runtime::StaticText;
  ui_runtime::Element heading = h("p");
  heading.cls(StaticText("font-semibold")).text_child("Verore VE");
  ui_runtime::Element note = h("p");
  note.cls(StaticText("mt-2 text-xs text-zv-muted dark:text-zv-muted-dark"))
      .text_child("AI editing is available in the office quillmere.");
  ui_runtime::Element aside = h("aside");
  aside
      .cls(StaticText("flex w-72 shrink-0 flex-col border-l border-zv-border dark:border-zv-border-dark "
                      "bg-zv-header dark:bg-zv-header-dark p-3 text-sm dark:border-zv-border-dark "
                      "dark:bg-zv-panel-dark"))
      .child(std::move(heading))
      .child(std::move(note));
  if (props.on_close) {
    ui_runtime::Element close = h("button");
    close.cls(StaticText("mt-3 self-start rounded border px-2 py-1 text-xs"))
        .text_child("Close")
        .on("click", [on_close = *props.on_close](ui_runtime::Event&) { on_close(); });
    aside.child(std::move(close));
  }
  return aside;
}

}  // namespace office_ui::ai_stub
