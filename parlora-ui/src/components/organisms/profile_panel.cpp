#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/components/overlays.hpp"
#include "parlora_ui/components/settings.hpp"
#include "parlora_ui/data/text.hpp"
#include "parlora_ui/profile/handle_hint.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::text;

namespace {

constexpr const char* kLabel = "text-xs font-medium uppercase tracking-wide text-zv-teal dark:text-zv-accent-dark";
constexpr const char* kProfileValue = "mt-1 text-zv-ink dark:text-zv-ink-dark";

Element skeleton(const char* cls) { return component(Skeleton, SkeletonProps{cls}); }

}  // namespace

Element ProfilePanel(const ProfilePanelProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const bool ready = use_data_ready();
  const auto name_input = ui_runtime::use_signal_with([app] { return app.peek().me.display_name; });
  const auto handle_input =
      ui_runtime::use_signal_with([app] { return profile::profile_handle_hint(app.peek().me.subtitle); });
  const auto save_error = ui_runtime::use_signal(std::string());
  // Until the user types in a field it follows the own profile, so a panel
  // opened before the data arrived does not save the placeholder values
  // over the real ones.
  const auto name_typed = ui_runtime::use_signal(false);
  const auto handle_typed = ui_runtime::use_signal(false);
  ui_runtime::use_effect([app, name_input, handle_input, name_typed, handle_typed] {
    const auto& me = app.read().me;
    if (!name_typed.peek() && name_input.peek() != me.display_name) name_input.set(me.display_name);
    if (!handle_typed.peek()) {
      std::string hint = profile::profile_handle_hint(me.subtitle);
      if (handle_input.peek() != hint) handle_input.set(std::move(hint));
    }
  });

  const auto on_name = ui_runtime::use_callback<void(std::string)>([name_input, name_typed](std::string v) {
    name_typed.set(true);
    name_input.set(std::move(v));
  });
  const auto on_handle = ui_runtime::use_callback<void(std::string)>([handle_input, handle_typed](std::string v) {
    handle_typed.set(true);
    handle_input.set(std::move(v));
  });
  const auto on_save_profile = p.on_save_profile;
  const auto on_save = ui_runtime::use_callback<void(ui_runtime::Event&)>(
      [app, name_input, handle_input, save_error, on_save_profile](ui_runtime::Event&) {
        std::string name = name_input.peek();
        std::string handle = handle_input.peek();
        // A profile without a name is what contacts would see: refused here.
        if (data::text::trim(name).empty()) {
          save_error.set(std::string(kProfileNameMissing));
          return;
        }
        save_error.set(std::string());
        if (on_save_profile) {
          (*on_save_profile)(std::move(name), std::move(handle));
          return;
        }
        app.with_mut([&](state::AppState& s) {
          s.me.display_name = name;
          if (!handle.empty()) s.me.subtitle = "@" + handle;
        });
      });

  const auto& me = app.read().me;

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
                     .child(text("Profile")))
          .child(component(HeaderMenu, HeaderMenuProps{std::nullopt, p.menu}));

  Element hero_inner = h("div").cls("flex flex-col items-center gap-3");
  if (ready) {
    hero_inner.child(component(Avatar, AvatarProps{me.avatar, static_cast<std::size_t>(me.color_seed),
                                                   AvatarSize::XLarge}))
        .child(h("h2").cls("text-2xl font-semibold").child(text(me.display_name)))
        .child(h("p").cls("text-sm text-white/80").child(text(me.extra_line)));
  } else {
    hero_inner.child(skeleton("h-24 w-24 rounded-full bg-white/20"))
        .child(skeleton("h-7 w-40 bg-white/20"))
        .child(skeleton("h-4 w-28 bg-white/20"));
  }
  Element hero = h("div").cls("bg-zv-teal px-4 pb-8 pt-4 text-white dark:bg-zv-teal-dark").child(std::move(hero_inner));

  Element about = h("div")
                      .cls("border-b border-zv-border px-4 py-3 dark:border-zv-border-dark")
                      .child(h("p").cls(kLabel).child(text("About")));
  if (ready) {
    about.child(h("p").cls(kProfileValue).child(text(me.subtitle)));
  } else {
    about.child(skeleton("mt-2 h-4 w-full")).child(skeleton("mt-2 h-4 w-3/4"));
  }
  Element phone = h("div").cls("px-4 py-3").child(h("p").cls(kLabel).child(text("Phone")));
  if (ready) {
    phone.child(h("p").cls(kProfileValue).child(text(me.extra_line)));
  } else {
    phone.child(skeleton("mt-2 h-4 w-1/2"));
  }

  Element details =
      h("div")
          .cls("mx-auto w-full max-w-lg space-y-3 px-0 py-3 sm:px-4")
          .child(h("section").cls("bg-zv-panel dark:bg-zv-panel-dark").child(std::move(about)).child(std::move(phone)))
          .child(component(ManageProfilePanel,
                           ManageProfilePanelProps{name_input.read(), on_name, handle_input.read(), on_handle, false,
                                                   save_error.read(), on_save}))
          .child(p.extra.value_or(ui_runtime::empty()));

  return component(PatternBackground,
                   PatternBackgroundProps{"relative z-10 flex h-full min-h-0 flex-col overflow-y-auto bg-zv-chat "
                                          "dark:bg-zv-chat-dark",
                                          ui_runtime::fragment({std::move(header), std::move(hero), std::move(details)}),
                                          PatternStyle::Random});
}

Element Profile(const ProfileProps& p) { return component(ProfilePanel, p); }

}  // namespace parlora_ui::components
