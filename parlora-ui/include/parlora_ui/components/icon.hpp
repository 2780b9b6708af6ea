#pragma once
#include <string_view>

#include "parlora_ui/data/icon_kind.hpp"

namespace parlora_ui::components {

// The path data of a glyph, drawn in a 24 by 24 box.
std::string_view material_path(IconKind kind);

}  // namespace parlora_ui::components
