#pragma once
// A fixed set of worker threads that run one parallel loop at a time; the
// calling thread takes part, so a pool of one thread runs everything in place.
// A forward pass runs hundreds of short loops one after another, so a worker
// that has finished one watches for the next for a fraction of a millisecond
// before it sleeps, and the caller watches for the workers' ends a little
// before it sleeps until the last of them wakes it. A loop is cut into more
// pieces than threads, which every thread (the caller too) takes one at a
// time, so a thread the system holds back delays only the piece it has, and
// the pieces shrink towards the loop's end.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
  // Splits [0, n) into contiguous ranges, large ones first and small ones
  // last, and calls fn(begin, end) for each across the threads.
  void for_ranges(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn);

 private:
  void work();
  // Calls fn(piece) for pieces 0 .. count-1 across the threads.
  void run_pieces(std::size_t count, const std::function<void(std::size_t)>& fn);
  // Takes and runs pieces of the current loop until none is left.
  void help();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  // The current loop in one word: its generation (bits 48-63), the next
  // piece (24-47) and the number of pieces (0-23), so taking a piece (one
  // compare-exchange) can never take one of another loop.
  std::atomic<std::uint64_t> state_{0};
  std::atomic<const std::function<void(std::size_t)>*> job_{nullptr};
  std::atomic<std::size_t> done_{0};
  std::atomic<bool> stop_{false};
  // The caller sleeps on ended_ (under mutex_) once it has watched a while.
  std::atomic<bool> caller_sleeps_{false};
  std::condition_variable ended_;
  std::uint64_t generation_ = 0;  // the caller's
  std::size_t sleepers_ = 0;      // under mutex_
};

}  // namespace inference
