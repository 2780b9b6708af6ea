// The control-port reader takes what the daemon sends; a confused or hostile
// daemon must not crash it or make it buffer without end. Arguments of every
// reply line are read as the client reads them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tor_core/control.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tor_core::control::ReplyReader reader;
  // Fed in two pieces, so that replies split across reads are covered.
  const std::size_t half = size / 2;
  if (reader.feed(text.substr(0, half)) && reader.feed(text.substr(half))) {
  }
  while (auto reply = reader.next()) {
    if (reply->lines.empty() || reply->lines.size() > tor_core::control::kMaxReplyLines) std::abort();
    for (const auto& line : reply->lines) {
      if (line.code != reply->code) std::abort();
      (void)tor_core::control::parse_args(line.text);
    }
  }
  auto q = tor_core::control::unquote(text);
  if (q && q->second > text.size()) std::abort();
  auto back = tor_core::control::unquote(tor_core::control::quote(text));
  if (!back || back->first != text) std::abort();
  return 0;
}
