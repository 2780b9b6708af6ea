// The call screen, its controls and tiles in every phase, on the virtual
// clock, with the timed tasks they start.
#include <gtest/gtest.h>

#include <limits>

#include "kit.hpp"
#include <ui_runtime/edits.hpp>

#include "parlora_ui/call_actions.hpp"
#include "parlora_ui/components/calls.hpp"

namespace {

using namespace parlora_ui;
using namespace parlora_ui::components;
using call_state::CallController;
using call_state::CurrentCall;
using data::models::CallEntry;
using data::models::CallKind;
using data::models::Contact;
using test::env_with;
using test::Page;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

state::AppState with_ann() {
  state::AppState s = state::AppState::empty();
  Contact ann;
  ann.id = 5;
  ann.display_name = "Ann";
  ann.avatar = "🦊";
  ann.color_seed = 13;
  s.contacts = {ann};
  s.me.avatar = "🙂";
  return s;
}

CurrentCall call_in(std::uint8_t phase, bool video, CallKind direction = CallKind::Outgoing) {
  CurrentCall c;
  c.contact_id = 5;
  c.session = 1;
  c.phase = phase;
  c.direction = direction;
  c.video = video;
  c.camera_on = video;
  return c;
}

// A page with the call screen for Ann, with `call` current (or none).
std::unique_ptr<Page> screen(std::optional<CurrentCall> call, std::string kind = "voice", bool mock = true,
                             std::optional<Element> remote = std::nullopt) {
  auto env = env_with(
      [kind, mock, remote](int step) {
        if (step == 1) return h("p").text_child("gone");
        return component(CallScreen, CallScreenProps{5, kind, remote, std::nullopt, std::nullopt, std::nullopt,
                                                     std::nullopt, mock});
      },
      with_ann());
  env->calls_initial.next_session = 2;
  env->calls_initial.current = call;
  return std::make_unique<Page>(env);
}

std::string status(Page& p) { return p.app().text("//div[@class='min-w-0']/p[2]"); }
const CurrentCall& current(Page& p) { return *p.env().calls.peek().current; }

TEST(CallTimes, ElapsedLabels) {
  struct Case {
    std::uint32_t secs;
    const char* label;
  };
  for (const Case& c : {Case{0, "00:00"}, Case{7, "00:07"}, Case{59, "00:59"}, Case{60, "01:00"}, Case{75, "01:15"},
                        Case{3600, "60:00"}, Case{7500, "125:00"}, Case{4294967295u, "71582788:15"}}) {
    EXPECT_EQ(elapsed_label(c.secs), c.label) << c.secs;
  }
}

TEST(CallController, EndingAndHistoryIds) {
  state::AppState s = with_ann();
  s.calls = {CallEntry{"a", 3, 5, false, CallKind::Incoming}, CallEntry{"b", 7, 5, true, CallKind::Outgoing}};
  CallController c;
  c.next_history_id = s.next_call_history_id();
  EXPECT_FALSE(c.end_call(false));
  EXPECT_FALSE(call_actions::end_call_and_record(c, s, true));
  EXPECT_EQ(c.next_history_id, 8u);
  EXPECT_EQ(s.calls.size(), 2u);

  c.start_call(5, CallKind::Outgoing, true);
  ASSERT_TRUE(call_actions::end_call_and_record(c, s, true));  // missed whatever the direction
  EXPECT_EQ(s.calls.front(), (CallEntry{"Just now", 8, 5, true, CallKind::Missed}));
  c.start_call(5, CallKind::Incoming, false);
  ASSERT_TRUE(call_actions::end_call_and_record(c, s, false));
  EXPECT_EQ(s.calls.front(), (CallEntry{"Just now", 9, 5, false, CallKind::Incoming}));
  EXPECT_FALSE(c.current);
}

TEST(CallTasks, TheScreenStartsACallAndItsTasksRunOnTheClock) {
  auto page = screen(std::nullopt, "video");
  ASSERT_TRUE(page->env().calls.peek().current);
  EXPECT_EQ(current(*page).session, 2u);
  EXPECT_TRUE(current(*page).camera_on && current(*page).video);
  EXPECT_EQ(status(*page), "Calling…");
  // Hanging up while calling records an outgoing call; the task then finds
  // no call and sets nothing.
  page->app().click("//button[span[text()='End']]");
  EXPECT_EQ(page->env().app.peek().calls.front().kind, CallKind::Outgoing);
  EXPECT_EQ(page->env().replaced.back(), nav::NavTarget::Calls());
  page->app().advance(3000);
  EXPECT_FALSE(page->env().calls.peek().current);
}

TEST(CallTasks, EndedCallsAreNeverMovedAndTheCountStopsAtItsTop) {
  // Phase 4 through each task: outbound, connect, ticker.
  auto page = screen(std::nullopt, "voice");
  page->env().calls.with_mut([](CallController& c) { c.current->phase = 4; });
  page->settle();
  EXPECT_EQ(status(*page), "Call ended");
  page->app().advance(3000);
  EXPECT_EQ(current(*page).phase, 4);

  page = screen(call_in(1, false, CallKind::Incoming));
  page->app().click("//button[span[text()='Accept']]");
  page->env().calls.with_mut([](CallController& c) { c.current->phase = 4; });
  page->app().advance(1000);
  EXPECT_EQ(current(*page).phase, 4);

  CurrentCall top = call_in(3, false);
  top.elapsed_secs = std::numeric_limits<std::uint32_t>::max() - 1;
  page = screen(top);
  page->app().advance(3000);
  EXPECT_EQ(current(*page).elapsed_secs, std::numeric_limits<std::uint32_t>::max());
  page->env().calls.with_mut([](CallController& c) { c.current->phase = 4; });
  page->app().advance(3000);
  EXPECT_EQ(current(*page).elapsed_secs, std::numeric_limits<std::uint32_t>::max());
}

TEST(CallTasks, AcceptingLateAndTwice) {
  auto page = screen(call_in(1, true, CallKind::Incoming));
  page->app().advance(500);
  page->app().click("//button[span[text()='Accept']]");
  page->app().advance(100);
  // Accept is gone once connecting; a dimmed control clicked meanwhile
  // changes nothing.
  page->app().click("//button[span[text()='End']]/..//button[span[text()='Mute']]");
  EXPECT_EQ(current(*page).phase, 2);
  page->app().advance(700);
  EXPECT_EQ(current(*page).phase, 3);
  page->app().advance(2000);
  EXPECT_EQ(current(*page).elapsed_secs, 2u);
  EXPECT_TRUE(page->env().app.peek().calls.empty());
}

TEST(CallTasks, TheTickerStopsWithTheScreen) {
  auto page = screen(call_in(3, false));
  page->app().advance(2000);
  EXPECT_EQ(current(*page).elapsed_secs, 2u);
  page->env().step.set(1);
  page->settle();
  page->app().advance(5000);
  EXPECT_EQ(current(*page).elapsed_secs, 2u);
  page->env().step.set(0);
  page->settle();
  page->app().advance(1000);
  EXPECT_EQ(current(*page).elapsed_secs, 3u);
  EXPECT_EQ(status(*page), "00:03");
}

TEST(CallScreen, ControlRowsByPhase) {
  struct Case {
    std::uint8_t phase;
    bool video;
    std::vector<std::string> labels;
  };
  for (const Case& c : {Case{1, false, {"Decline", "Accept"}}, Case{0, false, {"Mute", "Speaker", "Video", "Share", "End"}},
                        Case{2, true, {"Mute", "Speaker", "Video", "Share", "End"}},
                        Case{3, false, {"Mute", "Speaker", "Video", "Share", "End"}},
                        Case{3, true, {"Mute", "Flip", "Camera", "Share", "End"}}}) {
    SCOPED_TRACE(testing::Message() << int(c.phase) << c.video);
    auto page = screen(call_in(c.phase, c.video, c.phase == 1 ? CallKind::Incoming : CallKind::Outgoing));
    std::vector<std::string> labels;
    for (auto id : page->app().find("//button/span[2]")) labels.push_back(page->app().dom().text_content(id));
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(page->app().find("//span[text()='HD']").size(), c.video ? 1u : 0u);
    EXPECT_EQ(page->app().find("//button[@title='Minimize']").size(), c.phase == 3 ? 1u : 0u);
    page->html();
  }
}

TEST(CallScreen, DimmedControlsDoNothingBeforeTheCallIsActive) {
  auto page = screen(call_in(2, false));
  for (const char* label : {"Mute", "Speaker", "Video", "Share"}) {
    page->app().click(std::string("//button[span[text()='") + label + "']]");
  }
  EXPECT_EQ(current(*page), call_in(2, false));
  EXPECT_TRUE(page->app().dom().attribute(page->app().find_one("//button[span[text()='Mute']]"), "disabled"));
  // The muted note shows only once active.
  page->env().calls.with_mut([](CallController& c) { c.current->mic_muted = true; });
  page->settle();
  EXPECT_TRUE(page->app().find("//p[text()='Microphone muted']").empty());
  page->env().calls.with_mut([](CallController& c) { c.current->phase = 3; });
  page->settle();
  EXPECT_EQ(page->app().find("//p[text()='Microphone muted']").size(), 1u);
  EXPECT_EQ(page->app().text("//button[span[text()='Unmute']]/span[2]"), "Unmute");
}

TEST(CallScreen, VideoCameraAndShare) {
  auto page = screen(call_in(3, false));
  page->app().click("//button[span[text()='Video']]");
  EXPECT_TRUE(current(*page).video && current(*page).camera_on);
  page->app().click("//button[span[text()='Camera']]");
  EXPECT_TRUE(current(*page).video);  // off keeps the kind
  const std::string cam_off = page->app().dom().attribute(page->app().find_one("//button[span[text()='Cam off']]/span[1]"), "class").value();
  EXPECT_NE(cam_off.find("bg-white text-zv-ink"), std::string::npos);

  // Sharing on a call without video: the screen share fills the back, the
  // remote corner tile has its camera off.
  page = screen(call_in(3, false));
  page->env().calls.with_mut([](CallController& c) { c.current->elapsed_secs = 12; });
  page->app().click("//button[span[text()='Share']]");
  EXPECT_TRUE(current(*page).sharing);
  EXPECT_EQ(status(*page), "Sharing screen · 00:12");
  EXPECT_EQ(page->app().find("//span[text()='Share']").size(), 1u);
  EXPECT_EQ(page->app().find("//img[@alt='Screen share']").size(), 1u);
  EXPECT_EQ(page->app().find("//div[contains(@class,'h-28 w-20')][1]//span[text()='Ann']").size(), 1u);
  EXPECT_EQ(page->app().find("//button[span[text()='Stop share']]").size(), 1u);
  page->html();
  // The card shows the time without the prefix.
  page->app().click("//button[@title='Minimize']");
  EXPECT_EQ(page->app().text("//button[contains(@class,'w-44')]//span[contains(@class,'bottom-2')]"), "00:12");
  page->html();
  page->app().click("//button[@title='End']");
  EXPECT_FALSE(page->env().calls.peek().current);
}

TEST(CallScreen, MockFeedsAndTheRingingBackground) {
  struct Case {
    std::uint8_t phase;
    bool mock, flipped, with_media;
    const char* main_src;  // "" for none
  };
  for (const Case& c : {Case{0, false, false, false, kRemoteFeedUrl}, Case{1, false, true, false, kSelfFeedUrl},
                        Case{3, true, false, false, kRemoteFeedUrl}, Case{3, true, true, false, kSelfFeedUrl},
                        Case{3, false, false, false, ""}, Case{3, true, false, true, ""}}) {
    SCOPED_TRACE(testing::Message() << int(c.phase) << c.mock << c.flipped << c.with_media);
    CurrentCall call = call_in(c.phase, true, c.phase == 1 ? CallKind::Incoming : CallKind::Outgoing);
    call.flipped = c.flipped;
    auto page = screen(call, "video", c.mock, c.with_media ? std::optional<Element>(h("video").id("r")) : std::nullopt);
    const auto imgs = page->app().find("//img");
    if (std::string_view(c.main_src).empty()) {
      EXPECT_TRUE(imgs.empty());
    } else {
      ASSERT_FALSE(imgs.empty());
      EXPECT_EQ(page->app().dom().attribute(imgs[0], "src"), c.main_src);
    }
    if (c.phase == 3 && c.mock && !c.with_media) {
      EXPECT_EQ(page->app().dom().attribute(imgs.at(1), "src"), c.flipped ? kRemoteFeedUrl : kSelfFeedUrl);
    }
  }
}

TEST(CallControlButton, ColoursAndDimming) {
  struct Case {
    bool danger, success, active, disabled;
    const char* colour;
  };
  for (const Case& c : {Case{true, true, true, false, "bg-red-600 text-white hover:bg-red-700"},
                        Case{false, true, true, false, "bg-zv-green text-white hover:bg-zv-teal-dark"},
                        Case{false, false, true, true, "bg-white text-zv-ink hover:bg-white/90"},
                        Case{false, false, false, false, "bg-white/15 text-white hover:bg-white/25"}}) {
    auto clicks = std::make_shared<int>(0);
    Page page(env_with([c, clicks](int) {
      return component(CallControlButton,
                       CallControlButtonProps{IconKind::Mic, "", MouseHandler([clicks](ui_runtime::Event&) { ++*clicks; }),
                                              c.danger, c.success, c.active, c.disabled});
    }));
    auto& dom = page.app().dom();
    const auto button = page.app().find_one("//button");
    EXPECT_EQ(dom.attribute(page.app().find_one("//button/span[1]"), "class"),
              std::string("flex h-14 w-14 items-center justify-center rounded-full transition-colors ") + c.colour);
    EXPECT_EQ(dom.attribute(button, "class"),
              std::string("flex flex-col items-center gap-1.5 ") + (c.disabled ? "opacity-40 pointer-events-none" : ""));
    EXPECT_EQ(dom.attribute(button, "disabled").has_value(), c.disabled);
    EXPECT_EQ(page.app().find("//button/span[2]").size(), 1u);  // an empty caption still renders
    page.app().click("//button");
    EXPECT_EQ(*clicks, c.disabled ? 0 : 1);
    page.html();
  }
}

TEST(VideoTile, MediaImageOrAvatar) {
  struct Case {
    bool camera_on, media, image;
    std::string label;
    bool pip;
    const char* expect;  // an XPath that must match once
  };
  for (const Case& c : {Case{false, true, false, "Ann", false, "//div[@class='relative h-full w-full overflow-hidden bg-[#202c33]']/div/video"},
                        Case{true, false, true, "Ann", false, "//img[@alt='Ann' and @src='/x.gif']"},
                        Case{true, false, false, "", false, "//div[contains(@class,'h-28 w-28') and not(following-sibling::span)]"},
                        Case{false, false, true, "", true, "//div[contains(@class,'h-12 w-12')]/following-sibling::span[text()='Camera off']"},
                        Case{false, false, false, "You", true, "//span[@class='text-[10px] text-white/60' and text()='You']"}}) {
    SCOPED_TRACE(c.expect);
    Page page(env_with([c](int) {
      return component(VideoTile, VideoTileProps{c.label, c.camera_on,
                                                 c.media ? std::optional<Element>(h("video")) : std::nullopt,
                                                 c.image ? std::optional<std::string>("/x.gif") : std::nullopt, "🦊", 13,
                                                 "", c.pip});
    }));
    EXPECT_EQ(page.app().find(c.expect).size(), 1u) << page.html();
  }
  // Seeds 0 and 10 share a colour; 13 is rose.
  for (auto [seed, colour] : {std::pair{0u, "bg-emerald-500"}, std::pair{10u, "bg-emerald-500"}, std::pair{13u, "bg-rose-500"}}) {
    Page page(env_with([seed](int) {
      return component(VideoTile, VideoTileProps{"", true, std::nullopt, std::nullopt, "🦊", seed, "", false});
    }));
    EXPECT_NE(page.html().find(colour), std::string::npos) << seed;
  }
}

}  // namespace

namespace {

TEST(CallScreen, ATickChangesOnlyTheTimeTexts) {
  auto page = screen(call_in(3, false));
  page->html();
  page->app().keep_batches();
  page->app().batches().clear();
  page->app().advance(1000);
  std::vector<ui_runtime::Edit> edits;
  for (const auto& b : page->app().batches()) {
    auto decoded = ui_runtime::decode_batch(b);
    ASSERT_TRUE(decoded) << decoded.error();
    edits.insert(edits.end(), decoded->begin(), decoded->end());
  }
  ASSERT_EQ(edits.size(), 2u);  // the header's status line and the middle's
  for (const auto& e : edits) {
    EXPECT_EQ(e.op, ui_runtime::EditOp::SetText);
    EXPECT_EQ(e.value, "00:01");
  }
  EXPECT_EQ(page->app().text("//p[contains(@class,'mt-2')]"), "00:01");
  // The minimized card's time and the shared screen's status line tick too.
  page->env().calls.with_mut([](CallController& c) { c.current->minimized = true; });
  page->app().advance(1000);
  EXPECT_EQ(page->app().text("//span[contains(@class,'bottom-2')]"), "00:02");
  page->env().calls.with_mut([](CallController& c) {
    c.current->minimized = false;
    c.current->sharing = true;
  });
  page->app().advance(1000);
  EXPECT_EQ(status(*page), "Sharing screen · 00:03");
}

}  // namespace
