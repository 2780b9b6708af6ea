#pragma once
// The device link as Settings → Devices uses it. A launcher other than the
// program's own may wrap it before the program starts (a test's launcher
// records what the link sends); the program itself wraps nothing, and nothing
// the program reads (its settings, its environment) turns a wrap on.
#include <functional>

#include "device_pair/device_pair.hpp"

namespace quarn_app::gui {

using DeviceLinkWrap = std::function<device_pair::Link(device_pair::Link)>;

// Called before `run_program`, from a launcher's main.
void set_device_link_wrap(DeviceLinkWrap wrap);
device_pair::Link wrapped_device_link(device_pair::Link link);

}  // namespace quarn_app::gui
