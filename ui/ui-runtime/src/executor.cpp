// The interface thread's executor: spawned tasks, timers on the runtime's
// clock, wakes from any thread, the async mutex and the worker pool.
#include <chrono>
#include <condition_variable>
#include <thread>

#include "text_format.hpp"

#include "runtime_internal.hpp"

namespace ui_runtime {

std::int64_t SteadyClock::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace detail {

namespace {
// Zero stands for "no task is being resumed on this thread"; the awaiters test for it before they
// suspend.
thread_local std::uint64_t t_task = 0;
thread_local std::shared_ptr<WakeQueue> t_wake;
}  // namespace

std::uint64_t current_task() { return t_task; }
std::shared_ptr<WakeQueue> current_wake_queue() { return t_wake; }

void await_outside_task(const char* what) {
  fatal(detail::format("{} was awaited outside a spawned task", what));
}

// The waker is copied under the lock but called after it is released, so a waker that takes this
// mutex again does not deadlock. calling counts the threads between the two locked sections, and
// the executor's destructor waits for it to reach zero.
void WakeQueue::post(std::uint64_t task, std::coroutine_handle<> h) {
  std::function<void()> w;
  {
    std::lock_guard l(mutex);
    if (closed) return;
    items.emplace_back(task, h);
    w = waker;
    if (w) ++calling;
  }
  if (!w) return;
  w();
  // Drops the copy, with its captures, before the count goes down; once the count is zero the
  // destructor may go on.
  w = nullptr;
  std::lock_guard l(mutex);
  if (--calling == 0) idle.notify_all();
}

Executor::Executor(std::shared_ptr<Clock> clock) : clock_(std::move(clock)), wake_(std::make_shared<WakeQueue>()) {}

Executor::~Executor() {
  {
    // A thread that posted just before may still be in its waker, whose
    // captures can go with this executor's owner: wait for it.
    std::unique_lock l(wake_->mutex);
    // Closing comes before the wait: the wait releases the mutex, and a post that gets in then
    // returns early instead of raising calling again.
    wake_->closed = true;
    wake_->items.clear();
    wake_->waker = nullptr;
    wake_->idle.wait(l, [this] { return wake_->calling == 0; });
  }
  // Frames are destroyed while the timer maps still exist, because a SleepAwaiter's destructor
  // calls back into cancel_timer. A lock handed on from here can still post to this queue, which
  // is closed and ignores it.
  for (auto& [id, rec] : tasks_) {
    if (rec.top) rec.top.destroy();
  }
  tasks_.clear();
}

// Nothing of the task runs here. Its handle goes into the wake queue and run_ready resumes it
// later; scope is kept as an opaque pointer for the two hooks.
std::uint64_t Executor::spawn(std::coroutine_handle<> h, void* scope) {
  std::uint64_t id = next_task_++;
  tasks_[id] = Record{h, scope};
  wake_->post(id, h);
  return id;
}

// The record leaves the map before the frame is destroyed, so destructors that look this id up
// find nothing. A wake already queued for the task stays there, and resume skips it because the id
// is gone.
void Executor::cancel(std::uint64_t task) {
  auto it = tasks_.find(task);
  if (it == tasks_.end()) return;
  auto h = it->second.top;
  tasks_.erase(it);
  // Destroying the frame runs the awaiters' destructors, which withdraw
  // their timers and waits.
  if (h) h.destroy();
}

void Executor::set_waker(std::function<void()> waker) {
  bool pending;
  {
    std::lock_guard l(wake_->mutex);
    wake_->waker = waker;
    // Work posted before there was a waker has told nobody, so the new waker is called once for
    // it, outside the lock.
    pending = !wake_->items.empty();
  }
  if (pending && waker) waker();
}

std::uint64_t Executor::add_timer(std::int64_t due_ms, std::uint64_t task, std::coroutine_handle<> h) {
  std::uint64_t id = next_timer_++;
  // The id breaks ties: timers 3 and 4, both due at 100, have separate keys and fire in the order
  // they were added.
  auto key = std::make_pair(due_ms, id);
  timers_.emplace(key, Timer{task, h, due_ms});
  timer_keys_[id] = key;
  return id;
}

// A timer that fired or was cancelled has no key left, so a second call does nothing.
// SleepAwaiter's destructor relies on this after a normal wake.
void Executor::cancel_timer(std::uint64_t timer) {
  auto it = timer_keys_.find(timer);
  if (it == timer_keys_.end()) return;
  timers_.erase(it->second);
  timer_keys_.erase(it);
}

// No value means no timer is set. Due at 1500 with the clock at 1200 gives 300; with the clock at
// 1600 it gives 0, not -100.
std::optional<std::int64_t> Executor::next_timer_in_ms() const {
  if (timers_.empty()) return std::nullopt;
  return std::max<std::int64_t>(0, timers_.begin()->first.first - clock_->now_ms());
}

// h is the frame to continue, which may be a nested coroutine, while top is the task's own frame
// and decides when the task is finished. The previous task and queue are put back afterwards.
void Executor::resume(std::uint64_t task, std::coroutine_handle<> h) {
  auto it = tasks_.find(task);
  if (it == tasks_.end()) return;  // cancelled meanwhile
  void* scope = it->second.scope;
  auto top = it->second.top;
  std::uint64_t prev_task = std::exchange(t_task, task);
  auto prev_wake = std::exchange(t_wake, wake_);
  if (resume_in_scope) {
    resume_in_scope(scope, task, h);
  } else {
    h.resume();
  }
  t_task = prev_task;
  t_wake = std::move(prev_wake);
  // Looked up again because the resumed code may have removed the task; top is examined only if
  // the record is still there. scope was copied earlier since it must outlast the record.
  auto again = tasks_.find(task);
  if (again != tasks_.end() && top.done()) {
    tasks_.erase(again);
    top.destroy();
    if (on_task_end) on_task_end(scope, task);
  }
}

// Due timers are posted to the same queue as other wakes, then the queue is swapped out and
// resumed without the lock. Wakes posted meanwhile land in the next round, and the loop ends at
// the first round that finds none.
bool Executor::run_ready() {
  bool ran = false;
  for (;;) {
    std::int64_t now = clock_->now_ms();
    while (!timers_.empty() && timers_.begin()->first.first <= now) {
      auto node = timers_.extract(timers_.begin());
      timer_keys_.erase(node.key().second);
      wake_->post(node.mapped().task, node.mapped().h);
    }
    std::vector<std::pair<std::uint64_t, std::coroutine_handle<>>> items;
    {
      std::lock_guard l(wake_->mutex);
      items.swap(wake_->items);
    }
    if (items.empty()) return ran;
    ran = true;
    for (auto& [task, h] : items) resume(task, h);
  }
}

Executor& current_executor(const char* what) {
  Runtime* rt = current_runtime();
  if (rt == nullptr) fatal(detail::format("{} called outside a running component tree", what));
  return rt->executor;
}

// ---- worker pool ----
namespace {
class WorkerPool {
 public:
  WorkerPool() {
    // hardware_concurrency may report 0 when the number is unknown; the clamp turns 0 into 2,
    // keeps 3 and cuts 16 to 4.
    unsigned n = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard l(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void submit(std::function<void()> job) {
    {
      std::lock_guard l(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock l(mutex_);
        cv_.wait(l, [this] { return stop_ || !jobs_.empty(); });
        // Reached with an empty queue only when stopping, so jobs submitted before the stop are
        // still run before the threads join.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};
}  // namespace

void run_on_worker(std::function<void()> job) {
  static WorkerPool pool;
  pool.submit(std::move(job));
}

}  // namespace detail

// ---- spawning ----

namespace {
// The id is also stored in the scope, which is how drop_scope cancels the task along with its
// component. Without a current scope the root scope takes it.
TaskHandle spawn_in(Task<void> task, detail::Scope* scope, const char* what) {
  detail::Runtime* rt = detail::current_runtime();
  if (rt == nullptr) fatal(detail::format("{} called outside a running component tree", what));
  if (scope == nullptr) scope = rt->root_scope.get();
  std::uint64_t id = rt->executor.spawn(task.release(), scope);
  scope->tasks.push_back(id);
  return TaskHandle(id);
}
}  // namespace

TaskHandle spawn(Task<void> task) { return spawn_in(std::move(task), detail::current_scope(), "spawn"); }

// Tied to the root scope, the task goes on after the component that started it is dropped.
TaskHandle spawn_app(Task<void> task) {
  detail::Runtime* rt = detail::current_runtime();
  if (rt == nullptr) fatal("spawn_app called outside a running component tree");
  return spawn_in(std::move(task), rt->root_scope.get(), "spawn_app");
}

bool TaskHandle::running() const {
  detail::Runtime* rt = detail::current_runtime();
  return rt != nullptr && id_ != 0 && rt->executor.running(id_);
}

void TaskHandle::cancel() const {
  detail::Runtime* rt = detail::current_runtime();
  if (rt == nullptr || id_ == 0) return;
  rt->executor.cancel(id_);
}

SleepAwaiter::~SleepAwaiter() {
  if (timer_ != 0 && executor_ != nullptr) executor_->cancel_timer(timer_);
}

// The timer wakes a task by its id, so there must be a current one. Keeping the timer id lets the
// destructor withdraw it if the frame is destroyed early.
void SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
  if (detail::current_task() == 0) detail::await_outside_task("sleep_ms");
  executor_ = &detail::current_executor("sleep_ms");
  timer_ = executor_->add_timer(executor_->clock().now_ms() + ms_, detail::current_task(), h);
}

// ---- async mutex ----

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard l(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::locked() const {
  std::lock_guard l(mutex_);
  return locked_;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard l(mutex_);
  return waiters_.size();
}

// When a waiter is found locked_ stays true, so nobody can take the mutex between this call and
// the waiter's resumption.
void AsyncMutex::unlock() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard l(mutex_);
    while (!waiters_.empty()) {
      next = std::move(waiters_.front());
      waiters_.pop_front();
      if (next->queue.lock()) break;
      next.reset();  // its executor is gone
    }
    if (!next) {
      locked_ = false;
      return;
    }
    // The lock passes straight to the next waiter.
    next->granted = true;
  }
  // Posted after mutex_ is released, since post may run a waker.
  if (auto q = next->queue.lock()) q->post(next->task, next->h);
}

// A waiter still queued is simply removed. One that was granted the lock but cancelled before
// await_resume holds it without a Guard, so it must be passed on or the mutex would stay locked
// for good.
AsyncMutex::LockAwaiter::~LockAwaiter() {
  if (!waiter_) return;
  bool pass_on = false;
  {
    std::lock_guard l(m_.mutex_);
    auto it = std::find(m_.waiters_.begin(), m_.waiters_.end(), waiter_);
    if (it != m_.waiters_.end()) {
      m_.waiters_.erase(it);
    } else if (waiter_->granted && !acquired_) {
      pass_on = true;  // granted but destroyed before it ran: hand the lock on
    }
  }
  if (pass_on) m_.unlock();
}

bool AsyncMutex::LockAwaiter::await_ready() {
  std::lock_guard l(m_.mutex_);
  if (m_.locked_) return false;
  m_.locked_ = true;
  acquired_ = true;
  return true;
}

bool AsyncMutex::LockAwaiter::await_suspend(std::coroutine_handle<> h) {
  if (detail::current_task() == 0) detail::await_outside_task("AsyncMutex::lock");
  std::lock_guard l(m_.mutex_);
  // The holder may have unlocked between await_ready and here. Checking again under the lock
  // avoids queueing with nobody left to wake us; returning false continues the coroutine at once.
  if (!m_.locked_) {
    m_.locked_ = true;
    acquired_ = true;
    return false;
  }
  waiter_ = std::make_shared<Waiter>(Waiter{detail::current_wake_queue(), detail::current_task(), h, false});
  m_.waiters_.push_back(waiter_);
  return true;
}

AsyncMutex::Guard AsyncMutex::LockAwaiter::await_resume() {
  // From here the Guard owns the lock, and this flag keeps the awaiter's destructor from releasing
  // it as well.
  acquired_ = true;
  return Guard(&m_);
}

}  // namespace ui_runtime
