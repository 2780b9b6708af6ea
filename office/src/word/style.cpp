#include "office/word/style.hpp"

#include <cstdio>
#include <cstdlib>

namespace office::style {

std::string_view style_name(StyleId id) {
  switch (id) {
    case StyleId::Normal: return "Normal";
    case StyleId::Title: return "Title";
    case StyleId::Heading1: return "Heading1";
    case StyleId::Heading2: return "Heading2";
    case StyleId::Heading3: return "Heading3";
  }
  return "Normal";
}

StyleSheet StyleSheet::builtin() {
  const auto entry = [](StyleId id, const char* face, float size, bool bold, bool italic, float before,
                        float after) {
    return ParagraphStyle{face, size, bold, italic, false, before, after, Alignment::Left, id};
  };
  return StyleSheet{{
      entry(StyleId::Normal, "Calibri", 11, false, false, 0, 8),
      entry(StyleId::Title, "Calibri Light", 28, true, false, 0, 12),
      entry(StyleId::Heading1, "Calibri Light", 16, true, false, 18, 8),
      entry(StyleId::Heading2, "Calibri Light", 13, true, false, 12, 6),
      entry(StyleId::Heading3, "Calibri", 12, true, true, 10, 4),
  }};
}

const ParagraphStyle& StyleSheet::get(StyleId id) const {
  for (const auto& s : styles)
    if (s.id == id) return s;
  // Only a hand-made sheet can lack an id; going on would measure and
  // format with made-up values.
  std::fputs("built-in style missing\n", stderr);
  std::abort();
}

}  // namespace office::style
