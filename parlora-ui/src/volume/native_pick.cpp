// The "Mount folder" chooser. It runs a modal GTK dialog, so it belongs to
// the target that links the toolkit; the core volumes stay free of it.
#include "parlora_ui/volume/native.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace parlora_ui::volume {

VolumeResult<NativeVolume> NativeVolume::pick() {
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Mount folder", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  std::unique_ptr<gchar, decltype(&g_free)> chosen(nullptr, &g_free);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
    chosen.reset(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
  gtk_widget_destroy(dialog);
  if (!chosen) return std::unexpected(VolumeError::cancelled());
  return NativeVolume::open(chosen.get());
}

}  // namespace parlora_ui::volume
