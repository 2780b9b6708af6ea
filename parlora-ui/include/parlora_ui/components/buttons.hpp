#pragma once
#include <cstdint>
#include <string>

#include <ui_runtime/element.hpp>
#include <ui_runtime/events.hpp>
#include <ui_runtime/reactive.hpp>

#include "parlora_ui/data/icon_kind.hpp"

namespace parlora_ui::components {

using MouseHandler = ui_runtime::Callback<void(ui_runtime::Event&)>;

enum class ButtonVariant : std::uint8_t { Primary, Secondary };

struct ButtonProps {
  ButtonVariant variant = ButtonVariant::Primary;
  MouseHandler onclick;
  ui_runtime::Element children;
  friend bool operator==(const ButtonProps&, const ButtonProps&) = default;
};
ui_runtime::Element Button(const ButtonProps& props);

struct IconButtonProps {
  IconKind kind = IconKind::Close;
  std::string title;
  std::string cls;
  MouseHandler onclick;
  friend bool operator==(const IconButtonProps&, const IconButtonProps&) = default;
};
ui_runtime::Element IconButton(const IconButtonProps& props);

struct FabProps {
  IconKind kind = IconKind::Add;
  std::string title;
  std::string cls;
  bool expanded = false;
  MouseHandler onclick;
  friend bool operator==(const FabProps&, const FabProps&) = default;
};
ui_runtime::Element Fab(const FabProps& props);

}  // namespace parlora_ui::components
