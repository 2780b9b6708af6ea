// The native dispatch: where work runs, how the interface thread gets its
// reply without waiting, how a failed task is answered, and the operations'
// answers on an engine without sessions. No connection is made here.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "quarn_client/webrtc_native.hpp"

namespace quarn_client::webrtc_native {
namespace {

TEST(Dispatch, PlainThreadsPostAndNestedCallsRunInPlace) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  bool nested_in_place = false;
  const int got = on_rtc_runtime([&] {
    ran_on = std::this_thread::get_id();
    auto rt = runtime();
    // A call made on the WebRTC thread must not wait for itself.
    const auto outer = std::this_thread::get_id();
    nested_in_place = on_rtc_runtime([&] { return std::this_thread::get_id() == outer; }) && rt && (*rt)->on_thread();
    return 7;
  });
  EXPECT_EQ(got, 7);
  EXPECT_TRUE(runtime_built());
  EXPECT_NE(ran_on, caller);
  EXPECT_TRUE(nested_in_place);
  // Every plain thread reaches the same one thread.
  std::thread::id other;
  std::thread([&] { other = on_rtc_runtime([] { return std::this_thread::get_id(); }); }).join();
  EXPECT_EQ(other, ran_on);
}

TEST(Dispatch, ATaskThatFailsIsAnsweredAsAnError) {
  Reply<std::string> r = on_rtc_runtime([]() -> Reply<std::string> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "webrtc task: boom");
  EXPECT_EQ(on_rtc_runtime([]() -> std::uint64_t { throw 1; }), 0u);
  EXPECT_EQ(on_rtc_runtime([]() -> support::Json { throw 1; }).dump(), "{}");
  EXPECT_FALSE(on_rtc_runtime([]() -> std::optional<support::Json> { throw 1; }));
  // The thread carries on.
  EXPECT_EQ(on_rtc_runtime([] { return 1; }), 1);
}

TEST(Completion, ReplyArrivesOnTheWaitersOwnLoop) {
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  std::thread::id called_on;
  std::string reply;
  // The work ends only once the test has looked, whatever the machine's speed.
  std::promise<void> release;
  auto done = spawn([looked = release.get_future().share()] {
    (void)looked.wait_for(std::chrono::seconds(60));  // a hang guard only
    return std::string("answer");
  });
  EXPECT_FALSE(done.ready());  // spawn returned before the work finished
  done.then(ctx, [&](std::string r) {
    reply = std::move(r);
    called_on = std::this_thread::get_id();
    g_main_loop_quit(loop);
  });
  release.set_value();
  g_main_loop_run(loop);
  EXPECT_EQ(reply, "answer");
  EXPECT_EQ(called_on, std::this_thread::get_id());
  EXPECT_TRUE(done.ready());
  EXPECT_EQ(done.take(), std::optional<std::string>("answer"));
  // A completion that is ready already still calls back through the loop.
  bool late = false;
  done.then(ctx, [&](std::string) {
    late = true;
    g_main_loop_quit(loop);
  });
  EXPECT_FALSE(late);
  g_main_loop_run(loop);
  EXPECT_TRUE(late);
  g_main_loop_unref(loop);
  g_main_context_unref(ctx);
}

TEST(NativeOperations, EngineWithoutSessions) {
  ASSERT_TRUE(ensure_engine());
  ASSERT_TRUE(ensure_engine());
  EXPECT_TRUE(is_active());
  auto e1 = engine();
  auto e2 = engine();
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(*e1, *e2);

  auto sent = send("nobody", "hi");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "channel: data channel is not open");
  auto st = status("nobody");
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, webrtc_core::native_peer::idle_status());
  EXPECT_EQ(take_all_messages().dump(), "{}");
  EXPECT_EQ(buffered_amount("nobody"), 0u);
  EXPECT_EQ(wait_buffered_amount_low("nobody", 0), 0u);
  reset("nobody");
  EXPECT_TRUE(adopt_session("nobody", "else"));
  auto answer = accept_answer("nobody", "not json");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "channel: no local session — create an offer first");
  // Operations from the completion form give the same replies.
  auto pending = spawn([] { return send("nobody", "x"); });
  EXPECT_EQ(pending.wait().error(), "channel: data channel is not open");
}

}  // namespace
}  // namespace quarn_client::webrtc_native
