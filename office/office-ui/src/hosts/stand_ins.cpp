#include "office_ui/hosts/stand_ins.hpp"

namespace office_ui::hosts {

ui_runtime::Element app_stand_in(const std::optional<std::string>& file_name) {
  using ui_runtime::h;
  using ui_runtime::StaticText;
  ui_runtime::Element name = h("p");
  name.cls(StaticText("text-sm font-semibold")).text_child(file_name.value_or("Untitled"));
  ui_runtime::Element notice = h("p");
  notice.cls(StaticText("text-sm text-zv-muted dark:text-zv-muted-dark")).text_child("This app is not built yet");
  ui_runtime::Element box = h("div");
  box.cls(StaticText(
          "flex h-full min-h-0 flex-col items-center justify-center gap-2 bg-zv-panel text-zv-ink "
          "dark:bg-zv-panel-dark dark:text-zv-ink-dark"))
      .child(std::move(name))
      .child(std::move(notice));
  return box;
}

}  // namespace office_ui::hosts

namespace office_ui::hosts::word {
ui_runtime::Element WordAppHost(const WordAppHostProps& props) { return app_stand_in(props.file_name); }
}  // namespace office_ui::hosts::word

namespace office_ui::hosts::slides {
ui_runtime::Element SlideDeckAppHost(const SlideDeckAppHostProps& props) { return app_stand_in(props.file_name); }
}  // namespace office_ui::hosts::slides
