#pragma once
// Printing a finished HTML document on its own, not the app's page: a web
// view that is never shown, with scripts off, is given the document and
// printed by WebKit's print operation.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace webview_host {

struct PrintRequest {
  std::string html;
  // The window the system print dialog belongs to (may be null).
  GtkWindow* parent = nullptr;
  // Print straight into this PDF file, without a dialog.
  std::optional<std::filesystem::path> pdf;
};

// Starts the print from the event loop (the dialog never opens inside the
// caller's handler) and calls `done` there with an empty text once printed,
// else with why not ("cancelled" when the user closed the dialog).
void print_html(PrintRequest request, std::function<void(std::string)> done);

}  // namespace webview_host
