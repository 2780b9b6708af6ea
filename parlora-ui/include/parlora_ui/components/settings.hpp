#pragma once
// The settings area: its section list, the section pages, the own-profile
// panel with its editor, and the two shared values they read besides the
// interface state (the theme and the data-ready flag).
#include <cstdint>
#include <optional>
#include <string>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "parlora_ui/components/buttons.hpp"
#include "parlora_ui/data/settings.hpp"
#include "parlora_ui/nav.hpp"

namespace parlora_ui::components {

using data::settings::SettingsSection;

enum class Theme : std::uint8_t { Light, Dark };
// Provided by the application root; the root applies the dark styling.
using ThemeSignal = ui_runtime::Signal<Theme>;

// False until the application's data is loaded; screens show placeholders
// meanwhile. A screen that finds no such context treats the data as ready.
struct DataReady {
  ui_runtime::Signal<bool> ready;
  friend bool operator==(const DataReady&, const DataReady&) = default;
};
// Reads the flag (subscribing) when provided; true otherwise.
bool use_data_ready();

using SaveProfileHandler = ui_runtime::Callback<void(std::string, std::string)>;
// What the profile editor says when Save is pressed with a blank name.
inline constexpr std::string_view kProfileNameMissing = "Type a display name: it is the name your contacts see.";

// --- One row of the settings list.
struct SettingsListItemProps {
  SettingsSection section = SettingsSection::Me;
  bool active = false;
  friend bool operator==(const SettingsListItemProps&, const SettingsListItemProps&) = default;
};
ui_runtime::Element SettingsListItem(const SettingsListItemProps& props);

// The row texts and icon of a section.
struct SettingsRowInfo {
  IconKind icon;
  const char* title;
  const char* subtitle;
};
SettingsRowInfo settings_row_info(SettingsSection section);

// --- The list and the two-pane template.
struct SettingsListProps {
  std::optional<ui_runtime::Element> menu;
  nav::NavTarget current = nav::NavTarget::Settings();
  friend bool operator==(const SettingsListProps&, const SettingsListProps&) = default;
};
ui_runtime::Element SettingsList(const SettingsListProps& props);

// The section a target shows as selected: its own for a section target,
// "me" at the settings root, none elsewhere.
std::optional<SettingsSection> selected_section(const nav::NavTarget& current);

struct SettingsLayoutProps {
  nav::NavTarget current = nav::NavTarget::Settings();
  std::optional<ui_runtime::Element> menu;
  std::optional<ui_runtime::Element> children;
  friend bool operator==(const SettingsLayoutProps&, const SettingsLayoutProps&) = default;
};
ui_runtime::Element SettingsLayout(const SettingsLayoutProps& props);

// --- Section pages.
struct SettingsPaneProps {
  std::string title;
  std::optional<ui_runtime::Element> children;
  std::optional<ui_runtime::Element> menu;
  friend bool operator==(const SettingsPaneProps&, const SettingsPaneProps&) = default;
};
ui_runtime::Element SettingsPane(const SettingsPaneProps& props);

struct DevicesBodyProps {
  std::optional<ui_runtime::Element> extra;
  friend bool operator==(const DevicesBodyProps&, const DevicesBodyProps&) = default;
};
ui_runtime::Element DevicesBody(const DevicesBodyProps& props);

struct ExtraBodyProps {
  std::optional<ui_runtime::Element> extra;
  friend bool operator==(const ExtraBodyProps&, const ExtraBodyProps&) = default;
};
ui_runtime::Element ExtraBody(const ExtraBodyProps& props);

struct AppearanceBodyProps {
  friend bool operator==(const AppearanceBodyProps&, const AppearanceBodyProps&) = default;
};
ui_runtime::Element AppearanceBody(const AppearanceBodyProps& props);

struct SettingsSectionPanelProps {
  SettingsSection section = SettingsSection::Me;
  std::optional<ui_runtime::Element> menu;
  std::optional<ui_runtime::Element> extra;
  std::optional<SaveProfileHandler> on_save_profile;
  friend bool operator==(const SettingsSectionPanelProps&, const SettingsSectionPanelProps&) = default;
};
ui_runtime::Element SettingsSectionPanel(const SettingsSectionPanelProps& props);

using SettingsDetailProps = SettingsSectionPanelProps;
ui_runtime::Element SettingsDetail(const SettingsDetailProps& props);

// --- The profile editor and the profile panel.
struct ManageProfilePanelProps {
  std::string display_name;
  ui_runtime::Callback<void(std::string)> on_display_name;
  std::string handle;
  ui_runtime::Callback<void(std::string)> on_handle;
  bool busy = false;
  std::string error;
  MouseHandler on_save;
  friend bool operator==(const ManageProfilePanelProps&, const ManageProfilePanelProps&) = default;
};
ui_runtime::Element ManageProfilePanel(const ManageProfilePanelProps& props);

struct ProfilePanelProps {
  std::optional<ui_runtime::Element> menu;
  std::optional<ui_runtime::Element> extra;
  std::optional<SaveProfileHandler> on_save_profile;
  friend bool operator==(const ProfilePanelProps&, const ProfilePanelProps&) = default;
};
ui_runtime::Element ProfilePanel(const ProfilePanelProps& props);

using ProfileProps = ProfilePanelProps;
ui_runtime::Element Profile(const ProfileProps& props);

}  // namespace parlora_ui::components
