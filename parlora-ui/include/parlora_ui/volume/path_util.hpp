#pragma once
// The slash-separated paths of the volume interface. The root is the empty
// path; leading and trailing "/" are accepted everywhere.
#include <string>
#include <string_view>

namespace parlora_ui::volume {

// The path without any leading or trailing "/".
std::string_view strip_slashes(std::string_view path);
// The containing folder: the text before the last "/" of the stripped path,
// or the root for a top-level name.
std::string parent_path(std::string_view path);
// The last component of the stripped path.
std::string basename(std::string_view path);
// folder + "/" + name, with the name stripped of surrounding "/"; an empty
// folder or a lone "/" gives the name alone.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace parlora_ui::volume
