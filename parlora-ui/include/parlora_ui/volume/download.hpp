#pragma once
// Offering bytes as a file download through the web view.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace parlora_ui::volume::download {

// The name a download is offered under: each C0 control, DEL, U+2028 and
// U+2029 (which the web view's download headers cannot carry: a line feed
// there stalls the page) becomes "_", ill-formed UTF-8 becomes U+FFFD, and a
// name of nothing else, or an empty one, is "download".
std::string download_file_name(std::string_view name);
// The script that saves the bytes under the file name (as
// download_file_name gives it); it sends no reply.
std::string download_bytes_script(std::string_view file_name, std::span<const std::uint8_t> bytes);

}  // namespace parlora_ui::volume::download
