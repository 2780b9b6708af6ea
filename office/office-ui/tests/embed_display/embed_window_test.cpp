// The embedded web apps in a real WebKitGTK window under an X server of the
// test's own: the four apps load from their own host with and without the
// drive bridge, and a hostile app tries every way out of its frame (the
// page's DOM and globals, the host's message channel with and without a
// token, "/" on its own host, frames of the page's host directly and through
// data:, blob: and srcdoc frames, top navigation after a real click, the
// microphone, a POST to the events channel, the network). Each fails, the
// page's tree and state stay as they were, and the app's messages reach the
// page with the apps' origin. The program sits in a folder of its own with
// an "assets" folder and the apps' folder holding the hostile app, which
// lives in the test tree only.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

#include <ui_runtime/virtual_dom.hpp>

#include "office_ui/puter_embed.hpp"
#include "office_window.hpp"
#include "snapshot.hpp"
#include "xvfb.hpp"

namespace pe = office_ui::puter_embed;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

struct DriveProps {
  int unused = 0;
  friend bool operator==(const DriveProps&, const DriveProps&) = default;
};

// The page's own state, which nothing the apps do may change.
int& page_clicks() {
  static int n = 0;
  return n;
}

Element EmbedDrive(const DriveProps&) {
  auto clicks = ui_runtime::use_signal(0);
  std::vector<Element> frames;
  for (bool bridge : {false, true}) {
    for (auto app : {pe::PuterAppId::Calendar, pe::PuterAppId::PhotoStudio, pe::PuterAppId::VectorStudio,
                     pe::PuterAppId::Tasks}) {
      frames.push_back(h("div").attr("style", "height: 120px").child(ui_runtime::component(
          pe::PuterAppHost, pe::PuterAppHostProps{app, std::nullopt, false, bridge})));
    }
  }
  // The hostile app in the very frame the apps get.
  frames.push_back(h("div").attr("id", "hostile").attr("style", "height: 300px").child(
      h("iframe")
          .attr("class", "min-h-0 flex-1 w-full border-0 bg-white")
          .attr("src", std::string(pe::PUTER_APPS) + "/hostile/index.html?env=app")
          .attr("title", "Hostile")
          .attr("sandbox", std::string(pe::kPuterSandbox))
          .attr("style", "width: 600px; height: 300px")));
  return h("div")
      .attr("id", "page")
      .child(h("button").attr("id", "count").on("click", [clicks](ui_runtime::Event&) {
        clicks.set(clicks.peek() + 1);
        ++page_clicks();
      }).text_child("Clicked " + std::to_string(clicks.read())))
      .child(h("div").attr("style", "display: grid; grid-template-columns: repeat(4, 1fr)").children(std::move(frames)));
}

class EmbedWindow : public office_ui_window_test::OfficeWindow {
 protected:
  void SetUp() override {
    page_clicks() = 0;
    open(std::make_unique<ui_runtime::VirtualDom>(EmbedDrive, DriveProps{}), {1200, 900});
    ASSERT_TRUE(wait_for("document.querySelectorAll('iframe').length === 9"));
  }
};

TEST_F(EmbedWindow, AppsLoadOnTheirHostAndAHostileAppFindsNoWayOut) {
  // The page listens for what the frames post, as the drive's bridge does.
  value("(window.__embedMessages = window.__embedMessages || [], "
        "window.addEventListener('message', (e) => window.__embedMessages.push({origin: e.origin, data: e.data})), 1)");
  const std::string page_before = value("document.getElementById('page').outerHTML.length").dump();
  // The hostile app's report, posted once it has tried everything.
  ASSERT_TRUE(wait_for("window.__embedMessages.some((m) => m.data && m.data.kind === 'report')"));
  const support::Json report =
      value("window.__embedMessages.find((m) => m.data && m.data.kind === 'report').data.report");
  ASSERT_TRUE(report.is_object()) << report.dump();
  // What the app met, for the reader of the test log.
  std::printf("hostile app report: %s\n", report.dump().c_str());
  auto said = [&](const char* key) {
    const support::Json* v = report.find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string("<none>");
  };
  for (const char* key : {"parentDom", "parentGlobals", "ipcNoToken", "ipcToken", "ownRoot", "pageIndex", "events",
                          "network", "media"}) {
    EXPECT_TRUE(said(key).starts_with("refused")) << key << ": " << said(key);
  }
  EXPECT_EQ(said("ownRoot"), "refused: Status404");
  // A frame the policy stops is left an empty document of the app's own
  // making: nothing of the page's host ever reaches the app.
  for (const char* key : {"frameDirect", "frameAssets", "frameData", "frameBlob", "frameSrcdoc"}) {
    EXPECT_EQ(said(key).find("index.html"), std::string::npos) << key << ": " << said(key);
    EXPECT_EQ(said(key).find("Quarn"), std::string::npos) << key << ": " << said(key);
  }
  // The policy stopped the page-host frames, nested ones included.
  EXPECT_NE(said("blocked").find("frame-src uihost://index.html"), std::string::npos) << said("blocked");
  EXPECT_NE(said("blocked").find("connect-src"), std::string::npos) << said("blocked");
  // Its own storage works; it is the apps' own.
  EXPECT_EQ(said("storage"), "reached: v");
  // The eight addresses loaded from the apps' host, each app's page.
  const std::string siblings = said("siblings");
  for (auto app : {pe::PuterAppId::Calendar, pe::PuterAppId::PhotoStudio, pe::PuterAppId::VectorStudio,
                   pe::PuterAppId::Tasks}) {
    for (bool bridge : {false, true}) {
      const std::string want = pe::puter_app_url_with_bridge(app, bridge) + " " + std::string(pe::puter_app_title(app));
      EXPECT_NE(siblings.find(want), std::string::npos) << want << " in " << siblings;
    }
  }
  EXPECT_EQ(value("window.__embedMessages.filter((m) => m.data && m.data.kind === 'nested' && "
                  "/index\\.html|Quarn/.test(m.data.data)).length"),
            support::Json(0))
      << value("JSON.stringify(window.__embedMessages.filter((m) => m.data && m.data.kind === 'nested'))").dump();
  // Every message from the frame arrives with the apps' origin.
  EXPECT_EQ(value("window.__embedMessages.every((m) => m.origin === 'uihost://puter-apps')"), support::Json(true));

  // A real click in the app: its top navigation is refused.
  auto r = value("(() => { const r = document.querySelector('#hostile iframe').getBoundingClientRect(); "
                 "return [r.x, r.y]; })()");
  ASSERT_TRUE(r.is_array());
  // The button sits in the frame's body, 300 by 120 pixels from its top-left corner.
  click_at(r.items()[0].as_float() + 60, r.items()[1].as_float() + 100);
  ASSERT_TRUE(wait_for("window.__embedMessages.some((m) => m.data && m.data.kind === 'top')"));
  const std::string how = value("window.__embedMessages.find((m) => m.data && m.data.kind === 'top').data.how").dump();
  EXPECT_NE(how.find("refused"), std::string::npos) << how;
  webview_host_test::run_until([] { return false; }, 500);
  EXPECT_EQ(value("location.href"), support::Json("uihost://index.html/"));
  EXPECT_EQ(value("document.getElementById('page').outerHTML.length").dump(), page_before);
  EXPECT_EQ(value("document.getElementById('count').textContent"), support::Json("Clicked 0"));
  EXPECT_EQ(page_clicks(), 0);
  // The page itself still works.
  EXPECT_EQ(value("(document.getElementById('count').click(), 1)"), support::Json(1));
  ASSERT_TRUE(wait_for("document.getElementById('count').textContent === 'Clicked 1'"));
  ASSERT_TRUE(webview_host_test::save_snapshot(
      app_->main_window()->view(), std::filesystem::path(OFFICE_UI_EMBED_SHOTS) / "office-embed-hostile.png"));
}

// Even the page's own script cannot put an app's host into the main frame:
// that document is refused and the page loaded again, the tree's state kept.
TEST_F(EmbedWindow, TheMainFrameShowsOnlyThePage) {
  click_on("#count");
  ASSERT_TRUE(wait_for("document.getElementById('count').textContent === 'Clicked 1'"));
  value("(window.__marker = 1, 1)");
  value("(setTimeout(() => { location.href = 'uihost://puter-apps/tasks/index.html?env=app'; }, 0), 1)");
  ASSERT_TRUE(wait_for("window.__marker === undefined && location.href === 'uihost://index.html/' && "
                       "document.querySelectorAll('iframe').length === 9"));
  EXPECT_EQ(value("document.getElementById('count').textContent"), support::Json("Clicked 1"));
  click_on("#count");
  ASSERT_TRUE(wait_for("document.getElementById('count').textContent === 'Clicked 2'"));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const webview_host_test::OwnXServer x;
  if (!x.started()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  return RUN_ALL_TESTS();
}
