#pragma once
// Offering bytes as a file download through the web view.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace parlora_ui::volume::download {

// The script that saves the bytes under the file name; it sends no reply.
std::string download_bytes_script(std::string_view file_name, std::span<const std::uint8_t> bytes);

}  // namespace parlora_ui::volume::download
