#pragma once
// First-in first-out channels between threads: bounded (a sender waits for
// room) or unbounded (capacity 0), with a sending end that can be copied and
// one receiving end. A send fails once the receiving end is gone; a receive
// gives nothing once every sending end is gone and the queue is empty.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tor_core::channel {

namespace detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  std::size_t capacity = 0;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) { add(); }
  Sender(const Sender& other) : state_(other.state_) { add(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Waits while a bounded channel is full. False when the receiver is gone.
  bool send(T value) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] {
      return !state_->receiver_alive || state_->capacity == 0 || state_->items.size() < state_->capacity;
    });
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(value));
    state_->readable.notify_one();
    return true;
  }

  enum class TrySend { Sent, Full, Closed };
  TrySend try_send(T value) const {
    if (!state_) return TrySend::Closed;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return TrySend::Closed;
    if (state_->capacity != 0 && state_->items.size() >= state_->capacity) return TrySend::Full;
    state_->items.push_back(std::move(value));
    state_->readable.notify_one();
    return TrySend::Sent;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->readable.notify_all();
    }
    state_.reset();
  }

 private:
  void add() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Waits for the next value; nothing once every sender is gone.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop(lock);
  }

  template <class Clock, class Duration>
  std::optional<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_until(lock, deadline, [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop(lock);
  }

  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    return pop(lock);
  }

  // Every sender gone and nothing left to take.
  bool is_finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->items.empty();
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->items.clear();
      state_->writable.notify_all();
    }
    state_.reset();
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    state_->writable.notify_one();
    return value;
  }
  std::shared_ptr<detail::State<T>> state_;
};

// capacity 0 makes an unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto state = std::make_shared<detail::State<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tor_core::channel
