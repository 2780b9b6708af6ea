/*
 * Keeps a route history in memory and renders nested route levels. Going back or forward moves
 * routes between two stacks under a mutex, then calls the updater once it is released, so the
 * updater can read the route. Push and replace make no such call. Level publishes its index as
 * context and outlet reads it to place the next level.
 */
#include "ui_runtime/router.hpp"

namespace ui_runtime {

std::string MemoryHistory::current_route() const {
  std::lock_guard l(mutex_);
  return current_;
}

bool MemoryHistory::can_go_back() const {
  std::lock_guard l(mutex_);
  return !back_.empty();
}

bool MemoryHistory::can_go_forward() const {
  std::lock_guard l(mutex_);
  return !forward_.empty();
}

void MemoryHistory::go_back() {
  {
    std::lock_guard l(mutex_);
    if (back_.empty()) return;
    forward_.push_back(std::move(current_));
    current_ = std::move(back_.back());
    back_.pop_back();
  }
  notify();
}

void MemoryHistory::go_forward() {
  {
    std::lock_guard l(mutex_);
    if (forward_.empty()) return;
    back_.push_back(std::move(current_));
    current_ = std::move(forward_.back());
    forward_.pop_back();
  }
  notify();
}

void MemoryHistory::push(std::string route) {
  std::lock_guard l(mutex_);
  if (route == current_) return;
  // With back [/a] and current /b, pushing /c gives back [/a, /b] and empties the forward stack.
  back_.push_back(std::move(current_));
  current_ = std::move(route);
  forward_.clear();
}

void MemoryHistory::replace(std::string route) {
  std::lock_guard l(mutex_);
  current_ = std::move(route);
}

void MemoryHistory::set_updater(std::function<void()> updater) {
  std::lock_guard l(mutex_);
  updater_ = std::move(updater);
}

void MemoryHistory::notify() {
  std::function<void()> u;
  {
    std::lock_guard l(mutex_);
    u = updater_;
  }
  if (u) u();
}

Navigator use_navigator() { return use_context<Navigator>(); }

Element outlet() {
  auto at = try_use_context<detail::LevelIndex>();
  return component(detail::Level, detail::LevelProps{at ? at->index + 1 : 0});
}

namespace detail {

Element Level(const LevelProps& p) {
  provide_context(LevelIndex{p.index});
  auto levels = use_context<RouterLevels>().levels;
  const auto& list = levels.read();
  // An outlet below the deepest level renders nothing.
  if (p.index >= list.size()) return empty();
  return list[p.index];
}

std::shared_ptr<History> router_history() {
  if (auto h = try_use_context<std::shared_ptr<History>>()) return *h;
  return std::make_shared<MemoryHistory>();
}

}  // namespace detail
}  // namespace ui_runtime
