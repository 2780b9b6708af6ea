#include "webview_host/launch.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>

#include "webview_host/app.hpp"
#include "webview_host/runtime_bridge.hpp"

namespace webview_host {

void launch_virtual_dom_blocking(std::shared_ptr<VirtualTree> tree, Config config) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("webview_host: cannot open the display\n", stderr);
    std::exit(1);
  }
  install_event_converter();
  auto* app = new HostApp(std::move(tree), std::move(config));
  // The start notification is the loop's first event.
  g_idle_add(
      [](gpointer p) {
        static_cast<HostApp*>(p)->handle_start_cause_init();
        return G_SOURCE_REMOVE;
      },
      app);
  // A polite stop ends the loop as closing the window does.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  const int code = app->exit_code().value_or(0);
  std::fflush(nullptr);
  // The window and its tree are gone; ending here skips tearing down what
  // other threads may still hold.
  std::_Exit(code);
}

void launch_virtual_dom(std::shared_ptr<VirtualTree> tree, Config config) {
  // The framework's tasks run on the interface thread, its blocking work on
  // the framework's own worker pool: the loop below is the only runtime.
  launch_virtual_dom_blocking(std::move(tree), std::move(config));
}

void launch(ui_runtime::Element root, std::vector<RootContext> contexts, std::vector<std::any> configs,
            PageScripts page_scripts) {
  auto dom = std::make_unique<ui_runtime::VirtualDom>(std::move(root));
  for (auto& provide : contexts) provide(*dom);
  Config config;
  for (auto& c : configs) {
    if (auto* found = std::any_cast<Config>(&c)) {
      config = std::move(*found);
      break;
    }
  }
  launch_virtual_dom(std::make_shared<VirtualDomTree>(std::move(dom), std::move(page_scripts)), std::move(config));
}

}  // namespace webview_host

namespace webview_host {

void launch(ui_runtime::Element root, std::vector<RootContext> contexts, std::vector<std::any> configs) {
  launch(std::move(root), std::move(contexts), std::move(configs), framework_page_scripts());
}

}  // namespace webview_host
