#pragma once
// The disk cache of downloaded model files: relative keys with "/"
// separators, one file each below the root. A value is written beside its
// final name and renamed over it, so a reader sees the old or the new file,
// never a part.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "ai_core/error.hpp"
#include "inference/bytes.hpp"

namespace ai_core {

// A download in progress, kept beside its key's final file until it is
// whole and checked, and left in place when a download stops so that the
// next one resumes where it stopped.
class PartialFile {
 public:
  virtual ~PartialFile() = default;
  virtual std::uint64_t size() const = 0;
  // The bytes already there, from the start, in pieces; `piece` returning
  // false stops the reading with Cancelled.
  virtual std::expected<void, Error> read_all(const std::function<bool(std::span<const std::uint8_t>)>& piece) = 0;
  virtual std::expected<void, Error> append(std::span<const std::uint8_t> bytes) = 0;
  // Back to no bytes, for a download that starts over.
  virtual std::expected<void, Error> clear() = 0;
  // Makes the bytes the key's value: synced, then renamed over it.
  virtual std::expected<void, Error> commit() = 0;
  // Removes the partial file.
  virtual void discard() = 0;
};

class ByteCache {
 public:
  virtual ~ByteCache() = default;
  // The whole value; nothing when the key was never stored.
  virtual std::expected<std::optional<inference::Bytes>, Error> get(std::string_view key) const = 0;
  virtual std::expected<void, Error> put(std::string_view key, std::span<const std::uint8_t> bytes) = 0;
  // A missing value is success.
  virtual std::expected<void, Error> remove(std::string_view key) = 0;
  // Every file below the root, temporary files and links included.
  virtual std::expected<std::uint64_t, Error> stored_bytes() const = 0;
  // The key's partial download, made empty when there is none.
  virtual std::expected<std::unique_ptr<PartialFile>, Error> open_partial(std::string_view key) = 0;
};

// The user's cache root: $XDG_CACHE_HOME when it is an absolute path, else
// ".cache" in the home folder; none when neither can be found.
std::optional<std::filesystem::path> user_cache_root();

class DiskCache final : public ByteCache {
 public:
  explicit DiskCache(std::filesystem::path root) : root_(std::move(root)) {}
  // The folder "ai" in the user's cache root, not created here.
  static std::expected<DiskCache, Error> user_cache();

  // The key below the root; InvalidInput for an empty key, an empty or ".."
  // segment (so no leading, trailing or doubled "/").
  std::expected<std::filesystem::path, Error> path_for(std::string_view key) const;
  const std::filesystem::path& root() const { return root_; }

  // A read-only mapping of the file; a link in the key's last place is
  // refused, so a value is never read from outside the root through it.
  std::expected<std::optional<inference::Bytes>, Error> get(std::string_view key) const override;
  std::expected<void, Error> put(std::string_view key, std::span<const std::uint8_t> bytes) override;
  std::expected<void, Error> remove(std::string_view key) override;
  std::expected<std::uint64_t, Error> stored_bytes() const override;
  // "<name>.part" beside the key's file, never through a link.
  std::expected<std::unique_ptr<PartialFile>, Error> open_partial(std::string_view key) override;
  // Whether a value is stored, by its metadata alone.
  std::expected<bool, Error> contains(std::string_view key) const;

  // The file a value is written to before its rename: the last extension
  // replaced by "tmp".
  static std::filesystem::path temporary_path(const std::filesystem::path& final_path);
  // Where a download of the file waits until it is whole: its name and ".part".
  static std::filesystem::path partial_path(const std::filesystem::path& final_path);

 private:
  std::filesystem::path root_;
};

}  // namespace ai_core
