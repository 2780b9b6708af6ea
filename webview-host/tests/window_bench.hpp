#pragma once
// The life of a benchmark that times a real window: an X server of its own,
// scratch folders for HOME and the XDG ones, the toolkit opened on that
// display and the host's event converter in place, then the benchmark's
// body. Without Xvfb the benchmark counts as skipped.
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "main_loop.hpp"
#include "support/json.hpp"
#include "webview_host/app.hpp"
#include "webview_host/runtime_bridge.hpp"
#include "xvfb.hpp"

namespace webview_host_test {

// What CTest counts as skipped.
inline constexpr int kBenchSkipped = 77;

// Runs `body` on its own display with folders made from `folder_template`
// and returns its exit code (1 when the display or the folders cannot be
// had, kBenchSkipped without Xvfb, whose absence `why` explains). Both are
// gone when it returns; the caller ends the process with std::_Exit, as
// the web view's threads may still hold what the toolkit tears down at
// exit.
inline int run_on_own_display(const char* folder_template, const char* why, const std::function<int()>& body) {
  if (gchar* found = g_find_program_in_path("Xvfb"); found != nullptr) {
    g_free(found);
  } else {
    std::printf("skipped: Xvfb is missing (%s)\n", why);
    return kBenchSkipped;
  }
  OwnXServer x;
  if (!x.started()) return 1;
  ScratchFolders folders(folder_template);
  if (!folders.made()) return 1;
  // Nothing the page does reaches the user's home.
  setenv("HOME", folders.root().c_str(), 1);
  // The web process may outlive the folders by a moment at the end; a
  // shader cache of a run this short saves nothing.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  webview_host::install_event_converter();
  const int code = body();
  std::fflush(nullptr);
  return code;
}

// The answer of `script` in the page of `app`'s window (the script may
// await), or a text saying what went wrong when it failed or did not
// answer within `timeout_ms`.
inline support::Json eval_in_page(webview_host::HostApp& app, const std::string& script, int timeout_ms = 30000) {
  auto ev = app.main_window()->document()->eval(script);
  std::optional<support::Json> out;
  run_until(
      [&] {
        if (auto r = ev->poll_join([] {})) out = *r ? **r : support::Json("failed: " + r->error().text);
        return out.has_value();
      },
      timeout_ms);
  return out.value_or(support::Json("timed out"));
}

}  // namespace webview_host_test
