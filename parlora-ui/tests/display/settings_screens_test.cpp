// Under its own X server: the settings area through its routes, shown in a
// real web view with the compiled stylesheet at a narrow and a wide window,
// and the appearance section in both themes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../settings/settings_routes.hpp"
#include "shot.hpp"

using namespace parlora_ui;
using namespace parlora_ui::test::settings_routes;
using parlora_ui::display_test::Shot;

namespace {

std::shared_ptr<const state::AppState> profile_state() {
  auto s = std::make_shared<state::AppState>(state::AppState::empty());
  s->me.display_name = "Ann Example";
  s->me.avatar = "\U0001F642";
  s->me.subtitle = "@ann \u00B7 7f3a9c";
  s->me.devices = {data::models::PersonDevice{"ann-laptop", "Laptop", "linux", ""}};
  return s;
}

// The first settings row and the section's title: where they are, 0 wide
// when hidden; the section's background colour.
constexpr const char* kProbe =
    "const box = (e) => { if (!e) return [0, 0, 0, 0]; const r = e.getBoundingClientRect();"
    "  return [r.x, r.y, r.width, r.height]; };\n"
    "const row = document.querySelector('div.flex-1.overflow-y-auto > a');\n"
    "const title = document.querySelector('header h1');\n"
    "return JSON.stringify({row: box(row), title: box(title), titleText: title ? title.textContent : '',"
    "  fields: Array.from(document.querySelectorAll('input')).map((i) => i.value),"
    "  dark: document.documentElement.classList.contains('dark'), width: innerWidth});";

struct Extent {
  double x = 0, y = 0, w = 0, h = 0;
};

Extent extent_of(const Shot& shot, const char* key) {
  const support::Json* v = shot.probe().find(key);
  if (v == nullptr || !v->is_array() || v->items().size() != 4) return {};
  const auto& i = v->items();
  return Extent{i[0].as_float(), i[1].as_float(), i[2].as_float(), i[3].as_float()};
}

Shot settings_shot(const std::string& path, int width, Theme theme, const std::string& name) {
  Started s = start_at(path, profile_state(), theme);
  const std::string doc = display_test::page_document(s.app->html(), theme == Theme::Dark);
  return display_test::show(doc, width, 760, kProbe, display_test::shot_dir() / name,
                            display_test::field_properties_script(*s.app));
}

std::string fmt_name(const char* stem, int width) { return stem + std::to_string(width) + ".png"; }

int brightness(const std::array<int, 3>& c) { return c[0] + c[1] + c[2]; }

}  // namespace

TEST(SettingsScreens, NarrowAndWideWindowsAndBothThemes) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  // The root: the list alone, across the whole window at either width.
  for (const int width : {400, 1200}) {
    const Shot root = settings_shot("/settings", width, Theme::Light, fmt_name("settings-root-", width));
    EXPECT_NEAR(extent_of(root, "row").w, width, 2) << width;
    EXPECT_EQ(extent_of(root, "title").w, 0) << width;
  }

  // A section: alone in the narrow window, beside the list in the wide one.
  const Shot section_narrow = settings_shot("/settings/appearance", 400, Theme::Light, "settings-appearance-400.png");
  EXPECT_EQ(extent_of(section_narrow, "row").w, 0);
  EXPECT_GT(extent_of(section_narrow, "title").w, 0);
  const Shot light = settings_shot("/settings/appearance", 1200, Theme::Light, "settings-appearance-1200-light.png");
  const Extent list = extent_of(light, "row");
  const Extent title = extent_of(light, "title");
  ASSERT_GT(list.w, 0);
  ASSERT_GT(title.w, 0);
  EXPECT_LT(list.w, 600);
  EXPECT_LE(list.x + list.w, title.x);
  EXPECT_NEAR(list.y, title.y, 80);  // side by side, not stacked
  const support::Json* text = light.probe().find("titleText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->as_string(), "Appearance");

  // The own profile beside the list.
  const Shot me = settings_shot("/settings/me", 1200, Theme::Light, "settings-me-1200.png");
  ASSERT_NE(me.probe().find("titleText"), nullptr);
  EXPECT_EQ(me.probe().find("titleText")->as_string(), "Profile");
  EXPECT_GT(extent_of(me, "row").w, 0);
  ASSERT_NE(me.probe().find("fields"), nullptr);
  EXPECT_EQ(me.probe().find("fields")->dump(), R"(["Ann Example","ann"])");

  // The dark theme darkens both the list and the section.
  const Shot dark = settings_shot("/settings/appearance", 1200, Theme::Dark, "settings-appearance-1200-dark.png");
  ASSERT_TRUE(light.has_image() && dark.has_image());
  const int section_x = static_cast<int>(title.x + 300);
  const int list_x = static_cast<int>(list.x + list.w / 2);
  for (const auto& [x, y] : {std::pair{section_x, 400}, std::pair{list_x, 700}, std::pair{list_x, 20}}) {
    EXPECT_LT(brightness(dark.pixel(x, y)), brightness(light.pixel(x, y)) - 150) << x << "," << y;
  }
}
