#include <glib.h>

#include <webview_host/chooser.hpp>

#include "gui/session.hpp"

namespace quarn_app::gui {

ui_runtime::Task<std::optional<std::string>> pick_mailbox_dir(std::string current) {
  webview_host::ChooserRequest request;
  request.kind = webview_host::ChooserRequest::Kind::SelectFolder;
  request.title = "Choose mailbox directory";
  request.start_folder = std::move(current);
  auto choosing = webview_host::choose(std::move(request));
  const std::vector<std::string> chosen = co_await std::move(choosing);
  if (chosen.empty()) co_return std::nullopt;
  // A name that is not UTF-8 comes back with replacement characters, which
  // the login then refuses with a clear message.
  gchar* shown = g_filename_display_name(chosen.front().c_str());
  std::string out(shown);
  g_free(shown);
  co_return out;
}

}  // namespace quarn_app::gui
