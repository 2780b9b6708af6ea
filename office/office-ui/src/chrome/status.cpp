#include "office_ui/chrome/status.hpp"

namespace office_ui::chrome::status {

ui_runtime::Element StatusBar(const StatusBarProps& props) {
  using ui_runtime::h;
  using ui_runtime::StaticText;
  ui_runtime::Element mode = h("span");
  mode.cls(StaticText("font-semibold")).text_child(props.mode);
  ui_runtime::Element left = h("span");
  left.cls(StaticText("opacity-90")).text_child(props.left);
  ui_runtime::Element right = h("span");
  right.cls(StaticText("ml-auto opacity-90")).text_child(props.right);
  ui_runtime::Element bar = h("div");
  bar.cls(StaticText("flex shrink-0 items-center gap-3 px-3 py-1 text-[11px]"))
      .attr("style", StaticText("background: var(--of-status-bg); color: var(--of-status-fg);"))
      .child(std::move(mode))
      .child(std::move(left))
      .child(std::move(right));
  return bar;
}

}  // namespace office_ui::chrome::status
