#pragma once
// The one-line status bar at the foot of every office app host.
#include <string>

#include <ui_runtime/element.hpp>

namespace office_ui::chrome::status {

struct StatusBarProps {
  std::string mode;  // shown first, bold
  std::string left;
  std::string right;  // at the right end
  friend bool operator==(const StatusBarProps&, const StatusBarProps&) = default;
};
ui_runtime::Element StatusBar(const StatusBarProps& props);

}  // namespace office_ui::chrome::status
