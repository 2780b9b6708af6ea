#pragma once
// Text helpers shared inside the engine.
#include <string>
#include <string_view>
#include <vector>

namespace git_core::detail {

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
std::string lower_ascii(std::string_view text);
bool contains(std::string_view hay, std::string_view needle);
std::string join_args(const std::vector<std::string>& args);
std::string errno_text(int err);

}  // namespace git_core::detail
