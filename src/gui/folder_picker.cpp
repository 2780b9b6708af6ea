#include <gtk/gtk.h>

#include "gui/session.hpp"

namespace quarn_app::gui {

std::optional<std::string> pick_mailbox_dir(const std::string& current) {
  // Without a display there is nothing to show; the user types the folder.
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Choose mailbox directory", nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::string start(current);
  while (!start.empty() && (start.front() == ' ' || start.front() == '\t')) start.erase(start.begin());
  while (!start.empty() && (start.back() == ' ' || start.back() == '\t')) start.pop_back();
  if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
  std::optional<std::string> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      // A name that is not UTF-8 comes back with replacement characters,
      // which the login then refuses with a clear message.
      gchar* shown = g_filename_display_name(name);
      out = std::string(shown);
      g_free(shown);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  return out;
}

}  // namespace quarn_app::gui
