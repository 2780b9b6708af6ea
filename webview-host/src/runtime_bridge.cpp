#include "webview_host/runtime_bridge.hpp"

#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>

#include "ui_runtime/page.hpp"
#include "webview_host/desktop_context.hpp"
#include "webview_host/hooks.hpp"
#include "webview_host/log.hpp"

namespace webview_host {

namespace {

using ui_runtime::MountedError;
using ui_runtime::MountedResult;

template <typename T>
std::function<Poll<std::expected<T, ElementError>>(const Waker&)> op_poller(ElementOp<T> op) {
  auto shared = std::make_shared<ElementOp<T>>(std::move(op));
  return [shared](const Waker& w) { return shared->poll(w); };
}

// The pollers are made by plain functions: GCC 12 miscompiles lambdas that
// capture a coroutine's values inside the coroutine (a captured shared
// pointer was released once too often).
template <typename T>
ui_runtime::Task<std::expected<T, ElementError>> run_op(ElementOp<T> op) {
  co_return co_await await_poll<std::expected<T, ElementError>>(op_poller(std::move(op)));
}

}  // namespace

namespace {

// Each operation's script is sent before its task is returned: the task only
// reads the answer.
ui_runtime::Task<MountedResult<ui_runtime::Rect>> rect_task(ElementOp<Rect> op) {
  auto r = co_await run_op(std::move(op));
  if (!r) co_return std::unexpected(MountedError{r.error().message()});
  co_return ui_runtime::Rect{r->x, r->y, r->width, r->height};
}

ui_runtime::Task<MountedResult<Pair>> pair_task(ElementOp<Pair> op) {
  auto r = co_await run_op(std::move(op));
  if (!r) co_return std::unexpected(MountedError{r.error().message()});
  co_return *r;
}

ui_runtime::Task<MountedResult<ui_runtime::Size2>> size_task(ElementOp<Pair> op) {
  auto r = co_await pair_task(std::move(op));
  if (!r) co_return std::unexpected(r.error());
  co_return ui_runtime::Size2{(*r)[0], (*r)[1]};
}

ui_runtime::Task<MountedResult<ui_runtime::Point2>> point_task(ElementOp<Pair> op) {
  auto r = co_await pair_task(std::move(op));
  if (!r) co_return std::unexpected(r.error());
  co_return ui_runtime::Point2{(*r)[0], (*r)[1]};
}

ui_runtime::Task<MountedResult<void>> done_task(ElementOp<std::monostate> op) {
  auto r = co_await run_op(std::move(op));
  if (!r) co_return std::unexpected(MountedError{r.error().message()});
  co_return MountedResult<void>{};
}

}  // namespace

ui_runtime::Task<MountedResult<ui_runtime::Rect>> HostMountedBackend::client_rect(std::uint64_t id) {
  return rect_task(element(id).client_rect());
}

ui_runtime::Task<MountedResult<ui_runtime::Size2>> HostMountedBackend::scroll_size(std::uint64_t id) {
  return size_task(element(id).scroll_size());
}

ui_runtime::Task<MountedResult<ui_runtime::Point2>> HostMountedBackend::scroll_offset(std::uint64_t id) {
  return point_task(element(id).scroll_offset());
}

ui_runtime::Task<MountedResult<void>> HostMountedBackend::scroll_to(std::uint64_t id, ui_runtime::ScrollBehavior b) {
  return done_task(element(id).scroll_to(b == ui_runtime::ScrollBehavior::Smooth ? ScrollBehavior::Smooth
                                                                                 : ScrollBehavior::Instant));
}

ui_runtime::Task<MountedResult<void>> HostMountedBackend::set_focus(std::uint64_t id, bool focus) {
  return done_task(element(id).set_focus(focus));
}

ui_runtime::DragData SerializedHtmlEventConverter::drag(const ui_runtime::EventPayload& p) const {
  if (const auto* host = std::get_if<std::shared_ptr<const ui_runtime::HostPayload>>(&p)) {
    if (const auto* d = dynamic_cast<const FileDragPayload*>(host->get())) {
      ui_runtime::DragData out;
      out.mouse = d->mouse;
      out.has_files = true;
      out.files = std::make_shared<HostFileEngine>(d->files);
      return out;
    }
  }
  return EventConverter::drag(p);
}

ui_runtime::FormData SerializedHtmlEventConverter::form(const ui_runtime::EventPayload& p) const {
  if (const auto* host = std::get_if<std::shared_ptr<const ui_runtime::HostPayload>>(&p)) {
    if (const auto* f = dynamic_cast<const FileUploadPayload*>(host->get())) {
      ui_runtime::FormData out;  // an empty value, valid, no named values
      out.files = std::make_shared<HostFileEngine>(f->form.files);
      return out;
    }
  }
  return EventConverter::form(p);
}

PageScripts framework_page_scripts() {
  return PageScripts{ui_runtime::page_core_script(), std::string(ui_runtime::page_native_script()),
                     std::string(ui_runtime::page_query_script())};
}

namespace {

class HostEvaluator final : public ui_runtime::EvaluatorBackend {
 public:
  explicit HostEvaluator(std::shared_ptr<DesktopEvaluator> e) : e_(std::move(e)) {}
  ui_runtime::EvalResult<void> send(const support::Json& value) override {
    auto r = e_->send(value);
    if (!r) return std::unexpected(ui_runtime::EvalError{r.error().text});
    return {};
  }
  ui_runtime::Task<ui_runtime::EvalResult<support::Json>> recv() override { return wait(e_, false); }
  ui_runtime::Task<ui_runtime::EvalResult<support::Json>> join() override { return wait(e_, true); }

 private:
  static std::function<Poll<std::expected<support::Json, EvalError>>(const Waker&)> poller(
      std::shared_ptr<DesktopEvaluator> e, bool join) {
    return [e = std::move(e), join](const Waker& w) { return join ? e->poll_join(w) : e->poll_recv(w); };
  }
  static ui_runtime::Task<ui_runtime::EvalResult<support::Json>> wait(std::shared_ptr<DesktopEvaluator> e, bool join) {
    auto r = co_await await_poll<std::expected<support::Json, EvalError>>(poller(std::move(e), join));
    if (!r) co_return std::unexpected(ui_runtime::EvalError{r.error().text});
    co_return std::move(*r);
  }
  std::shared_ptr<DesktopEvaluator> e_;
};

}  // namespace

ui_runtime::Evaluator HostDocument::eval(std::string script) {
  return ui_runtime::Evaluator(std::make_shared<HostEvaluator>(document_->eval(script)));
}

void install_event_converter() {
  ui_runtime::set_event_converter(std::make_shared<SerializedHtmlEventConverter>());
}

void VirtualDomTree::provide_host_contexts(const HostContexts& contexts) {
  dom_->provide_root_context(contexts.desktop);
  if (contexts.document) {
    dom_->provide_root_context(std::shared_ptr<ui_runtime::Document>(std::make_shared<HostDocument>(contexts.document)));
  }
  if (contexts.history) {
    dom_->provide_root_context(std::shared_ptr<ui_runtime::History>(std::make_shared<HostHistory>(contexts.history)));
  }
}

void VirtualDomTree::rebuild(std::vector<std::uint8_t>& encoder) {
  ui_runtime::EditEncoder e;
  dom_->rebuild(e);
  encoder = e.take();
}

void VirtualDomTree::render_dirty(std::vector<std::uint8_t>& encoder) {
  ui_runtime::EditEncoder e;
  dom_->render_dirty(e);
  encoder = e.take();
}

namespace {
std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

struct TreeTimer {
  VirtualDomTree* tree;
  Waker waker;
  static gboolean fire(gpointer data) {
    auto* t = static_cast<TreeTimer*>(data);
    t->tree->timer_source_ = 0;
    t->waker();
    return G_SOURCE_REMOVE;
  }
  static void destroy(gpointer data) { delete static_cast<TreeTimer*>(data); }
};

VirtualDomTree::~VirtualDomTree() {
  if (timer_source_ != 0) g_source_remove(timer_source_);
}

void VirtualDomTree::schedule_timer(const Waker& waker) {
  const auto next = dom_->next_timer_in_ms();
  if (!next) return;
  const std::int64_t due = steady_now_ms() + *next;
  if (timer_source_ != 0) {
    if (timer_due_ms_ <= due) return;
    g_source_remove(timer_source_);
  }
  timer_due_ms_ = due;
  timer_source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(*next), &TreeTimer::fire,
                                     new TreeTimer{this, waker}, &TreeTimer::destroy);
}

bool VirtualDomTree::poll_work(const Waker& waker) {
  if (!waker_set_) {
    dom_->set_waker(waker);
    waker_set_ = true;
  }
  const bool render = dom_->wait_for_work();
  schedule_timer(waker);
  return render;
}

std::expected<bool, std::string> VirtualDomTree::handle_event(const std::vector<std::string>& names,
                                                              EventPayload payload, std::uint64_t element,
                                                              bool bubbles) {
  bool prevented = false;
  for (const std::string& name : names) {
    std::shared_ptr<const ui_runtime::EventPayload> framework;
    if (auto* s = std::get_if<SerializedEvent>(&payload)) {
      auto decoded = ui_runtime::decode_event_payload(name, s->data);
      if (!decoded) return std::unexpected(decoded.error());
      framework = std::make_shared<const ui_runtime::EventPayload>(std::move(*decoded));
    } else if (auto* form = std::get_if<DesktopFileUploadForm>(&payload)) {
      framework = std::make_shared<const ui_runtime::EventPayload>(
          std::shared_ptr<const ui_runtime::HostPayload>(std::make_shared<FileUploadPayload>(*form)));
    } else if (auto* drag = std::get_if<DesktopFileDragEvent>(&payload)) {
      // Coordinates and buttons are the page's own record of the drag.
      auto record = ui_runtime::decode_event_payload(name, drag->mouse);
      ui_runtime::MouseData mouse;
      if (record) {
        if (auto* d = std::get_if<ui_runtime::DragData>(&*record)) mouse = d->mouse;
      }
      framework = std::make_shared<const ui_runtime::EventPayload>(
          std::shared_ptr<const ui_runtime::HostPayload>(std::make_shared<FileDragPayload>(mouse, drag->files)));
    } else {
      const auto& el = std::get<DesktopElement>(payload);
      auto desktop = el.desktop().lock();
      auto backend = std::make_shared<HostMountedBackend>(el.desktop(), desktop ? desktop->query : QueryEngine());
      framework = std::make_shared<const ui_runtime::EventPayload>(std::shared_ptr<const ui_runtime::HostPayload>(
          std::make_shared<ui_runtime::MountedPayload>(ui_runtime::MountedElement(el.id(), backend))));
    }
    prevented = dom_->handle_event(name, std::move(framework), element, bubbles) || prevented;
  }
  return prevented;
}

std::shared_ptr<DesktopService> use_window() {
  auto& kept = ui_runtime::use_hook([] { return ui_runtime::use_context<std::shared_ptr<DesktopService>>(); });
  return kept;
}

namespace {

// The toolkit's focus changes, carried to the runtime by a channel (the
// handler runs on the main loop outside the runtime lock, so it only sends).
struct FocusWatch {
  GtkWindow* window = nullptr;
  gulong handler = 0;
  ui_runtime::Sender<bool> to;
  std::shared_ptr<ui_runtime::Receiver<bool>> from;
  FocusWatch(GtkWindow* w, std::pair<ui_runtime::Sender<bool>, ui_runtime::Receiver<bool>> ends)
      : window(w), to(std::move(ends.first)),
        from(std::make_shared<ui_runtime::Receiver<bool>>(std::move(ends.second))) {}
  FocusWatch(const FocusWatch&) = delete;
  FocusWatch& operator=(const FocusWatch&) = delete;
  ~FocusWatch() {
    if (!window) return;
    g_signal_handler_disconnect(window, handler);
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }
  static void changed(GObject* window, GParamSpec*, gpointer data) {
    static_cast<FocusWatch*>(data)->to.send(gtk_window_is_active(GTK_WINDOW(window)) != FALSE);
  }
};

ui_runtime::Task<void> follow_focus(std::shared_ptr<ui_runtime::Receiver<bool>> from, ui_runtime::Signal<bool> focused) {
  while (from) {
    std::optional<bool> now = co_await from->recv();
    if (!now) co_return;
    if (focused.peek() != *now) focused.set(*now);
  }
}

}  // namespace

ui_runtime::Signal<bool> use_window_focus() {
  const auto desktop = ui_runtime::use_hook([] {
    auto found = ui_runtime::try_use_context<std::shared_ptr<DesktopService>>();
    return found ? *found : nullptr;
  });
  GtkWindow* window = desktop ? desktop->window : nullptr;
  const auto focused = ui_runtime::use_signal(window == nullptr || gtk_window_is_active(window) != FALSE);
  const auto& watch = ui_runtime::use_hook([window]() -> std::shared_ptr<FocusWatch> {
    if (window == nullptr) return nullptr;
    auto w = std::make_shared<FocusWatch>(window, ui_runtime::channel<bool>());
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&w->window));
    w->handler = g_signal_connect(window, "notify::is-active", G_CALLBACK(&FocusWatch::changed), w.get());
    return w;
  });
  ui_runtime::use_future([from = watch ? watch->from : nullptr, focused] { return follow_focus(from, focused); });
  return focused;
}

}  // namespace webview_host
