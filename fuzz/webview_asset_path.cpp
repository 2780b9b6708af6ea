// Scheme URIs: the path, its route, the percent decoder and asset confinement
// against a folder that holds nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "webview_host/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string uri(reinterpret_cast<const char*>(data), size);
  const std::string path = webview_host::uri_path(uri);
  if (webview_host::route_for_path(path) != webview_host::Route::File) return 0;
  if (auto decoded = webview_host::percent_decode(path)) {
    auto r = webview_host::serve_asset("/nonexistent-quarn-fuzz-base", *decoded);
    if (r.status != 404) __builtin_trap();
  }
  (void)webview_host::decide_navigation(uri);
  (void)webview_host::openable_external_url(uri);
  return 0;
}
