#include "parlora_ui/components/chats.hpp"

namespace parlora_ui::components {

using ui_runtime::h;

ui_runtime::Element TypingIndicator(const TypingIndicatorProps& p) {
  if (p.is_inline) {
    return h("span")
        .cls("inline-flex items-center gap-1 text-zv-muted dark:text-zv-muted-dark")
        .child(h("span").cls("h-1.5 w-1.5 animate-bounce rounded-full bg-current [animation-delay:0ms]"))
        .child(h("span").cls("h-1.5 w-1.5 animate-bounce rounded-full bg-current [animation-delay:150ms]"))
        .child(h("span").cls("h-1.5 w-1.5 animate-bounce rounded-full bg-current [animation-delay:300ms]"));
  }
  return h("div").cls("flex justify-start px-2 sm:px-4").child(
      h("div")
          .cls("flex items-center gap-1.5 rounded-lg rounded-tl-none bg-zv-incoming px-4 py-3 shadow-sm "
               "dark:bg-zv-incoming-dark")
          .child(h("span").cls("h-2 w-2 animate-bounce rounded-full bg-zv-muted [animation-delay:0ms] dark:bg-zv-muted-dark"))
          .child(h("span").cls(
              "h-2 w-2 animate-bounce rounded-full bg-zv-muted [animation-delay:150ms] dark:bg-zv-muted-dark"))
          .child(h("span").cls(
              "h-2 w-2 animate-bounce rounded-full bg-zv-muted [animation-delay:300ms] dark:bg-zv-muted-dark")));
}

}  // namespace parlora_ui::components
