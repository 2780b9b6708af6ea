#pragma once
// Walking word-processing text by Unicode scalar value, in the units of
// model::char_count: a character runs from its start byte up to the next
// byte that is not a continuation byte, so text that is not UTF-8 is
// walked too and every byte is read once.
#include <cstddef>
#include <string_view>

namespace office::word_text {

inline bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The scalar value starting at `i`, with `i` moved to the next character's
// start; U+FFFD for a malformed sequence.
inline char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) len = 1, cp = b0 & 0x1F;
  else if ((b0 & 0xF0) == 0xE0) len = 2, cp = b0 & 0x0F;
  else if ((b0 & 0xF8) == 0xF0) len = 3, cp = b0 & 0x07;
  std::size_t k = 0;
  for (; i < s.size() && continuation_byte(s[i]); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return len > 0 && k == len && cp <= 0x10FFFF ? cp : U'\uFFFD';
}

}  // namespace office::word_text
