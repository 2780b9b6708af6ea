#include <gtest/gtest.h>

#include "fakes.hpp"
#include "webview_host/history.hpp"

using namespace webview_host;
using webview_host_test::RecordingScripts;

namespace {

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    scripts_ = std::make_shared<RecordingScripts>();
    desktop_ = std::make_shared<DesktopService>();
    desktop_->scripts = scripts_;
    history_ = std::make_unique<DesktopHistory>(desktop_);
  }
  std::shared_ptr<RecordingScripts> scripts_;
  std::shared_ptr<DesktopService> desktop_;
  std::unique_ptr<DesktopHistory> history_;
};

using V = std::vector<std::string>;

TEST_F(History, PushReplaceAndTheStacks) {
  EXPECT_EQ(history_->current_route(), "/");
  EXPECT_FALSE(history_->can_go_back());
  EXPECT_FALSE(history_->can_go_forward());
  history_->push("/a");
  history_->push("/a");
  EXPECT_EQ(history_->back_stack(), V{"/"});
  EXPECT_EQ(scripts_->scripts, V{"window.history.pushState({}, \"\", \"/a\");"});
  history_->replace("/a");
  EXPECT_EQ(scripts_->scripts.back(), "window.history.replaceState({}, \"\", \"/a\");");
  EXPECT_EQ(history_->back_stack(), V{"/"});
  history_->push("/q\"u\\o\n");
  EXPECT_EQ(scripts_->scripts.back(), "window.history.pushState({}, \"\", \"/q\\\"u\\\\o\\n\");");
}

TEST_F(History, BackForwardAndTheirOwnPopstate) {
  int updates = 0;
  history_->set_updater([&] { ++updates; });
  history_->push("/a");
  history_->push("/b");
  history_->go_back();
  EXPECT_EQ(history_->current_route(), "/a");
  EXPECT_TRUE(history_->can_go_forward());
  EXPECT_EQ(scripts_->scripts.back(), "window.history.back();");
  history_->on_popstate();  // caused by the host: skipped once
  EXPECT_EQ(history_->current_route(), "/a");
  EXPECT_EQ(updates, 0);
  history_->go_forward();
  EXPECT_EQ(history_->current_route(), "/b");
  EXPECT_EQ(scripts_->scripts.back(), "window.history.forward();");
  history_->on_popstate();
  history_->go_back();
  history_->on_popstate();
  history_->push("/c");
  EXPECT_FALSE(history_->can_go_forward());
  EXPECT_EQ(history_->back_stack(), (V{"/", "/a"}));
}

TEST_F(History, PagePopstateStepsBackAndCallsTheUpdater) {
  std::string seen;
  history_->set_updater([&] { seen = history_->current_route(); });
  history_->push("/a");
  history_->on_popstate();
  EXPECT_EQ(history_->current_route(), "/");
  EXPECT_EQ(history_->forward_stack(), V{"/a"});
  EXPECT_EQ(seen, "/");
  seen.clear();
  history_->on_popstate();  // nothing to go back to
  EXPECT_EQ(seen, "");
  EXPECT_EQ(history_->current_route(), "/");
}

TEST_F(History, HookInstalledOnceReplaceStateEachTime) {
  history_->set_updater([] {});
  history_->set_updater([] {});
  int hooks = 0, replaces = 0;
  for (const auto& s : scripts_->scripts) {
    hooks += s.find("__uihostHistoryPopInstalled") != std::string::npos;
    replaces += s == "window.history.replaceState({}, \"\", \"/\");";
  }
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(replaces, 2);
}

TEST_F(History, GoBackWithNothingSendsNothing) {
  history_->go_back();
  history_->go_forward();
  EXPECT_TRUE(scripts_->scripts.empty());
  history_->push("/a");
  history_->on_popstate();  // not skipped: the flag stayed clear
  EXPECT_EQ(history_->current_route(), "/");
}

TEST_F(History, ClosedWindowSkipsScriptsButKeepsTheStacks) {
  desktop_.reset();
  history_->push("/a");
  EXPECT_EQ(history_->current_route(), "/a");
  EXPECT_TRUE(scripts_->scripts.empty());
  EXPECT_EQ(DesktopHistory::escape_js_string("bad\xff"), "\"/\"");
}

}  // namespace
