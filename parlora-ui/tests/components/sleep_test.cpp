#include <limits>

#include "kit.hpp"
#include "parlora_ui/time_util.hpp"

using parlora_ui::test::env_with;
using parlora_ui::test::Page;

namespace {

ui_runtime::Task<void> wait_and_flag(std::uint64_t ms, std::shared_ptr<bool> done) {
  co_await parlora_ui::time_util::sleep_ms(ms);
  *done = true;
}

}  // namespace

TEST(SleepMs, WaitsOnTheClockAndAnEndlessWaitBecomesThirtyYears) {
  auto short_wait = std::make_shared<bool>(false);
  auto endless = std::make_shared<bool>(false);
  Page page(env_with([short_wait, endless](int) {
    ui_runtime::use_hook([short_wait, endless] {
      ui_runtime::spawn(wait_and_flag(250, short_wait));
      ui_runtime::spawn(wait_and_flag(std::numeric_limits<std::uint64_t>::max(), endless));
      return 0;
    });
    return ui_runtime::h("p");
  }));
  page.app().advance(249);
  EXPECT_FALSE(*short_wait);
  page.app().advance(1);
  EXPECT_TRUE(*short_wait);
  constexpr std::int64_t kThirtyYearsMs = 946080000LL * 1000;
  page.app().advance(kThirtyYearsMs - 251);
  EXPECT_FALSE(*endless);
  page.app().advance(1);
  EXPECT_TRUE(*endless);
}
