#pragma once
// One entry of a folder listing. It carries no path: the caller joins the
// listed folder's path and the name.
#include <cstdint>
#include <optional>
#include <string>

namespace parlora_ui::volume {

struct DirEntry {
  std::string name;                      // the last path component, never holding "/"
  bool is_dir = false;
  std::optional<std::uint64_t> size;     // absent for folders
  std::optional<std::string> modified;   // only the drive volume fills it

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

}  // namespace parlora_ui::volume
