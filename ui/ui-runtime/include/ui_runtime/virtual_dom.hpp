#pragma once
// The component tree of one page: renders components into edit batches and
// dispatches the page's events to their listeners.
//
// Driving it (the host does this on the interface thread):
//   dom.rebuild(encoder)          the whole tree, for a page that just loaded
//   dom.wait_for_work()               runs ready tasks; true when something must render
//   dom.render_dirty(encoder)     what changed since the last batch
//   dom.handle_event(...)         one event; answers whether the default is prevented
// Wakes (a channel send from another thread, a task woken by a timer) call the
// waker the host installed, which schedules the next poll on its loop.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "ui_runtime/edits.hpp"
#include "ui_runtime/element.hpp"
#include "ui_runtime/events.hpp"
#include "ui_runtime/reactive.hpp"

namespace ui_runtime {

class Clock;

namespace detail {
struct Runtime;
}

class VirtualDom {
 public:
  // `root` is the root component (a component element); `clock` defaults to
  // the system's steady clock.
  explicit VirtualDom(Element root, std::shared_ptr<Clock> clock = nullptr);
  template <typename P>
  VirtualDom(Element (*root)(const P&), P props, std::shared_ptr<Clock> clock = nullptr)
      : VirtualDom(component(root, std::move(props)), std::move(clock)) {}
  ~VirtualDom();
  VirtualDom(const VirtualDom&) = delete;
  VirtualDom& operator=(const VirtualDom&) = delete;

  // A context every component can read (the host's document, history, ...).
  // Give them before the first rebuild.
  template <typename T>
  void provide_root_context(T value) {
    set_root_context(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
  }

  // Writes the whole tree as one batch (again after a page reload: the current
  // tree with fresh ids, its state kept). Runs the effects the render queued.
  void rebuild(EditEncoder& out);
  // Renders every component marked dirty, and runs effects, until nothing is
  // dirty or the pass limit is reached (logged).
  void render_dirty(EditEncoder& out);
  bool has_dirty() const;

  // Polled once per wake: runs the tasks that are ready and the timers that
  // are due, and answers true when a component must render (call
  // render_dirty then). It never blocks; with nothing ready the host waits
  // for the waker or the next timer.
  bool wait_for_work();
  // Called, possibly from another thread, whenever wait_for_work may have work.
  void set_waker(std::function<void()> waker);
  // Milliseconds until the next timer is due on this tree's clock (0: due now).
  std::optional<std::int64_t> next_timer_in_ms() const;

  // Dispatches one event to element `element` and, when `bubbles`, its
  // ancestors. Returns whether a listener prevented the default action. An
  // element that no longer exists receives nothing (false).
  bool handle_event(std::string_view name, std::shared_ptr<const EventPayload> payload,
                    std::uint64_t element, bool bubbles);
  // Decodes the page's serialized event record and dispatches it. Bad input
  // (unknown event name, malformed record, unknown element) is an error and
  // dispatches nothing.
  std::expected<bool, std::string> handle_event_record(std::string_view json_text);

  // How often components named `component` rendered (named by their props
  // type without "Props").
  std::uint64_t render_count(std::string_view component) const;

  Clock& clock() const;
  detail::Runtime& runtime() { return *rt_; }

 private:
  void set_root_context(std::type_index type, std::shared_ptr<void> value);
  std::unique_ptr<detail::Runtime> rt_;
};

}  // namespace ui_runtime
