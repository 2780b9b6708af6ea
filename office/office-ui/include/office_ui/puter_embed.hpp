#pragma once
// The four embedded web apps, each shown in a sandboxed inline frame. Their
// folder is reached on a host of the scheme of its own, never on the page's:
// a frame there gets its own origin, so it can neither read the page nor
// reach the host's channel, and its messages arrive with that origin.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <ui_runtime/element.hpp>

namespace office_ui::puter_embed {

enum class PuterAppId : std::uint8_t { Calendar = 0, PhotoStudio = 1, VectorStudio = 2, Tasks = 3 };

// The apps' folder as the page reaches it; one subfolder per slug.
inline constexpr std::string_view PUTER_APPS = "uihost://puter-apps";
// What the frame may do: scripts, its own storage, forms, dialogs and
// downloads; no top navigation and no popups.
inline constexpr std::string_view kPuterSandbox =
    "allow-scripts allow-same-origin allow-forms allow-modals allow-downloads";

std::string_view puter_app_title(PuterAppId app);
std::string_view puter_app_slug(PuterAppId app);

// The frame's address; with the drive bridge the app keeps its data in the
// user's drive through "puter-drive" messages to the page.
std::string puter_app_url_with_bridge(PuterAppId app, bool drive_bridge);

struct PuterAppHostProps {
  PuterAppId app = PuterAppId::Calendar;
  std::optional<std::string> subtitle;  // the default line when absent
  bool show_header = false;
  bool drive_bridge = false;
  friend bool operator==(const PuterAppHostProps&, const PuterAppHostProps&) = default;
};
ui_runtime::Element PuterAppHost(const PuterAppHostProps& props);

}  // namespace office_ui::puter_embed
