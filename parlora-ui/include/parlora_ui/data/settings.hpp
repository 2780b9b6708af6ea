#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace parlora_ui::data::settings {

enum class SettingsSection : std::uint8_t {
  Me,
  Devices,
  Appearance,
  Notifications,
  Privacy,
  Chats,
  Sync,
  Tor,
  Account,
};

inline constexpr std::array<SettingsSection, 9> kAllSettingsSections = {
    SettingsSection::Me,      SettingsSection::Devices, SettingsSection::Appearance,
    SettingsSection::Notifications, SettingsSection::Privacy, SettingsSection::Chats,
    SettingsSection::Sync,    SettingsSection::Tor,     SettingsSection::Account};

// The route slug of a section ("me", "devices", ...).
std::string_view slug(SettingsSection section);
// The section whose slug equals the text exactly; none otherwise.
std::optional<SettingsSection> from_slug(std::string_view text);

}  // namespace parlora_ui::data::settings
