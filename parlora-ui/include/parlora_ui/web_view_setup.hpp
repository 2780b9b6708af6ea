#pragma once
// The application's one-time set-up of its window's web view: media
// streams and WebRTC on, and camera, microphone and device-information
// requests granted while the view shows the application's own page.
#include <string>
#include <string_view>

struct _WebKitWebView;

namespace parlora_ui::web_view_setup {

// Whether `uri` is a page of the application's own scheme (compared
// without regard to letter case, as schemes are).
bool is_app_page(std::string_view uri, std::string_view app_scheme);

// Borrows the view: turns the settings on and connects the permission
// handler, which answers for the application's own page only and leaves
// every other page and request to the view's default decision.
void setup_web_view(_WebKitWebView* view, const std::string& app_scheme);

}  // namespace parlora_ui::web_view_setup
