#include "webview_host/downloads.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <set>
#include <system_error>

#include "support/encoding.hpp"
#include "webview_host/log.hpp"
#include "webview_host/runtime_lock.hpp"

namespace webview_host {

namespace fs = std::filesystem;

namespace {

std::function<void(const DownloadOutcome&)>& listener() {
  static std::function<void(const DownloadOutcome&)> f;
  return f;
}

// Paths handed to downloads still being written: the file appears only when
// WebKit gets to it, and a second download of the same name meanwhile must
// not be given the same path.
std::set<std::string>& in_flight() {
  static std::set<std::string> paths;
  return paths;
}

struct Pending {
  std::string path;
  std::string name;
  bool reported = false;
};

void report(Pending& p, bool ok, std::string error) {
  if (p.reported) return;
  p.reported = true;
  in_flight().erase(p.path);
  RuntimeLockGuard lock;
  tell_download_listener(DownloadOutcome{ok, p.path, p.name, std::move(error)});
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  const fs::path folder = download_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path target = free_download_path(folder, download_name(suggested ? suggested : ""),
                                             [](const fs::path& q) { return in_flight().contains(q.string()); });
  p->path = target.string();
  p->name = target.filename().string();
  in_flight().insert(p->path);
  // Even if a file of that name appears before WebKit writes it, it is
  // never replaced: the download fails instead.
  webkit_download_set_allow_overwrite(download, FALSE);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(p->path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    if (error) g_error_free(error);
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_finished(WebKitDownload*, gpointer data) { report(*static_cast<Pending*>(data), true, ""); }

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  std::string why = "The download could not be saved";
  if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    why = "The download was cancelled";
  } else if (error && error->message) {
    why += std::string(": ") + error->message;
  }
  // "finished" follows "failed"; the first word is the one shown.
  report(*p, false, why);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto* pending = new Pending;
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), pending);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), pending);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), pending);
  g_object_set_data_full(G_OBJECT(download), "quarn-download", pending,
                         [](gpointer p) { delete static_cast<Pending*>(p); });
}

bool launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    log(LogLevel::Warn, std::string("could not open ") + uri + ": " +
                            (error && error->message ? error->message : "unknown"));
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return {};
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace

fs::path download_folder() {
  // Read again each time: the user may have moved the folder since start.
  g_reload_user_special_dirs_cache();
  if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && dir[0] != '\0') {
    return fs::path(dir);
  }
  return fs::path(g_get_home_dir()) / "Downloads";
}

std::string download_name(std::string_view suggested) {
  std::string name = support::lossy_utf8(suggested);
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '_';
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

fs::path free_download_path(const fs::path& folder, std::string_view name,
                            const std::function<bool(const fs::path&)>& taken) {
  const std::string whole(name);
  std::size_t dot = whole.rfind('.');
  if (dot == 0 || dot == std::string::npos) dot = whole.size();
  const std::string stem = whole.substr(0, dot);
  const std::string ext = whole.substr(dot);
  for (unsigned n = 1;; ++n) {
    const fs::path candidate = folder / (n == 1 ? whole : stem + " (" + std::to_string(n) + ")" + ext);
    std::error_code ec;
    const bool exists = fs::symlink_status(candidate, ec).type() != fs::file_type::not_found;
    if (!exists && !(taken && taken(candidate))) return candidate;
  }
}

void set_download_listener(std::function<void(const DownloadOutcome&)> f) { listener() = std::move(f); }

void tell_download_listener(const DownloadOutcome& outcome) {
  if (listener()) listener()(outcome);
}

void route_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

bool open_local_file(const std::string& path) {
  const std::string uri = file_uri(path);
  return !uri.empty() && launch_uri(uri);
}

bool show_in_folder(const std::string& path) {
  const std::string uri = file_uri(path);
  if (uri.empty()) return false;
  const std::string folder = file_uri(fs::path(path).parent_path().string());
  // The file manager's own interface selects the file; without one, the
  // folder opens in whatever the desktop opens folders with. Asked without
  // waiting: the interface thread never waits on the bus.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return launch_uri(folder);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply != nullptr) {
          g_variant_unref(reply);
        } else {
          launch_uri(*folder);
        }
      },
      new std::string(folder));
  g_object_unref(bus);
  return true;
}

}  // namespace webview_host
