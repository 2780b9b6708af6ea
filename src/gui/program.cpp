// The program: one window titled "Quarn" without a menu bar, and the root
// component, which puts the compiled stylesheet in the page's head. The
// window opens where it was left, its place kept in the desktop's state
// folder; the first time at a size that shows the whole Connect dialog,
// shrunk to smaller screens.
#include "gui/program.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <quarn_client/handle.hpp>
#include <webview_host/config.hpp>
#include <webview_host/launch.hpp>

#include "gui/app.hpp"
#include "gui/painting.hpp"

namespace quarn_app::gui {

namespace {

// $XDG_STATE_HOME (when absolute, as the desktop's conventions ask), or
// ~/.local/state, below it the program's folder; none without a home.
std::optional<std::filesystem::path> window_place_file() {
  std::filesystem::path state;
  if (const char* v = std::getenv("XDG_STATE_HOME"); v != nullptr && v[0] == '/') {
    state = v;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    state = std::filesystem::path(home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return state / "amber-lantern-works" / "quarn" / "window.json";
}

}  // namespace

void run_program() {
  webview_host::Config config;
  config.window.title = "Quarn";
  config.window.inner_size = kFirstWindowSize;
  config.window.place_file = window_place_file();
  config.with_menu(std::nullopt);
  // Before the view's processes start: they take the environment with them.
  choose_cpu_painting();
  // The stylesheet enters the head once, through the root's AppStyles in the
  // first batch; the window stays hidden until that batch is applied.
  // Only a test's WebDriver session drives the window; the desktop entry
  // never sets this.
  const char* automation = std::getenv("QUARN_AUTOMATION");
  config.automation = automation != nullptr && std::string_view(automation) == "1";
  // The window's loop runs here: nothing on this thread may wait on the API.
  quarn_client::handle::ApiHandle::mark_interface_thread();
  webview_host::launch(ui_runtime::component(App, AppProps{}), {}, {config});
}

}  // namespace quarn_app::gui
