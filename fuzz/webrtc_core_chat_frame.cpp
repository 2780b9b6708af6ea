// Every text a peer sends on a data channel or onion link is read as a frame:
// reading must never crash, and whatever reads must write and read back the
// same frame.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webrtc_core/chat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto f = webrtc_core::ChatFrame::from_json(text);
  if (!f) return 0;
  auto json = f->to_json();
  if (!json) std::abort();
  auto again = webrtc_core::ChatFrame::from_json(*json);
  if (!again || !(*again == *f)) std::abort();
  return 0;
}
