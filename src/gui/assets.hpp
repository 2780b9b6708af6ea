#pragma once
// The application's own image: the logo, as the page's icon and in the
// application frame.
#include <array>
#include <string_view>

#include <parlora_ui/components/assets.hpp>

#include "office_ui_assets.hpp"
#include "quarn_app_assets.hpp"
#include "quarn_client_assets.hpp"

namespace quarn_app::gui {

// Asset paths are relative to "/assets/".
inline constexpr parlora_ui::components::Asset FAVICON{assets::kLogoPng.substr(8)};
inline constexpr parlora_ui::components::Asset LOGO = FAVICON;

// The page's scripts, in the order the head declares them: the git web
// script, the WebRTC peer script and the code-editor host. Each enters the
// list when its file is an asset (the git web script is not yet). The QR
// decoder and its reader are not among them: a scan loads them when it
// first needs them.
struct HeadScript {
  std::string_view src;
  bool module;
};
inline constexpr std::array kHeadScripts{
    HeadScript{quarn_client::assets::kWebrtcPeerJs, true},
    HeadScript{office_ui::assets::kMonacoHostJs, false},
};

}  // namespace quarn_app::gui
