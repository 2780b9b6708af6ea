#include "parlora_ui/data/text.hpp"
#include "parlora_ui/profile/handle_hint.hpp"

namespace parlora_ui::profile {

std::string profile_handle_hint(std::string_view about_line) {
  const std::string_view t = data::text::trim(about_line);
  if (t.empty() || t.front() != '@') return {};
  std::size_t pos = 1;
  while (pos < t.size()) {
    const data::text::Decoded d = data::text::decode_at(t, pos);
    if (data::text::is_white_space(d.ch) || d.ch == U'\u00B7') break;
    pos += d.len;
  }
  return std::string(t.substr(1, pos - 1));
}

}  // namespace parlora_ui::profile
