#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/settings.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::text;

SettingsRowInfo settings_row_info(SettingsSection section) {
  switch (section) {
    case SettingsSection::Me: return {IconKind::Person, "Profile", "Name, handle, about"};
    case SettingsSection::Devices: return {IconKind::Phone, "Devices", "This device and pairing"};
    case SettingsSection::Appearance: return {IconKind::LightMode, "Appearance", "Light or dark theme"};
    case SettingsSection::Notifications: return {IconKind::Notifications, "Notifications", "Coming soon"};
    case SettingsSection::Privacy: return {IconKind::Lock, "Privacy", "Coming soon"};
    case SettingsSection::Chats: return {IconKind::Chat, "Chats", "Coming soon"};
    case SettingsSection::Sync: return {IconKind::Sync, "Sync", "Git remotes"};
    case SettingsSection::Tor: return {IconKind::Lock, "Tor status", "Connection and onion routing"};
    case SettingsSection::Account: return {IconKind::Settings, "Account", "Log out"};
  }
  return {IconKind::Settings, "", ""};
}

Element SettingsListItem(const SettingsListItemProps& p) {
  const SettingsRowInfo info = settings_row_info(p.section);
  std::string cls = "flex w-full items-center gap-4 px-4 py-3 text-left transition-colors ";
  cls += p.active ? "bg-zv-header dark:bg-zv-header-dark" : "hover:bg-zv-header/70 dark:hover:bg-zv-header-dark/70";
  Element body = ui_runtime::fragment(
      {h("span")
           .cls("flex h-10 w-10 items-center justify-center rounded-full bg-zv-header text-zv-teal "
                "dark:bg-zv-header-dark dark:text-zv-accent-dark")
           .child(icon(info.icon, "h-5 w-5")),
       h("div")
           .cls("min-w-0 flex-1 border-b border-zv-border pb-3 dark:border-zv-border-dark")
           .child(h("p").cls("font-medium text-zv-ink dark:text-zv-ink-dark").child(text(info.title)))
           .child(h("p").cls("truncate text-sm text-zv-muted dark:text-zv-muted-dark").child(text(info.subtitle))),
       icon(IconKind::ChevronRight, "h-4 w-4 text-zv-muted dark:text-zv-muted-dark")});
  return component(nav::NavLink,
                   nav::NavLinkProps{nav::NavTarget::SettingsPage(p.section), std::move(cls), std::nullopt, body});
}

}  // namespace parlora_ui::components
