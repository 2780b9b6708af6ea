#include "webview_host/config.hpp"

namespace webview_host {

Config& Config::with_menu(std::optional<MenuBar> m) {
  if (window.decorated) {
    menu.set = true;
    menu.menu = std::move(m);
  }
  return *this;
}

Config& Config::with_custom_head(std::string head) {
  custom_head = std::move(head);
  return *this;
}

}  // namespace webview_host
