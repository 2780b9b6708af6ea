#pragma once
// Tasks: C++20 coroutines run by the interface thread's executor.
//
//   Task<int> fetch();                       a coroutine; starts when awaited or spawned
//   spawn(task)                              belongs to the current component scope and
//                                            is destroyed at its suspension point when
//                                            that scope leaves the tree
//   spawn_app(task)                          belongs to the root scope
//   co_await sleep_ms(600)                   on the runtime's clock
//   auto [tx, rx] = channel<T>()             tx.send works from any thread and wakes
//                                            the executor; co_await rx.recv()
//   co_await mutex.lock()                    an async mutex whose waiters queue
//   co_await spawn_blocking(fn)              fn on a worker thread, result back here
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui_runtime/clock.hpp"
#include "ui_runtime/reactive.hpp"

namespace ui_runtime {

template <typename T = void>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto c = h.promise().continuation;
      return c ? c : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { std::terminate(); }
};

// Where wakes go: thread-safe, shared by every waker of one executor so that
// a wake arriving after the executor is gone is dropped.
struct WakeQueue {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::coroutine_handle<>>> items;
  std::function<void()> waker;
  bool closed = false;
  // Wakers being called outside the lock, from any thread; the executor
  // waits for them to return before its owner and the waker's captures go.
  int calling = 0;
  std::condition_variable idle;
  void post(std::uint64_t task, std::coroutine_handle<> h);
};

// The task being resumed on this thread (0 outside tasks) and its wake queue.
std::uint64_t current_task();
std::shared_ptr<WakeQueue> current_wake_queue();
[[noreturn]] void await_outside_task(const char* what);

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseBase {
    std::optional<T> value;
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    template <typename U>
    void return_value(U&& v) {
      value.emplace(std::forward<U>(v));
    }
  };
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() {
    if (h_) h_.destroy();
  }
  auto operator co_await() && noexcept {
    struct Awaiter {
      std::coroutine_handle<promise_type> h;
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> c) noexcept {
        h.promise().continuation = c;
        return h;
      }
      T await_resume() { return std::move(*h.promise().value); }
    };
    return Awaiter{h_};
  }
  std::coroutine_handle<> release() { return std::exchange(h_, {}); }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  std::coroutine_handle<promise_type> h_;
};

template <>
class [[nodiscard]] Task<void> {
 public:
  struct promise_type : detail::PromiseBase {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    void return_void() {}
  };
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() {
    if (h_) h_.destroy();
  }
  auto operator co_await() && noexcept {
    struct Awaiter {
      std::coroutine_handle<promise_type> h;
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> c) noexcept {
        h.promise().continuation = c;
        return h;
      }
      void await_resume() noexcept {}
    };
    return Awaiter{h_};
  }
  std::coroutine_handle<> release() { return std::exchange(h_, {}); }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  std::coroutine_handle<promise_type> h_;
};

// A spawned task; cancelling destroys it at its suspension point.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::uint64_t id) : id_(id) {}
  std::uint64_t id() const { return id_; }
  // Whether it is still running (false once done or cancelled).
  bool running() const;
  void cancel() const;
  friend bool operator==(const TaskHandle&, const TaskHandle&) = default;

 private:
  std::uint64_t id_ = 0;
};

// Runs `task` on the interface thread, owned by the current component scope
// (by the root scope outside a component).
TaskHandle spawn(Task<void> task);
// Runs `task` owned by the root scope: it outlives the component that started it.
TaskHandle spawn_app(Task<void> task);

namespace detail {
class Executor {
 public:
  explicit Executor(std::shared_ptr<Clock> clock);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  std::uint64_t spawn(std::coroutine_handle<> h, void* scope);
  void cancel(std::uint64_t task);
  bool running(std::uint64_t task) const { return tasks_.count(task) != 0; }
  // Runs due timers and woken tasks until none is left; true when any ran.
  bool run_ready();
  std::optional<std::int64_t> next_timer_in_ms() const;
  void set_waker(std::function<void()> waker);
  std::uint64_t add_timer(std::int64_t due_ms, std::uint64_t task, std::coroutine_handle<> h);
  void cancel_timer(std::uint64_t timer);
  const std::shared_ptr<WakeQueue>& wake_queue() const { return wake_; }
  Clock& clock() const { return *clock_; }
  // Called around each resume with the task's scope (set by the runtime).
  std::function<void(void* scope, std::uint64_t task, std::coroutine_handle<> h)> resume_in_scope;
  std::function<void(void* scope, std::uint64_t task)> on_task_end;

 private:
  struct Record {
    std::coroutine_handle<> top;
    void* scope;
  };
  struct Timer {
    std::uint64_t task;
    std::coroutine_handle<> h;
    std::int64_t due;
  };
  void resume(std::uint64_t task, std::coroutine_handle<> h);
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<WakeQueue> wake_;
  std::unordered_map<std::uint64_t, Record> tasks_;
  std::multimap<std::pair<std::int64_t, std::uint64_t>, Timer> timers_;  // (due, id)
  std::unordered_map<std::uint64_t, std::pair<std::int64_t, std::uint64_t>> timer_keys_;
  std::uint64_t next_task_ = 1;
  std::uint64_t next_timer_ = 1;
};
Executor& current_executor(const char* what);
}  // namespace detail

// Waits `ms` milliseconds of the runtime's clock.
class SleepAwaiter {
 public:
  explicit SleepAwaiter(std::int64_t ms) : ms_(ms) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;
  ~SleepAwaiter();
  bool await_ready() const noexcept { return ms_ <= 0; }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() noexcept { timer_ = 0; }

 private:
  std::int64_t ms_;
  detail::Executor* executor_ = nullptr;
  std::uint64_t timer_ = 0;
};
inline SleepAwaiter sleep_ms(std::int64_t ms) { return SleepAwaiter(ms); }

// ---- channels ----
namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // The one waiting receive, if any.
  std::weak_ptr<WakeQueue> waiter_queue;
  std::uint64_t waiter_task = 0;
  std::coroutine_handle<> waiter;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
    std::lock_guard l(s_->mutex);
    ++s_->senders;
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    std::unique_lock l(s_->mutex);
    if (--s_->senders == 0) wake_locked(l);
  }
  // From any thread. False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    std::unique_lock l(s_->mutex);
    if (!s_->receiver_alive) return false;
    s_->queue.push_back(std::move(value));
    wake_locked(l);
    return true;
  }

 private:
  void wake_locked(std::unique_lock<std::mutex>& l) const {
    if (!s_->waiter) return;
    auto q = s_->waiter_queue.lock();
    auto task = s_->waiter_task;
    auto h = std::exchange(s_->waiter, {});
    l.unlock();
    if (q) q->post(task, h);
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!s_) return;
    std::lock_guard l(s_->mutex);
    s_->receiver_alive = false;
    s_->queue.clear();
  }
  // The next value without waiting.
  std::optional<T> try_recv() {
    std::lock_guard l(s_->mutex);
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    return v;
  }
  // Waits for the next value; none once every sender is gone and the queue is empty.
  auto recv() {
    struct Awaiter {
      detail::ChannelState<T>* s;
      bool waiting = false;
      Awaiter(detail::ChannelState<T>* st) : s(st) {}
      Awaiter(const Awaiter&) = delete;
      ~Awaiter() {
        if (!waiting) return;
        std::lock_guard l(s->mutex);
        s->waiter = {};
      }
      bool await_ready() {
        std::lock_guard l(s->mutex);
        return !s->queue.empty() || s->senders == 0;
      }
      bool await_suspend(std::coroutine_handle<> h) {
        std::lock_guard l(s->mutex);
        if (!s->queue.empty() || s->senders == 0) return false;
        if (detail::current_task() == 0) detail::await_outside_task("Receiver::recv");
        s->waiter_queue = detail::current_wake_queue();
        s->waiter_task = detail::current_task();
        s->waiter = h;
        waiting = true;
        return true;
      }
      std::optional<T> await_resume() {
        std::lock_guard l(s->mutex);
        waiting = false;
        s->waiter = {};
        if (s->queue.empty()) return std::nullopt;
        T v = std::move(s->queue.front());
        s->queue.pop_front();
        return v;
      }
    };
    return Awaiter(s_.get());
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

// ---- async mutex ----
// Waiters are served in the order they asked; lock and unlock from any
// thread's tasks (each waiter is woken on its own executor).
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }
    bool owns() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };
  struct Waiter {
    std::weak_ptr<detail::WakeQueue> queue;
    std::uint64_t task;
    std::coroutine_handle<> h;
    bool granted = false;
  };
  class LockAwaiter {
   public:
    explicit LockAwaiter(AsyncMutex& m) : m_(m) {}
    LockAwaiter(const LockAwaiter&) = delete;
    ~LockAwaiter();
    bool await_ready();
    bool await_suspend(std::coroutine_handle<> h);
    Guard await_resume();

   private:
    AsyncMutex& m_;
    std::shared_ptr<Waiter> waiter_;
    bool acquired_ = false;
  };
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  LockAwaiter lock() { return LockAwaiter(*this); }
  std::optional<Guard> try_lock();
  bool locked() const;
  std::size_t waiting() const;

 private:
  friend class LockAwaiter;
  void unlock();
  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// ---- blocking work on the worker pool ----
namespace detail {
void run_on_worker(std::function<void()> job);
struct BlockingState {
  std::mutex mutex;
  bool done = false;
  std::weak_ptr<WakeQueue> queue;
  std::uint64_t task = 0;
  std::coroutine_handle<> h;
};
template <typename R>
struct BlockingAwaiter {
  std::function<R()> fn;
  std::shared_ptr<BlockingState> state = std::make_shared<BlockingState>();
  std::shared_ptr<std::optional<R>> result = std::make_shared<std::optional<R>>();
  BlockingAwaiter(const BlockingAwaiter&) = delete;
  explicit BlockingAwaiter(std::function<R()> f) : fn(std::move(f)) {}
  ~BlockingAwaiter() {
    std::lock_guard l(state->mutex);
    state->h = {};
  }
  bool await_ready() { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    if (current_task() == 0) await_outside_task("spawn_blocking");
    {
      std::lock_guard l(state->mutex);
      state->queue = current_wake_queue();
      state->task = current_task();
      state->h = h;
    }
    run_on_worker([fn = std::move(fn), st = state, res = result]() mutable {
      res->emplace(fn());
      std::unique_lock l(st->mutex);
      st->done = true;
      auto h = std::exchange(st->h, {});
      auto q = st->queue.lock();
      auto task = st->task;
      l.unlock();
      if (h && q) q->post(task, h);
    });
  }
  R await_resume() { return std::move(**result); }
};
}  // namespace detail

// Runs `fn` on a worker thread and resumes the awaiting task with its result.
template <typename F, typename R = std::invoke_result_t<F&>>
  requires(!std::is_void_v<R>)
Task<R> spawn_blocking(F fn) {
  co_return co_await detail::BlockingAwaiter<R>(std::function<R()>(std::move(fn)));
}
template <typename F>
  requires std::is_void_v<std::invoke_result_t<F&>>
Task<void> spawn_blocking(F fn) {
  // The wrapper is a named local: g++ 12 destroyed a closure made inside the
  // co_await expression twice, freeing its captures twice.
  std::function<bool()> work([fn = std::move(fn)]() mutable {
    fn();
    return true;
  });
  co_await detail::BlockingAwaiter<bool>(std::move(work));
}

// ---- use_future ----
// Spawns the task `make()` returns at the first render, owned by the scope.
class FutureHandle {
 public:
  FutureHandle() = default;
  FutureHandle(TaskHandle t, Signal<bool> finished) : task_(t), finished_(finished) {}
  // Subscribes the caller; true once the task has ended.
  bool finished() const { return finished_.read(); }
  const TaskHandle& task() const { return task_; }
  void cancel() const { task_.cancel(); }
  friend bool operator==(const FutureHandle&, const FutureHandle&) = default;

 private:
  TaskHandle task_;
  Signal<bool> finished_;
};

namespace detail {
inline Task<void> run_and_flag(Task<void> t, Signal<bool> flag) {
  co_await std::move(t);
  if (flag.alive()) flag.set(true);
}
}  // namespace detail

// `make` is kept for as long as the scope, so a lambda coroutine may use its
// captures.
template <typename F>
FutureHandle use_future(F make) {
  struct State {
    std::optional<F> make;
    FutureHandle handle;
  };
  auto& st = use_hook([] { return std::make_shared<State>(); });
  auto finished = use_signal(false);
  if (!st->handle.task().id()) {
    st->make.emplace(std::move(make));
    auto t = spawn(detail::run_and_flag((*st->make)(), finished));
    st->handle = FutureHandle(t, finished);
  }
  return st->handle;
}

}  // namespace ui_runtime
