#pragma once
// Where the web view's downloads land: the user's download folder, under a
// name no file there has yet, so a download never replaces a file; and the
// word that it landed, for the page to show with its Open and Show in folder.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace webview_host {

// The XDG download folder ("XDG_DOWNLOAD_DIR" of the user's user-dirs.dirs),
// else ~/Downloads. Not created here.
std::filesystem::path download_folder();

// The one path component a suggested name may become: its last component,
// with controls made "_", and "download" for nothing, "." or "..".
std::string download_name(std::string_view suggested);

// The first of "name.ext", "name (2).ext", "name (3).ext", ... in `folder`
// that no file has and `taken` does not hold. A leading dot is part of the
// name, not an extension (".profile (2)").
std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view name,
                                         const std::function<bool(const std::filesystem::path&)>& taken = {});

struct DownloadOutcome {
  bool ok = false;
  std::string path;   // where it was written (ok), or was to be written
  std::string name;   // its file name there
  std::string error;  // in the user's words (not ok)
};

// Called on the interface thread, runtime lock held, each time a download
// ends. One listener per process; an empty one stops the calls.
void set_download_listener(std::function<void(const DownloadOutcome&)> listener);
// Hands an outcome to the listener, as a download's end does (interface
// thread, runtime lock held by the caller).
void tell_download_listener(const DownloadOutcome& outcome);

// Sends every download of `context` to the download folder under a free name.
void route_downloads(WebKitWebContext* context);

// The desktop's own program for a file of ours, and its file manager with the
// file selected (else its folder opened). False when nothing could be started.
bool open_local_file(const std::string& path);
bool show_in_folder(const std::string& path);

}  // namespace webview_host
