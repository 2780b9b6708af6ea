#pragma once
// A component that spawns the test's task at its first render, so the task
// runs inside the runtime with the page's document as its context.
#include <functional>

#include "ui_runtime/element.hpp"
#include "ui_runtime/reactive.hpp"
#include "ui_runtime/task.hpp"

namespace quarn_client::testing {

struct DriverProps {
  std::function<ui_runtime::Task<void>()>* start = nullptr;
  friend bool operator==(const DriverProps&, const DriverProps&) = default;
};

inline ui_runtime::Element Driver(const DriverProps& p) {
  auto* start = p.start;
  ui_runtime::use_hook([start] {
    if (start != nullptr && *start) ui_runtime::spawn_app((*start)());
    return 0;
  });
  return ui_runtime::empty();
}

}  // namespace quarn_client::testing
