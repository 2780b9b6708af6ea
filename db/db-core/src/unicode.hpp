#pragma once
// The few Unicode services the path rules need.
#include <cstddef>
#include <string>
#include <string_view>

namespace db_core::unicode {

// Decodes the code point at `pos`; `len` gets its byte length. Invalid UTF-8
// yields -1 with a length of one byte.
int decode(std::string_view s, std::size_t pos, std::size_t& len);

// The White_Space property.
bool is_white_space(int cp);

// Trims White_Space from both ends.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);

// Full lower-case mapping of one code point, as UTF-8.
std::string lower(int cp);

// Applies the mapping to every code point; invalid bytes stay as they are.
std::string lower_all(std::string_view s);

}  // namespace db_core::unicode
