// "file_dialog" parameters: the request reader and the accept-list filters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/json.hpp"
#include "webview_host/file_upload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = support::parse_json(text);
  if (!json) {
    (void)webview_host::Filters::parse(text).as_extensions();
    return 0;
  }
  if (auto r = webview_host::read_file_dialog_request(*json)) (void)r->filter_extensions();
  return 0;
}
