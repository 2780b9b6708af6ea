#include <limits>

#include "parlora_ui/time_util.hpp"

namespace parlora_ui::time_util {

ui_runtime::Task<void> sleep_ms(std::uint64_t ms) {
  constexpr std::int64_t kThirtyYearsMs = 946080000LL * 1000;
  // The deadline is the clock's now plus the wait; past the end of the
  // 64-bit range it is thirty years away instead.
  const std::int64_t now = ui_runtime::detail::current_executor("sleep_ms").clock().now_ms();
  const bool fits = ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
                    static_cast<std::int64_t>(ms) <= std::numeric_limits<std::int64_t>::max() - now;
  co_await ui_runtime::sleep_ms(fits ? static_cast<std::int64_t>(ms) : kThirtyYearsMs);
}

}  // namespace parlora_ui::time_util
