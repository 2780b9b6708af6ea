#pragma once
// One glyph of the fixed set as an inline SVG that takes the text colour.
#include <string>
#include <string_view>

#include <ui_runtime/element.hpp>

#include "parlora_ui/data/icon_kind.hpp"

namespace parlora_ui::components {

// The path data of a glyph, drawn in a 24 by 24 box.
std::string_view material_path(IconKind kind);

struct IconProps {
  IconKind kind = IconKind::ArrowBack;
  std::string cls;  // "h-5 w-5" when empty
  friend bool operator==(const IconProps&, const IconProps&) = default;
};
ui_runtime::Element Icon(const IconProps& props);

// An Icon element of `kind` with `cls`.
ui_runtime::Element icon(IconKind kind, std::string cls);

}  // namespace parlora_ui::components
