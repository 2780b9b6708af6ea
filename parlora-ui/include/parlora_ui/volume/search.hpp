#pragma once
// Walks over any volume: every folder path (the explorer's folder tree) and
// every entry whose path or name contains a query (the search box). They use
// only the volume's list and keep their own stack, so the depth of a tree
// costs heap, not call stack.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parlora_ui/volume/backend.hpp"

namespace parlora_ui::volume {

// A walk stops with "folder tree too large" once the folder paths it has
// visited pass this many bytes in all.
inline constexpr std::uint64_t kMaxWalkPathBytes = std::uint64_t{64} << 20;

struct SearchHit {
  DirEntry entry;    // as the folder's listing gave it
  std::string path;  // join_path of the listed folder and the name

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// Appends folder and every folder below it, depth-first pre-order in listing
// order. On failure what out holds already stays in it.
VolumeResult<void> collect_dirs(const VolumeBackend& volume, std::string_view folder, std::vector<std::string>& out);
// The folder paths from start, or the first error.
VolumeResult<std::vector<std::string>> list_tree(const VolumeBackend& volume, std::string_view start);
// Every file and folder whose ASCII-lower-cased path or name contains the
// query (trimmed of white space, ASCII-lower-cased), sorted by lower-cased path.
VolumeResult<std::vector<SearchHit>> search_entries(const VolumeBackend& volume, std::string_view query);

}  // namespace parlora_ui::volume
