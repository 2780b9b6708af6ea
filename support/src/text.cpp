#include "support/text.hpp"

#include <cstdio>

namespace support {

namespace {

// The code point of a three-byte UTF-8 sequence at `i`, or 0.
char32_t three_byte(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size()) return 0;
  const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]),
             c = static_cast<unsigned char>(s[i + 2]);
  if ((a & 0xF0) != 0xE0 || (b & 0xC0) != 0x80 || (c & 0xC0) != 0x80) return 0;
  return static_cast<char32_t>(((a & 0x0F) << 12) | ((b & 0x3F) << 6) | (c & 0x3F));
}

bool direction_control(char32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string visible_direction_controls(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto u = static_cast<unsigned char>(name[i]);
    // U+061C, the Arabic letter mark, is the one two-byte control.
    if (u == 0xD8 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x9C) {
      out += "<U+061C>";
      ++i;
      continue;
    }
    if (const char32_t c = three_byte(name, i); c != 0 && direction_control(c)) {
      char code[16];
      std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(c));
      out += code;
      i += 2;
      continue;
    }
    out += name[i];
  }
  return out;
}

}  // namespace support
