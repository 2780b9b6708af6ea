#pragma once
// Text helpers of the volumes: names from the file system become valid
// UTF-8, and search queries lose surrounding white space.
#include <string>
#include <string_view>

namespace parlora_ui::volume::detail {

// Each invalid UTF-8 sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Without leading and trailing Unicode white space; an invalid sequence
// counts as a non-space character.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace parlora_ui::volume::detail
