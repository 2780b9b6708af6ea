#pragma once
// A volume over a folder of the local file system. The folder is opened once
// at mount and every operation works relative to that descriptor: a path is
// resolved by the kernel so that it cannot lead outside the folder, even
// when a component is swapped for a symbolic link while the operation runs.
#include <filesystem>
#include <memory>
#include <string>

#include "parlora_ui/volume/backend.hpp"

namespace parlora_ui::volume {

class NativeVolume final : public VolumeBackend {
 public:
  // Fails with the system's text when the path cannot be examined and with
  // "not a directory: " and the path when it is not a folder.
  static VolumeResult<NativeVolume> open(const std::filesystem::path& folder);

  // The file-system location the volume path names: canonical for an
  // existing entry, the canonical root plus the segments for a missing one.
  VolumeResult<std::filesystem::path> resolve(std::string_view path) const;

  const std::filesystem::path& root() const noexcept { return root_; }

  std::string display_root() const override { return name_; }
  VolumeResult<std::vector<DirEntry>> list(std::string_view path) const override;
  VolumeResult<std::vector<DirEntry>> list_where(std::string_view path,
                                                 const std::function<bool(const DirEntry&)>& keep) const override;
  VolumeResult<Bytes> read(std::string_view path) const override;
  VolumeResult<Bytes> read_prefix(std::string_view path, std::size_t limit) const override;
  VolumeResult<void> write(std::string_view path, std::span<const std::uint8_t> data) const override;
  VolumeResult<void> create_dir(std::string_view path) const override;
  VolumeResult<void> remove(std::string_view path, bool recursive) const override;
  VolumeResult<void> rename(std::string_view from, std::string_view to) const override;

 private:
  struct Root;
  NativeVolume(std::filesystem::path root, std::string name, std::shared_ptr<const Root> fd);

  std::filesystem::path root_;  // as given to open
  std::string name_;
  std::shared_ptr<const Root> fd_;  // the folder's descriptor, opened at mount
};

}  // namespace parlora_ui::volume
