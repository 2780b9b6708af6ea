// Sealing and opening password envelopes costs a key derivation each, tens of
// milliseconds, and every encrypted document takes its own salt. A write pass
// over thousands of documents spreads them over the cores instead of waiting
// for them one by one.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace db_core {

// Calls fn(i) once for every i below n, on up to eight threads. Each call
// writes only its own slot, so callers gather results by index afterwards
// and keep the order the serial loop had.
template <class Fn>
void for_each_index(std::size_t n, Fn&& fn) {
  // Each derivation holds about 19 MiB, so the pool stays small.
  constexpr std::size_t kMaxThreads = 8;
  const std::size_t hw = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({n, hw, kMaxThreads});
  if (threads <= 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) fn(i);
  };
  std::vector<std::jthread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
}

}  // namespace db_core
