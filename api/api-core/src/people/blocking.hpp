#pragma once
// Long key work runs on a thread of its own while the request waits.
#include <chrono>
#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "api_core/error.hpp"

namespace api_core::people {

template <typename Fn>
auto run_blocking(Fn fn) -> std::expected<decltype(fn()), ApiError> {
  using T = decltype(fn());
  std::packaged_task<T()> task(std::move(fn));
  std::future<T> result = task.get_future();
  std::thread worker;
  try {
    worker = std::thread(std::move(task));
  } catch (const std::system_error&) {
    return std::unexpected(ApiError::crypto("key generation worker could not start"));
  }
  while (result.wait_for(std::chrono::milliseconds(16)) != std::future_status::ready) {
  }
  worker.join();
  try {
    return result.get();
  } catch (...) {
    return std::unexpected(ApiError::crypto("key generation worker panicked"));
  }
}

}  // namespace api_core::people
