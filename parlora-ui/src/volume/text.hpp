#pragma once
// Text helpers of the volumes: search queries and typed names lose
// surrounding white space.
#include <string>
#include <string_view>

namespace parlora_ui::volume::detail {

// Without leading and trailing Unicode white space; an invalid sequence
// counts as a non-space character.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace parlora_ui::volume::detail
