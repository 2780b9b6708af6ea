#pragma once
// One window with its web view, its page protocol and its component tree.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "webview_host/config.hpp"
#include "webview_host/desktop_context.hpp"
#include "webview_host/document.hpp"
#include "webview_host/events.hpp"
#include "webview_host/history.hpp"
#include "webview_host/ipc.hpp"
#include "webview_host/tree.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;

namespace webview_host {

// One request of the scheme, as the page protocol sees it.
struct SchemeRequest {
  std::string method;
  std::string uri;
  std::optional<std::string> data_header;
  std::optional<std::string> token_header;
  std::optional<std::string> origin_header;
  // Read only for a POST to the messages route.
  std::string body = {};
};

// The state the page protocol handler works on, fixed when the view is built
// except for what belongs to one page load: its token, whether its index was
// served and whether its page has started.
struct PageProtocol {
  std::optional<std::string> custom_head;
  std::optional<std::string> custom_index;
  std::string root_id = "main";
  bool headless = true;
  PageScripts scripts;
  std::shared_ptr<WebviewEdits> events;
  std::shared_ptr<EditQueue> edits;
  std::filesystem::path base_folder;
  std::string token;
  bool index_served = false;
  bool initialized = false;
  // Takes a long script message the page posted as a request, in the order
  // of the script channel's messages (the page waits for the answer).
  std::function<void(IpcMessage)> on_message;

  // A new page load: a fresh random token, its index not yet served.
  void new_load();
  bool token_ok(const std::optional<std::string>& token) const;
  // Whether a script message is the page's: it carries the load's token, and
  // an "initialize" only the first time in a load.
  bool accept_message(const IpcMessage& message);
  // The index goes out once per load, to the top page's own load: a request
  // for it after that (a frame loading the page again) is refused, so no
  // frame ever holds the load's token. Channel requests need the token.
  void handle(const SchemeRequest& request, std::unique_ptr<Responder> responder);
};

// The folder of the running executable.
std::filesystem::path executable_folder();

class WebviewInstance {
 public:
  struct WindowCallbacks {
    std::function<void()> close_requested;
    std::function<void()> destroyed;
  };
  // Creates the window (hidden), its view and the per-window services.
  static std::unique_ptr<WebviewInstance> create(const Config& config, std::shared_ptr<VirtualTree> tree,
                                                 std::shared_ptr<SharedContext> shared, WindowId id,
                                                 WindowCallbacks callbacks);
  ~WebviewInstance();
  WebviewInstance(const WebviewInstance&) = delete;
  WebviewInstance& operator=(const WebviewInstance&) = delete;

  WindowId id() const { return id_; }
  // Runs the tree's ready tasks, then brings the page up to date: renders
  // only while the page has applied everything sent.
  void poll_vdom();
  // The page started: the whole tree goes as one batch.
  void render_whole_tree();

  const std::shared_ptr<DesktopService>& desktop() const { return desktop_; }
  const std::shared_ptr<DesktopHistory>& history() const { return history_; }
  const std::shared_ptr<DesktopDocument>& document() const { return document_; }
  const std::shared_ptr<EditQueue>& edits() const { return queue_; }
  const std::shared_ptr<PageProtocol>& protocol() const { return protocol_; }
  GtkWindow* window() const;
  WebKitWebView* view() const;
  bool has_menu_bar() const { return menu_bar_ != nullptr; }

  struct Glue;

 private:
  WebviewInstance() = default;
  WindowId id_ = 0;
  std::shared_ptr<VirtualTree> tree_;
  std::shared_ptr<EditQueue> queue_;
  std::shared_ptr<WebviewEdits> events_;
  std::shared_ptr<DesktopService> desktop_;
  std::shared_ptr<DesktopDocument> document_;
  std::shared_ptr<DesktopHistory> history_;
  std::shared_ptr<PageProtocol> protocol_;
  std::shared_ptr<Glue> glue_;
  Waker waker_;
  GtkWidget* menu_bar_ = nullptr;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace webview_host
