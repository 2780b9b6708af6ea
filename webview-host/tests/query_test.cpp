/*
 * Runs the query service against a fake script runner that records scripts and calls, with no real
 * page behind it. A test opens queries directly or through an element or document, then plays the
 * page by sending messages that carry a query's id. Polling the handle shows which result,
 * streamed value or error came out. Ids are slot numbers, so the expected values depend on the
 * order in which queries are opened and dropped.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "webview_host/document.hpp"
#include "webview_host/element.hpp"
#include "webview_host/log.hpp"
#include "webview_host/query.hpp"

using namespace webview_host;
using webview_host_test::RecordingScripts;

namespace {

class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this, so it must not stay installed past the test; TearDown puts the
    // previous one back.
    previous_ = set_log_sink([this](LogLevel, std::string_view t) { logs_.emplace_back(t); });
    scripts_ = std::make_shared<RecordingScripts>();
    desktop_ = std::make_shared<DesktopService>();
    desktop_->scripts = scripts_;
  }
  void TearDown() override { set_log_sink(previous_); }
  // Plays the page. data_json is pasted in as it is, so it must be a complete JSON value. The
  // message passes through the real reader first, and a refused one fails the test without
  // reaching the service.
  void page(std::uint64_t id, const char* data_json) {
    auto r = read_query_result(*support::parse_json("{\"id\":" + std::to_string(id) + ",\"data\":" + data_json + "}"));
    ASSERT_TRUE(r);
    desktop_->query.send(*r);
  }
  // Needs desktop_ to be set, so tests that reset it do so after their last call to open or page.
  Query open(const char* body = "return 1;") { return desktop_->query.new_query(body, desktop_); }

  LogSink previous_;
  std::vector<std::string> logs_;
  std::shared_ptr<RecordingScripts> scripts_;
  std::shared_ptr<DesktopService> desktop_;
  Waker noop_ = [] {};
};

TEST_F(Queries, IdsAreSlotsReusedMostRecentlyFreedFirst) {
  Query a = open(), b = open(), c = open();
  EXPECT_EQ(a.id(), 0u);
  EXPECT_EQ(b.id(), 1u);
  EXPECT_EQ(c.id(), 2u);
  // The drop frees slot 1 even though b is still held, so the next open gets 1. That temporary
  // handle dies at once without giving the slot back, so the one after it gets 3.
  page(1, R"({"method":"drop"})");
  EXPECT_EQ(open().id(), 1u);
  EXPECT_EQ(open().id(), 3u);
}

TEST_F(Queries, ScriptRunsTheBodyAsAnAsyncFunction) {
  // The body must arrive as a JavaScript string literal: its quotes and backslash each gain a
  // backslash and the line break becomes \n, so it cannot end the literal early.
  open("return \"a\\b\";\n");
  ASSERT_EQ(scripts_->scripts.size(), 1u);
  const std::string& s = scripts_->scripts[0];
  EXPECT_NE(s.find("const uihost = window.createQuery(0);"), std::string::npos);
  EXPECT_NE(s.find("new AsyncFunction(\"uihost\", \"return \\\"a\\\\b\\\";\\n\")"), std::string::npos);
  EXPECT_NE(s.find("\"Error running JS: \" + err"), std::string::npos);
  EXPECT_NE(s.find("\"Invalid JS: \" + error"), std::string::npos);
  EXPECT_NE(s.find("window.ipc.postMessage(JSON.stringify({\"method\": \"query\", \"params\": {\"id\": 0"),
            std::string::npos);
}

TEST_F(Queries, OutcomesAndTheirErrors) {
  Query q = open();
  int woken = 0;
  EXPECT_FALSE(q.poll_result([&] { ++woken; }));
  page(0, R"({"method":"return"})");
  EXPECT_EQ(woken, 1);
  auto r = q.poll_result(noop_);
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->is_null());
  page(0, R"({"method":"return","data":5})");  // a second outcome changes nothing
  // The earlier poll took the result out, so this one reports that instead of the late 5.
  EXPECT_EQ(q.poll_result(noop_)->error().message(), "Query has already been resolved");

  Query failing = open();
  page(failing.id(), R"({"method":"return_error","data":"Error running JS: boom"})");
  EXPECT_EQ(failing.poll_result(noop_)->error().message(),
            "Error receiving query result: \"Error running JS: boom\"");

  Query dropped = open();
  page(dropped.id(), R"({"method":"drop"})");
  EXPECT_EQ(dropped.poll_result(noop_)->error().message(), "Error receiving query result: oneshot canceled");
  page(dropped.id(), R"({"method":"send","data":1})");  // freed: ignored
  page(99, R"({"method":"return","data":1})");
}

TEST_F(Queries, StreamedValuesAndHostSends) {
  Query q = open();
  // Values sent before anyone polls are queued and come out in order. An empty queue on an open
  // query means "not yet" and is no error.
  page(0, R"({"method":"send","data":1})");
  page(0, R"({"method":"send","data":"two"})");
  EXPECT_EQ((*q.poll_recv(noop_))->dump(), "1");
  EXPECT_EQ((*q.poll_recv(noop_))->dump(), "\"two\"");
  EXPECT_FALSE(q.poll_recv(noop_));
  const std::size_t scripts = scripts_->scripts.size();
  ASSERT_TRUE(q.send(*support::parse_json(R"({"a":[1,2]})")));
  // The value goes as a text beside the script, not inside it.
  EXPECT_EQ(scripts_->scripts.size(), scripts);
  ASSERT_EQ(scripts_->calls.size(), 1u);
  EXPECT_EQ(scripts_->calls[0].first, "window.getQuery(0).hostSend(JSON.parse(text));");
  EXPECT_EQ(scripts_->calls[0].second, R"({"a":[1,2]})");
  page(0, R"({"method":"drop"})");
  EXPECT_EQ(q.poll_recv(noop_)->error().message(), "Error receiving query result: Receive channel closed");
  // The handle does not keep the service alive, so sending after its release reports Finished.
  desktop_.reset();
  EXPECT_EQ(q.send(1).error().kind, QueryError::Kind::Finished);
}

TEST_F(Queries, RefusedScriptFailsAtOnceAndFreesItsSlot) {
  // Set before open, since the script is handed over while the query is being created.
  scripts_->refuse_marker = "REFUSE";
  Query q = open("REFUSE");
  auto r = q.poll_result(noop_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error().message(), "Error receiving query result: SyntaxError: refused");
  // q is still in scope, so it is the failure itself that frees the slot.
  EXPECT_EQ(desktop_->query.open_count(), 0u);
  EXPECT_EQ(logs_.back(), "Query error: SyntaxError: refused");
}

TEST_F(Queries, NewPageFailsOpenQueries) {
  Query a = open(), b = open();
  desktop_->query.fail_all("the page was loaded again");
  EXPECT_EQ(a.poll_result(noop_)->error().message(), "Error receiving query result: the page was loaded again");
  EXPECT_EQ(b.poll_recv(noop_)->error().kind, QueryError::Kind::Recv);
  EXPECT_EQ(desktop_->query.open_count(), 0u);
}

// A return does not free a slot, so the operations before the reset take ids 0 to 5 in order.
// Adding or moving one shifts the numbers that page must be given.
TEST_F(Queries, ElementOperations) {
  DesktopElement el(7, desktop_, desktop_->query);
  auto rect = el.client_rect();
  EXPECT_EQ(scripts_->scripts.size(), 1u);
  EXPECT_NE(scripts_->scripts.back().find("return window.interpreter.getClientRect(7);"), std::string::npos);
  page(0, R"({"method":"return","data":{"origin":[1.5,2],"size":[30,40]}})");
  EXPECT_EQ(**rect.poll(noop_), (Rect{1.5, 2, 30, 40}));

  auto gone = el.client_rect();
  // A null rectangle, like the false answer to the scroll below, is a failed operation although
  // the query itself succeeded.
  page(1, R"({"method":"return","data":null})");
  EXPECT_EQ(gone.poll(noop_)->error().message(), "Failed to query the element");

  auto smooth = el.scroll_to(ScrollBehavior::Smooth);
  // This body has quotes of its own, so it is searched for in its escaped form.
  EXPECT_NE(scripts_->scripts.back().find(js_string_literal("return window.interpreter.scrollTo(7, \"smooth\");")),
            std::string::npos);
  page(2, R"({"method":"return","data":false})");
  EXPECT_EQ(smooth.poll(noop_)->error().message(), "Failed to query the element");

  auto focus = el.set_focus(true);
  EXPECT_NE(scripts_->scripts.back().find("setFocus(7, true)"), std::string::npos);
  page(3, R"({"method":"return","data":true})");
  EXPECT_TRUE(*focus.poll(noop_));

  auto size = el.scroll_size();
  EXPECT_NE(scripts_->scripts.back().find(
                js_string_literal("return [window.interpreter.getScrollWidth(7), window.interpreter.getScrollHeight(7)]")),
            std::string::npos);
  page(4, R"({"method":"return","data":[100,200]})");
  EXPECT_EQ(**size.poll(noop_), (Pair{100, 200}));

  auto offset = el.scroll_offset();
  page(5, R"({"method":"return","data":"wrong"})");
  auto bad = offset.poll(noop_);
  ASSERT_TRUE(bad && !*bad);
  EXPECT_TRUE(bad->error().message().starts_with("Error deserializing query result: ")) << bad->error().message();

  desktop_.reset();
  const std::size_t before = scripts_->scripts.size();
  auto closed = el.client_rect();
  // Polled twice in one check, so the failure must still be there the second time.
  EXPECT_TRUE(closed.poll(noop_) && !*closed.poll(noop_));
  EXPECT_EQ(scripts_->scripts.size(), before);  // nothing ran
}

TEST_F(Queries, EvaluatorsLiveUntilThePageDropsThem) {
  DesktopDocument doc(desktop_);
  std::weak_ptr<DesktopEvaluator> weak;
  {
    auto ev = doc.eval("uihost.send(1); uihost.send(2); uihost.send(3); return 42;");
    weak = ev;
  }
  ASSERT_FALSE(weak.expired());  // the handle was dropped; the slot keeps it
  auto ev = weak.lock();
  page(0, R"({"method":"send","data":1})");
  page(0, R"({"method":"send","data":2})");
  page(0, R"({"method":"return","data":42})");
  // This value comes after the return and must still be queued, because a return does not close
  // the stream.
  page(0, R"({"method":"send","data":3})");
  EXPECT_EQ((*ev->poll_join(noop_))->dump(), "42");
  EXPECT_EQ(ev->poll_join(noop_)->error().text, "Error receiving query result: oneshot canceled");
  for (const char* v : {"1", "2", "3"}) EXPECT_EQ((*ev->poll_recv(noop_))->dump(), v);
  // This reference has to go first, or the slot would not be the last owner and weak would not
  // expire after the drop.
  ev.reset();
  page(0, R"({"method":"drop"})");
  EXPECT_TRUE(weak.expired());

  auto thrower = doc.eval("throw new Error('x')");
  page(thrower->id(), R"({"method":"return_error","data":"Error running JS: Error: x"})");
  EXPECT_EQ(thrower->poll_join(noop_)->error().text, "Error receiving query result: \"Error running JS: Error: x\"");

  desktop_.reset();
  // Without a service, eval still returns an evaluator, whose join and send both fail.
  auto orphan = doc.eval("return 1;");
  EXPECT_TRUE(orphan->poll_join(noop_) && !*orphan->poll_join(noop_));
  EXPECT_FALSE(orphan->send(1));
}

TEST(HeadElements, ScriptBuildsTheElementFromTextOnly) {
  // Attribute values are written as string literals, so x"y becomes "x\"y" in the script.
  const std::string s = head_element_script("meta", {{"name", "x\"y"}, {"content", "</script>"}}, std::nullopt);
  EXPECT_NE(s.find("document.createElement(\"meta\")"), std::string::npos);
  EXPECT_NE(s.find("element.setAttribute(\"name\", \"x\\\"y\")"), std::string::npos);
  EXPECT_NE(s.find("document.head.appendChild(element);"), std::string::npos);
  EXPECT_NE(head_element_script("style", {}, std::string("b{}")).find("element.textContent = \"b{}\";"),
            std::string::npos);
}

}  // namespace
