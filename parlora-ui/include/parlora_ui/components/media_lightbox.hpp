#pragma once
// A full-window viewer over a list of media files: one picture, video,
// audio file or PDF document at a time, with its name, a position counter,
// previous and next, and a close button. It keeps no state: the owner holds
// the list and the position and hears about moves and closing through the
// two callbacks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

namespace parlora_ui::components {

enum class MediaLightboxKind : std::uint8_t { Image = 0, Video = 1, Audio = 2, Pdf = 3 };

struct MediaLightboxItem {
  std::string path;  // the owner's identifier of the file; never shown
  std::string name;  // the title, the picture's alternative text, the frame's title
  std::string src;   // a URL the web view loads directly (a data: URL here)
  MediaLightboxKind kind = MediaLightboxKind::Image;
  friend bool operator==(const MediaLightboxItem&, const MediaLightboxItem&) = default;
};

struct MediaLightboxProps {
  std::vector<MediaLightboxItem> items;
  std::size_t index = 0;  // past the end shows the last item
  ui_runtime::Callback<void()> on_close;
  ui_runtime::Callback<void(std::size_t)> on_navigate;
  friend bool operator==(const MediaLightboxProps&, const MediaLightboxProps&) = default;
};
ui_runtime::Element MediaLightbox(const MediaLightboxProps& props);

// The positions the lightbox offers from `current` among `count` items
// (count at least 1): they wrap around at both ends.
std::size_t media_lightbox_previous(std::size_t current, std::size_t count);
std::size_t media_lightbox_next(std::size_t current, std::size_t count);

}  // namespace parlora_ui::components
