#pragma once
#include <cstdint>

#include <ui_runtime/task.hpp>

namespace parlora_ui::time_util {

// Completes after `ms` milliseconds of the interface's clock; a wait beyond
// the clock's range becomes thirty years, which does not end in practice.
ui_runtime::Task<void> sleep_ms(std::uint64_t ms);

}  // namespace parlora_ui::time_util
