#pragma once
#include <string>
#include <string_view>

namespace parlora_ui::profile {

// The handle in an about line such as "@ann · 1234": the characters after a
// leading "@" up to the first white space or middle dot; empty otherwise.
std::string profile_handle_hint(std::string_view about_line);

}  // namespace parlora_ui::profile
