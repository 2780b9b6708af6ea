// Event records come from the page: decoding must never crash, and a record
// that decodes must dispatch into a component tree without harm.
#include <cstdint>
#include <string_view>

#include "ui_runtime/virtual_dom.hpp"

namespace {
ui_runtime::Element Target(const int&) {
  return ui_runtime::h("div").on("click", [](ui_runtime::Event& e) { (void)e.mouse(); }).on("keydown", [](ui_runtime::Event& e) {
    if (e.keyboard().key == "Enter") e.prevent_default();
  });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ui_runtime::VirtualDom* dom = [] {
    ui_runtime::set_log_sink([](const std::string&) {});
    auto* d = new ui_runtime::VirtualDom(Target, 0);
    ui_runtime::EditEncoder enc;
    d->rebuild(enc);
    return d;
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ui_runtime::decode_event_record(text);
  (void)dom->handle_event_record(text);
  return 0;
}
