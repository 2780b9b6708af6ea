#include "parlora_ui/data/settings.hpp"

namespace parlora_ui::data::settings {

std::string_view slug(SettingsSection section) {
  switch (section) {
    case SettingsSection::Me: return "me";
    case SettingsSection::Devices: return "devices";
    case SettingsSection::Appearance: return "appearance";
    case SettingsSection::Notifications: return "notifications";
    case SettingsSection::Privacy: return "privacy";
    case SettingsSection::Chats: return "chats";
    case SettingsSection::Sync: return "sync";
    case SettingsSection::Tor: return "tor";
    case SettingsSection::Account: return "account";
  }
  return "";
}

std::optional<SettingsSection> from_slug(std::string_view text) {
  for (SettingsSection s : kAllSettingsSections) {
    if (slug(s) == text) return s;
  }
  return std::nullopt;
}

}  // namespace parlora_ui::data::settings
