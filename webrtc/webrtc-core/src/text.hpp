#pragma once
// Text helpers the core shares: Unicode white space, UTF-8 checks and the
// lossy UTF-8 reading of received payloads.
#include <cstddef>
#include <string>
#include <string_view>

namespace webrtc_core::detail {

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp);
// `s` without Unicode white space at either end; bytes that are not valid
// UTF-8 are never white space.
std::string_view trim_unicode(std::string_view s);
bool is_blank(std::string_view s);

// Length of the valid UTF-8 sequence at s[pos], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t pos);
bool valid_utf8(std::string_view s);
// Every invalid sequence (the longest start of a valid one, or one byte)
// becomes U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace webrtc_core::detail
