#pragma once
// The application's own image: the logo, as the page's icon and in the
// application frame.
#include <array>
#include <string_view>

#include <parlora_ui/components/assets.hpp>

#include "quarn_app_assets.hpp"
#include "quarn_client_assets.hpp"

namespace quarn_app::gui {

// Asset paths are relative to "/assets/".
inline constexpr parlora_ui::components::Asset FAVICON{assets::kLogoPng.substr(8)};
inline constexpr parlora_ui::components::Asset LOGO = FAVICON;

// The page's scripts, in the order the head declares them: the git web
// script and the WebRTC peer script. Each enters the list when its file is
// an asset (the git web script is not yet). The QR decoder and its reader
// and the code-editor host are not among them: a scan, and the first code
// editor, load theirs when they first need them.
struct HeadScript {
  std::string_view src;
  bool module;
};
inline constexpr std::array kHeadScripts{
    HeadScript{quarn_client::assets::kWebrtcPeerJs, true},
};

}  // namespace quarn_app::gui
