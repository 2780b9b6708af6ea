#pragma once
// A ZIP archive held in memory, shown as a read-only volume. The central
// directory is read once when the volume opens; the index built from it
// never changes afterwards, so every listing and lookup works on it. Every
// entry shows under a safe path that reads back (no empty, "." or ".."
// component, no leading "/" or drive, "\" read as "/"), never two under
// one path; entries the reader cannot read are counted, not shown.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parlora_ui/volume/backend.hpp"

namespace parlora_ui::volume {

// No entry larger than this is read, from an archive or from a folder.
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 30;

namespace detail {
class ZipIndex;
}

class ZipVolume final : public VolumeBackend {
 public:
  // Fails for bytes the reader cannot parse ("invalid Zip archive: ..."),
  // for an encrypted archive without a password ("password required") and
  // for a password that does not open the first encrypted file ("incorrect
  // password").
  static VolumeResult<ZipVolume> open(std::string name, Bytes archive, std::optional<std::string> password);

  ZipVolume(ZipVolume&&) noexcept;
  ZipVolume& operator=(ZipVolume&&) noexcept;
  ~ZipVolume() override;

  bool encrypted() const noexcept { return encrypted_; }

  std::string display_root() const override { return name_; }
  bool writable() const override { return false; }
  std::size_t hidden_entries() const override;
  // The paths the hidden files that declare more than kMaxFileSize bytes
  // would have, so that a caller looking for one can say why it is not there.
  const std::vector<std::string>& oversized_files() const;
  VolumeResult<std::vector<DirEntry>> list(std::string_view path) const override;
  VolumeResult<Bytes> read(std::string_view path) const override;
  VolumeResult<Bytes> read_prefix(std::string_view path, std::size_t limit) const override;
  VolumeResult<void> write(std::string_view path, std::span<const std::uint8_t> data) const override;
  VolumeResult<void> create_dir(std::string_view path) const override;
  VolumeResult<void> remove(std::string_view path, bool recursive) const override;
  VolumeResult<void> rename(std::string_view from, std::string_view to) const override;

 private:
  ZipVolume(std::string name, std::optional<std::string> password, bool encrypted,
            std::unique_ptr<detail::ZipIndex> index);

  std::string name_;
  std::optional<std::string> password_;
  bool encrypted_ = false;
  std::unique_ptr<detail::ZipIndex> index_;  // owns the archive's bytes
};

// Whether any entry, file or folder, carries the encrypted flag.
VolumeResult<bool> zip_is_encrypted(const Bytes& archive);
// The content of the file shown at path.
VolumeResult<Bytes> read_entry(const Bytes& archive, std::string_view path, const std::optional<std::string>& password);
// The direct children of the folder prefix (no surrounding "/"; empty for the root).
VolumeResult<std::vector<DirEntry>> list_prefix(const Bytes& archive, std::string_view prefix);

}  // namespace parlora_ui::volume
