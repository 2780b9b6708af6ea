#pragma once
// The small ".gitignore" subset the engine applies itself: plain names,
// folder patterns ending in "/", and "*" (which also crosses "/").
#include <string_view>

namespace git_core {

bool path_is_ignored(std::string_view path, std::string_view ignore_text);
bool wildcard_match(std::string_view text, std::string_view pattern);

}  // namespace git_core
