#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/calls.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

Element VideoTile(const VideoTileProps& p) {
  Element outer = h("div");
  outer.cls(p.cls.empty() ? "relative h-full w-full overflow-hidden bg-[#202c33]" : p.cls);
  if (p.media) {
    outer.child(h("div").cls("h-full w-full [&>*]:h-full [&>*]:w-full [&>*]:object-cover").child(*p.media));
    return outer;
  }
  if (p.camera_on && p.image_src) {
    outer.child(h("img").attr("src", *p.image_src).cls("h-full w-full object-cover").attr("alt", p.label));
    return outer;
  }
  Element inner = h("div");
  inner.cls("flex h-full w-full flex-col items-center justify-center gap-2");
  inner.child(component(Avatar, AvatarProps{p.emoji, static_cast<std::size_t>(p.color_seed),
                                            p.pip ? AvatarSize::Medium : AvatarSize::XLarge}));
  if (p.camera_on) {
    if (!p.label.empty()) inner.child(h("span").cls("text-[10px] text-white/70").text_child(p.label));
  } else {
    inner.child(h("span").cls("text-[10px] text-white/60").text_child(p.label.empty() ? "Camera off" : p.label));
  }
  outer.child(inner);
  return outer;
}

}  // namespace parlora_ui::components
