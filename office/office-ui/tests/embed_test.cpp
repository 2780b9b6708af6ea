// The embedded web apps' frame in the in-memory DOM: its address on the
// apps' own host, the sandbox, the header and when it renders again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "office_ui/puter_embed.hpp"

namespace pe = office_ui::puter_embed;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::testing::TestApp;

namespace {

struct EmbedHostProps {
  pe::PuterAppHostProps app;
  friend bool operator==(const EmbedHostProps&, const EmbedHostProps&) = default;
};
Element EmbedHost(const EmbedHostProps& p) {
  return h("div").attr("id", "drive").child(ui_runtime::component(pe::PuterAppHost, p.app));
}

std::string open_tag(TestApp& app, const std::string& xpath) {
  const ui_runtime::testing::DomNode* n = app.dom().node(app.find_one(xpath));
  std::string out = "<" + n->tag;
  for (const auto& [k, v] : n->attributes) out += " " + k + "=\"" + v + "\"";
  return out + ">";
}

}  // namespace

TEST(PuterEmbed, AddressesOnTheAppsOwnHost) {
  struct Case {
    pe::PuterAppId app;
    bool bridge;
    std::string url;
  };
  const std::vector<Case> cases = {
      {pe::PuterAppId::Calendar, false, "uihost://puter-apps/calendar/index.html?env=app"},
      {pe::PuterAppId::PhotoStudio, true,
       "uihost://puter-apps/photo-studio/index.html?driveApp=photo-studio&env=app"},
      {pe::PuterAppId::PhotoStudio, false, "uihost://puter-apps/photo-studio/index.html?env=app"},
      {pe::PuterAppId::VectorStudio, true,
       "uihost://puter-apps/vector-studio/index.html?driveApp=vector-studio&env=app"},
      {pe::PuterAppId::Tasks, true, "uihost://puter-apps/tasks/index.html?driveApp=tasks&env=app"},
  };
  for (const Case& c : cases) EXPECT_EQ(pe::puter_app_url_with_bridge(c.app, c.bridge), c.url);
  EXPECT_EQ(pe::puter_app_title(pe::PuterAppId::VectorStudio), "Vector Studio");
}

TEST(PuterEmbed, FrameAndHeader) {
  const std::string frame_tag_start =
      "<iframe class=\"min-h-0 flex-1 w-full border-0 bg-white\" src=\"";
  const std::string sandbox =
      "\" sandbox=\"allow-scripts allow-same-origin allow-forms allow-modals allow-downloads\">";
  {
    TestApp app(EmbedHost, EmbedHostProps{{pe::PuterAppId::Tasks, std::nullopt, false, true}});
    app.start();
    EXPECT_EQ(open_tag(app, "//div[@id='drive']/div"),
              "<div class=\"relative flex h-full min-h-0 flex-col overflow-hidden\">");
    EXPECT_EQ(app.find("//div[@id='drive']/div/*").size(), 1u) << "no header";
    EXPECT_EQ(open_tag(app, "//iframe"), frame_tag_start +
                                             "uihost://puter-apps/tasks/index.html?driveApp=tasks&env=app\" title=\"Tasks" +
                                             sandbox);
    EXPECT_FALSE(app.dom().attribute(app.find_one("//iframe"), "allow").has_value());
  }
  struct Case {
    std::optional<std::string> subtitle;
    bool bridge;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, "MIT Puter embed \u00b7 Drive-backed storage"},
      {std::nullopt, false, "MIT Puter embed \u00b7 offline puter stub (no cloud)"},
      {std::string(), true, ""},
      {std::string("<b>mine</b>"), false, "<b>mine</b>"},
  };
  for (const Case& c : cases) {
    TestApp app(EmbedHost, EmbedHostProps{{pe::PuterAppId::PhotoStudio, c.subtitle, true, c.bridge}});
    app.start();
    EXPECT_EQ(open_tag(app, "//div[@id='drive']/div"),
              "<div class=\"relative flex h-full min-h-[32rem] flex-col overflow-hidden rounded-lg border "
              "border-slate-300 dark:border-slate-600\">");
    const std::string header = "//div[@id='drive']/div/div";
    EXPECT_EQ(open_tag(app, header),
              "<div class=\"flex shrink-0 items-center gap-2 border-b border-slate-200 bg-slate-50 px-3 py-2 "
              "dark:border-slate-700 dark:bg-slate-900\">");
    EXPECT_EQ(open_tag(app, header + "/span[1]"),
              "<span class=\"text-sm font-semibold text-slate-800 dark:text-slate-100\">");
    EXPECT_EQ(app.text(header + "/span[1]"), "Photo Studio");
    EXPECT_EQ(open_tag(app, header + "/span[2]"), "<span class=\"text-xs text-slate-500 dark:text-slate-400\">");
    EXPECT_EQ(app.text(header + "/span[2]"), c.shown);
    EXPECT_TRUE(app.find("//b").empty());
    EXPECT_EQ(app.dom().attribute(app.find_one("//iframe"), "title"), "Photo Studio");
  }
}

namespace {

struct SwitchProps {
  int unused = 0;
  friend bool operator==(const SwitchProps&, const SwitchProps&) = default;
};
Element EmbedSwitch(const SwitchProps&) {
  auto bridge = ui_runtime::use_signal(false);
  auto tick = ui_runtime::use_signal(0);
  tick.read();
  return h("div")
      .child(h("button").attr("id", "bridge").on("click", [bridge](ui_runtime::Event&) { bridge.set(!bridge.peek()); }))
      .child(h("button").attr("id", "again").on("click", [tick](ui_runtime::Event&) { tick.set(tick.peek() + 1); }))
      .child(ui_runtime::component(pe::PuterAppHost,
                                   pe::PuterAppHostProps{pe::PuterAppId::Calendar, std::nullopt, true, bridge.read()}));
}

}  // namespace

TEST(PuterEmbed, RendersAgainOnlyForNewProps) {
  TestApp app(EmbedSwitch, SwitchProps{});
  app.start();
  const auto frame = app.find_one("//iframe");
  app.click("//button[@id='again']");
  EXPECT_EQ(app.renders("PuterAppHost"), 1u);
  app.click("//button[@id='bridge']");
  EXPECT_EQ(app.renders("PuterAppHost"), 2u);
  EXPECT_EQ(app.find_one("//iframe"), frame) << "the same frame, given a new address";
  EXPECT_EQ(app.dom().attribute(frame, "src"), "uihost://puter-apps/calendar/index.html?driveApp=calendar&env=app");
  EXPECT_EQ(app.text("//span[2]"), "MIT Puter embed \u00b7 Drive-backed storage");
}

TEST(PuterEmbed, ShippedPagesSayTheAppIsNotBundled) {
  for (auto app : {pe::PuterAppId::Calendar, pe::PuterAppId::PhotoStudio, pe::PuterAppId::VectorStudio,
                   pe::PuterAppId::Tasks}) {
    const std::filesystem::path page = std::filesystem::path(OFFICE_UI_PUTER_APPS_DIR) /
                                       std::string(pe::puter_app_slug(app)) / "index.html";
    std::ifstream in(page);
    ASSERT_TRUE(in) << page;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("<h1>" + std::string(pe::puter_app_title(app)) + "</h1>"), std::string::npos);
    EXPECT_NE(text.str().find("is not included in this build"), std::string::npos);
    EXPECT_EQ(text.str().find("<script"), std::string::npos);
  }
}
