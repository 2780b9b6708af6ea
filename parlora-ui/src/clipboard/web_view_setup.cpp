#include "parlora_ui/web_view_setup.hpp"

#include <webkit2/webkit2.h>

namespace parlora_ui::web_view_setup {
namespace {

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer scheme) {
  const bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  if (!media) return FALSE;
  // Only the application's own page gets the camera and the microphone;
  // a page of any other origin gets the view's default answer.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_app_page(uri, static_cast<const char*>(scheme))) return FALSE;
  webkit_permission_request_allow(request);
  return TRUE;
}

}  // namespace

bool is_app_page(std::string_view uri, std::string_view app_scheme) {
  if (app_scheme.empty() || uri.size() <= app_scheme.size() || uri[app_scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < app_scheme.size(); ++i) {
    if (g_ascii_tolower(uri[i]) != g_ascii_tolower(app_scheme[i])) return false;
  }
  return true;
}

void setup_web_view(_WebKitWebView* view, const std::string& app_scheme) {
  if (view == nullptr) return;
  if (WebKitSettings* settings = webkit_web_view_get_settings(view)) {
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
  }
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), g_strdup(app_scheme.c_str()),
                        [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
}

}  // namespace parlora_ui::web_view_setup
