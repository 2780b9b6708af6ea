#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/components/overlays.hpp"
#include "parlora_ui/components/settings.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::text;

namespace {

constexpr const char* kColumn = "mx-auto w-full max-w-lg space-y-3 px-0 py-3 sm:px-4";

}  // namespace

bool use_data_ready() {
  const auto flag = ui_runtime::try_use_context<DataReady>();
  return !flag || flag->ready.read();
}

Element SettingsPane(const SettingsPaneProps& p) {
  Element header =
      h("header")
          .cls("flex h-14 shrink-0 items-center gap-2 border-b border-zv-border bg-zv-header px-2 "
               "dark:border-zv-border-dark dark:bg-zv-header-dark sm:px-4")
          .child(component(nav::NavLink,
                           nav::NavLinkProps{nav::NavTarget::Settings(),
                                             "flex h-10 w-10 shrink-0 items-center justify-center rounded-full "
                                             "text-zv-teal hover:bg-black/5 dark:text-zv-accent-dark "
                                             "dark:hover:bg-white/5 md:hidden",
                                             std::string("Back"), icon(IconKind::ArrowBack, "h-6 w-6")}))
          .child(h("h1")
                     .cls("min-w-0 flex-1 truncate text-lg font-semibold text-zv-ink dark:text-zv-ink-dark")
                     .child(text(p.title)))
          .child(component(HeaderMenu, HeaderMenuProps{std::nullopt, p.menu}));
  return component(PatternBackground,
                   PatternBackgroundProps{"relative z-10 flex h-full min-h-0 flex-col overflow-y-auto bg-zv-chat "
                                          "dark:bg-zv-chat-dark",
                                          ui_runtime::fragment({std::move(header),
                                                                p.children.value_or(ui_runtime::empty())}),
                                          PatternStyle::Random});
}

Element ExtraBody(const ExtraBodyProps& p) {
  Element col = h("div").cls(kColumn);
  if (p.extra) col.child(*p.extra);
  return col;
}

Element AppearanceBody(const AppearanceBodyProps&) {
  const auto theme = ui_runtime::use_context<ThemeSignal>();
  const bool dark = theme.read() == Theme::Dark;
  Element button =
      h("button")
          .attr("type", "button")
          .cls("flex w-full items-center gap-4 px-4 py-3 text-left hover:bg-zv-header dark:hover:bg-zv-header-dark")
          .on("click",
              [theme](ui_runtime::Event&) { theme.set(theme.peek() == Theme::Dark ? Theme::Light : Theme::Dark); })
          .child(h("span")
                     .cls("flex h-10 w-10 items-center justify-center rounded-full bg-zv-header text-zv-teal "
                          "dark:bg-zv-header-dark dark:text-zv-accent-dark")
                     .child(icon(dark ? IconKind::LightMode : IconKind::DarkMode, "h-5 w-5")))
          .child(h("div")
                     .cls("flex-1")
                     .child(h("p").cls("font-medium text-zv-ink dark:text-zv-ink-dark").child(text("Theme")))
                     .child(h("p")
                                .cls("text-sm text-zv-muted dark:text-zv-muted-dark")
                                .child(text(dark ? "Dark" : "Light"))))
          .child(h("span")
                     .cls(dark ? "relative h-6 w-11 rounded-full transition-colors bg-zv-green"
                               : "relative h-6 w-11 rounded-full transition-colors bg-zv-border dark:bg-zv-border-dark")
                     .child(h("span").cls(
                         dark ? "absolute top-0.5 left-5 h-5 w-5 rounded-full bg-white shadow transition-transform"
                              : "absolute top-0.5 left-0.5 h-5 w-5 rounded-full bg-white shadow transition-transform")));
  return h("div").cls(kColumn).child(h("section").cls("bg-zv-panel dark:bg-zv-panel-dark").child(std::move(button)));
}

Element DevicesBody(const DevicesBodyProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const bool ready = use_data_ready();
  const auto& devices = app.read().me.devices;
  Element list;
  if (!ready) {
    list = component(Skeleton, SkeletonProps{"mt-2 h-4 w-2/3"});
  } else if (devices.empty()) {
    list = h("p").cls("mt-2 text-sm text-zv-ink dark:text-zv-ink-dark").child(text("This device only"));
  } else {
    list = own_device_rows(devices);
  }
  return h("div")
      .cls(kColumn)
      .child(h("section")
                 .cls("bg-zv-panel dark:bg-zv-panel-dark")
                 .child(h("div")
                            .cls("px-4 py-3")
                            .child(h("p")
                                       .cls("text-xs font-medium uppercase tracking-wide text-zv-teal "
                                            "dark:text-zv-accent-dark")
                                       .child(text("Your devices")))
                            .child(h("p")
                                       .cls("mt-1 text-sm text-zv-muted dark:text-zv-muted-dark")
                                       .child(text("Chats stay on one profile. Pair a device to merge both "
                                                   "mailboxes.")))
                            .child(std::move(list))))
      .child(p.extra.value_or(ui_runtime::empty()));
}

Element SettingsSectionPanel(const SettingsSectionPanelProps& p) {
  auto pane = [&p](const char* title, Element body) {
    return component(SettingsPane, SettingsPaneProps{title, std::move(body), p.menu});
  };
  auto placeholder = [](const char* sentence) { return component(PlaceholderBody, PlaceholderBodyProps{sentence}); };
  switch (p.section) {
    case SettingsSection::Me:
      return component(ProfilePanel, ProfilePanelProps{p.menu, p.extra, p.on_save_profile});
    case SettingsSection::Devices: return pane("Devices", component(DevicesBody, DevicesBodyProps{p.extra}));
    case SettingsSection::Appearance: return pane("Appearance", component(AppearanceBody, AppearanceBodyProps{}));
    case SettingsSection::Notifications:
      return pane("Notifications", placeholder("Notification preferences are not available yet."));
    case SettingsSection::Privacy:
      return pane("Privacy",
                  placeholder("Privacy controls such as last seen and blocked contacts are not available yet."));
    case SettingsSection::Chats:
      return pane("Chats", placeholder("Chat wallpaper and media preferences are not available yet. Theme lives "
                                       "under Appearance."));
    case SettingsSection::Sync: return pane("Sync", component(ExtraBody, ExtraBodyProps{p.extra}));
    case SettingsSection::Tor: return pane("Tor status", component(ExtraBody, ExtraBodyProps{p.extra}));
    case SettingsSection::Account: return pane("Account", component(ExtraBody, ExtraBodyProps{p.extra}));
  }
  return ui_runtime::empty();
}

Element SettingsDetail(const SettingsDetailProps& p) { return component(SettingsSectionPanel, p); }

}  // namespace parlora_ui::components
