#include "webview_host/chooser.hpp"

#include <gtk/gtk.h>

#include <optional>

#include "webview_host/file_upload.hpp"

namespace webview_host {

namespace {

// The one open chooser of the process (main thread only).
struct OpenChooser {
  GtkFileChooserNative* dialog = nullptr;
  ChooserDone done;
};
OpenChooser* g_open_chooser = nullptr;

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f; f = f->next) {
    out.emplace_back(static_cast<char*>(f->data));
    g_free(f->data);
  }
  g_slist_free(files);
  return out;
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenChooser*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  ChooserDone done = std::move(open->done);
  if (g_open_chooser == open) g_open_chooser = nullptr;
  g_signal_handlers_disconnect_by_data(dialog, open);
  delete open;
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  // Last: the answer may well open the next chooser.
  if (done) done(std::move(paths));
}

// The window a chooser without a parent belongs to: the active one, else
// the first visible window.
GtkWindow* application_window() {
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = list; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    if (gtk_window_is_active(w)) {
      found = w;
      break;
    }
    if (!found) found = w;
  }
  g_list_free(list);
  return found;
}

std::string trimmed_blanks(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

ChooserDone send_chosen_to(ui_runtime::Sender<std::vector<std::string>> to) {
  return [to](std::vector<std::string> paths) { to.send(std::move(paths)); };
}

}  // namespace

bool chooser_open() { return g_open_chooser != nullptr; }

void show_chooser(const ChooserRequest& request, GtkWindow* parent, ChooserDone done) {
  if (!gtk_init_check(nullptr, nullptr)) {
    if (done) done({});
    return;
  }
  if (g_open_chooser) {
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(g_open_chooser->dialog));
    if (done) done({});
    return;
  }
  const bool folder = request.kind == ChooserRequest::Kind::SelectFolder;
  if (!parent) parent = application_window();
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), parent,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (!folder) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "name");
    if (request.patterns.empty()) gtk_file_filter_add_pattern(filter, "*");
    for (const std::string& pattern : request.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  if (const std::string start = trimmed_blanks(request.start_folder); !start.empty()) {
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
  }
  auto* open = new OpenChooser{dialog, std::move(done)};
  g_open_chooser = open;
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

ui_runtime::Task<std::vector<std::string>> choose(ChooserRequest request, GtkWindow* parent) {
  auto ends = ui_runtime::channel<std::vector<std::string>>();
  ui_runtime::Receiver<std::vector<std::string>> answer = std::move(ends.second);
  show_chooser(request, parent, send_chosen_to(std::move(ends.first)));
  std::optional<std::vector<std::string>> got = co_await answer.recv();
  co_return got ? std::move(*got) : std::vector<std::string>{};
}

ChooserRequest chooser_request_for(const FileDialogRequest& request) {
  ChooserRequest out;
  out.kind = request.directory ? ChooserRequest::Kind::SelectFolder : ChooserRequest::Kind::OpenFile;
  out.multiple = request.multiple;
  // A filter without extensions (a MIME type alone) still lets every file
  // be picked rather than none.
  for (const std::string& ext : request.filter_extensions()) out.patterns.push_back("*." + ext);
  return out;
}

}  // namespace webview_host
