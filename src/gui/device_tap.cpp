#include "gui/device_tap.hpp"

#include <utility>

namespace quarn_app::gui {

namespace {
// Set once before the window opens and only read afterwards.
DeviceLinkWrap& wrap_cell() {
  static DeviceLinkWrap wrap;
  return wrap;
}
}  // namespace

void set_device_link_wrap(DeviceLinkWrap wrap) { wrap_cell() = std::move(wrap); }

device_pair::Link wrapped_device_link(device_pair::Link link) {
  const DeviceLinkWrap& wrap = wrap_cell();
  return wrap ? wrap(std::move(link)) : link;
}

}  // namespace quarn_app::gui
