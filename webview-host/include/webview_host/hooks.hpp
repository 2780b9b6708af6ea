#pragma once
// The hooks that hand a component its window's services and its focus.
#include <memory>

#include "ui_runtime/reactive.hpp"
#include "webview_host/desktop_context.hpp"

namespace webview_host {

// The window's `DesktopService`, looked up in the component contexts on the
// first render and kept; fatal outside the host's tree.
std::shared_ptr<DesktopService> use_window();

// Whether the window is the active one (it has the keyboard focus), as a
// signal that follows the toolkit; always true on a page without a window.
ui_runtime::Signal<bool> use_window_focus();

}  // namespace webview_host
