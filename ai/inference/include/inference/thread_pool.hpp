#pragma once
// A fixed set of worker threads that run one parallel loop at a time; the
// calling thread takes part, so a pool of one thread runs everything in place.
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
  std::condition_variable done_;
  const std::function<void(std::size_t, std::size_t)>* job_ = nullptr;
  std::size_t generation_ = 0;
  std::size_t pending_ = 0;
  bool stop_ = false;
};

}  // namespace inference
