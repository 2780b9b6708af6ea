#pragma once
// File dialogs and dropped files: what components receive instead of the
// page's own file access.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json.hpp"
#include "webview_host/chooser.hpp"

namespace webview_host {

// One entry of an input's accept list.
struct Filters {
  enum class Kind { Extension, Mime, Audio, Video, Image };
  Kind kind = Kind::Mime;
  std::string text;  // the extension or the MIME type

  static Filters parse(std::string_view entry);
  std::vector<std::string> as_extensions() const;
  bool operator==(const Filters&) const = default;
};

// The "params" of a "file_dialog" message.
struct FileDialogRequest {
  std::optional<std::string> accept;
  bool multiple = false;
  bool directory = false;
  std::string event;
  std::uint64_t target = 0;
  bool bubbles = false;

  // The dialog's single filter, named "name": every piece of "accept" split
  // at ",", untrimmed, with repeats kept.
  std::vector<std::string> filter_extensions() const;
};
std::optional<FileDialogRequest> read_file_dialog_request(const support::Json& params);

// The chosen or dropped paths, shared by every copy of an event's data.
class NativeFileEngine {
 public:
  explicit NativeFileEngine(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  // The paths that are valid UTF-8, in order.
  std::vector<std::string> files() const;
  const std::vector<std::string>& paths() const { return paths_; }
  // Blocking reads for a worker thread; nothing on any error.
  static std::optional<std::uint64_t> file_size(const std::string& name);
  static std::optional<std::vector<std::uint8_t>> read_file(const std::string& name);
  static std::optional<std::string> read_file_to_string(const std::string& name);

 private:
  std::vector<std::string> paths_;
};

// Form data of a native file dialog: an empty value, valid, no named values.
struct DesktopFileUploadForm {
  std::shared_ptr<const NativeFileEngine> files;
};

// A drag that carries files: the page's pointer record and the native paths.
struct DesktopFileDragEvent {
  support::Json mouse;
  std::shared_ptr<const NativeFileEngine> files;
};

// The latest native drag-and-drop report of one window.
struct DragReport {
  enum class Kind { Entered, Moved, Dropped, Left };
  Kind kind = Kind::Left;
  std::vector<std::string> paths;
  double x = 0;
  double y = 0;
};

class NativeFileHover {
 public:
  void set(DragReport report) { current_ = std::move(report); }
  std::optional<DragReport> current() const { return current_; }
  // The paths a drag event with files carries now: those of an entered or
  // dropped report, else none.
  std::vector<std::string> drag_paths() const;

 private:
  std::optional<DragReport> current_;
};

// The chooser a page's file input asks for: a folder or files, the accept
// list's extensions as the one filter's patterns.
ChooserRequest chooser_request_for(const FileDialogRequest& request);

}  // namespace webview_host
