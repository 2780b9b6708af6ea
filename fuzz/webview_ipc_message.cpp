// The page's script messages: any text, strictly read or dropped.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "webview_host/ipc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = webview_host::read_ipc_message(text)) {
    (void)webview_host::ipc_method(m->method);
    (void)m->params.dump();
  }
  return 0;
}
