#pragma once
// The component framework plugged into the host: its virtual DOM as a
// window's tree, the host's event-payload converter, and element handles
// whose operations are page queries.
#include <memory>

#include "ui_runtime/document.hpp"
#include "ui_runtime/events.hpp"
#include "ui_runtime/router.hpp"
#include "ui_runtime/mounted.hpp"
#include "ui_runtime/task.hpp"
#include "ui_runtime/virtual_dom.hpp"
#include "webview_host/document.hpp"
#include "webview_host/history.hpp"
#include "webview_host/tree.hpp"

namespace webview_host {

// Awaits a poll-style outcome inside a framework task.
template <typename R>
class PollAwaiter {
 public:
  using PollFn = std::function<Poll<R>(const Waker&)>;
  explicit PollAwaiter(PollFn poll) : poll_(std::move(poll)), state_(std::make_shared<State>()) {}
  bool await_ready() {
    result_ = poll_(waker());
    return result_.has_value();
  }
  void await_suspend(std::coroutine_handle<> h) {
    state_->queue = ui_runtime::detail::current_wake_queue();
    state_->task = ui_runtime::detail::current_task();
    state_->h = h;
  }
  Poll<R> await_resume() { return std::move(result_); }

 private:
  struct State {
    std::weak_ptr<ui_runtime::detail::WakeQueue> queue;
    std::uint64_t task = 0;
    std::coroutine_handle<> h;
  };
  Waker waker() const {
    std::weak_ptr<State> weak = state_;
    return [weak] {
      auto s = weak.lock();
      if (!s || !s->h) return;
      auto h = std::exchange(s->h, {});
      if (auto q = s->queue.lock()) q->post(s->task, h);
    };
  }
  PollFn poll_;
  std::shared_ptr<State> state_;
  Poll<R> result_;
};

// Polls until ready, suspending the task in between.
template <typename R>
ui_runtime::Task<R> await_poll(std::function<Poll<R>(const Waker&)> poll) {
  for (;;) {
    auto r = co_await PollAwaiter<R>(poll);
    if (r) co_return std::move(*r);
  }
}

// Element operations for the framework's mounted elements.
class HostMountedBackend final : public ui_runtime::MountedBackend {
 public:
  HostMountedBackend(std::weak_ptr<DesktopService> desktop, QueryEngine engine)
      : desktop_(std::move(desktop)), engine_(std::move(engine)) {}
  ui_runtime::Task<ui_runtime::MountedResult<ui_runtime::Rect>> client_rect(std::uint64_t id) override;
  ui_runtime::Task<ui_runtime::MountedResult<ui_runtime::Size2>> scroll_size(std::uint64_t id) override;
  ui_runtime::Task<ui_runtime::MountedResult<ui_runtime::Point2>> scroll_offset(std::uint64_t id) override;
  ui_runtime::Task<ui_runtime::MountedResult<void>> scroll_to(std::uint64_t id, ui_runtime::ScrollBehavior b) override;
  ui_runtime::Task<ui_runtime::MountedResult<void>> set_focus(std::uint64_t id, bool focus) override;

 private:
  DesktopElement element(std::uint64_t id) const { return DesktopElement(id, desktop_, engine_); }
  std::weak_ptr<DesktopService> desktop_;
  QueryEngine engine_;
};

// The host's own payloads as the framework carries them.
struct FileUploadPayload final : ui_runtime::HostPayload {
  explicit FileUploadPayload(DesktopFileUploadForm f) : form(std::move(f)) {}
  DesktopFileUploadForm form;
};
struct FileDragPayload final : ui_runtime::HostPayload {
  FileDragPayload(ui_runtime::MouseData m, std::shared_ptr<const NativeFileEngine> f) : mouse(m), files(std::move(f)) {}
  ui_runtime::MouseData mouse;
  std::shared_ptr<const NativeFileEngine> files;
};

// The framework's file list over the host's paths.
class HostFileEngine final : public ui_runtime::FileEngine {
 public:
  explicit HostFileEngine(std::shared_ptr<const NativeFileEngine> files) : files_(std::move(files)) {}
  std::vector<std::string> files() const override { return files_ ? files_->files() : std::vector<std::string>{}; }
  const std::shared_ptr<const NativeFileEngine>& native() const { return files_; }

 private:
  std::shared_ptr<const NativeFileEngine> files_;
};

// Serialized records as the framework decodes them, plus the host's file
// drags and file dialogs; mounted elements come as the framework's payload.
class SerializedHtmlEventConverter final : public ui_runtime::EventConverter {
 public:
  ui_runtime::DragData drag(const ui_runtime::EventPayload& p) const override;
  ui_runtime::FormData form(const ui_runtime::EventPayload& p) const override;
};

// The framework's three page scripts.
PageScripts framework_page_scripts();

// The framework's document for one window: evaluations are page queries.
class HostDocument final : public ui_runtime::Document {
 public:
  explicit HostDocument(std::shared_ptr<DesktopDocument> document) : document_(std::move(document)) {}
  ui_runtime::Evaluator eval(std::string script) override;
  void set_title(std::string title) override { document_->set_title(title); }

 private:
  std::shared_ptr<DesktopDocument> document_;
};

// The framework's history for one window, kept by the host and mirrored
// into the page's own.
class HostHistory final : public ui_runtime::History {
 public:
  explicit HostHistory(std::shared_ptr<DesktopHistory> history) : history_(std::move(history)) {}
  std::string current_route() const override { return history_->current_route(); }
  bool can_go_back() const override { return history_->can_go_back(); }
  void go_back() override { history_->go_back(); }
  bool can_go_forward() const override { return history_->can_go_forward(); }
  void go_forward() override { history_->go_forward(); }
  void push(std::string route) override { history_->push(route); }
  void replace(std::string route) override { history_->replace(route); }
  void set_updater(std::function<void()> updater) override { history_->set_updater(std::move(updater)); }

 private:
  std::shared_ptr<DesktopHistory> history_;
};

// Installs the host's converter as the framework's process-wide one.
void install_event_converter();

// A window's tree over the framework's virtual DOM.
class VirtualDomTree final : public VirtualTree {
 public:
  VirtualDomTree(std::unique_ptr<ui_runtime::VirtualDom> dom, PageScripts scripts)
      : dom_(std::move(dom)), scripts_(std::move(scripts)) {}
  ~VirtualDomTree() override;
  VirtualDomTree(const VirtualDomTree&) = delete;
  VirtualDomTree& operator=(const VirtualDomTree&) = delete;
  PageScripts page_scripts() const override { return scripts_; }
  void provide_host_contexts(const HostContexts& contexts) override;
  void rebuild(std::vector<std::uint8_t>& encoder) override;
  void render_dirty(std::vector<std::uint8_t>& encoder) override;
  bool poll_work(const Waker& waker) override;
  std::expected<bool, std::string> handle_event(const std::vector<std::string>& names, EventPayload payload,
                                                std::uint64_t element, bool bubbles) override;
  ui_runtime::VirtualDom& dom() { return *dom_; }

 private:
  // Wakes the loop when the runtime's next timer is due: nothing else polls
  // a window whose tasks only sleep.
  void schedule_timer(const Waker& waker);
  friend struct TreeTimer;

  std::unique_ptr<ui_runtime::VirtualDom> dom_;
  PageScripts scripts_;
  bool waker_set_ = false;
  unsigned timer_source_ = 0;
  std::int64_t timer_due_ms_ = 0;
};

}  // namespace webview_host
