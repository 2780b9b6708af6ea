#pragma once
// A fixed set of worker threads that run one parallel loop at a time; the
// calling thread takes part, so a pool of one thread runs everything in place.
// A forward pass runs hundreds of short loops one after another, so a worker
// that has finished one watches for the next for a fraction of a millisecond
// before it sleeps, and the caller watches for the workers' ends.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace inference {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads = 1);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  std::size_t threads() const { return workers_.size() + 1; }
  // Calls fn(part, parts) for part 0 .. parts-1 across the threads and
  // returns when all have ended; parts = threads().
  void run(const std::function<void(std::size_t, std::size_t)>& fn);
  // Splits [0, n) into one contiguous range per thread.
  void for_ranges(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn);

 private:
  void work(std::size_t index);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::atomic<const std::function<void(std::size_t, std::size_t)>*> job_{nullptr};
  std::atomic<std::size_t> generation_{0};
  std::atomic<std::size_t> pending_{0};
  std::atomic<bool> stop_{false};
  std::size_t sleepers_ = 0;  // under mutex_
};

}  // namespace inference
