#pragma once
// The window tests' waits: the GLib loop keeps turning (the web view, its
// script replies and child watches all arrive through it) until a condition
// holds or the time is up.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace webview_host_test {

// Turns the loop until `done` holds; false when `timeout_ms` passed first. A
// timer every `tick_ms` wakes the loop, so a condition that no event sets
// (such as a value polled from another thread) is still seen.
inline bool run_until(const std::function<bool()>& done, int timeout_ms = 15000, int tick_ms = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  guint tick = g_timeout_add(static_cast<guint>(tick_ms), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
                             nullptr);
  bool ok = false;
  while (true) {
    if (done()) {
      ok = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

// Runs a program (found on the PATH) while the loop keeps turning, so the
// window answers what it does (xdotool's events, say); its exit status, or
// -1 when it did not start, did not exit normally or was still running after
// `timeout_ms` (then it is killed).
inline int run_child(std::vector<std::string> argv, int timeout_ms = 30000) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, args.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, &error)) {
    g_clear_error(&error);
    return -1;
  }
  std::optional<int> status;
  guint watch =
      g_child_watch_add(pid, [](GPid, gint s, gpointer d) { *static_cast<std::optional<int>*>(d) = s; }, &status);
  run_until([&] { return status.has_value(); }, timeout_ms);
  if (!status) {
    g_source_remove(watch);
    kill(pid, SIGKILL);
    return -1;
  }
  g_spawn_close_pid(pid);
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace webview_host_test
