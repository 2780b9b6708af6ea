#pragma once
// Overlays a canvas draws over its content: the selection frame of one
// object with its resize grips, rotation handle and stem, and the dashed
// rectangle of a drag selection. Every element they render lets pointer
// events through to the canvas beneath.
#include <ui_runtime/element.hpp>

namespace office_ui::chrome::handles {

// An unrotated box in CSS pixels of the element the overlay is placed in.
struct OverlayRect {
  float x = 0, y = 0, w = 0, h = 0;
  // Float equality: 0 equals -0 and a NaN equals nothing, so a box holding
  // one is always drawn again.
  friend bool operator==(const OverlayRect&, const OverlayRect&) = default;
};

struct ObjectHandlesProps {
  float rotation = 0;  // degrees
  OverlayRect rect;
  friend bool operator==(const ObjectHandlesProps&, const ObjectHandlesProps&) = default;
};
// The frame (holding the eight grips, so they turn with it), then the
// rotation handle and its stem, which stay upright above the box's top edge.
ui_runtime::Element ObjectHandles(const ObjectHandlesProps& props);

struct MarqueeRectProps {
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const MarqueeRectProps&, const MarqueeRectProps&) = default;
};
ui_runtime::Element MarqueeRect(const MarqueeRectProps& props);

}  // namespace office_ui::chrome::handles
