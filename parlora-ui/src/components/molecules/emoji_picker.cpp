#include "parlora_ui/components/chats.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

const std::vector<std::string>& emoji_table() {
  static const std::vector<std::string> kEmoji = {
      "\U0001F600", "\U0001F602", "\U0001F972", "\U0001F60D", "\U0001F914", "\U0001F60E",
      "\U0001F973", "\U0001F62D", "\U0001F525", "\U0001F44D", "\U0001F44E", "\u2764\uFE0F",
      "\U0001F389", "\u2615",     "\U0001F355", "\U0001F680", "\u2728",     "\U0001F64F",
      "\U0001F4AF", "\U0001F440", "\U0001F91D", "\U0001F4AA", "\U0001F31F", "\U0001F4CE"};
  return kEmoji;
}

Element EmojiPicker(const EmojiPickerProps& p) {
  Element grid = h("div");
  grid.cls("absolute bottom-14 left-2 z-20 grid w-64 grid-cols-6 gap-1 rounded-xl border border-zv-border bg-zv-panel "
           "p-2 shadow-xl dark:border-zv-border-dark dark:bg-zv-panel-dark");
  for (const std::string& e : emoji_table()) {
    grid.child(h("button")
                   .attr("type", "button")
                   .cls("flex h-9 w-9 items-center justify-center rounded-lg text-xl hover:bg-zv-header "
                        "dark:hover:bg-zv-header-dark")
                   .on("click", [cb = p.on_pick, e](Event&) { cb(e); })
                   .text_child(e));
  }
  return grid;
}

}  // namespace parlora_ui::components
