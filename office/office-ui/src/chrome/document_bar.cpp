#include "office_ui/chrome/document_bar.hpp"

#include <utility>

#include <parlora_ui/components/icon.hpp>
#include <ui_runtime/events.hpp>

namespace office_ui::chrome::document_bar {

ui_runtime::Element DocumentBar(const std::string& file_name, bool read_only, bool dirty,
                                std::function<void()> on_save) {
  using ui_runtime::Element;
  using ui_runtime::h;
  using ui_runtime::StaticText;
  Element bar = h("div");
  bar.cls(StaticText("flex flex-wrap items-center gap-2 border-b border-zv-border bg-zv-header px-3 py-1.5 "
                     "dark:border-zv-border-dark dark:bg-zv-header-dark"));
  bar.child(h("span").cls(StaticText("truncate text-xs text-zv-muted dark:text-zv-muted-dark")).text_child(file_name));
  if (read_only) {
    bar.child(h("span")
                  .cls(StaticText("text-[10px] font-semibold uppercase text-zv-muted dark:text-zv-muted-dark"))
                  .text_child("Read-only"));
  }
  if (dirty) {
    bar.child(h("span").cls(StaticText("text-[10px] font-semibold uppercase text-amber-600")).text_child("Unsaved"));
  }
  if (!read_only) {
    Element button = h("button");
    button.attr("type", StaticText("button"))
        .attr("title", StaticText("Save"))
        .cls(StaticText("ml-auto inline-flex h-7 w-7 items-center justify-center rounded-md bg-sky-600 text-white "
                        "hover:bg-sky-500"))
        .on("click", [save = std::move(on_save)](ui_runtime::Event&) { save(); })
        .child(ui_runtime::component(parlora_ui::components::Icon,
                                     parlora_ui::components::IconProps{static_cast<parlora_ui::IconKind>(45), "h-4 w-4"}));
    bar.child(std::move(button));
  }
  return bar;
}

}  // namespace office_ui::chrome::document_bar
