// The bridge's timing on the runtime's virtual clock, with the page played by
// the test kit's scripted evaluation: the evaluation time-outs, a value that
// comes too late, and the readiness wait when the page never answers or
// answers each token, with a native engine that cannot start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "driver.hpp"
#include "no_plugins.hpp"
#include "quarn_client/webrtc_js.hpp"
#include "quarn_client/webrtc_native.hpp"
#include "ui_runtime/testing.hpp"

namespace quarn_client::webrtc_js {
namespace {

using quarn_client::testing::Driver;
using quarn_client::testing::DriverProps;
using ui_runtime::Task;
using ui_runtime::testing::TestApp;
using ui_runtime::testing::TestEvaluation;

// Settles until `done`, giving replies from other threads real time to come.
bool settle_until(TestApp& app, const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    app.settle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(ScriptedPage, EvaluationTimesOutOnTheRuntimeClockAndIgnoresLateValues) {
  struct Case {
    std::uint32_t timeout_ms;
    bool default_timeout;
  };
  for (const Case c : {Case{300, false}, Case{kEvalTimeoutMs, true}}) {
    std::optional<EvalOutcome> out;
    std::function<Task<void>()> start = [&]() -> Task<void> {
      if (c.default_timeout) {
        out = co_await js_eval_string("window.WebrtcPeer.status('p')");
      } else {
        out = co_await js_eval_timed("new Promise(() => {})", c.timeout_ms);
      }
    };
    TestApp app(Driver, DriverProps{&start});
    app.start();
    app.settle();
    ASSERT_EQ(app.document().evaluations().size(), 1u);
    app.advance(c.timeout_ms - 1);
    app.settle();
    EXPECT_FALSE(out.has_value()) << c.timeout_ms;
    app.advance(1);
    app.settle();
    ASSERT_TRUE(out.has_value()) << c.timeout_ms;
    EXPECT_EQ(*out, EvalOutcome(std::unexpect, std::string(kEvalTimeoutText)));
    // The page answering afterwards changes nothing.
    app.document().evaluations()[0]->send_to_host(support::Json("late"));
    app.settle();
    EXPECT_EQ(*out, EvalOutcome(std::unexpect, std::string(kEvalTimeoutText)));
  }
}

TEST(ScriptedPage, TheFirstValueIsDecodedAndLaterOnesIgnored) {
  const std::vector<std::pair<support::Json, EvalOutcome>> cases = {
      {support::Json(), EvalOutcome("")},
      {support::Json("text"), EvalOutcome("text")},
      {support::Json("__ERR__:boom"), EvalOutcome(std::unexpect, "boom")},
      {support::Json::array({support::Json(1), support::Json(2)}), EvalOutcome("[1,2]")},
  };
  for (const auto& [value, want] : cases) {
    std::optional<EvalOutcome> out;
    std::function<Task<void>()> start = [&]() -> Task<void> { out = co_await js_eval_timed("x", 300); };
    TestApp app(Driver, DriverProps{&start});
    app.document().set_responder([&](TestEvaluation& e) {
      e.send_to_host(value);
      e.send_to_host(support::Json("second"));
    });
    app.start();
    app.settle();
    ASSERT_TRUE(out.has_value()) << value.dump();
    EXPECT_EQ(*out, want) << value.dump();
  }
}

TEST(ScriptedPage, ReadinessWaitsTheDeadlinePlusASecondThenFallsBack) {
  ASSERT_FALSE(using_native());
  std::optional<WebrtcPeerReady> out;
  std::function<Task<void>()> start = [&]() -> Task<void> { out = co_await wait_for_webrtc_status(2000); };
  TestApp app(Driver, DriverProps{&start});
  app.start();
  app.settle();
  ASSERT_EQ(app.document().evaluations().size(), 1u);
  const std::string& probe = app.document().evaluations()[0]->script();
  EXPECT_NE(probe.find("Date.now() + 2000"), std::string::npos) << probe;
  EXPECT_EQ(probe.find("__ERR__"), std::string::npos) << "the probe is not wrapped";
  app.advance(2999);
  app.settle();
  EXPECT_FALSE(out.has_value());
  app.advance(1);
  // The engine's start is tried on the WebRTC thread and fails here.
  ASSERT_TRUE(settle_until(app, [&] { return out.has_value(); }));
  EXPECT_EQ(*out, WebrtcPeerReady::NoHelper);
  EXPECT_FALSE(using_native());
}

TEST(ScriptedPage, ReadinessTokensWithAnEngineThatCannotStart) {
  const std::vector<std::pair<support::Json, WebrtcPeerReady::Value>> cases = {
      {support::Json("ok"), WebrtcPeerReady::Ready},     {support::Json(" ok\n"), WebrtcPeerReady::Ready},
      {support::Json("no-rtc"), WebrtcPeerReady::NoRtc}, {support::Json("no-helper"), WebrtcPeerReady::NoHelper},
      {support::Json("OK"), WebrtcPeerReady::NoHelper},  {support::Json(true), WebrtcPeerReady::NoHelper},
      {support::Json(), WebrtcPeerReady::NoHelper},
  };
  for (const auto& [token, want] : cases) {
    std::optional<WebrtcPeerReady> out;
    std::function<Task<void>()> start = [&]() -> Task<void> { out = co_await wait_for_webrtc_status(2000); };
    TestApp app(Driver, DriverProps{&start});
    app.document().set_responder([&](TestEvaluation& e) { e.send_to_host(token); });
    app.start();
    ASSERT_TRUE(settle_until(app, [&] { return out.has_value(); })) << token.dump();
    EXPECT_EQ(*out, want) << token.dump();
    EXPECT_FALSE(using_native());
  }
}

TEST(ScriptedPage, NativeEngineThatCannotStartAnswersEveryOperationSafely) {
  // Switched on by hand, as after a successful readiness wait, the facade
  // meets an engine that cannot be made.
  webrtc_native::ActiveCell& cell = webrtc_native::active_cell();
  {
    std::lock_guard lock(cell.mutex);
    cell.value = true;
  }
  struct Seen {
    std::optional<TextReply> offer;
    std::optional<Done> ice, send, adopt, mic, stop, attach;
    std::optional<std::optional<Json>> status;
    std::optional<bool> open;
    std::optional<Json> drained;
    std::optional<std::uint64_t> amount, low;
    bool reset = false;
  } seen;
  std::function<Task<void>()> start = [&]() -> Task<void> {
    seen.offer = co_await create_offer("b");
    seen.ice = co_await set_peer_ice("b", "stun:x:1", true);
    seen.send = co_await dc_send("b", "hi");
    seen.status = co_await peer_status("b");
    seen.open = co_await peer_open("b");
    seen.drained = co_await take_all_messages();
    seen.amount = co_await buffered_amount("b");
    seen.low = co_await wait_buffered_amount_low("b", 0);
    co_await reset_peer("b");
    seen.reset = true;
    seen.adopt = co_await adopt_session("__pair__", "b");
    seen.mic = co_await start_mic_cam("b", true);
    seen.stop = co_await stop_media("b");
    seen.attach = co_await attach_video("quarn-self-video", "local", "b");
  };
  TestApp app(Driver, DriverProps{&start});
  app.start();
  ASSERT_TRUE(settle_until(app, [&] { return seen.attach.has_value(); }));
  {
    std::lock_guard lock(cell.mutex);
    cell.value = false;
  }
  EXPECT_TRUE(app.document().evaluations().empty());
  ASSERT_FALSE(seen.offer->has_value());
  EXPECT_TRUE(seen.offer->error().starts_with("channel: ")) << seen.offer->error();
  EXPECT_TRUE(seen.ice->has_value());
  EXPECT_EQ(*seen.send, Done(std::unexpect, seen.offer->error()));
  EXPECT_FALSE(seen.status->has_value());
  EXPECT_FALSE(*seen.open);
  EXPECT_EQ(seen.drained->dump(), "{}");
  EXPECT_EQ(*seen.amount, 0u);
  EXPECT_EQ(*seen.low, 0u);
  EXPECT_TRUE(seen.reset);
  EXPECT_EQ(*seen.adopt, Done(std::unexpect, seen.offer->error()));
  EXPECT_EQ(*seen.mic, Done(std::unexpect, std::string(kNoMediaText)));
  EXPECT_TRUE(seen.stop->has_value());
  EXPECT_EQ(*seen.attach, Done(std::unexpect, std::string(kNoMediaText)));
}

}  // namespace
}  // namespace quarn_client::webrtc_js

int main(int argc, char** argv) {
  const auto registry = quarn_client::testing::without_gstreamer_plugins();
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove(registry, ec);
  return rc;
}
