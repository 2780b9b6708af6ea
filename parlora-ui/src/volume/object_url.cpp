#include "parlora_ui/volume/object_url.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "support/encoding.hpp"

namespace parlora_ui::volume::object_url {

std::string mime_for_filename(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTable = {{
      {"png", "image/png"},        {"gif", "image/gif"},         {"svg", "image/svg+xml"},
      {"bmp", "image/bmp"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},      {"mp4", "video/mp4"},         {"ogv", "video/ogg"},
      {"mov", "video/quicktime"},  {"mkv", "video/x-matroska"},  {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},         {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},        {"m4a", "audio/mp4"},         {"flac", "audio/flac"},
      {"pdf", "application/pdf"},  {"", "application/octet-stream"},
  }};
  const std::size_t dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(file_name.substr(dot + 1));
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [e, mime] : kTable) {
      if (!e.empty() && e == ext) return std::string(mime);
    }
  }
  return "application/octet-stream";
}

std::string bytes_to_media_url(std::string_view file_name, std::span<const std::uint8_t> bytes) {
  // Encoded straight into its place: a video's URL is tens of megabytes.
  const std::string head = "data:" + mime_for_filename(file_name) + ";base64,";
  std::string url(head.size() + support::base64_encoded_size(bytes.size()), '\0');
  std::copy(head.begin(), head.end(), url.begin());
  support::base64_encode_to(bytes, url.data() + head.size());
  return url;
}

void revoke_media_url(std::string_view) {}

}  // namespace parlora_ui::volume::object_url
