// The "uihost-data" header of an events request: base64, then the event record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "webview_host/events.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string header(reinterpret_cast<const char*>(data), size);
  auto text = webview_host::decode_event_header(header);
  if (text) {
    if (auto e = webview_host::read_page_event(*text)) (void)webview_host::drag_record_has_files(e->data);
  }
  // The raw bytes as an event text too, so the record reader is reached directly.
  (void)webview_host::read_page_event(header);
  return 0;
}
