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
constexpr std::uint64_t kMask24 = (1u << 24) - 1;

std::uint64_t generation_of(std::uint64_t state) { return state >> 48; }

}  // namespace

ThreadPool::ThreadPool(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true);
  }
  start_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPool::help() {
  for (;;) {
    std::uint64_t s = state_.load(std::memory_order_acquire);
    const std::uint64_t next = (s >> 24) & kMask24, count = s & kMask24;
    if (next >= count) return;
    if (!state_.compare_exchange_weak(s, s + (std::uint64_t{1} << 24), std::memory_order_acq_rel)) continue;
    // The piece is ours, so its loop is still running and job_ is its.
    (*job_.load(std::memory_order_acquire))(static_cast<std::size_t>(next));
    // The loop's last piece wakes the caller if it has gone to sleep.
    if (done_.fetch_add(1, std::memory_order_seq_cst) + 1 == count && caller_sleeps_.load(std::memory_order_seq_cst)) {
      std::lock_guard lock(mutex_);
      ended_.notify_one();
    }
  }
}

void ThreadPool::work() {
  std::uint64_t seen = 0;
  for (;;) {
    auto since = std::chrono::steady_clock::now();
    for (unsigned spins = 0;; ++spins) {
      if (stop_.load(std::memory_order_acquire)) return;
      if (generation_of(state_.load(std::memory_order_acquire)) != seen) break;
      if (spins % 64 != 63) {
        relax();
        continue;
      }
      if (std::chrono::steady_clock::now() - since < kWatch) continue;
      std::unique_lock lock(mutex_);
      ++sleepers_;
      start_.wait(lock, [&] { return stop_.load() || generation_of(state_.load()) != seen; });
      --sleepers_;
      since = std::chrono::steady_clock::now();
    }
    seen = generation_of(state_.load(std::memory_order_acquire));
    help();
  }
}

void ThreadPool::run_pieces(std::size_t count, const std::function<void(std::size_t)>& fn) {
  if (workers_.empty() || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  count = std::min<std::size_t>(count, kMask24);
  job_.store(&fn, std::memory_order_release);
  done_.store(0, std::memory_order_release);
  bool wake;
  {
    std::lock_guard lock(mutex_);
    generation_ = (generation_ + 1) & 0xffff;
    state_.store((generation_ << 48) | count, std::memory_order_release);
    wake = sleepers_ > 0;
  }
  if (wake) start_.notify_all();
  help();
  // The caller watches for the last piece's end a little, then sleeps until
  // the thread that ends it wakes it: a thread the system holds back would
  // otherwise keep the caller spinning or yielding for as long as it waits.
  for (unsigned spins = 0; done_.load(std::memory_order_acquire) != count; ++spins) {
    if (spins < 4096) {
      relax();
      continue;
    }
    std::unique_lock lock(mutex_);
    caller_sleeps_.store(true, std::memory_order_seq_cst);
    ended_.wait(lock, [&] { return done_.load(std::memory_order_seq_cst) == count; });
    caller_sleeps_.store(false, std::memory_order_relaxed);
    break;
  }
}

void ThreadPool::run(const std::function<void(std::size_t, std::size_t)>& fn) {
  const std::size_t parts = threads();
  run_pieces(parts, [&](std::size_t part) { fn(part, parts); });
}

void ThreadPool::for_ranges(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn) {
  if (n == 0) return;
  const std::size_t t = threads();
  if (t == 1) {
    fn(0, n);
    return;
  }
  // A loop ends when its last piece does, so the pieces shrink as the loop
  // goes on: each is a 2t-th of what is left, down to a sixteenth of a
  // thread's share, and the threads end within a small piece of each other.
  constexpr std::size_t kMaxPieces = 128;
  std::size_t ends[kMaxPieces];
  const std::size_t smallest = std::max<std::size_t>(1, n / (t * 16));
  std::size_t pieces = 0, at = 0;
  while (at < n) {
    const std::size_t left = n - at;
    const std::size_t size = pieces + 1 == kMaxPieces ? left : std::min(left, std::max(smallest, left / (2 * t)));
    ends[pieces++] = at += size;
  }
  run_pieces(pieces, [&](std::size_t piece) { fn(piece == 0 ? 0 : ends[piece - 1], ends[piece]); });
}

}  // namespace inference
