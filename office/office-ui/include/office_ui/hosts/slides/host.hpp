#pragma once
// The presentation app: the deck opened from the bytes it is mounted with,
// under a document bar and the ribbon, the thumbnail rail, the slide canvas
// and the inspector (or the slideshow while one runs), the status bar and
// the AI side panel. It saves by handing the PPTX bytes to `on_save`; it
// never touches files itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

namespace office_ui::hosts::slides {

struct SlideDeckAppHostProps {
  std::optional<std::vector<std::uint8_t>> initial_bytes;
  std::optional<std::string> file_name;
  ui_runtime::Callback<void(std::vector<std::uint8_t>)> on_save;
  ui_runtime::Callback<void(bool)> on_dirty;
  bool ai_open = false;
  bool read_only = false;
  friend bool operator==(const SlideDeckAppHostProps&, const SlideDeckAppHostProps&) = default;
};
ui_runtime::Element SlideDeckAppHost(const SlideDeckAppHostProps& props);

// The host's second style element: the entrance animations and the rail's
// thin scroll bar.
std::string_view slides_style_css();

}  // namespace office_ui::hosts::slides
