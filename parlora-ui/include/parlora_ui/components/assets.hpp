#pragma once
// Files the page loads from the application's asset folder: the compiled
// stylesheet and the wallpaper tiles. The text form of an asset is the URL
// under which the page loads it.
#include <string>
#include <string_view>

namespace parlora_ui::components {

struct Asset {
  std::string_view path;  // inside the asset folder
  std::string url() const { return "/assets/" + std::string(path); }
  friend bool operator==(const Asset&, const Asset&) = default;
};

inline constexpr Asset STYLESHEET{"parlora-ui.css"};
inline constexpr Asset LIGHT_LEAVES{"backgrounds/light-leaves.png"};
inline constexpr Asset DARK_LEAVES{"backgrounds/dark-leaves.png"};
inline constexpr Asset LIGHT_RANDOM{"backgrounds/light-random.png"};
inline constexpr Asset DARK_RANDOM{"backgrounds/dark-random.png"};

}  // namespace parlora_ui::components
