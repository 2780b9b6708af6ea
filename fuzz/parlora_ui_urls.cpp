// Message texts come from contacts: any bytes go through the link finder,
// the search match and the subtitle cut.
#include <cstdint>
#include <string_view>

#include "parlora_ui/data/text.hpp"
#include "parlora_ui/state/app_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& url : parlora_ui::state::extract_http_urls(text)) {
    if (url.size() < 8 || url.find("://") == std::string::npos || text.find(url) == std::string_view::npos) {
      __builtin_trap();
    }
  }
  parlora_ui::data::models::Message m;
  m.text = std::string(text);
  const std::size_t half = size / 2;
  (void)parlora_ui::state::message_matches_query(m, text.substr(half));
  const std::string_view cut = parlora_ui::data::text::first_chars(text, 45);
  if (cut.size() > size) __builtin_trap();
  (void)parlora_ui::data::text::to_lower(text);
  return 0;
}
