#include "webview_host/webview.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "support/encoding.hpp"
#include "webview_host/app.hpp"
#include "webview_host/downloads.hpp"
#include "webview_host/log.hpp"
#include "webview_host/runtime_lock.hpp"
#include "webview_host/window_place.hpp"

namespace webview_host {

namespace fs = std::filesystem;

fs::path executable_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "webview_host: cannot find the running executable: %s\n", ec.message().c_str());
    std::exit(1);
  }
  return exe.parent_path();
}

void PageProtocol::new_load() {
  index_served = false;
  initialized = false;
  std::uint8_t bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) {
      std::fputs("webview_host: no random bytes for the page token\n", stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  token = support::hex_encode(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

bool PageProtocol::token_ok(const std::optional<std::string>& given) const {
  if (!given || token.empty() || given->size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>((*given)[i] ^ token[i]);
  return diff == 0;
}

bool PageProtocol::accept_message(const IpcMessage& message) {
  if (!token_ok(message.token)) return false;
  if (ipc_method(message.method) != IpcMethod::Initialize) return true;
  if (initialized) {
    log(LogLevel::Debug, "a second initialize in one page load");
    return false;
  }
  initialized = true;
  return true;
}

void PageProtocol::handle(const SchemeRequest& request, std::unique_ptr<Responder> responder) {
  const std::string path = uri_path(request.uri);
  switch (route_request(request.uri, request.origin_header)) {
    case Route::Forbidden:
      log(LogLevel::Debug, "a request for the page from another origin");
      responder->respond(forbidden_response());
      return;
    case Route::NotFound:
      log(LogLevel::Debug, "a request for another host");
      responder->respond(not_found_response());
      return;
    case Route::Embedded: {
      // The embedded apps' folder, on their own host only; the page's host
      // never serves it.
      auto decoded = percent_decode(path);
      responder->respond(serve_embedded(base_folder, decoded ? std::string_view(*decoded) : std::string_view()));
      return;
    }
    case Route::Index: {
      if (index_served) {
        log(LogLevel::Debug, "the index asked for again in one page load");
        responder->respond(forbidden_response());
        return;
      }
      index_served = true;
      auto page = assemble_index(custom_index, custom_head, module_loader(scripts, root_id, headless, token));
      if (!page) {
        std::fprintf(stderr, "webview_host: configuration error: %s\n", page.error().c_str());
        std::exit(1);
      }
      responder->respond(index_response(std::move(*page)));
      return;
    }
    case Route::Events:
      if (!token_ok(request.token_header)) {
        log(LogLevel::Debug, "events request without the page token");
        responder->respond(prevent_default_response(false, 403));
        return;
      }
      responder->respond(events->handle_event(request.data_header));
      return;
    case Route::Messages: {
      // A long script message, under the script channel's rules; its token
      // comes in the header, as on the other channel requests.
      if (!token_ok(request.token_header)) {
        log(LogLevel::Debug, "a message request without the page token");
        responder->respond(forbidden_response());
        return;
      }
      if (auto message = read_ipc_message(request.body)) {
        message->token = request.token_header;
        if (accept_message(*message) && on_message) on_message(std::move(*message));
      }
      responder->respond(text_response(204, ""));
      return;
    }
    case Route::Edits:
      if (!token_ok(request.token_header)) {
        log(LogLevel::Debug, "edits request without the page token");
        responder->respond(forbidden_response());
        return;
      }
      edits->handle_request(std::move(responder));
      return;
    case Route::File: {
      auto decoded = percent_decode(path);
      responder->respond(decoded ? serve_asset(base_folder, *decoded) : text_response(404, "Not Found"));
      return;
    }
  }
}

namespace {

// Answers one WebKit scheme request; unanswered, it fails the request.
class WebkitResponder final : public Responder {
 public:
  explicit WebkitResponder(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~WebkitResponder() override {
    if (!request_) return;
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "superseded by a newer request");
    webkit_uri_scheme_request_finish_error(request_, error);
    g_error_free(error);
    g_object_unref(request_);
  }
  void respond(HttpResponse r) override {
    if (!request_) return;
    auto* body = new std::vector<std::uint8_t>(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                               body);
    const gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : r.headers) {
      if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(response, v.c_str());
      }
      soup_message_headers_append(headers, k.c_str(), v.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request_, response);
    g_object_unref(response);
    g_object_unref(request_);
    request_ = nullptr;
  }

 private:
  WebKitURISchemeRequest* request_;
};

// The request's body as it came; empty when it has none or it could not be
// read whole.
std::string request_body(WebKitURISchemeRequest* request) {
  std::string out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  char chunk[64 * 1024];
  for (;;) {
    const gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
    if (n < 0) out.clear();
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  g_object_unref(body);
  return out;
}

std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& protocol = *static_cast<std::shared_ptr<PageProtocol>*>(data);
  SchemeRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  r.uri = uri ? uri : "";
  r.data_header = request_header(request, "uihost-data");
  r.token_header = request_header(request, std::string(kTokenHeader).c_str());
  r.origin_header = request_header(request, "Origin");
  if (r.method == "POST" && route_for_path(uri_path(r.uri)) == Route::Messages) r.body = request_body(request);
  protocol->handle(r, std::make_unique<WebkitResponder>(request));
}

// Evaluates scripts in one view; the view may go away before an answer. A
// script runs once the page has applied the batches sent before it (the
// edit queue holds it while one is in flight), in the order asked.
class WebViewScripts final : public ScriptRunner, public std::enable_shared_from_this<WebViewScripts> {
 public:
  WebViewScripts(WebKitWebView* view, std::weak_ptr<EditQueue> queue) : view_(view), queue_(std::move(queue)) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  ~WebViewScripts() override {
    if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  void evaluate(std::string script, std::function<void(std::optional<std::string>)> done) override {
    auto queue = queue_.lock();
    if (!queue) {
      run(std::move(script), std::move(done));
      return;
    }
    queue->after_applied([weak = weak_from_this(), script = std::move(script), done = std::move(done)]() mutable {
      if (auto self = weak.lock()) {
        self->run(std::move(script), std::move(done));
      } else if (done) {
        done(std::string("the web view is closed"));
      }
    });
  }
  void call_with_text(std::string body, std::string text, std::function<void(std::optional<std::string>)> done) override {
    auto queue = queue_.lock();
    if (!queue) {
      call(std::move(body), std::move(text), std::move(done));
      return;
    }
    queue->after_applied([weak = weak_from_this(), body = std::move(body), text = std::move(text),
                          done = std::move(done)]() mutable {
      if (auto self = weak.lock()) {
        self->call(std::move(body), std::move(text), std::move(done));
      } else if (done) {
        done(std::string("the web view is closed"));
      }
    });
  }

 private:
  void run(std::string script, std::function<void(std::optional<std::string>)> done) {
    if (!view_) {
      if (done) done(std::string("the web view is closed"));
      return;
    }
    auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          finished(data, value, error);
        },
        callback);
  }

  void call(std::string body, std::string text, std::function<void(std::optional<std::string>)> done) {
    if (!view_) {
      if (done) done(std::string("the web view is closed"));
      return;
    }
    // The variant holds the text where it lies until the view has taken
    // its copy.
    auto* held = new std::string(std::move(text));
    GVariant* value = g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, held->c_str(), held->size() + 1, FALSE,
        [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "text", value);
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.data(), static_cast<gssize>(body.size()), arguments, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          finished(data, value, error);
        },
        callback);
    g_variant_unref(arguments);
  }

  static void finished(gpointer data, JSCValue* value, GError* error) {
    auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(data);
    if (value) g_object_unref(value);
    std::optional<std::string> failure;
    // A script whose last value cannot be handed back (a promise, a page
    // object) has run all the same; only one that threw or was refused
    // failed. The view says so now and then of a script whose value is
    // plain, and a query still waiting on the page would otherwise lose its
    // channel.
    if (error && !g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT)) {
      failure = error->message ? error->message : "script refused";
    }
    if (error) g_error_free(error);
    if (*cb) (*cb)(failure);
    delete cb;
  }

  WebKitWebView* view_;
  std::weak_ptr<EditQueue> queue_;
};

GdkPixbuf* default_icon() {
  // A plain tile in the application's colour.
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 460, 460);
  gdk_pixbuf_fill(icon, 0x3a6ea5ff);
  return icon;
}

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> out;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return out;
  for (gchar** u = uris; *u; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file) {
      out.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  return out;
}

}  // namespace

struct WebviewInstance::Glue {
  WindowId id = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  EventLoopProxy proxy;
  std::shared_ptr<PageProtocol> protocol;
  std::shared_ptr<NativeFileHover> hover;
  WindowCallbacks callbacks;
  std::vector<std::string> drag_paths;
  bool dropping = false;
  std::weak_ptr<DesktopService> desktop;
};

namespace {

using Glue = WebviewInstance::Glue;

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* glue = static_cast<Glue*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto message = read_ipc_message(text ? text : "");
  g_free(text);
  // Only the top frame's bridge reaches this handler; texts that do not
  // parse, messages without this load's token (a document the top frame
  // was navigated to) and a second "initialize" are dropped.
  if (!message || !glue->protocol->accept_message(*message)) return;
  glue->proxy.post(IpcEvent{glue->id, std::move(*message)});
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The window shows the page alone: the main frame never takes a
    // document of another address (an embedded app's host, say), so no
    // other document gets the host's script channel. The load that was
    // refused already gave the page load a new token, so the page is
    // loaded afresh, as after a lost web process; the tree keeps its state.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    WebKitURIRequest* asked = webkit_response_policy_decision_get_request(response);
    const char* asked_uri = asked ? webkit_uri_request_get_uri(asked) : nullptr;
    if (asked_uri != nullptr && main_frame_address_ok(asked_uri)) return FALSE;
    log(LogLevel::Warn, "a main-frame load of another address refused; loading the page again");
    webkit_policy_decision_ignore(decision);
    webkit_web_view_load_uri(view, std::string(kPageUrl).c_str());
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string url = uri ? uri : "";
  switch (decide_navigation(url)) {
    case Navigation::Allow: webkit_policy_decision_use(decision); break;
    case Navigation::OpenExternal:
      open_in_browser(url);
      webkit_policy_decision_ignore(decision);
      break;
    case Navigation::Refuse: webkit_policy_decision_ignore(decision); break;
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Every main-frame load gets its own token before its index is served.
  // A request parked by the page that goes away would swallow the next batch.
  if (event == WEBKIT_LOAD_STARTED) {
    auto& protocol = static_cast<Glue*>(data)->protocol;
    protocol->new_load();
    protocol->edits->drop_parked();
  }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // The tree's state lives in this process: a new page gets it all again.
  log(LogLevel::Warn, "the web process ended; loading the page again");
  webkit_web_view_load_uri(view, std::string(kPageUrl).c_str());
}

// The page asked to close (window.close(), or a WebDriver "close window"):
// the window goes with it, as when the user closes it.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* glue = static_cast<Glue*>(data);
  if (glue->callbacks.close_requested) glue->callbacks.close_requested();
}

// A WebDriver session drives the one view the window already has.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Glue*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Quarn");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* glue = static_cast<Glue*>(data);
  // The tree may keep the window open (unsaved work asks first); it answers
  // at once and shows its question in the page, so the loop never waits.
  if (const auto desktop = glue->desktop.lock(); desktop && desktop->may_close) {
    bool close = true;
    {
      RuntimeLockGuard lock;
      close = desktop->may_close();
    }
    if (!close) {
      glue->proxy.post(PollEvent{glue->id});
      return TRUE;
    }
  }
  if (glue->callbacks.close_requested) glue->callbacks.close_requested();
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* glue = static_cast<Glue*>(data);
  if (glue->callbacks.destroyed) glue->callbacks.destroyed();
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
  auto* glue = static_cast<Glue*>(data);
  auto paths = paths_of(selection);
  if (paths.empty()) return;
  glue->drag_paths = paths;
  glue->hover->set(DragReport{glue->dropping ? DragReport::Kind::Dropped : DragReport::Kind::Entered,
                              std::move(paths), double(x), double(y)});
}

// A click answers its control: the control's tooltip goes and stays away
// while the pointer stays on it, even as it moves there or the page changes
// under it (a menu opening below). WebKit gives the view its tooltip again
// only when the text changes: once the pointer reaches another element.
gboolean on_button_press_hide_tooltip(GtkWidget* view, GdkEventButton*, gpointer) {
  if (gtk_widget_get_has_tooltip(view)) gtk_widget_set_has_tooltip(view, FALSE);
  return FALSE;
}

// A tooltip never takes a click: its window lets the pointer's input
// through to the window under it, so a tooltip over the next control (the
// rail's icons, a menu, the search field) does not swallow the click meant
// for that control.
void let_input_through(GtkWidget* tip) {
  GdkWindow* w = gtk_widget_get_window(tip);
  if (w == nullptr) return;
  cairo_region_t* none = cairo_region_create();
  gdk_window_input_shape_combine_region(w, none, 0, 0);
  cairo_region_destroy(none);
}

gboolean on_query_tooltip(GtkWidget*, gint, gint, gboolean, GtkTooltip*, gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l != nullptr; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_window_get_type_hint(w) != GDK_WINDOW_TYPE_HINT_TOOLTIP) continue;
    if (g_object_get_data(G_OBJECT(w), "webview-host-input-through") != nullptr) continue;
    g_object_set_data(G_OBJECT(w), "webview-host-input-through", GINT_TO_POINTER(1));
    if (gtk_widget_get_realized(GTK_WIDGET(w))) let_input_through(GTK_WIDGET(w));
    g_signal_connect(w, "realize", G_CALLBACK(+[](GtkWidget* tip, gpointer) { let_input_through(tip); }), nullptr);
  }
  g_list_free(windows);
  return FALSE;  // WebKit answers with the text
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto* glue = static_cast<Glue*>(data);
  glue->dropping = false;
  auto current = glue->hover->current();
  if (current && (current->kind == DragReport::Kind::Entered || current->kind == DragReport::Kind::Moved)) {
    glue->hover->set(DragReport{DragReport::Kind::Moved, {}, double(x), double(y)});
  }
  return FALSE;  // not handled: the view goes on as usual
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  static_cast<Glue*>(data)->hover->set(DragReport{DragReport::Kind::Left, {}, 0, 0});
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto* glue = static_cast<Glue*>(data);
  glue->dropping = true;
  glue->hover->set(DragReport{DragReport::Kind::Dropped, glue->drag_paths, double(x), double(y)});
  return FALSE;
}

// The window's place kept between starts: the last size and place it had
// while neither maximized nor gone, and whether it was maximized, written
// half a second after the last change and once more when the window goes.
// The writes run in order on one worker thread of their own, so the main
// loop never waits on the disk; the last one is waited for as the window
// goes, when nothing is left to draw.
struct PlaceKeeper {
  std::filesystem::path file;
  WindowPlace place;
  guint pending = 0;  // the timeout that hands the place to the writer, or 0
  GThreadPool* writer = nullptr;
};

void write_place_off_loop(gpointer item, gpointer data) {
  auto* place = static_cast<WindowPlace*>(item);
  const auto* file = static_cast<const std::filesystem::path*>(data);
  if (!write_window_place(*file, *place)) log(LogLevel::Warn, "could not keep the window's place in " + file->string());
  delete place;
}

// The work area of the monitor at (x, y), or of the primary one without a
// point; empty without a monitor.
ScreenArea work_area(GtkWindow* window, std::optional<std::pair<int, int>> at) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = at ? gdk_display_get_monitor_at_point(display, at->first, at->second) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle r{};
  gdk_monitor_get_workarea(monitor, &r);
  return {r.x, r.y, r.width, r.height};
}

gboolean hand_place_to_writer(gpointer data) {
  auto* keeper = static_cast<PlaceKeeper*>(data);
  keeper->pending = 0;
  g_thread_pool_push(keeper->writer, new WindowPlace(keeper->place), nullptr);
  return G_SOURCE_REMOVE;
}

void write_place_soon(PlaceKeeper* keeper) {
  if (keeper->writer == nullptr) return;  // the window has gone
  if (keeper->pending != 0) g_source_remove(keeper->pending);
  keeper->pending = g_timeout_add(500, hand_place_to_writer, keeper);
}

gboolean on_configure_keep_place(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* keeper = static_cast<PlaceKeeper*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  if (keeper->place.maximized || gtk_window_is_maximized(window)) return FALSE;
  WindowPlace now;
  gtk_window_get_position(window, &now.x, &now.y);
  gtk_window_get_size(window, &now.width, &now.height);
  if (now != keeper->place) {
    keeper->place = now;
    write_place_soon(keeper);
  }
  return FALSE;
}

gboolean on_state_keep_place(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* keeper = static_cast<PlaceKeeper*>(data);
  const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (maximized != keeper->place.maximized) {
    keeper->place.maximized = maximized;
    write_place_soon(keeper);
  }
  return FALSE;
}

// Every place handed over is written before the program can end.
void finish_place_writes(PlaceKeeper* keeper) {
  if (keeper->writer == nullptr) return;
  if (keeper->pending != 0) {
    g_source_remove(keeper->pending);
    hand_place_to_writer(keeper);
  }
  g_thread_pool_free(keeper->writer, FALSE, TRUE);
  keeper->writer = nullptr;
}

void on_destroy_keep_place(GtkWidget*, gpointer data) { finish_place_writes(static_cast<PlaceKeeper*>(data)); }

void forget_place_keeper(gpointer data) {
  auto* keeper = static_cast<PlaceKeeper*>(data);
  finish_place_writes(keeper);
  delete keeper;
}

void keep_window_place(GtkWindow* window, const std::filesystem::path& file, int first_width, int first_height) {
  auto* keeper = new PlaceKeeper{file, {}, 0, nullptr};
  keeper->writer = g_thread_pool_new(write_place_off_loop, &keeper->file, 1, FALSE, nullptr);
  // Read once, before the window shows: a file of a few bytes, and the
  // window needs its size before it can be drawn at all.
  const std::optional<WindowPlace> kept = read_window_place(file);
  const WindowPlace place =
      kept ? fit_window_place(*kept, work_area(window, std::pair{kept->x + kept->width / 2, kept->y + kept->height / 2}))
           : first_window_place(first_width, first_height, work_area(window, std::nullopt));
  gtk_window_set_default_size(window, place.width, place.height);
  gtk_window_move(window, place.x, place.y);
  if (place.maximized) gtk_window_maximize(window);
  keeper->place = place;
  g_object_set_data_full(G_OBJECT(window), "webview-host-place", keeper, forget_place_keeper);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_keep_place), keeper);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state_keep_place), keeper);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy_keep_place), keeper);
}

constexpr const char* kContextMenuScript = R"JS((function () {
  if (document.addEventListener) {
    document.addEventListener("contextmenu", function (event) { event.preventDefault(); }, false);
  } else if (document.attachEvent) {
    document.attachEvent("oncontextmenu", function () { window.event.returnValue = false; });
  }
})();)JS";

}  // namespace

std::unique_ptr<WebviewInstance> WebviewInstance::create(const Config& config, std::shared_ptr<VirtualTree> tree,
                                                         std::shared_ptr<SharedContext> shared, WindowId id,
                                                         WindowCallbacks callbacks) {
  std::unique_ptr<WebviewInstance> self(new WebviewInstance());
  self->id_ = id;
  self->tree_ = tree;

  // 1-2. The window, hidden until its page has started.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.window.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), config.window.decorated);
  auto [w, h] = config.window.inner_size.value_or(std::pair{800, 600});
  if (config.window.place_file)
    keep_window_place(GTK_WINDOW(window), *config.window.place_file, w, h);
  else
    gtk_window_set_default_size(GTK_WINDOW(window), w, h);
  GdkPixbuf* icon = default_icon();
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);

  // 3. The web context, with its data where WebKit keeps it by default.
  WebKitWebContext* context = nullptr;
  if (config.data_directory) {
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", config.data_directory->c_str(), "base-cache-directory", config.data_directory->c_str(),
        nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context = webkit_web_context_new();
  }
  self->context_ = context;
  // Downloads go to the download folder under a name no file has there.
  route_downloads(context);

  // 4. The edit queue, the drag state and the event side.
  self->queue_ = std::make_shared<EditQueue>();
  auto hover = std::make_shared<NativeFileHover>();
  self->events_ = std::make_shared<WebviewEdits>(tree, self->queue_);

  auto protocol = std::make_shared<PageProtocol>();
  protocol->custom_head = config.custom_head;
  protocol->custom_index = config.custom_index;
  protocol->root_id = config.root_name;
  protocol->headless = true;
  protocol->scripts = tree->page_scripts();
  protocol->events = self->events_;
  protocol->edits = self->queue_;
  protocol->base_folder = choose_base_folder(executable_folder());
  protocol->new_load();
  self->protocol_ = protocol;

  // 5. The view with its handlers.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (config.automation) webkit_web_context_set_automation_allowed(context, TRUE);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content, "is-controlled-by-automation",
                                                     config.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);

  auto glue = std::make_shared<Glue>();
  glue->id = id;
  glue->window = GTK_WINDOW(window);
  glue->view = view;
  glue->proxy = shared->proxy;
  glue->protocol = protocol;
  // Long messages come by request: they join the script messages' queue.
  protocol->on_message = [proxy = shared->proxy, id](IpcMessage m) { proxy.post(IpcEvent{id, std::move(m)}); };
  glue->hover = hover;
  glue->callbacks = std::move(callbacks);
  self->glue_ = glue;

  if (config.window.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // The handler lives in a script world of its own, which only the bridge
  // injected into the top frame's own page runs in: a frame, whatever its
  // origin, has no way to post to it.
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_script_message), glue.get());
  const std::string world(kPageWorld);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "ipc", world.c_str());
  {
    const std::string bridge = page_bridge_script();
    const std::string page = std::string(kPageOrigin) + "/*";
    const gchar* allow[] = {page.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), glue.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), glue.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), glue.get());
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), glue.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press_hide_tooltip), nullptr);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
  if (config.automation) g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), glue.get());
  webkit_web_context_register_uri_scheme(
      context, std::string(kScheme).c_str(), on_scheme_request, new std::shared_ptr<PageProtocol>(protocol),
      [](gpointer p) { delete static_cast<std::shared_ptr<PageProtocol>*>(p); });
  if (config.file_drop) {
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), glue.get());
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), glue.get());
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), glue.get());
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), glue.get());
  }
  if (config.background_color) {
    const auto& c = *config.background_color;
    GdkRGBA rgba{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (config.disable_context_menu) {
    WebKitUserScript* script = webkit_user_script_new(kContextMenuScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
  } else {
    webkit_settings_set_enable_developer_extras(settings, TRUE);
  }

  // 6. The menu bar, when the configuration asks for one.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  std::optional<MenuBar> menu = config.menu.set ? config.menu.menu : std::optional<MenuBar>(default_menu_bar());
  if (menu) {
    self->menu_bar_ = init_menu_bar(*menu, GTK_WINDOW(window), view);
    gtk_box_pack_start(GTK_BOX(box), self->menu_bar_, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), glue.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), glue.get());
  gtk_widget_show_all(box);

  // 7. The desktop service.
  auto desktop = std::make_shared<DesktopService>();
  desktop->id = id;
  desktop->window = GTK_WINDOW(window);
  desktop->webview = view;
  desktop->shared = shared;
  desktop->file_hover = hover;
  desktop->scripts = std::make_shared<WebViewScripts>(view, self->queue_);
  desktop->close = [proxy = shared->proxy, id] { proxy.post(CloseEvent{id}); };
  glue->desktop = desktop;
  self->desktop_ = desktop;
  self->events_->set_desktop(desktop);

  // 8. The tree's root contexts.
  self->document_ = std::make_shared<DesktopDocument>(desktop);
  self->history_ = std::make_shared<DesktopHistory>(desktop);
  tree->provide_host_contexts(HostContexts{desktop, self->document_, self->history_});

  // 9. The waker: work for the tree becomes a poll of this window.
  EventLoopProxy proxy = shared->proxy;
  self->waker_ = [proxy, id] { proxy.post(PollEvent{id}); };

  webkit_web_view_load_uri(view, std::string(kPageUrl).c_str());
  return self;
}

WebviewInstance::~WebviewInstance() {
  if (desktop_) {
    desktop_->window = nullptr;
    desktop_->webview = nullptr;
  }
  if (glue_ && glue_->window) {
    g_signal_handlers_disconnect_by_data(glue_->window, glue_.get());
    g_signal_handlers_disconnect_by_data(glue_->view, glue_.get());
    if (context_) g_signal_handlers_disconnect_by_data(context_, glue_.get());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(glue_->view), glue_.get());
    gtk_widget_destroy(GTK_WIDGET(glue_->window));
  }
  if (context_) g_object_unref(context_);
}

GtkWindow* WebviewInstance::window() const { return glue_ ? glue_->window : nullptr; }
WebKitWebView* WebviewInstance::view() const { return glue_ ? glue_->view : nullptr; }

void WebviewInstance::poll_vdom() {
  while (true) {
    // Ready tasks run whether or not the page has applied the last batch:
    // a busy page must not starve them. What they change renders once the
    // page has caught up, as one batch.
    {
      RuntimeLockGuard lock;
      if (!tree_->poll_work(waker_)) return;
    }
    if (!queue_->poll_edits_flushed(waker_)) return;
    RuntimeLockGuard lock;
    queue_->with_mutation_state_mut([this](std::vector<std::uint8_t>& encoder) { tree_->render_dirty(encoder); });
    queue_->send_edits();
  }
}

void WebviewInstance::render_whole_tree() {
  RuntimeLockGuard lock;
  queue_->reset_for_new_page();
  queue_->with_mutation_state_mut([this](std::vector<std::uint8_t>& encoder) { tree_->rebuild(encoder); });
  queue_->send_edits(true);
}

}  // namespace webview_host
