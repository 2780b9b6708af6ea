#pragma once
// Starting the host: the window's event loop owns the main thread from then on.
#include <memory>

#include "webview_host/config.hpp"
#include "webview_host/tree.hpp"

namespace webview_host {

// Runs the GTK event loop with the tree in one window; the process exits
// with the loop's code once the last window has closed.
[[noreturn]] void launch_virtual_dom_blocking(std::shared_ptr<VirtualTree> tree, Config config);
[[noreturn]] void launch_virtual_dom(std::shared_ptr<VirtualTree> tree, Config config);

}  // namespace webview_host
