#pragma once
// One window's services, shared with the components (`use_window`), and the
// way into the event loop from any thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

#include "webview_host/file_upload.hpp"
#include "webview_host/ipc.hpp"
#include "webview_host/query.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace webview_host {

using WindowId = std::uint64_t;

struct PollEvent {
  WindowId window = 0;
};
struct IpcEvent {
  WindowId window = 0;
  IpcMessage message;
};
// A page's file dialog has been answered: the paths go to its input.
struct FileDialogEvent {
  WindowId window = 0;
  FileDialogRequest request;
  std::vector<std::string> paths;
};
// The window is to close as its close button closes it, past `may_close`.
struct CloseEvent {
  WindowId window = 0;
};
using UserWindowEvent = std::variant<PollEvent, IpcEvent, FileDialogEvent, CloseEvent>;

// Posts host events into the event loop from any thread. A post after the
// loop has ended is ignored (false).
class EventLoopProxy {
 public:
  using Handler = std::function<void(UserWindowEvent)>;
  EventLoopProxy();
  bool post(UserWindowEvent event) const;
  // Interface thread only: where posted events go.
  void set_handler(Handler handler) const;
  void close() const;
  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

struct SharedContext {
  EventLoopProxy proxy;
};

struct DesktopService {
  WindowId id = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  std::shared_ptr<SharedContext> shared;
  QueryEngine query;
  std::shared_ptr<NativeFileHover> file_hover;
  std::shared_ptr<ScriptRunner> scripts;
  // Asked under the runtime lock when the person closes the window (its
  // close button, the menu's Close Window or Quit): false keeps it open.
  // It must not wait; whoever kept the window open closes it later with
  // `close`. Unset, the window closes.
  std::function<bool()> may_close;
  // Closes the window from the event loop once the current handler is
  // done, without asking `may_close`; any thread.
  std::function<void()> close;
};

}  // namespace webview_host
