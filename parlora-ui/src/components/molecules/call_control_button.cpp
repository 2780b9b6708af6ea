#include "parlora_ui/components/calls.hpp"
#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::h;

Element CallControlButton(const CallControlButtonProps& p) {
  const char* colour = p.danger    ? "bg-red-600 text-white hover:bg-red-700"
                       : p.success ? "bg-zv-green text-white hover:bg-zv-teal-dark"
                       : p.active  ? "bg-white text-zv-ink hover:bg-white/90"
                                   : "bg-white/15 text-white hover:bg-white/25";
  Element button = h("button");
  button.attr("type", "button")
      .flag("disabled", p.disabled)
      .cls(std::string("flex flex-col items-center gap-1.5 ") + (p.disabled ? "opacity-40 pointer-events-none" : ""));
  // A dimmed control does not react, whatever reaches it.
  button.on("click", [onclick = p.onclick, disabled = p.disabled](ui_runtime::Event& e) {
    if (!disabled) onclick(e);
  });
  button.child(h("span")
                   .cls(std::string("flex h-14 w-14 items-center justify-center rounded-full transition-colors ") + colour)
                   .child(icon(p.kind, "h-6 w-6")));
  button.child(h("span").cls("text-xs text-white/80").text_child(p.label));
  return button;
}

}  // namespace parlora_ui::components
