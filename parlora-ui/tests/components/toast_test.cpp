#include <limits>

#include "kit.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::text;

namespace {

struct RetryWatch {
  int runs = 0;
  std::uint32_t last = 0;
};

struct WatcherProps {
  std::shared_ptr<RetryWatch> watch;
  friend bool operator==(const WatcherProps& a, const WatcherProps& b) { return a.watch == b.watch; }
};

// Tries again whenever the retry counter moves.
Element Watcher(const WatcherProps& p) {
  const ToastController toast = use_toast();
  auto watch = p.watch;
  ui_runtime::use_effect([toast, watch] {
    watch->last = toast.retry_tick();
    ++watch->runs;
  });
  return h("p").attr("id", "content").child(text("content"));
}

std::shared_ptr<test::Env> toast_env(std::shared_ptr<RetryWatch> watch) {
  auto env = env_with([watch](int) { return component(Watcher, WatcherProps{watch}); });
  env->with_toasts = true;
  return env;
}

const char* kBox = "//div[@role='status']";

}  // namespace

TEST(Toasts, GoneAfterFourSecondsCountedFromTheFirstShow) {
  auto watch = std::make_shared<RetryWatch>();
  Page page(toast_env(watch));
  auto& app = page.app();
  page.env().toast.show(ToastMessage{"first\nline", std::nullopt, ToastKind::Info});
  page.settle();
  EXPECT_EQ(app.text(kBox), "first\nline");
  EXPECT_TRUE(app.find(std::string(kBox) + "/button[not(@title)]").empty());  // no action button
  page.html();
  app.advance(2000);
  page.env().toast.show(ToastMessage{"second", std::string("Retry"), ToastKind::Error});
  page.settle();
  EXPECT_EQ(app.find(kBox).size(), 1u);
  EXPECT_EQ(app.text(std::string(kBox) + "/span"), "second");
  EXPECT_NE(app.dom().attribute(app.find_one(kBox), "class")->find("border-red-500/40"), std::string::npos);
  page.html();
  app.advance(1999);
  EXPECT_EQ(app.find(kBox).size(), 1u);  // 3999 ms
  app.advance(1);
  EXPECT_TRUE(app.find(kBox).empty());  // 4000 ms
  // A later toast gets a fresh count of its own.
  page.env().toast.show(ToastMessage{"", std::nullopt, ToastKind::Success});
  page.settle();
  app.advance(3999);
  ASSERT_EQ(app.find(kBox).size(), 1u);
  EXPECT_EQ(app.find(std::string(kBox) + "/button[@title='Dismiss']").size(), 1u);
  page.html();
  app.advance(1);
  EXPECT_TRUE(app.find(kBox).empty());
}

TEST(Toasts, DismissEarlyNeverClearsALaterToast) {
  auto watch = std::make_shared<RetryWatch>();
  Page page(toast_env(watch));
  auto& app = page.app();
  page.env().toast.show(ToastMessage{"one", std::nullopt, ToastKind::Info});
  page.settle();
  app.advance(1000);
  app.click("//button[@title='Dismiss']");
  EXPECT_TRUE(app.find(kBox).empty());
  page.env().toast.show(ToastMessage{"two", std::nullopt, ToastKind::Info});
  page.settle();
  app.advance(3500);  // past the first toast's 4000 ms
  EXPECT_EQ(app.find(kBox).size(), 1u);
  app.advance(500);
  EXPECT_TRUE(app.find(kBox).empty());
}

TEST(Toasts, TheActionRerunsRetryWatchersAndSaturates) {
  auto watch = std::make_shared<RetryWatch>();
  Page page(toast_env(watch));
  auto& app = page.app();
  const int first_runs = watch->runs;
  page.env().toast.show(ToastMessage{"Tor failed", std::string("Retry"), ToastKind::Error});
  page.settle();
  app.click(std::string(kBox) + "/button[1]");
  EXPECT_TRUE(app.find(kBox).empty());
  EXPECT_EQ(watch->last, 1u);
  EXPECT_EQ(watch->runs, first_runs + 1);

  page.env().toast.retry().set(std::numeric_limits<std::uint32_t>::max() - 1);
  page.settle();
  for (int i = 0; i < 2; ++i) {
    page.env().toast.show(ToastMessage{"again", std::string("Retry"), ToastKind::Error});
    page.settle();
    app.click(std::string(kBox) + "/button[1]");
    EXPECT_TRUE(app.find(kBox).empty());
  }
  EXPECT_EQ(watch->last, std::numeric_limits<std::uint32_t>::max());
  // The layer lets clicks through to the content.
  EXPECT_NE(app.dom().attribute(app.find_one("/uiroot/div/div[2]"), "class")->find("pointer-events-none"),
            std::string::npos);
}
