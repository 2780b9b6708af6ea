#pragma once
// A volume whose whole tree lives in memory; the demo volume "Demo" that the
// file explorer mounts when it has no other. Nothing reaches the disk.
#include <map>
#include <mutex>
#include <string>

#include "parlora_ui/volume/backend.hpp"

namespace parlora_ui::volume {

class MemoryVolume final : public VolumeBackend {
 public:
  struct Node {
    enum class Kind : std::uint8_t { Dir, File };
    Kind kind = Kind::Dir;
    Bytes bytes;  // a file's content
  };

  // An empty volume: only the root folder.
  explicit MemoryVolume(std::string name);
  // The sample tree: Documents, Media, Pictures and readme.txt.
  static MemoryVolume demo();

  MemoryVolume(MemoryVolume&& other) noexcept;

  std::string display_root() const override { return name_; }
  VolumeResult<std::vector<DirEntry>> list(std::string_view path) const override;
  VolumeResult<Bytes> read(std::string_view path) const override;
  VolumeResult<Bytes> read_prefix(std::string_view path, std::size_t limit) const override;
  VolumeResult<void> write(std::string_view path, std::span<const std::uint8_t> data) const override;
  VolumeResult<void> create_dir(std::string_view path) const override;
  VolumeResult<void> remove(std::string_view path, bool recursive) const override;
  VolumeResult<void> rename(std::string_view from, std::string_view to) const override;

 private:
  std::string name_;
  // Keys are stripped paths, the root the empty key; the parent of every key
  // is a folder key. One lock covers each whole operation.
  mutable std::mutex mutex_;
  mutable std::map<std::string, Node> entries_;
};

}  // namespace parlora_ui::volume
