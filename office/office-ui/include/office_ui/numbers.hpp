#pragma once
// The number texts every office host writes into styles, attributes and
// text props, and the zoom box that keeps a scaled page within reach.
#include <string>

#include <ui_runtime/element.hpp>

namespace office_ui::numbers {

// The shortest decimal text that reads back as the same 32-bit float, with
// no exponent and no trailing ".0" (816, 1.25, 10.5); -0 is written 0, and
// values that are not finite as "NaN", "inf" and "-inf".
std::string shortest_f32(float v);
void append_shortest_f32(std::string& out, float v);

// A page drawn with `transform: scale(s)` about its top centre keeps its
// layout width, so at s > 1 its left part lies left of the scroll origin and
// cannot be scrolled to. The box is max(1, s) × the page's width wide and
// centres `content` inside it, so both edges of the scaled page can be
// scrolled into view.
ui_runtime::Element ZoomBox(float scale, float page_width_px, ui_runtime::Element content);

}  // namespace office_ui::numbers
