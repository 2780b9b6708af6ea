#include "webview_host/desktop_context.hpp"

#include <glib.h>

namespace webview_host {

struct EventLoopProxy::Inner {
  std::mutex mutex;
  std::deque<UserWindowEvent> events;
  bool scheduled = false;
  bool closed = false;
  // Interface thread only.
  Handler handler;
};

namespace {

gboolean dispatch(gpointer data) {
  auto* inner = static_cast<EventLoopProxy::Inner*>(data);
  {
    std::lock_guard lock(inner->mutex);
    inner->scheduled = false;
  }
  for (;;) {
    UserWindowEvent event;
    {
      std::lock_guard lock(inner->mutex);
      if (inner->events.empty()) break;
      event = std::move(inner->events.front());
      inner->events.pop_front();
    }
    if (inner->handler) {
      EventLoopProxy::Handler handler = inner->handler;
      handler(std::move(event));
    }
  }
  return G_SOURCE_REMOVE;
}

void schedule(const std::shared_ptr<EventLoopProxy::Inner>& inner) {
  // Called with the mutex held.
  if (inner->scheduled) return;
  inner->scheduled = true;
  auto* keep = new std::shared_ptr<EventLoopProxy::Inner>(inner);
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source, [](gpointer p) { return dispatch(static_cast<std::shared_ptr<EventLoopProxy::Inner>*>(p)->get()); },
      keep, [](gpointer p) { delete static_cast<std::shared_ptr<EventLoopProxy::Inner>*>(p); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

EventLoopProxy::EventLoopProxy() : inner_(std::make_shared<Inner>()) {}

bool EventLoopProxy::post(UserWindowEvent event) const {
  std::lock_guard lock(inner_->mutex);
  if (inner_->closed) return false;
  inner_->events.push_back(std::move(event));
  schedule(inner_);
  return true;
}

void EventLoopProxy::set_handler(Handler handler) const { inner_->handler = std::move(handler); }

void EventLoopProxy::close() const {
  std::lock_guard lock(inner_->mutex);
  inner_->closed = true;
  inner_->events.clear();
}

}  // namespace webview_host
