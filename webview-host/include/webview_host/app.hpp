#pragma once
// The host's application object: the window table, the event loop's
// handler and the script message handlers.
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "webview_host/config.hpp"
#include "webview_host/desktop_context.hpp"
#include "webview_host/tree.hpp"
#include "webview_host/webview.hpp"

namespace webview_host {

// Opens an absolute http, https or mailto URL with the desktop's handler
// through GIO; anything else is refused (logged at debug level).
void open_in_browser(const std::string& url);

class HostApp {
 public:
  HostApp(std::shared_ptr<VirtualTree> tree, Config config);
  ~HostApp();
  // Called once the loop state becomes exiting; the default quits the GTK loop.
  void set_exit_handler(std::function<void(int)> on_exit) { on_exit_ = std::move(on_exit); }

  // The start notification: the one window, created hidden.
  void handle_start_cause_init();
  void handle_user_event(UserWindowEvent event);
  void close_requested(WindowId id);
  void destroyed(WindowId id);

  void handle_initialize_msg(WindowId id);
  void handle_full_render_msg(WindowId id);
  void handle_query_msg(IpcMessage& message, WindowId id);
  // Shows the chooser a page's file input asks for; its answer is
  // delivered to the input later, as input and change events.
  void handle_file_dialog_msg(const IpcMessage& message, WindowId id);
  void deliver_file_dialog(const FileDialogEvent& answer);
  static void handle_browser_open(const IpcMessage& message);
  void handle_history_pop(WindowId id);

  WebviewInstance* window(WindowId id);
  // The one window while it is open.
  WebviewInstance* main_window();
  const std::shared_ptr<SharedContext>& shared() const { return shared_; }
  std::optional<int> exit_code() const { return exit_code_; }
  // Replaces how file dialogs are answered (tests without a person).
  using DialogRunner = std::function<std::vector<std::string>(const FileDialogRequest&, GtkWindow*)>;
  void set_dialog_runner(DialogRunner runner) { dialog_runner_ = std::move(runner); }

 private:
  void remove_window(WindowId id);
  std::map<WindowId, std::unique_ptr<WebviewInstance>> windows_;
  std::shared_ptr<SharedContext> shared_;
  std::shared_ptr<VirtualTree> tree_;
  std::optional<Config> config_;
  bool visible_before_start_ = true;
  bool mounted_ = false;
  WindowId next_id_ = 1;
  std::map<WindowId, int> initialized_;
  std::optional<int> exit_code_;
  std::function<void(int)> on_exit_;
  DialogRunner dialog_runner_;
};

}  // namespace webview_host
