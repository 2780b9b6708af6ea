// Under its own X server: the in-call screen in its phases, rendered by the
// component runtime on the virtual clock and shown in a real web view with
// the compiled stylesheet, with the mock feeds standing in for video.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <ui_runtime/testing.hpp>

#include "parlora_ui/call_spawn.hpp"
#include "parlora_ui/components/calls.hpp"
#include "parlora_ui/state/app_state.hpp"
#include "shot.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::display_test::near;
using parlora_ui::display_test::Shot;

namespace {

constexpr std::uint64_t kAnn = 11;

struct ScreenProps {
  std::string kind;
  friend bool operator==(const ScreenProps&, const ScreenProps&) = default;
};

ui_runtime::Element Screen(const ScreenProps& p) {
  const nav::Nav nav = ui_runtime::use_hook([] {
    return nav::Nav::make([](nav::NavTarget) {}, [](const nav::NavTarget&) { return std::string("#"); });
  });
  ui_runtime::provide_context(nav);
  const auto app = ui_runtime::use_signal_with([] {
    state::AppState s = state::AppState::empty();
    s.me.display_name = "Me";
    s.me.avatar = "\U0001F642";
    data::models::Contact ann;
    ann.id = kAnn;
    ann.display_name = "Ann";
    ann.avatar = "\U0001F98A";
    ann.color_seed = 3;
    s.contacts = {ann};
    return s;
  });
  ui_runtime::provide_context(app);
  const auto calls = ui_runtime::use_signal_with([] { return call_state::CallController{}; });
  ui_runtime::provide_context(calls);
  // The screen starts the route's call itself; no application media, so
  // the mock feeds show.
  return ui_runtime::h("div").cls("h-[100dvh]").child(ui_runtime::component(
      ActiveCallPage, ActiveCallPageProps{kAnn, p.kind, std::nullopt, std::nullopt, true}));
}

// The screen of a `kind` call `at_ms` after it started (minimized when
// asked), shown 900 x 700 and kept as `name`.
Shot call_shot(const std::string& kind, int at_ms, bool minimize, const std::string& name, std::string& status) {
  ui_runtime::testing::TestApp app(Screen, ScreenProps{kind});
  app.start();
  app.settle();
  app.advance(at_ms);
  if (minimize) app.click("//button[@title='Minimize']");
  const std::string doc = display_test::page_document(app.html(), false);
  const std::string probe =
      "const rect = (sel) => { const e = document.querySelector(sel);"
      "  if (!e) return null; const r = e.getBoundingClientRect();"
      "  return [r.x, r.y, r.width, r.height, e.complete && e.naturalWidth > 0]; };\n"
      "return JSON.stringify({remote: rect('img[src=\"/assets/mock-remote-feed.gif\"]:not(.blur-sm)'),"
      "  self: rect('img[src=\"/assets/mock-self-feed.gif\"]'), text: document.body.innerText});";
  Shot shot = display_test::show(doc, 900, 700, probe, display_test::shot_dir() / name);
  const support::Json* text = shot.probe().find("text");
  status = text != nullptr && text->is_string() ? text->as_string() : "";
  return shot;
}

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  bool loaded = false;
};

std::optional<Box> box_of(const Shot& shot, const char* key) {
  const support::Json* v = shot.probe().find(key);
  if (v == nullptr || !v->is_array() || v->items().size() != 5) return std::nullopt;
  const auto& i = v->items();
  return Box{i[0].as_float(), i[1].as_float(), i[2].as_float(), i[3].as_float(), i[4].is_bool() && i[4].as_bool()};
}

// Each of the probe points inside the box (fractions of its size) shows
// one of the feed's own colours, so the picture drawn there is the GIF.
void expect_feed_in(const Shot& shot, const Box& b, const std::vector<std::array<int, 3>>& palette,
                    const std::vector<std::pair<double, double>>& points) {
  for (const auto& [fx, fy] : points) {
    const auto px = shot.pixel(static_cast<int>(b.x + fx * b.w), static_cast<int>(b.y + fy * b.h));
    bool matches = false;
    for (const auto& c : palette) matches = matches || near(px, c);
    EXPECT_TRUE(matches) << "at " << fx << "," << fy << ": " << px[0] << " " << px[1] << " " << px[2];
  }
}

// The remote feed's backdrop, sweeping light and figure; the self feed's.
const std::vector<std::array<int, 3>> kRemoteColours = {{18, 140, 126}, {37, 211, 102}, {236, 229, 221}};
const std::vector<std::array<int, 3>> kSelfColours = {{51, 65, 85}, {100, 116, 139}, {253, 186, 116}};

}  // namespace

TEST(CallScreens, EachPhaseInTheWebViewWithTheMockFeeds) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::string text;

  {
    const Shot calling = call_shot("video", 0, false, "call-calling.png", text);
    EXPECT_NE(text.find("Calling…"), std::string::npos) << text;
    EXPECT_NE(text.find("Ann"), std::string::npos);
    ASSERT_TRUE(calling.has_image());
    EXPECT_EQ(calling.width(), 900);
  }
  {
    const Shot voice = call_shot("voice", 3500, false, "call-voice-active.png", text);
    EXPECT_NE(text.find("00:01"), std::string::npos) << text;
    EXPECT_NE(text.find("Mute"), std::string::npos) << text;
    EXPECT_FALSE(box_of(voice, "remote"));
    ASSERT_TRUE(voice.has_image());
    // A voice call draws no feed: nowhere on the page is the feed's backdrop.
    int feed_pixels = 0;
    for (int y = 0; y < voice.height(); y += 7) {
      for (int x = 0; x < voice.width(); x += 7) feed_pixels += near(voice.pixel(x, y), kRemoteColours[0], 4) ? 1 : 0;
    }
    EXPECT_EQ(feed_pixels, 0);
  }
  {
    const Shot video = call_shot("video", 3500, false, "call-video-active.png", text);
    EXPECT_NE(text.find("00:01"), std::string::npos) << text;
    const auto remote = box_of(video, "remote");
    const auto self = box_of(video, "self");
    ASSERT_TRUE(remote && self);
    EXPECT_TRUE(remote->loaded && self->loaded);
    // The remote feed fills the window, the self feed sits in the corner.
    EXPECT_NEAR(remote->w, 900, 1);
    EXPECT_NEAR(remote->h, 700, 1);
    EXPECT_GT(self->x, 900 - 200);
    EXPECT_LT(self->w, 200);
    // Along the middle band the gradient is transparent; away from the
    // figure's edges the pixels are the feed's own colours.
    expect_feed_in(video, *remote, kRemoteColours, {{0.05, 0.5}, {0.3, 0.5}, {0.5, 0.45}, {0.7, 0.5}});
    expect_feed_in(video, *self, kSelfColours, {{0.2, 0.2}, {0.9, 0.15}, {0.5, 0.5}, {0.5, 0.9}});
  }
  {
    const Shot card = call_shot("video", 3500, true, "call-minimized.png", text);
    EXPECT_NE(text.find("00:01"), std::string::npos) << text;
    EXPECT_EQ(text.find("Mute"), std::string::npos) << text;
    const auto remote = box_of(card, "remote");
    ASSERT_TRUE(remote);
    EXPECT_TRUE(remote->loaded);
    EXPECT_NEAR(remote->w, 176, 2);  // the card's width
    expect_feed_in(card, *remote, kRemoteColours, {{0.1, 0.2}, {0.9, 0.2}, {0.5, 0.45}});
  }
}
