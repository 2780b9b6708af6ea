#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/components/settings.hpp"

namespace parlora_ui::components {

ui_runtime::Element SettingsLayout(const SettingsLayoutProps& p) {
  // A narrow window shows the list at the settings root and the section
  // page once a section is chosen.
  const bool detail_open = p.current.kind() == nav::NavTarget::Kind::SettingsPage;
  return ui_runtime::component(
      ListSplit, ListSplitProps{ui_runtime::component(SettingsList, SettingsListProps{p.menu, p.current}),
                                p.children.value_or(ui_runtime::empty()), detail_open});
}

}  // namespace parlora_ui::components
