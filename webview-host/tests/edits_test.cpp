#include <gtest/gtest.h>

#include <string>

#include "fakes.hpp"
#include "support/encoding.hpp"
#include "webview_host/edits.hpp"
#include "webview_host/events.hpp"
#include "webview_host/log.hpp"

using namespace webview_host;
using webview_host_test::ScriptedTree;

namespace {

struct Answers {
  std::vector<HttpResponse> answered;
  int dropped = 0;
};

class TestResponder final : public Responder {
 public:
  explicit TestResponder(Answers& a) : a_(a) {}
  ~TestResponder() override {
    if (!done_) ++a_.dropped;
  }
  void respond(HttpResponse r) override {
    done_ = true;
    a_.answered.push_back(std::move(r));
  }

 private:
  Answers& a_;
  bool done_ = false;
};

void render(EditQueue& q, const std::string& batch) {
  q.with_mutation_state_mut([&](std::vector<std::uint8_t>& enc) { enc.assign(batch.begin(), batch.end()); });
  q.send_edits();
}

TEST(EditQueue, BatchesWaitForRequestsInOrder) {
  EditQueue q;
  Answers a;
  int woken = 0;
  EXPECT_TRUE(q.poll_edits_flushed([&] { ++woken; }));
  render(q, "one");
  render(q, "two");
  EXPECT_TRUE(q.in_flight());
  EXPECT_FALSE(q.poll_edits_flushed([&] { ++woken; }));
  q.handle_request(std::make_unique<TestResponder>(a));
  q.handle_request(std::make_unique<TestResponder>(a));
  ASSERT_EQ(a.answered.size(), 2u);
  EXPECT_EQ(a.answered[0].body_text(), "one");
  EXPECT_EQ(a.answered[1].body_text(), "two");
  EXPECT_EQ(a.answered[0].status, 200);
  EXPECT_TRUE(a.answered[0].headers.empty());
  EXPECT_TRUE(q.in_flight());  // answered from the queue: still in flight
  EXPECT_EQ(woken, 0);
  // Only the request that finds the queue empty lets the runtime render again.
  q.handle_request(std::make_unique<TestResponder>(a));
  EXPECT_FALSE(q.in_flight());
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(q.has_parked());
  render(q, "three");
  ASSERT_EQ(a.answered.size(), 3u);
  EXPECT_EQ(a.answered[2].body_text(), "three");
  EXPECT_FALSE(q.has_parked());
}

TEST(EditQueue, StepsWaitForTheBatchesSentBeforeThem) {
  EditQueue q;
  Answers a;
  std::vector<std::string> ran;
  // Nothing in flight: at once.
  q.after_applied([&] { ran.push_back("idle"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"idle"}));
  // Asked during a render and while its batch is out: held, in order.
  q.with_mutation_state_mut([&](std::vector<std::uint8_t>& enc) {
    enc = {'x'};
    q.after_applied([&] { ran.push_back("during the render"); });
  });
  q.send_edits();
  q.after_applied([&] { ran.push_back("first"); });
  q.after_applied([&] { ran.push_back("second"); });
  EXPECT_EQ(ran.size(), 2u);
  // The page takes the batch: still not applied.
  q.handle_request(std::make_unique<TestResponder>(a));
  EXPECT_EQ(ran.size(), 2u);
  // It asks again, having applied it: the held steps run before the waker.
  EXPECT_FALSE(q.poll_edits_flushed([&] { ran.push_back("woken"); }));
  q.handle_request(std::make_unique<TestResponder>(a));
  EXPECT_EQ(ran, (std::vector<std::string>{"idle", "during the render", "first", "second", "woken"}));
}

TEST(EditQueue, ReplacedRequestIsFinishedNotLeftPending) {
  EditQueue q;
  Answers a;
  q.handle_request(std::make_unique<TestResponder>(a));
  q.handle_request(std::make_unique<TestResponder>(a));
  EXPECT_EQ(a.dropped, 1);
  EXPECT_TRUE(q.has_parked());
}

TEST(EditQueue, NewPageDiscardsBatchesForTheOldOne) {
  EditQueue q;
  Answers a;
  render(q, "stale");
  q.reset_for_new_page();
  render(q, "whole");
  q.handle_request(std::make_unique<TestResponder>(a));
  ASSERT_EQ(a.answered.size(), 1u);
  EXPECT_EQ(a.answered[0].body_text(), "whole");
}

std::string header_for(const std::string& json) { return support::base64_encode(support::as_bytes(json)); }

class EventRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_log_sink([this](LogLevel, std::string_view t) { logs_.emplace_back(t); });
    tree_ = std::make_shared<ScriptedTree>();
    edits_ = std::make_shared<WebviewEdits>(tree_, std::make_shared<EditQueue>());
    desktop_ = std::make_shared<DesktopService>();
    desktop_->file_hover = std::make_shared<NativeFileHover>();
  }
  void TearDown() override { set_log_sink(previous_); }
  LogSink previous_;
  std::vector<std::string> logs_;
  std::shared_ptr<ScriptedTree> tree_;
  std::shared_ptr<WebviewEdits> edits_;
  std::shared_ptr<DesktopService> desktop_;
};

// The answer names how many batches the page was handed before the
// dispatch, counted from the page's load, so the page can tell which batches
// were made before the host had what the event carried.
TEST_F(EventRoute, AnswerCountsTheBatchesHandedOutBeforeTheDispatch) {
  edits_->set_desktop(desktop_);
  const std::string input = header_for(R"({"name":"input","data":{"value":"a"},"element":2,"bubbles":true})");
  auto& queue = *edits_->queue();
  queue.send_edits();
  queue.send_edits();
  EXPECT_EQ(edits_->handle_event(input).body_text(), R"({"preventDefault":false,"batches":2})");
  queue.send_edits();
  EXPECT_EQ(edits_->handle_event(input).body_text(), R"({"preventDefault":false,"batches":3})");
  queue.reset_for_new_page();
  EXPECT_EQ(edits_->handle_event(input).body_text(), R"({"preventDefault":false,"batches":0})");
}

TEST_F(EventRoute, AnswersWhetherTheDefaultWasPrevented) {
  edits_->set_desktop(desktop_);
  const std::string click = header_for(R"({"name":"click","data":{"button":0},"element":2,"bubbles":true})");
  EXPECT_EQ(edits_->handle_event(click).body_text(), R"({"preventDefault":false,"batches":0})");
  tree_->prevent = true;
  auto r = edits_->handle_event(click);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.headers.empty());
  EXPECT_EQ(r.body_text(), R"({"preventDefault":true,"batches":0})");
  ASSERT_EQ(tree_->events.size(), 2u);
  EXPECT_EQ(tree_->events[0].names, std::vector<std::string>{"click"});
  EXPECT_EQ(tree_->events[0].element, 2u);
  EXPECT_TRUE(tree_->events[0].bubbles);
  ASSERT_TRUE(std::holds_alternative<SerializedEvent>(tree_->events[0].payload));
  EXPECT_EQ(std::get<SerializedEvent>(tree_->events[0].payload).data.dump(), R"({"button":0})");
}

TEST_F(EventRoute, PayloadsForMountedAndFileDrags) {
  edits_->set_desktop(desktop_);
  edits_->handle_event(header_for(R"({"name":"mounted","data":{},"element":9,"bubbles":false})"));
  ASSERT_TRUE(std::holds_alternative<DesktopElement>(tree_->events.back().payload));
  EXPECT_EQ(std::get<DesktopElement>(tree_->events.back().payload).id(), 9u);

  const std::string drop = header_for(R"({"name":"drop","data":{"files":["x"],"client_x":3},"element":1,"bubbles":true})");
  edits_->handle_event(drop);  // no native report yet
  ASSERT_TRUE(std::holds_alternative<DesktopFileDragEvent>(tree_->events.back().payload));
  EXPECT_TRUE(std::get<DesktopFileDragEvent>(tree_->events.back().payload).files->paths().empty());
  desktop_->file_hover->set({DragReport::Kind::Dropped, {"/home/u/a.png"}, 0, 0});
  edits_->handle_event(drop);
  const auto& dragged = std::get<DesktopFileDragEvent>(tree_->events.back().payload);
  EXPECT_EQ(dragged.files->paths(), std::vector<std::string>{"/home/u/a.png"});
  EXPECT_EQ(dragged.mouse.find("client_x")->as_uint(), 3u);
  desktop_->file_hover->set({DragReport::Kind::Left, {}, 0, 0});
  edits_->handle_event(drop);
  EXPECT_TRUE(std::get<DesktopFileDragEvent>(tree_->events.back().payload).files->paths().empty());
  // A drag without files keeps the page's record.
  edits_->handle_event(header_for(R"({"name":"dragover","data":{"files":[]},"element":1,"bubbles":true})"));
  EXPECT_TRUE(std::holds_alternative<SerializedEvent>(tree_->events.back().payload));
}

TEST_F(EventRoute, BadRequestsAreAnsweredAndLoggedWithoutTheirPayload) {
  edits_->set_desktop(desktop_);
  auto missing = edits_->handle_event(std::nullopt);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body_text(), R"({"preventDefault":false})");
  EXPECT_EQ(edits_->handle_event(std::string("%%%")).status, 400);
  EXPECT_EQ(edits_->handle_event(std::string("\xc3\x28")).status, 400);

  const std::string secret = R"({"name":"input","data":{"value":"hunter2-password"},"element":1,"bubbles":tru})";
  logs_.clear();
  auto bad_json = edits_->handle_event(header_for(secret));
  EXPECT_EQ(bad_json.status, 200);
  EXPECT_EQ(bad_json.body_text(), R"({"preventDefault":false})");
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_TRUE(logs_[0].starts_with("Error parsing user_event: ")) << logs_[0];
  EXPECT_NE(logs_[0].find("header length: " + std::to_string(header_for(secret).size())), std::string::npos);
  EXPECT_EQ(logs_[0].find("hunter2"), std::string::npos);

  tree_->known_elements = 5;
  EXPECT_EQ(edits_->handle_event(header_for(R"({"name":"click","data":{},"element":77,"bubbles":true})")).body_text(),
            R"({"preventDefault":false})");
  EXPECT_TRUE(tree_->events.empty());
}

TEST_F(EventRoute, EventBeforeTheDesktopServiceDispatchesNothing) {
  auto r = edits_->handle_event(header_for(R"({"name":"click","data":{},"element":1,"bubbles":true})"));
  EXPECT_EQ(r.body_text(), R"({"preventDefault":false})");
  EXPECT_TRUE(tree_->events.empty());
  ASSERT_FALSE(logs_.empty());
  EXPECT_EQ(logs_.back(), "Tried to handle event before setting the desktop context on the event handler");
  edits_->set_desktop(desktop_);
  desktop_.reset();  // the window has gone
  EXPECT_EQ(edits_->handle_event(header_for(R"({"name":"click","data":{},"element":1,"bubbles":true})")).body_text(),
            R"({"preventDefault":false})");
  EXPECT_TRUE(tree_->events.empty());
}

}  // namespace
