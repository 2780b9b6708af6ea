#pragma once
// The read-only viewer of pictures, video, audio and PDF files: the file's
// name over the media element the web view draws from a data URL.
#include <cstdint>
#include <string_view>

#include <ui_runtime/element.hpp>

#include "office/apps.hpp"

namespace office_ui::hosts {

enum class MediaKind : std::uint8_t { Image = 0, Video = 1, Audio = 2, Pdf = 3 };

struct MediaViewerHostProps {
  office::apps::MediaFile file;
  MediaKind kind = MediaKind::Image;
  friend bool operator==(const MediaViewerHostProps&, const MediaViewerHostProps&) = default;
};
ui_runtime::Element MediaViewerHost(const MediaViewerHostProps& props);

// What the viewer hands its first URL to when it leaves the page; the
// media URLs' own release unless a test counts the calls.
using MediaUrlRevoker = void (*)(std::string_view url);
void set_media_url_revoker(MediaUrlRevoker revoker);

}  // namespace office_ui::hosts
