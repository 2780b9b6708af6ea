#pragma once
// Turning a selection of volume entries into a ZIP archive in memory: the
// collector gathers (archive name, content) pairs through any volume, the
// writer packs them, AES-256 encrypted when a password is given.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parlora_ui/volume/backend.hpp"

namespace parlora_ui::volume {

using ZipPair = std::pair<std::string, Bytes>;

// The collector stops once the gathered contents pass this many bytes.
inline constexpr std::uint64_t kMaxSelectionSize = std::uint64_t{2} << 30;

// What a selection gathers: the files in walk order and, in the same order,
// the paths that could not be read with the reason (a file gone or damaged,
// a link out of the volume's root, a device).
struct Collected {
  std::vector<ZipPair> files;
  std::vector<std::pair<std::string, VolumeError>> skipped;
};

// Every readable file below the selected paths, in walk order; a selected
// file is named by its base name, a file below a selected folder keeps that
// folder's own name as its first component. What cannot be read is skipped
// and noted; only a selection past the size bounds fails whole.
VolumeResult<Collected> collect_paths_for_zip(const VolumeBackend& volume, const std::vector<std::string>& paths);
// The walk below one selected path base, starting at path.
VolumeResult<void> collect_one(const VolumeBackend& volume, std::string_view path, std::string_view base,
                               Collected& out);
// A short account of what was skipped, for a status line: the first few
// paths and how many more ("a.txt (file too large), b and 3 more").
std::string skipped_summary(const std::vector<std::pair<std::string, VolumeError>>& skipped);
// A Deflate archive of the pairs in order, dated 1980-01-01 00:00:00 with
// mode 0644, no folder entries; AES-256 when password is present and not empty.
// deflate_level 1..9 trades size for time; 0 keeps the writer's own default
// (its smallest output), which archives a person keeps want. With
// `no_modes` the entries are written as from MS-DOS with no attributes
// instead of with mode 0644, so that an unpacker gives them its own modes.
VolumeResult<Bytes> create_zip_bytes(const std::vector<ZipPair>& entries, const std::optional<std::string>& password,
                                     std::uint32_t deflate_level = 0, bool no_modes = false);
// The same over entries the caller keeps: names and contents are read in
// place, not copied, until the archive is written.
using ZipView = std::pair<std::string_view, std::span<const std::uint8_t>>;
VolumeResult<Bytes> create_zip_bytes_from(const std::vector<ZipView>& entries, const std::optional<std::string>& password,
                                          std::uint32_t deflate_level = 0, bool no_modes = false);

}  // namespace parlora_ui::volume
