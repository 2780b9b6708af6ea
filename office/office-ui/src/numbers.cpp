#include "office_ui/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace office_ui::numbers {

void append_shortest_f32(std::string& out, float v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  if (v == 0.0f) {
    out += '0';
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

std::string shortest_f32(float v) {
  std::string out;
  append_shortest_f32(out, v);
  return out;
}

ui_runtime::Element ZoomBox(float scale, float page_width_px, ui_runtime::Element content) {
  const float factor = std::isfinite(scale) ? std::max(1.0f, scale) : 1.0f;
  const float width = std::isfinite(page_width_px) ? std::max(0.0f, page_width_px) : 0.0f;
  std::string style = "width: ";
  append_shortest_f32(style, factor * width);
  style += "px; margin-left: auto; margin-right: auto; display: flex; flex-direction: column; align-items: center;";
  ui_runtime::Element box = ui_runtime::h("div");
  box.attr("data-zoom-box", ui_runtime::StaticText("")).attr("style", std::move(style)).child(std::move(content));
  return box;
}

}  // namespace office_ui::numbers
