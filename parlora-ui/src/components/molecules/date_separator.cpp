#include "parlora_ui/components/chats.hpp"

namespace parlora_ui::components {

using ui_runtime::h;

ui_runtime::Element DateSeparator(const DateSeparatorProps& p) {
  return h("div").cls("flex justify-center py-2").child(
      h("span")
          .cls("rounded-lg bg-zv-header/90 px-3 py-1 text-xs font-medium text-zv-muted shadow-sm "
               "dark:bg-zv-header-dark/90 dark:text-zv-muted-dark")
          .text_child(p.label));
}

}  // namespace parlora_ui::components
