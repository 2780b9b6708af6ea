#pragma once
// Character references as Markdown text carries them ("&amp;", "&#x41;").
#include <cstddef>
#include <string>
#include <string_view>

namespace parlora_ui::components::markdown_view {

struct NamedEntity {
  std::string_view name;  // without "&" and ";"
  std::string_view utf8;
};
extern const NamedEntity kNamedEntities[];  // sorted by name
extern const std::size_t kNamedEntityCount;

// Appends the decoded form of one reference `ref` ("&...;") to `out`: a
// numeric one as its code point (U+FFFD for 0, surrogates and values beyond
// U+10FFFF), a known name as its characters, anything else as typed.
void append_entity(std::string& out, std::string_view ref);

}  // namespace parlora_ui::components::markdown_view
