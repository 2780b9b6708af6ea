#pragma once
// The desktop's file and folder chooser. It is shown beside the window and
// answers from the main loop later: nothing here runs a loop of its own, so
// while a person chooses the window keeps drawing, the page keeps answering
// and no lock is held on their behalf.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui_runtime/task.hpp"

typedef struct _GtkWindow GtkWindow;

namespace webview_host {

struct ChooserRequest {
  enum class Kind : std::uint8_t { OpenFile, SelectFolder };
  Kind kind = Kind::OpenFile;
  std::string title;
  bool multiple = false;
  // The name patterns of the one filter ("*.txt"); none lets every file be
  // picked.
  std::vector<std::string> patterns;
  // Where the chooser opens; blank leaves that to the chooser.
  std::string start_folder;
};

// Gets the chosen paths in the file system's encoding, none when the
// chooser was cancelled or closed.
using ChooserDone = std::function<void(std::vector<std::string>)>;

// Shows the chooser modal to `parent` (without one, to the application's
// active window) and returns at once; `done` runs once, on the main loop.
// While a chooser is open another request brings it to the front and is
// answered with none. Without a display `done` gets none at once.
void show_chooser(const ChooserRequest& request, GtkWindow* parent, ChooserDone done);

// The same for a task of the component runtime.
ui_runtime::Task<std::vector<std::string>> choose(ChooserRequest request, GtkWindow* parent = nullptr);

// Whether a chooser of this process is open.
bool chooser_open();

}  // namespace webview_host
