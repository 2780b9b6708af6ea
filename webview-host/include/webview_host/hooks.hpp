#pragma once
// The hook that hands a component its window's services.
#include <memory>

#include "webview_host/desktop_context.hpp"

namespace webview_host {

// The window's `DesktopService`, looked up in the component contexts on the
// first render and kept; fatal outside the host's tree.
std::shared_ptr<DesktopService> use_window();

}  // namespace webview_host
