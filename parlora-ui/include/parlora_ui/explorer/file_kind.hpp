#pragma once
// The explorer's coarse file classes, used for attachments and the files
// shared in a chat: the extension decides, the MIME type breaks ties.
#include <cstdint>
#include <optional>
#include <string_view>

namespace parlora_ui::explorer {

enum class FileKind : std::uint8_t { Image = 0, Video = 1, Audio = 2, Pdf = 3, Archive = 4, Other = 5 };

// `name` may be a bare name or a path; `mime` none when there is no type.
FileKind file_kind(std::string_view name, std::optional<std::string_view> mime);

}  // namespace parlora_ui::explorer
