#pragma once
// A worker on an operating-system thread of its own, which the interface
// polls and joins once it has finished. A body that ends by an exception
// gives "worker thread panicked".
#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quarn_app::ai_native {

inline constexpr const char* kWorkerPanicked = "worker thread panicked";

template <class R>
class WorkerThread {
 public:
  template <class F>
  explicit WorkerThread(F body) : state_(std::make_shared<State>()) {
    thread_ = std::thread([st = state_, body = std::move(body)]() mutable {
      try {
        st->result.emplace(body());
      } catch (...) {
        st->panicked = true;
      }
      st->done.store(true, std::memory_order_release);
    });
  }
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&&) = delete;
  // A worker whose task went away finishes on its own.
  ~WorkerThread() {
    if (thread_.joinable()) thread_.detach();
  }
  bool finished() const { return state_->done.load(std::memory_order_acquire); }
  // Call once finished() is true.
  std::expected<R, std::string> join() {
    if (thread_.joinable()) thread_.join();
    if (state_->panicked || !state_->result) return std::unexpected(std::string(kWorkerPanicked));
    return std::move(*state_->result);
  }

 private:
  struct State {
    std::atomic<bool> done{false};
    std::optional<R> result;
    bool panicked = false;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace quarn_app::ai_native
