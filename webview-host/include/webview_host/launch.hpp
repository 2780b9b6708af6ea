#pragma once
// Starting the host: the window's event loop owns the main thread from then on.
#include <any>
#include <functional>
#include <memory>
#include <vector>

#include "ui_runtime/element.hpp"
#include "ui_runtime/virtual_dom.hpp"
#include "webview_host/config.hpp"
#include "webview_host/tree.hpp"

namespace webview_host {

// Runs the GTK event loop with the tree in one window; the process exits
// with the loop's code once the last window has closed. Installs the host's
// event-payload converter first.
[[noreturn]] void launch_virtual_dom_blocking(std::shared_ptr<VirtualTree> tree, Config config);
[[noreturn]] void launch_virtual_dom(std::shared_ptr<VirtualTree> tree, Config config);

// Gives the tree one root context.
using RootContext = std::function<void(ui_runtime::VirtualDom&)>;
// The root component in a window: every root context is given, the first
// configuration that is a `Config` is used (the default otherwise).
[[noreturn]] void launch(ui_runtime::Element root, std::vector<RootContext> contexts, std::vector<std::any> configs,
                         PageScripts page_scripts);
// The same with the framework's own page scripts.
[[noreturn]] void launch(ui_runtime::Element root, std::vector<RootContext> contexts = {},
                         std::vector<std::any> configs = {});

}  // namespace webview_host
