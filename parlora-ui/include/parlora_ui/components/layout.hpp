#pragma once
// The page templates: the window frame with the navigation bar, the list
// and detail split with its draggable width, the not-found page, the
// wallpaper behind panes and the resize handle between panes.
#include <cstdint>
#include <optional>
#include <string>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "parlora_ui/components/assets.hpp"
#include "parlora_ui/data/icon_kind.hpp"
#include "parlora_ui/explorer/items.hpp"
#include "parlora_ui/nav.hpp"
#include "parlora_ui/state/app_state.hpp"

namespace parlora_ui::components {

// The interface state as the application provides it to every screen.
using AppStateSignal = ui_runtime::Signal<state::AppState>;

enum class PatternStyle : std::uint8_t { Leaves, Random };

struct PatternBackgroundProps {
  std::string cls;
  ui_runtime::Element children;
  PatternStyle pattern = PatternStyle::Leaves;
  friend bool operator==(const PatternBackgroundProps&, const PatternBackgroundProps&) = default;
};
ui_runtime::Element PatternBackground(const PatternBackgroundProps& props);

// A section's detail pane while nothing is chosen: a card with the
// section's icon, title and hint, centred over the leaves wallpaper.
ui_runtime::Element welcome_pane(IconKind icon, std::string title, std::string hint);

struct NavbarProps {
  nav::NavTarget active = nav::NavTarget::Chats();
  std::optional<Asset> logo;
  // Where the user's saves stand, at the rail's foot.
  std::optional<explorer::SyncState> sync;
  friend bool operator==(const NavbarProps&, const NavbarProps&) = default;
};
ui_runtime::Element Navbar(const NavbarProps& props);

struct RailLinkProps {
  std::string label;
  nav::NavTarget target = nav::NavTarget::Chats();
  bool active = false;
  IconKind icon = IconKind::Chat;
  friend bool operator==(const RailLinkProps&, const RailLinkProps&) = default;
};
ui_runtime::Element RailLink(const RailLinkProps& props);

struct TabLinkProps {
  std::string label;
  nav::NavTarget target = nav::NavTarget::Chats();
  bool active = false;
  IconKind icon = IconKind::Chat;
  friend bool operator==(const TabLinkProps&, const TabLinkProps&) = default;
};
ui_runtime::Element TabLink(const TabLinkProps& props);

struct AppShellProps {
  nav::NavTarget active = nav::NavTarget::Chats();
  std::optional<Asset> logo;
  ui_runtime::Element children;
  std::optional<explorer::SyncState> sync;
  friend bool operator==(const AppShellProps&, const AppShellProps&) = default;
};
ui_runtime::Element AppShell(const AppShellProps& props);

inline constexpr std::int32_t kListWidthMin = 260;
inline constexpr std::int32_t kListWidthMax = 560;

struct ListSplitProps {
  ui_runtime::Element list;
  ui_runtime::Element detail;
  bool show_detail = false;
  friend bool operator==(const ListSplitProps&, const ListSplitProps&) = default;
};
ui_runtime::Element ListSplit(const ListSplitProps& props);

struct NotFoundProps {
  std::string path;  // without its leading slash
  friend bool operator==(const NotFoundProps&, const NotFoundProps&) = default;
};
ui_runtime::Element NotFound(const NotFoundProps& props);

struct PanelResizeHandleProps {
  ui_runtime::Signal<std::int32_t> size;
  std::int32_t min = 0;
  std::int32_t max = 0;
  bool horizontal = false;
  bool reverse = false;
  friend bool operator==(const PanelResizeHandleProps&, const PanelResizeHandleProps&) = default;
};
ui_runtime::Element PanelResizeHandle(const PanelResizeHandleProps& props);

// The size a drag sets: the start size moved by the pointer (negated when
// `reverse`), rounded half away from zero, saturated to 32 bits (not a
// number gives 0), clamped to [min, max]; `min` above `max` gives `min`.
std::int32_t resize_value(std::int32_t start_size, double start_coord, double coord, bool reverse, std::int32_t min,
                          std::int32_t max);

}  // namespace parlora_ui::components
