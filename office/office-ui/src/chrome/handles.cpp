#include "office_ui/chrome/handles.hpp"
#include "office_ui/numbers.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include <office/slides/editor.hpp>

namespace office_ui::chrome::handles {

namespace {

using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::StaticText;
using office::slides::ResizeHandle;

// The grips in the slides editor's order, clockwise from the top-left corner.
constexpr ResizeHandle kOverlayGrips[] = {ResizeHandle::Nw, ResizeHandle::N,  ResizeHandle::Ne, ResizeHandle::E,
                                          ResizeHandle::Se, ResizeHandle::S,  ResizeHandle::Sw, ResizeHandle::W};

using office_ui::numbers::append_shortest_f32;

// Pieces and numbers in turn: "left: ", x, "px; top: ", y, ...
std::string overlay_style(std::initializer_list<std::pair<std::string_view, float>> pieces, std::string_view tail) {
  std::string out;
  out.reserve(160);
  for (const auto& [text, number] : pieces) {
    out += text;
    append_shortest_f32(out, number);
  }
  out += tail;
  return out;
}

struct GripPlace {
  float px, py;
  std::string_view cursor;
};

GripPlace grip_place(ResizeHandle handle, const OverlayRect& r) {
  const float mid_x = r.w * 0.5f + r.x;
  const float mid_y = r.h * 0.5f + r.y;
  const float right = r.x + r.w;
  const float bottom = r.y + r.h;
  switch (handle) {
    case ResizeHandle::Nw: return {r.x, r.y, "nwse-resize"};
    case ResizeHandle::N: return {mid_x, r.y, "ns-resize"};
    case ResizeHandle::Ne: return {right, r.y, "nesw-resize"};
    case ResizeHandle::E: return {right, mid_y, "ew-resize"};
    case ResizeHandle::Se: return {right, bottom, "nwse-resize"};
    case ResizeHandle::S: return {mid_x, bottom, "ns-resize"};
    case ResizeHandle::Sw: return {r.x, bottom, "nesw-resize"};
    case ResizeHandle::W: return {r.x, mid_y, "ew-resize"};
  }
  return {r.x, r.y, "nwse-resize"};
}

}  // namespace

Element ObjectHandles(const ObjectHandlesProps& props) {
  const OverlayRect& r = props.rect;
  Element frame = h("div");
  frame.cls(StaticText("pointer-events-none absolute"))
      .attr("style", overlay_style({{"left: ", r.x},
                                    {"px; top: ", r.y},
                                    {"px; width: ", r.w},
                                    {"px; height: ", r.h},
                                    {"px; transform: rotate(", props.rotation}},
                                   "deg); transform-origin: center center; outline: 2px solid "
                                   "var(--of-selection-border); outline-offset: 0;"));
  for (ResizeHandle handle : kOverlayGrips) {
    const GripPlace g = grip_place(handle, r);
    std::string style = overlay_style({{"left: ", (g.px - r.x) - 4.0f}, {"px; top: ", (g.py - r.y) - 4.0f}},
                                      "px; border-color: var(--of-selection-border); cursor: ");
    style += g.cursor;
    style += ';';
    Element grip = h("div");
    grip.cls(StaticText("pointer-events-none absolute h-2 w-2 rounded-sm border bg-white"))
        .attr("style", std::move(style))
        .attr("data-handle", std::string(office::slides::resize_handle_name(handle)));
    frame.child(std::move(grip));
  }
  const float cx = r.w * 0.5f + r.x;
  const float stem_top = r.y - 24.0f;
  Element knob = h("div");
  knob.cls(StaticText("pointer-events-none absolute h-2.5 w-2.5 rounded-full border bg-white"))
      .attr("style", overlay_style({{"left: ", cx - 5.0f}, {"px; top: ", stem_top - 5.0f}},
                                   "px; border-color: var(--of-selection-border); cursor: grab;"))
      .attr("title", StaticText("Rotate"));
  Element stem = h("div");
  stem.cls(StaticText("pointer-events-none absolute w-px"))
      .attr("style", overlay_style({{"left: ", cx}, {"px; top: ", stem_top}},
                                   "px; height: 24px; background: var(--of-selection-border);"));
  return ui_runtime::fragment({std::move(frame), std::move(knob), std::move(stem)});
}

Element MarqueeRect(const MarqueeRectProps& props) {
  Element box = h("div");
  box.cls(StaticText("pointer-events-none absolute"))
      .attr("style",
            overlay_style({{"left: ", props.x}, {"px; top: ", props.y}, {"px; width: ", props.w}, {"px; height: ", props.h}},
                          "px; border: 1px dashed var(--of-accent); background: var(--of-selection);"));
  return box;
}

}  // namespace office_ui::chrome::handles
