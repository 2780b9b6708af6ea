#pragma once
// Text helpers shared by the state and the controls. Texts come from
// contacts and may hold any bytes: every helper here accepts invalid UTF-8
// (a stray byte counts as one character that is not white space).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace parlora_ui::data::text {

// Decodes the character at `pos` and returns it with its length in bytes
// (at least 1). An invalid sequence gives U+FFFD with length 1.
struct Decoded {
  char32_t ch;
  std::size_t len;
};
Decoded decode_at(std::string_view s, std::size_t pos);

// Unicode White_Space.
bool is_white_space(char32_t ch);
// White space removed from both ends.
std::string_view trim(std::string_view s);
// Full Unicode lower-casing; invalid bytes become U+FFFD.
std::string to_lower(std::string_view s);
// Only A to Z become a to z.
std::string ascii_lower(std::string_view s);
// The number of characters (Unicode scalar values).
std::size_t char_count(std::string_view s);
// The first `n` characters, never splitting one.
std::string_view first_chars(std::string_view s, std::size_t n);

}  // namespace parlora_ui::data::text
