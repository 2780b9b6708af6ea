// Hooks, signals and contexts: what they keep, and the misuse that stops the
// program with a message naming where.
#include <string>

#include "kit.hpp"
#include "ui_runtime/virtual_dom.hpp"

namespace ui_runtime {
namespace {

using testing::TestApp;

struct ReorderedHooksProps {
  friend bool operator==(const ReorderedHooksProps&, const ReorderedHooksProps&) = default;
};

// The first render calls the signal hook and then the int hook. After a click flip is true, so the
// string hook comes second, where the int one was, and the order no longer matches the first
// render.
Element ReorderedHooks(const ReorderedHooksProps&) {
  auto flip = use_signal(false);
  if (flip.read()) {
    use_hook([] { return std::string("late"); });
  }
  use_hook([] { return 1; });
  return h("button").on("click", [flip](Event&) { flip.set(true); });
}

TEST(ReactiveDeathTest, AChangedHookOrderNamesTheComponent) {
  // The statement runs in a child process, so the app that aborts there leaves this one untouched.
  // The text is a regular expression matched against what the child wrote to stderr.
  EXPECT_DEATH(
      {
        TestApp app(ReorderedHooks, ReorderedHooksProps{});
        app.click("//button");
      },
      "component ReorderedHooks called hooks in a different order");
}

struct NeedsThemeProps {
  friend bool operator==(const NeedsThemeProps&, const NeedsThemeProps&) = default;
};
struct Theme {
  bool dark = false;
};
Element NeedsTheme(const NeedsThemeProps&) {
  auto t = use_context<Theme>();
  return text(t.dark ? "dark" : "light");
}

TEST(ReactiveDeathTest, AMissingContextNamesItsType) {
  // The ".*" leaves room for the unnamed namespace, which appears between ui_runtime and Theme in
  // the printed type.
  EXPECT_DEATH(
      {
        TestApp app(NeedsTheme, NeedsThemeProps{});
        app.start();
      },
      "no context of type ui_runtime::.*Theme was provided above component NeedsTheme");
}

TEST(Reactive, RootContextsAndTryUseContext) {
  TestApp app(NeedsTheme, NeedsThemeProps{});
  // The context is given before the test asks for any output, so the first render already finds
  // it. A default Theme would give "light", so "dark" shows that this value was the one used.
  app.provide_root_context(Theme{true});
  EXPECT_EQ(app.html(), "dark");
}

struct LeakProps {
  // Borrowed: the test declares the signal before the app, so it is still there for each render
  // that writes through it. Equality compares the address, not the signal's value.
  Signal<int>* out;
  friend bool operator==(const LeakProps&, const LeakProps&) = default;
};
Element Leaker(const LeakProps& p) {
  *p.out = use_signal(5);
  return empty();
}
// A click makes the next render put empty() where Leaker was. That drops Leaker's scope and the
// signal it owns, while the copy behind p.out remains with the test.
Element LeakHost(const LeakProps& p) {
  auto on = use_signal(true);
  return h("div").children({h("button").on("click", [on](Event&) { on.set(false); }),
                            on.read() ? component(Leaker, p) : empty()});
}

TEST(ReactiveDeathTest, ASignalReadAfterItsOwnerIsGoneNamesWhereItWasMade) {
  Signal<int> leaked;
  TestApp app(LeakHost, LeakProps{&leaked});
  app.start();
  EXPECT_EQ(leaked.peek(), 5);
  app.click("//button");
  EXPECT_FALSE(leaked.alive());
  // The line number is matched as any digits, so edits above Leaker don't break the test.
  EXPECT_DEATH((void)leaked.peek(), "signal made at .*reactive_test.cpp:[0-9]+ was used after its owner was dropped");
}

TEST(ReactiveDeathTest, ReadingASignalDuringItsWriteIsFatal) {
  Signal<int> s;
  TestApp app(Leaker, LeakProps{&s});
  app.start();
  // The callback reads s while with_mut still holds it for writing, so the read inside stops the
  // program before v is assigned.
  EXPECT_DEATH(s.with_mut([&](int& v) { v = s.peek() + 1; }),
               "signal made at .*reactive_test.cpp:[0-9]+ was read during its own write");
}

// A render that writes what it read renders again in the same flush; one that
// never settles is stopped by the pass limit and logged.
struct ClampProps {
  bool runaway;
  friend bool operator==(const ClampProps&, const ClampProps&) = default;
};
// With runaway false the renders read 10, 9, 8 and so on down to 3, and the one that reads 3
// writes nothing, which ends the loop. With runaway true each render writes a new value, so there
// is always another to do.
Element Clamp(const ClampProps& p) {
  auto n = use_signal(10);
  int v = n.read();
  if (p.runaway) {
    n.set(v + 1);
  } else if (v > 3) {
    n.set(v - 1);
  }
  return text(std::to_string(v));
}

TEST(Reactive, WritesDuringRenderSettleInOneFlushOrHitThePassLimit) {
  TestApp clamp(Clamp, ClampProps{false});
  EXPECT_EQ(clamp.html(), "3");
  // Eight renders lead to one batch: the values 10 to 4 never reach the page.
  EXPECT_EQ(clamp.batches_applied(), 1u);

  std::vector<std::string> logged;
  // The sink refers to the local vector, so the previous one must be put back before this test
  // returns.
  auto prev = set_log_sink([&](const std::string& m) { logged.push_back(m); });
  {
    VirtualDom dom(Clamp, ClampProps{true});
    EditEncoder enc;
    dom.rebuild(enc);
    // The last render before the limit wrote n again, so its component is still waiting to render.
    EXPECT_TRUE(dom.has_dirty());
  }
  set_log_sink(prev);
  // A fatal check, because the lines below index logged[0].
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("rendering stopped after"), std::string::npos);
  EXPECT_NE(logged[0].find("Clamp"), std::string::npos);
}

// Root-scope storage outlives the component that stored it.
struct StoreProps {
  Stored<std::string>* out;
  friend bool operator==(const StoreProps&, const StoreProps&) = default;
};
Element Storer(const StoreProps& p) {
  // The initializer runs on the first render only, and later renders get the same handle back. The
  // string belongs to the root scope, so removing Storer does not drop it.
  auto& s = use_hook([] { return store_in_root(std::string("bridge")); });
  *p.out = s;
  return empty();
}
Element StoreHost(const StoreProps& p) {
  auto on = use_signal(true);
  return h("div").children({h("button").on("click", [on](Event&) { on.set(false); }),
                            on.read() ? component(Storer, p) : empty()});
}

TEST(Reactive, RootStorageLivesAsLongAsTheTree) {
  // Declared outside the block so that the handle outlasts the tree and can be asked, after the
  // app is gone, whether its value still lives.
  Stored<std::string> stored;
  {
    TestApp app(StoreHost, StoreProps{&stored});
    app.click("//button");
    EXPECT_EQ(stored.get(), "bridge");
  }
  EXPECT_FALSE(stored.alive());
}

}  // namespace
}  // namespace ui_runtime
