#pragma once
// The host configuration and its builder operations.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webview_host/menubar.hpp"

namespace webview_host {

struct WindowSettings {
  std::string title = "Quarn";
  bool visible = true;
  bool decorated = true;
  bool transparent = false;
  // Logical inner size; 800 by 600 when unset. With a place file, the
  // first start's size only (shrunk to the screen, centred on it).
  std::optional<std::pair<int, int>> inner_size;
  // Where the window's size, place and maximized state are kept between
  // starts: read when the window is made (fitted to the screen), written
  // a moment after each change and when the window goes.
  std::optional<std::filesystem::path> place_file;
};

// Unset, or set to a menu bar or to none.
struct MenuBuilderState {
  bool set = false;
  std::optional<MenuBar> menu;
};

struct Config {
  WindowSettings window;
  MenuBuilderState menu;
  std::optional<std::string> custom_head;
  std::optional<std::string> custom_index;
  std::string root_name = "main";
  std::optional<std::string> data_directory;
  bool disable_context_menu = true;
  std::optional<std::array<std::uint8_t, 4>> background_color;
  bool file_drop = true;
  // Lets a WebDriver session drive the window's view (tests only).
  bool automation = false;

  // Sets the menu when the window is decorated; otherwise drops it.
  Config& with_menu(std::optional<MenuBar> menu);
  Config& with_custom_head(std::string head);
};

}  // namespace webview_host
