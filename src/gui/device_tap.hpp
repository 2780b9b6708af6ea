#pragma once
// A driven window's record of what the device link sends: under automation
// (QUARN_AUTOMATION=1, a test's WebDriver session, which reads everything the
// window shows anyway) QUARN_DEVICE_SEND_TAP may name a file that takes every
// text sent on the device link, one a line, before it goes. Without both the
// link is handed back as it is.
#include "device_pair/device_pair.hpp"

namespace quarn_app::gui {

device_pair::Link tapped_device_link(device_pair::Link link);

}  // namespace quarn_app::gui
