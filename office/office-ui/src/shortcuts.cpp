#include "office_ui/shortcuts.hpp"

#include <string_view>

namespace office_ui::shortcuts {

namespace {

bool ascii_alnum_key(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The DOM's named key values ("Enter", "ArrowUp", "F5", "PageDown",
// "Unidentified") are a capital letter followed by ASCII letters and digits,
// at least one of them lower case or a digit; a character key's value is the
// text it types, such as "z", "Z", "é" or "ZX".
bool is_named_key(std::string_view key) {
  if (key.size() < 2 || key[0] < 'A' || key[0] > 'Z') return false;
  bool softer = false;
  for (char c : key.substr(1)) {
    if (!ascii_alnum_key(c)) return false;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) softer = true;
  }
  return softer;
}

// The first scalar value of UTF-8 text; a malformed start is taken as the
// byte itself.
char32_t first_scalar(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len <= 1 || len > s.size()) return b0;
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return b0;
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

}  // namespace

std::optional<char32_t> mod_char(const ui_runtime::KeyboardData& key) {
  if (!key.modifiers.ctrl && !key.modifiers.meta) return std::nullopt;
  if (key.key.empty() || is_named_key(key.key)) return std::nullopt;
  const char32_t c = first_scalar(key.key);
  if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
  return c;
}

bool is_character_key(std::string_view key) { return !key.empty() && !is_named_key(key); }

}  // namespace office_ui::shortcuts
