// The Tor pool, the process-wide state and status cells.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "quarn_client/tor_native.hpp"

namespace quarn_client::tor_native {

namespace {
thread_local bool tl_on_pool = false;
// Threads beyond this wait for a free one; a start uses two at most and
// sends and drains finish at once, so this is never reached in practice.
constexpr std::size_t kMaxPoolThreads = 64;
}  // namespace

void fatal(std::string_view what) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

void TorPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  // Every queued job needs a thread of its own that is free: an idle thread
  // already woken for an earlier job does not count twice.
  if (idle_ >= queue_.size() || threads_ >= kMaxPoolThreads) {
    ready_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  std::thread([this] { work(); }).detach();
}

bool TorPool::on_pool_thread() { return tl_on_pool; }

std::size_t TorPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void TorPool::work() {
  tl_on_pool = true;
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return !queue_.empty(); });
    --idle_;
    auto job = std::move(queue_.front());
    queue_.erase(queue_.begin());
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

namespace {
std::atomic<TorPool*> g_pool{nullptr};
std::atomic<StateCell*> g_state{nullptr};
}  // namespace

TorPool& dedicated_runtime() {
  static TorPool* pool = [] {
    // Lives until the process ends; its threads are detached.
    auto* p = new TorPool();
    g_pool.store(p);
    return p;
  }();
  return *pool;
}

bool dedicated_runtime_built() { return g_pool.load() != nullptr; }

StateCell& state() {
  static StateCell* cell = [] {
    auto* c = new StateCell();
    g_state.store(c);
    return c;
  }();
  return *cell;
}

bool state_created() { return g_state.load() != nullptr; }

std::optional<Text> current_socks_proxy() {
  StateCell* cell = g_state.load();
  if (cell == nullptr) return std::nullopt;
  auto guard = cell->lock.try_lock();
  if (!guard) return std::nullopt;
  if (!cell->value) return std::nullopt;
  Text copy = cell->value->socks_proxy;
  guard->release();
  if (copy.empty()) return std::nullopt;
  return copy;
}

StatusCell& status_cell() {
  static StatusCell cell;
  return cell;
}

void set_status(Text text) {
  auto& cell = status_cell();
  std::lock_guard lock(cell.mutex);
  cell.text = std::move(text);
  if (cell.observer) cell.observer(cell.text);
}

Text tor_status_text() {
  auto& cell = status_cell();
  std::lock_guard lock(cell.mutex);
  return cell.text;
}

tor::TorProgress event_to_progress(const tor_core::session::SessionEvent& event) {
  return tor::TorProgress{event.message, event.progress};
}

}  // namespace quarn_client::tor_native
