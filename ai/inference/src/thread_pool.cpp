#include "inference/thread_pool.hpp"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace inference {

namespace {

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// How long a worker watches for the next loop before it sleeps.
constexpr auto kWatch = std::chrono::microseconds(300);

}  // namespace

ThreadPool::ThreadPool(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true);
  }
  start_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPool::work(std::size_t index) {
  std::size_t seen = 0;
  for (;;) {
    auto since = std::chrono::steady_clock::now();
    for (unsigned spins = 0;; ++spins) {
      if (stop_.load(std::memory_order_acquire)) return;
      if (generation_.load(std::memory_order_acquire) != seen) break;
      if (spins % 64 != 63) {
        relax();
        continue;
      }
      if (std::chrono::steady_clock::now() - since < kWatch) continue;
      std::unique_lock lock(mutex_);
      ++sleepers_;
      start_.wait(lock, [&] { return stop_.load() || generation_.load() != seen; });
      --sleepers_;
      since = std::chrono::steady_clock::now();
    }
    seen = generation_.load(std::memory_order_acquire);
    (*job_.load(std::memory_order_acquire))(index, threads());
    pending_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void ThreadPool::run(const std::function<void(std::size_t, std::size_t)>& fn) {
  if (workers_.empty()) {
    fn(0, 1);
    return;
  }
  job_.store(&fn, std::memory_order_release);
  pending_.store(workers_.size(), std::memory_order_release);
  bool wake;
  {
    std::lock_guard lock(mutex_);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    wake = sleepers_ > 0;
  }
  if (wake) start_.notify_all();
  fn(0, threads());
  for (unsigned spins = 0; pending_.load(std::memory_order_acquire) != 0; ++spins) {
    if (spins < 4096) {
      relax();
    } else {
      std::this_thread::yield();
    }
  }
}

void ThreadPool::for_ranges(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn) {
  if (n == 0) return;
  std::size_t parts = std::min(threads(), n);
  if (parts == 1) {
    fn(0, n);
    return;
  }
  run([&](std::size_t part, std::size_t) {
    if (part >= parts) return;
    std::size_t begin = n * part / parts, end = n * (part + 1) / parts;
    if (begin < end) fn(begin, end);
  });
}

}  // namespace inference
