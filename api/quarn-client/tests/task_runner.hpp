#pragma once
// Runs tasks of the UI runtime on the test's own thread, as the interface
// thread would: an executor with no page, woken by the channels.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "loop.hpp"

namespace quarn_client::testing {

// The value of one task, run to its end.
template <typename T>
T run(ui_runtime::Task<T> task) {
  std::optional<T> out;
  auto holder = std::make_shared<std::optional<ui_runtime::Task<T>>>(std::move(task));
  Loop loop([holder, &out]() -> ui_runtime::Task<void> {
    out.emplace(co_await std::move(**holder));
  });
  EXPECT_TRUE(loop.run_until([&] { return out.has_value(); })) << "the task did not finish";
  if (!out) std::abort();
  return std::move(*out);
}

inline void run(ui_runtime::Task<void> task) {
  bool done = false;
  auto holder = std::make_shared<std::optional<ui_runtime::Task<void>>>(std::move(task));
  Loop loop([holder, &done]() -> ui_runtime::Task<void> {
    co_await std::move(**holder);
    done = true;
  });
  EXPECT_TRUE(loop.run_until([&] { return done; })) << "the task did not finish";
  if (!done) std::abort();
}

}  // namespace quarn_client::testing
