#pragma once
// The calls section and the in-call screen: the control button, the video
// tile, the call screen and its page, the call list with its rows, the
// calls layout, the welcome card and a call's details.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "parlora_ui/components/buttons.hpp"
#include "parlora_ui/data/icon_kind.hpp"
#include "parlora_ui/data/models.hpp"
#include "parlora_ui/nav.hpp"
#include "parlora_ui/state/call_controller.hpp"

namespace parlora_ui::components {

// The served addresses of the two animated stand-ins for live video.
inline constexpr const char* kRemoteFeedUrl = "/assets/mock-remote-feed.gif";
inline constexpr const char* kSelfFeedUrl = "/assets/mock-self-feed.gif";

struct CallControlButtonProps {
  IconKind kind = IconKind::Call;
  std::string label;
  MouseHandler onclick;
  bool danger = false;
  bool success = false;
  bool active = false;
  bool disabled = false;
  friend bool operator==(const CallControlButtonProps&, const CallControlButtonProps&) = default;
};
ui_runtime::Element CallControlButton(const CallControlButtonProps& props);

struct VideoTileProps {
  std::string label;
  bool camera_on = false;
  std::optional<ui_runtime::Element> media;
  std::optional<std::string> image_src;
  std::string emoji;
  std::uint64_t color_seed = 0;
  std::string cls;  // "relative h-full w-full overflow-hidden bg-[#202c33]" when empty
  bool pip = false;
  friend bool operator==(const VideoTileProps&, const VideoTileProps&) = default;
};
ui_runtime::Element VideoTile(const VideoTileProps& props);

struct CallScreenProps {
  std::size_t contact_id = 0;
  std::string kind;  // of a call the screen starts: "video", else voice
  std::optional<ui_runtime::Element> remote_media;
  std::optional<ui_runtime::Element> self_media;
  std::optional<ui_runtime::Element> share_media;
  std::optional<ui_runtime::Callback<void()>> on_toggle_share;
  std::optional<ui_runtime::Callback<void()>> on_minimize;
  bool mock_feeds = false;
  friend bool operator==(const CallScreenProps&, const CallScreenProps&) = default;
};
ui_runtime::Element CallScreen(const CallScreenProps& props);

// "00:07", "01:15", "125:00": minutes do not wrap into hours.
std::string elapsed_label(std::uint32_t secs);

struct ActiveCallPageProps {
  std::size_t contact_id = 0;
  std::string kind;
  std::optional<ui_runtime::Element> remote_media;
  std::optional<ui_runtime::Element> self_media;
  bool mock_feeds = false;
  friend bool operator==(const ActiveCallPageProps&, const ActiveCallPageProps&) = default;
};
ui_runtime::Element ActiveCallPage(const ActiveCallPageProps& props);

struct CallListItemProps {
  data::models::CallEntry entry;
  bool active = false;
  friend bool operator==(const CallListItemProps&, const CallListItemProps&) = default;
};
ui_runtime::Element CallListItem(const CallListItemProps& props);

struct CallListProps {
  nav::NavTarget active = nav::NavTarget::Calls();
  friend bool operator==(const CallListProps&, const CallListProps&) = default;
};
ui_runtime::Element CallList(const CallListProps& props);

// A git URL as the "New call" sheet shows it: without the user information
// ("name:token@") of its authority.
std::string git_url_for_display(const std::string& url);

struct CallsLayoutProps {
  nav::NavTarget active = nav::NavTarget::Calls();
  ui_runtime::Element children;
  friend bool operator==(const CallsLayoutProps&, const CallsLayoutProps&) = default;
};
ui_runtime::Element CallsLayout(const CallsLayoutProps& props);

struct CallsProps {
  friend bool operator==(const CallsProps&, const CallsProps&) = default;
};
ui_runtime::Element Calls(const CallsProps& props);

struct CallDetailsProps {
  std::uint64_t id = 0;
  friend bool operator==(const CallDetailsProps&, const CallDetailsProps&) = default;
};
ui_runtime::Element CallDetails(const CallDetailsProps& props);

// Starts an outgoing call to `contact_id` (replacing any current one),
// starts its phases and opens the active-call route.
void start_outgoing_call(ui_runtime::Signal<call_state::CallController> calls, const nav::Nav& nav,
                         std::uint64_t contact_id, bool video);

}  // namespace parlora_ui::components
