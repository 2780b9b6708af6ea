#include "parlora_ui/components/overlays.hpp"
#include "parlora_ui/components/settings.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::text;

std::optional<SettingsSection> selected_section(const nav::NavTarget& current) {
  switch (current.kind()) {
    case nav::NavTarget::Kind::SettingsPage: return current.section();
    case nav::NavTarget::Kind::Settings: return SettingsSection::Me;
    default: return std::nullopt;
  }
}

Element SettingsList(const SettingsListProps& p) {
  const std::optional<SettingsSection> selected = selected_section(p.current);
  Element rows = h("div").cls("flex-1 overflow-y-auto");
  for (const SettingsSection s : data::settings::kAllSettingsSections) {
    rows.child(component(SettingsListItem, SettingsListItemProps{s, selected == s})
                   .key(std::string(data::settings::slug(s))));
  }
  return h("div")
      .cls("flex h-full w-full min-w-0 flex-1 flex-col bg-zv-panel dark:bg-zv-panel-dark md:border-r "
           "md:border-zv-border dark:md:border-zv-border-dark")
      .child(h("div")
                 .cls("flex h-14 shrink-0 items-center justify-between gap-2 border-b border-zv-border bg-zv-header "
                      "px-2 dark:border-zv-border-dark dark:bg-zv-header-dark sm:px-4")
                 .child(h("h1").cls("px-2 text-base font-semibold text-zv-ink dark:text-zv-ink-dark").child(text("Settings")))
                 .child(component(HeaderMenu, HeaderMenuProps{std::nullopt, p.menu})))
      .child(std::move(rows));
}

}  // namespace parlora_ui::components
