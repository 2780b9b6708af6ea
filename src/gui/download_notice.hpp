#pragma once
// The word that a download landed: which file, in which folder, with Open and
// Show in folder, or why it could not be saved. It stays until dismissed or
// the next download ends, so the user has time to act on it.
#include <functional>
#include <string>

#include <ui_runtime/element.hpp>

#include "webview_host/downloads.hpp"

namespace quarn_app::gui {

struct DownloadNoticeProps {
  // What the two actions start; the desktop's own by default.
  std::function<bool(const std::string&)> open = webview_host::open_local_file;
  std::function<bool(const std::string&)> show = webview_host::show_in_folder;
  friend bool operator==(const DownloadNoticeProps&, const DownloadNoticeProps&) { return true; }
};
ui_runtime::Element DownloadNotice(const DownloadNoticeProps& props);

// "~/Downloads" for a folder in the home folder, else the whole path.
std::string shown_folder(const std::string& file_path);

}  // namespace quarn_app::gui
