#pragma once
// The router: a route type R that parses and prints paths and names each
// level's component, over a History (the host's, or MemoryHistory).
//
//   struct Route {
//     static Route parse(std::string_view path);   // total: a catch-all level
//     std::string to_path() const;
//     std::vector<Element> levels() const;         // outermost layout first
//     friend bool operator==(const Route&, const Route&);
//   };
//   component(Router<Route>, RouterProps<Route>{})   renders level 0;
//   outlet()                                       inside level i renders level i+1.
// A level whose component and props are unchanged stays mounted without
// rendering; the same component with new props renders again in place.
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui_runtime/element.hpp"
#include "ui_runtime/reactive.hpp"
#include "ui_runtime/task.hpp"

namespace ui_runtime {

// The router's view of the page's history. The updater may be called from
// any thread.
class History {
 public:
  virtual ~History() = default;
  virtual std::string current_route() const = 0;
  virtual std::optional<std::string> current_prefix() const { return std::nullopt; }
  virtual bool can_go_back() const = 0;
  virtual void go_back() = 0;
  virtual bool can_go_forward() const = 0;
  virtual void go_forward() = 0;
  virtual void push(std::string route) = 0;
  virtual void replace(std::string route) = 0;
  virtual bool external(std::string url) {
    (void)url;
    return false;
  }
  virtual void set_updater(std::function<void()> updater) = 0;
  virtual bool include_prevent_default() const { return false; }
};

// A history kept in memory: back and forward call the updater themselves.
class MemoryHistory final : public History {
 public:
  explicit MemoryHistory(std::string initial = "/") : current_(std::move(initial)) {}
  std::string current_route() const override;
  bool can_go_back() const override;
  void go_back() override;
  bool can_go_forward() const override;
  void go_forward() override;
  void push(std::string route) override;
  void replace(std::string route) override;
  void set_updater(std::function<void()> updater) override;

 private:
  void notify();
  mutable std::mutex mutex_;
  std::string current_;
  std::vector<std::string> back_, forward_;
  std::function<void()> updater_;
};

// Navigation for components (use_navigator()).
class Navigator {
 public:
  Navigator() = default;
  Navigator(std::shared_ptr<History> h, std::function<void()> reread) : h_(std::move(h)), reread_(std::move(reread)) {}
  std::string current() const { return h_->current_route(); }
  void push(std::string path) const {
    h_->push(std::move(path));
    reread_();
  }
  void replace(std::string path) const {
    h_->replace(std::move(path));
    reread_();
  }
  template <typename R>
    requires requires(const R& r) { r.to_path(); }
  void push(const R& route) const {
    push(route.to_path());
  }
  bool can_go_back() const { return h_->can_go_back(); }
  bool can_go_forward() const { return h_->can_go_forward(); }
  void go_back() const {
    h_->go_back();
    reread_();
  }
  void go_forward() const {
    h_->go_forward();
    reread_();
  }
  bool external(std::string url) const { return h_->external(std::move(url)); }
  friend bool operator==(const Navigator& a, const Navigator& b) { return a.h_ == b.h_; }

 private:
  std::shared_ptr<History> h_;
  std::function<void()> reread_;
};

Navigator use_navigator();
// Renders the next level of the current route (empty past the last).
Element outlet();

namespace detail {
struct RouterLevels {
  Signal<std::vector<Element>> levels;
};
struct LevelIndex {
  std::size_t index = 0;
};
struct LevelProps {
  std::size_t index;
  friend bool operator==(const LevelProps&, const LevelProps&) = default;
};
Element Level(const LevelProps& p);
std::shared_ptr<History> router_history();
}  // namespace detail

template <typename R>
struct RouterProps {
  friend bool operator==(const RouterProps&, const RouterProps&) = default;
};

template <typename R>
concept RouteType = requires(const R& r, std::string_view path) {
  { R::parse(path) } -> std::same_as<R>;
  { r.to_path() } -> std::convertible_to<std::string>;
  { r.levels() } -> std::same_as<std::vector<Element>>;
};

template <RouteType R>
Element Router(const RouterProps<R>&) {
  auto history = use_hook([] { return detail::router_history(); });
  auto route = use_signal_with([&] { return R::parse(history->current_route()); });
  auto levels = use_signal_with([&] { return route.peek().levels(); });
  auto reread = use_callback<void()>([history, route, levels] {
    R next = R::parse(history->current_route());
    if (next == route.peek()) return;
    levels.set(next.levels());
    route.set(std::move(next));
  });
  provide_context(detail::RouterLevels{levels});
  provide_context(Navigator(history, [reread] { reread(); }));
  // The history's updater may run on any thread: it only wakes this task.
  use_hook([history, reread] {
    auto [tx, rx] = channel<int>();
    history->set_updater([tx] { tx.send(0); });
    spawn([](Receiver<int> r, Callback<void()> re) -> Task<void> {
      while (co_await r.recv()) re();
    }(std::move(rx), reread));
    return 0;
  });
  return component(detail::Level, detail::LevelProps{0});
}

}  // namespace ui_runtime
