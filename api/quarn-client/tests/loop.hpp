#pragma once
// An executor with no page on the calling thread, woken by the channels, as
// the interface thread runs tasks.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "ui_runtime/edits.hpp"
#include "ui_runtime/task.hpp"
#include "ui_runtime/virtual_dom.hpp"

namespace quarn_client::testing {

struct RunnerProps {
  std::function<ui_runtime::Task<void>()>* start;
  friend bool operator==(const RunnerProps&, const RunnerProps&) = default;
};

inline ui_runtime::Element Runner(const RunnerProps& p) {
  auto* start = p.start;
  ui_runtime::use_hook([start] {
    ui_runtime::spawn_app((*start)());
    return 0;
  });
  return ui_runtime::empty();
}

// Spawns what `make` returns and drives the executor until `done` holds or
// the time runs out.
class Loop {
 public:
  explicit Loop(std::function<ui_runtime::Task<void>()> make) : make_(std::move(make)) {
    vdom_.emplace(Runner, RunnerProps{&make_});
    vdom_->set_waker([this] {
      std::lock_guard l(m_);
      woken_ = true;
      cv_.notify_all();
    });
    ui_runtime::EditEncoder enc;
    vdom_->rebuild(enc);
  }
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (vdom_->wait_for_work()) {
        ui_runtime::EditEncoder enc;
        vdom_->render_dirty(enc);
      }
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      auto wait = std::chrono::milliseconds(50);
      if (auto t = vdom_->next_timer_in_ms()) wait = std::min(wait, std::chrono::milliseconds(*t));
      std::unique_lock l(m_);
      cv_.wait_for(l, wait, [this] { return woken_; });
      woken_ = false;
    }
  }

 private:
  std::function<ui_runtime::Task<void>()> make_;
  std::mutex m_;
  std::condition_variable cv_;
  bool woken_ = false;
  std::optional<ui_runtime::VirtualDom> vdom_;
};

}  // namespace quarn_client::testing
