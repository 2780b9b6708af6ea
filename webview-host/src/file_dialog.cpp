#include <gtk/gtk.h>

#include "webview_host/file_upload.hpp"

namespace webview_host {

std::vector<std::string> get_file_event(const FileDialogRequest& request, void* parent_window) {
  const GtkFileChooserAction action =
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent_window ? GTK_WINDOW(parent_window) : nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (!request.directory) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "name");
    const auto extensions = request.filter_extensions();
    // A filter without extensions (a MIME type alone) still lets every file
    // be picked rather than none.
    if (extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
    for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  std::vector<std::string> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
      out.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dialog);
  return out;
}

}  // namespace webview_host
