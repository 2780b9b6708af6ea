#pragma once
// The names files get when they land in the drive from outside: a received
// attachment, a chat file saved to the drive.
#include <cstddef>
#include <string>
#include <string_view>

namespace api_core::messaging {

// The longest drive name, in bytes.
inline constexpr std::size_t kMaxDriveName = 255;

// A received file's name reduced to one harmless path component of at most
// kMaxDriveName bytes, never cut inside a UTF-8 sequence.
std::string safe_file_name(std::string_view wanted);

// "name.ext" becomes "name (2).ext", "name (3).ext", ..., the name shortened
// so that the whole stays a drive name.
std::string numbered_file_name(const std::string& name, int n);

}  // namespace api_core::messaging
