#pragma once
// A test page with the contexts the screens expect: a Nav that records
// where it was sent, the interface state, the call controller and a toast
// host. Every page's markup is scanned for class tokens, which the suite
// checks against the compiled stylesheet at its end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/components/toast.hpp"
#include "parlora_ui/nav.hpp"
#include "parlora_ui/screen_hooks.hpp"

namespace parlora_ui::test {

using nav::NavTarget;
using ui_runtime::Element;

std::set<std::string>& rendered_classes();
void record_classes(const std::string& html);

struct Env {
  std::vector<NavTarget> went;      // every navigation, replacing ones too
  std::vector<NavTarget> replaced;  // the replacing ones
  state::AppState initial = state::AppState::empty();
  call_state::CallController calls_initial;
  // What the page shows; `step` is a signal the test may change to drive
  // a props change from the root.
  std::function<Element(int step)> body;
  AppStateSignal app;
  CallControllerSignal calls;
  ui_runtime::Signal<int> step;
  bool with_toasts = false;  // wrap the page in a toast host
  components::ToastController toast;
};

struct RootProps {
  std::shared_ptr<Env> env;
  friend bool operator==(const RootProps& a, const RootProps& b) { return a.env == b.env; }
};

std::string href_of(const NavTarget& t);
Element TestRoot(const RootProps& props);

// A started page around `env`.
class Page {
 public:
  explicit Page(std::shared_ptr<Env> env);
  ui_runtime::testing::TestApp& app() { return *app_; }
  Env& env() { return *env_; }
  std::string html();
  void settle() { app_->settle(); }

 private:
  std::shared_ptr<Env> env_;
  std::unique_ptr<ui_runtime::testing::TestApp> app_;
};

std::shared_ptr<Env> env_with(std::function<Element(int)> body, state::AppState initial = state::AppState::empty());

// Renders `body` at step 0, moves the page to step 1 and checks that the
// incremental result equals a fresh page rendered at step 1.
void expect_incremental_equals_fresh(std::function<Element(int)> body, state::AppState initial = state::AppState::empty());

ui_runtime::MouseData mouse(double x = 0, double y = 0, std::uint32_t buttons = 0, std::int32_t button = 0);

}  // namespace parlora_ui::test
