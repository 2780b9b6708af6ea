#pragma once
// Media previews: a file's bytes as a data URL the web view can show.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace parlora_ui::volume::object_url {

// "data:" MIME ";base64," and the bytes; it holds the whole content.
std::string bytes_to_media_url(std::string_view file_name, std::span<const std::uint8_t> bytes);
// A data URL holds nothing to release; kept for the viewers' symmetry.
void revoke_media_url(std::string_view url);
// The media type by the name's last extension (ASCII letters lowered).
std::string mime_for_filename(std::string_view file_name);

}  // namespace parlora_ui::volume::object_url
