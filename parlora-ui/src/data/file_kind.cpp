// The coarse file classes and the size text shared by the explorer and the
// chat screens: one copy of each, so that a file reads alike everywhere.
#include "parlora_ui/explorer/file_kind.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "parlora_ui/data/text.hpp"

namespace parlora_ui::explorer {
namespace {

struct ExtensionRow {
  std::string_view ext;
  FileKind kind;
};
constexpr std::array<ExtensionRow, 32> kExtensions = {{
    {"jpg", FileKind::Image},   {"jpeg", FileKind::Image},    {"png", FileKind::Image},  {"gif", FileKind::Image},
    {"bmp", FileKind::Image},   {"svg", FileKind::Image},     {"webp", FileKind::Image}, {"heic", FileKind::Image},
    {"heif", FileKind::Image},  {"avif", FileKind::Image},    {"mp4", FileKind::Video},  {"mov", FileKind::Video},
    {"m4v", FileKind::Video},   {"ogv", FileKind::Video},     {"mkv", FileKind::Video},  {"webm", FileKind::Video},
    {"mp3", FileKind::Audio},   {"m4a", FileKind::Audio},     {"aac", FileKind::Audio},  {"ogg", FileKind::Audio},
    {"oga", FileKind::Audio},   {"wav", FileKind::Audio},     {"opus", FileKind::Audio}, {"flac", FileKind::Audio},
    {"pdf", FileKind::Pdf},     {"zip", FileKind::Archive},   {"rar", FileKind::Archive}, {"tar", FileKind::Archive},
    {"tgz", FileKind::Archive}, {"bz2", FileKind::Archive},   {"7z", FileKind::Archive}, {"gz", FileKind::Archive},
}};

constexpr std::array<std::string_view, 8> kArchiveSubtypes = {
    "zip", "gzip", "x-tar", "x-gtar", "vnd.rar", "x-7z-compressed", "x-zip-compressed", "x-rar-compressed"};

}  // namespace

FileKind file_kind(std::string_view name, std::optional<std::string_view> mime) {
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = base.substr(dot + 1);
    if (!ext.empty() && ext.find(' ') == std::string_view::npos) {
      const std::string lowered = data::text::ascii_lower(ext);
      for (const auto& row : kExtensions) {
        if (row.ext == lowered) return row.kind;
      }
    }
  }
  if (!mime) return FileKind::Other;
  const std::string_view trimmed = data::text::trim(*mime);
  if (trimmed.empty()) return FileKind::Other;
  const std::string m = data::text::ascii_lower(trimmed);
  const std::size_t sep = m.find('/');
  if (sep == std::string::npos) return FileKind::Other;
  const std::string_view top = std::string_view(m).substr(0, sep);
  if (top == "image") return FileKind::Image;
  if (top == "video") return FileKind::Video;
  if (top == "audio") return FileKind::Audio;
  if (top == "application") {
    std::string_view sub = std::string_view(m).substr(sep + 1);
    sub = sub.substr(0, sub.find(';'));
    if (sub == "pdf") return FileKind::Pdf;
    for (std::string_view a : kArchiveSubtypes) {
      if (sub == a) return FileKind::Archive;
    }
  }
  return FileKind::Other;
}

std::string format_size(std::optional<std::uint64_t> bytes) {
  if (!bytes) return "\u2014";
  const std::uint64_t n = *bytes;
  if (n < 1024) return std::to_string(n) + " B";
  const char* unit = " GB";
  double divisor = 1073741824.0;
  if (n < 1048576) {
    unit = " KB";
    divisor = 1024.0;
  } else if (n < 1073741824) {
    unit = " MB";
    divisor = 1048576.0;
  }
  char buf[64];
  // printf rounds the exact binary quotient to nearest, a tie to even.
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(n) / divisor);
  return std::string(buf) + unit;
}

}  // namespace parlora_ui::explorer
