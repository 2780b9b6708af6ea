#pragma once
// The stylesheet compiled at build time from every class name the sources
// use, built into the program as one text.
#include <string_view>

namespace quarn_app::gui {

std::string_view app_stylesheet();

}  // namespace quarn_app::gui
