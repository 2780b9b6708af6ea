#include "webview_host/app.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include "webview_host/log.hpp"
#include "webview_host/runtime_lock.hpp"

namespace webview_host {

void open_in_browser(const std::string& url) {
  if (!openable_external_url(url)) {
    log(LogLevel::Debug, "not opening a link that is not an http, https or mailto address");
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    log(LogLevel::Error, fmt::format("Open Browser error: {}", error && error->message ? error->message : "unknown"));
    if (error) g_error_free(error);
  }
}

HostApp::HostApp(std::shared_ptr<VirtualTree> tree, Config config)
    : shared_(std::make_shared<SharedContext>()), tree_(std::move(tree)), config_(std::move(config)) {
  shared_->proxy.set_handler([this](UserWindowEvent event) { handle_user_event(std::move(event)); });
}

HostApp::~HostApp() {
  shared_->proxy.set_handler(nullptr);
  shared_->proxy.close();
  windows_.clear();
}

void HostApp::handle_start_cause_init() {
  if (mounted_) {
    log(LogLevel::Warn, "ignoring extra Init; virtualdom already mounted");
    return;
  }
  if (!config_) {
    log(LogLevel::Warn, "ignoring extra Init; config already consumed");
    return;
  }
  Config config = std::move(*config_);
  config_.reset();
  visible_before_start_ = config.window.visible;
  config.window.visible = false;
  const WindowId id = next_id_++;
  auto instance = WebviewInstance::create(
      config, tree_, shared_, id,
      WebviewInstance::WindowCallbacks{[this, id] { close_requested(id); }, [this, id] { destroyed(id); }});
  mounted_ = true;
  windows_.emplace(id, std::move(instance));
}

void HostApp::handle_user_event(UserWindowEvent event) {
  if (auto* poll = std::get_if<PollEvent>(&event)) {
    if (auto* w = window(poll->window)) w->poll_vdom();
    return;
  }
  if (auto* answer = std::get_if<FileDialogEvent>(&event)) {
    deliver_file_dialog(*answer);
    return;
  }
  if (auto* closing = std::get_if<CloseEvent>(&event)) {
    close_requested(closing->window);
    return;
  }
  auto& ipc = std::get<IpcEvent>(event);
  switch (ipc_method(ipc.message.method)) {
    case IpcMethod::Initialize: handle_initialize_msg(ipc.window); break;
    case IpcMethod::FullRender: handle_full_render_msg(ipc.window); break;
    case IpcMethod::Query: handle_query_msg(ipc.message, ipc.window); break;
    case IpcMethod::FileDialog: handle_file_dialog_msg(ipc.message, ipc.window); break;
    case IpcMethod::BrowserOpen: handle_browser_open(ipc.message); break;
    case IpcMethod::HistoryPop: handle_history_pop(ipc.window); break;
    case IpcMethod::UserEvent:
    case IpcMethod::Unknown: break;
  }
}

WebviewInstance* HostApp::window(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

WebviewInstance* HostApp::main_window() { return windows_.empty() ? nullptr : windows_.begin()->second.get(); }

void HostApp::remove_window(WindowId id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  auto instance = std::move(it->second);
  windows_.erase(it);
  instance.reset();
  if (windows_.empty() && !exit_code_) {
    exit_code_ = 0;
    if (on_exit_) {
      on_exit_(0);
    } else if (gtk_main_level() > 0) {
      gtk_main_quit();
    }
  }
}

void HostApp::close_requested(WindowId id) { remove_window(id); }
void HostApp::destroyed(WindowId id) { remove_window(id); }

void HostApp::handle_initialize_msg(WindowId id) {
  WebviewInstance* w = window(id);
  if (!w) {
    log(LogLevel::Warn, fmt::format("initialize for unknown window WindowId({})", id));
    return;
  }
  // Queries of a page that was loaded again can never be answered.
  if (initialized_[id]++ > 0) w->desktop()->query.fail_all("the page was loaded again");
  w->render_whole_tree();
  gtk_widget_set_visible(GTK_WIDGET(w->window()), visible_before_start_);
  shared_->proxy.post(PollEvent{id});
}

void HostApp::handle_full_render_msg(WindowId id) {
  // The page could not apply a batch and passes over the rest until the
  // whole tree comes, which replaces what it shows; its queries stand.
  WebviewInstance* w = window(id);
  if (!w) return;
  log(LogLevel::Warn, "the page asked for the whole tree again");
  w->render_whole_tree();
  shared_->proxy.post(PollEvent{id});
}

void HostApp::handle_query_msg(IpcMessage& message, WindowId id) {
  auto result = read_query_result(std::move(message.params));
  if (!result) return;
  WebviewInstance* w = window(id);
  if (!w) return;
  w->desktop()->query.send(std::move(*result));
}

void HostApp::handle_file_dialog_msg(const IpcMessage& message, WindowId id) {
  auto request = read_file_dialog_request(message.params);
  if (!request) return;
  WebviewInstance* w = window(id);
  GtkWindow* parent = w ? w->window() : nullptr;
  if (dialog_runner_) {
    deliver_file_dialog(FileDialogEvent{id, *request, dialog_runner_(*request, parent)});
    return;
  }
  // The chooser answers from the main loop once the person has chosen; the
  // answer comes back as a host event, so an application that has gone by
  // then drops it.
  EventLoopProxy proxy = shared_->proxy;
  show_chooser(chooser_request_for(*request), parent, [proxy, id, request = *request](std::vector<std::string> paths) {
    proxy.post(FileDialogEvent{id, request, std::move(paths)});
  });
}

void HostApp::deliver_file_dialog(const FileDialogEvent& answer) {
  if (!window(answer.window)) return;
  auto engine = std::make_shared<const NativeFileEngine>(answer.paths);
  std::vector<std::string> names;
  if (answer.request.event == "change&input") {
    names = {"input", "change"};
  } else {
    names = {answer.request.event};
  }
  RuntimeLockGuard lock;
  auto r = tree_->handle_event(names, DesktopFileUploadForm{engine}, answer.request.target, answer.request.bubbles);
  if (!r) log(LogLevel::Warn, "file dialog result not delivered: " + r.error());
}

void HostApp::handle_browser_open(const IpcMessage& message) {
  if (!message.params.is_object()) return;
  const support::Json* href = message.params.find("href");
  if (!href || !href->is_string()) return;
  open_in_browser(href->as_string());
}

void HostApp::handle_history_pop(WindowId id) {
  WebviewInstance* w = window(id);
  if (!w) return;
  w->history()->on_popstate();
  w->poll_vdom();
}

}  // namespace webview_host
