// The program: one window titled "Quarn" without a menu bar, the compiled
// stylesheet in the head of the page it serves, and the root component.
#include <cstdlib>
#include <string>
#include <string_view>

#include <webview_host/config.hpp>
#include <webview_host/launch.hpp>

#include "gui/app.hpp"
#include "gui/stylesheet.hpp"

int main() {
  webview_host::Config config;
  config.window.title = "Quarn";
  config.with_menu(std::nullopt);
  config.with_custom_head("<style>" + std::string(quarn_app::gui::app_stylesheet()) + "</style>");
  // Only a test's WebDriver session drives the window; the desktop entry
  // never sets this.
  const char* automation = std::getenv("QUARN_AUTOMATION");
  config.automation = automation != nullptr && std::string_view(automation) == "1";
  webview_host::launch(ui_runtime::component(quarn_app::gui::App, quarn_app::gui::AppProps{}), {}, {config});
}
