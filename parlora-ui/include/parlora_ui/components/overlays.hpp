#pragma once
// The modal dialog, the slide-over panel, the header menu and the
// speed-dial button. None closes itself: the owner holds the open flag of
// the dialog and the panel; the menu and the speed dial own theirs.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/events.hpp>
#include <ui_runtime/reactive.hpp>

#include "parlora_ui/components/buttons.hpp"
#include "parlora_ui/data/icon_kind.hpp"

namespace parlora_ui::components {

struct OverlayDialogProps {
  std::string title;
  bool open = false;
  MouseHandler on_close;
  ui_runtime::Element children;
  std::optional<ui_runtime::Element> footer;
  friend bool operator==(const OverlayDialogProps&, const OverlayDialogProps&) = default;
};
ui_runtime::Element OverlayDialog(const OverlayDialogProps& props);

// A dialog that must be answered before anything behind it: an
// OverlayDialog without a close button, which a click on its backdrop does
// not close either (the "Connect" dialog before a session).
struct GateDialogProps {
  std::string title;
  ui_runtime::Element children;
  friend bool operator==(const GateDialogProps&, const GateDialogProps&) = default;
};
ui_runtime::Element GateDialog(const GateDialogProps& props);

struct SlideOverProps {
  std::string title;
  bool open = false;
  MouseHandler on_close;
  ui_runtime::Element children;
  std::optional<ui_runtime::Element> footer;
  friend bool operator==(const SlideOverProps&, const SlideOverProps&) = default;
};
ui_runtime::Element SlideOver(const SlideOverProps& props);

// What a header menu provides to its entries: its open flag.
struct MenuClose {
  ui_runtime::Signal<bool> open;
};

struct HeaderMenuProps {
  std::optional<std::string> cls;
  std::optional<ui_runtime::Element> children;
  friend bool operator==(const HeaderMenuProps&, const HeaderMenuProps&) = default;
};
ui_runtime::Element HeaderMenu(const HeaderMenuProps& props);

struct HeaderMenuItemProps {
  std::string label;
  std::optional<IconKind> icon;
  bool disabled = false;
  ui_runtime::Callback<void()> onclick;
  friend bool operator==(const HeaderMenuItemProps&, const HeaderMenuItemProps&) = default;
};
ui_runtime::Element HeaderMenuItem(const HeaderMenuItemProps& props);

struct HeaderMenuDividerProps {
  friend bool operator==(const HeaderMenuDividerProps&, const HeaderMenuDividerProps&) = default;
};
ui_runtime::Element HeaderMenuDivider(const HeaderMenuDividerProps& props);

struct SpeedDialAction {
  std::string label;
  IconKind icon = IconKind::Add;
  friend bool operator==(const SpeedDialAction&, const SpeedDialAction&) = default;
};

struct SpeedDialFabProps {
  std::vector<SpeedDialAction> actions;
  std::optional<ui_runtime::Callback<void(std::size_t)>> on_action;
  IconKind icon = IconKind::Add;
  std::string title = "New chat";
  friend bool operator==(const SpeedDialFabProps&, const SpeedDialFabProps&) = default;
};
ui_runtime::Element SpeedDialFab(const SpeedDialFabProps& props);

}  // namespace parlora_ui::components
