#pragma once
// The explorer's coarse file classes, used for attachments and the files
// shared in a chat: the extension decides, the MIME type breaks ties. And
// the size text of an item or attachment, which the chat screens share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlora_ui::explorer {

enum class FileKind : std::uint8_t { Image = 0, Video = 1, Audio = 2, Pdf = 3, Archive = 4, Other = 5 };

// `name` may be a bare name or a path; `mime` none when there is no type.
FileKind file_kind(std::string_view name, std::optional<std::string_view> mime);

// "—" for none, "512 B", "1.2 KB", "3.0 MB", "5120.0 GB": one decimal of
// powers of 1024 above 1023 bytes.
std::string format_size(std::optional<std::uint64_t> bytes);

}  // namespace parlora_ui::explorer
