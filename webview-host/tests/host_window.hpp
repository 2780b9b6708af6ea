#pragma once
// The end of a window test's host application: its window closes as a user
// would close it, and the loop runs on until the application has exited.
#include <memory>
#include <optional>

#include "main_loop.hpp"
#include "webview_host/app.hpp"

namespace webview_host_test {

// Closes `app`'s window (when it has one), waits up to `timeout_ms` for the
// exit handler to set `exit_code`, drops the application and turns the loop
// `settle_ms` more for what the web process still sends. Whether it exited.
inline bool close_host(std::unique_ptr<webview_host::HostApp>& app, const std::optional<int>& exit_code,
                       int settle_ms = 50, int timeout_ms = 20000) {
  bool exited = false;
  if (app && app->main_window()) {
    gtk_window_close(app->main_window()->window());
    exited = run_until([&] { return exit_code.has_value(); }, timeout_ms);
  }
  app.reset();
  run_until([] { return false; }, settle_ms);
  return exited;
}

}  // namespace webview_host_test
