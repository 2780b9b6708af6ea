// The program: one window titled "Quarn" without a menu bar, and the root
// component, which puts the compiled stylesheet in the page's head.
#include <cstdlib>
#include <string>
#include <string_view>

#include <webview_host/config.hpp>
#include <webview_host/launch.hpp>

#include "gui/app.hpp"

int main() {
  webview_host::Config config;
  config.window.title = "Quarn";
  config.with_menu(std::nullopt);
  // The stylesheet enters the head once, through the root's AppStyles in the
  // first batch; the window stays hidden until that batch is applied.
  // Only a test's WebDriver session drives the window; the desktop entry
  // never sets this.
  const char* automation = std::getenv("QUARN_AUTOMATION");
  config.automation = automation != nullptr && std::string_view(automation) == "1";
  webview_host::launch(ui_runtime::component(quarn_app::gui::App, quarn_app::gui::AppProps{}), {}, {config});
}
