#pragma once
// The ribbon every office app host shows at its top: a row of tabs with the
// app's name at its right end, then the body of the active tab made of
// labelled groups of square icon buttons and toggles. The host owns which
// tab is active and what the body holds; the ribbon only draws and reports
// clicks.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "parlora_ui/data/icon_kind.hpp"

namespace office_ui::chrome::ribbon {

using IconKind = parlora_ui::IconKind;

struct RibbonShellProps {
  // (label, active) in display order; any number may be active.
  std::vector<std::pair<std::string, bool>> tabs;
  ui_runtime::Callback<void(std::size_t)> on_tab;
  std::string app_label;
  std::optional<ui_runtime::Element> trailing;
  std::vector<ui_runtime::Element> children;
  friend bool operator==(const RibbonShellProps&, const RibbonShellProps&) = default;
};
ui_runtime::Element RibbonShell(const RibbonShellProps& props);

struct RibbonGroupProps {
  std::string label;
  std::vector<ui_runtime::Element> children;
  friend bool operator==(const RibbonGroupProps&, const RibbonGroupProps&) = default;
};
// The group, then the one-pixel separator that follows every group.
ui_runtime::Element RibbonGroup(const RibbonGroupProps& props);

struct RibbonButtonProps {
  IconKind kind = IconKind::ArrowBack;
  std::string title;
  ui_runtime::Callback<void()> onclick;
  friend bool operator==(const RibbonButtonProps&, const RibbonButtonProps&) = default;
};
ui_runtime::Element RibbonButton(const RibbonButtonProps& props);

struct RibbonToggleProps {
  IconKind kind = IconKind::ArrowBack;
  std::string title;
  bool active = false;  // the host flips its own state and passes it back
  ui_runtime::Callback<void()> onclick;
  friend bool operator==(const RibbonToggleProps&, const RibbonToggleProps&) = default;
};
ui_runtime::Element RibbonToggle(const RibbonToggleProps& props);

}  // namespace office_ui::chrome::ribbon
