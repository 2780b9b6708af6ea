#pragma once
// The office documents' one ZIP layer: a package held in memory, read with
// limits, and written with fixed options (Deflate, dated 1980-01-01), on
// the interface library's in-memory archive code.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace office::archive {

using Bytes = std::vector<std::uint8_t>;

// No entry is read past this many bytes, whatever it declares.
inline constexpr std::uint64_t kMaxEntrySize = std::uint64_t{256} << 20;

struct ArchiveError {
  std::string message;
};

template <typename T>
using ArchiveResult = std::expected<T, ArchiveError>;

class Archive {
 public:
  // Fails for bytes that are no archive and for an encrypted one.
  static ArchiveResult<Archive> open(Bytes bytes);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // Every file entry's full name, in byte order.
  const std::vector<std::string>& entry_names() const { return names_; }
  bool contains(std::string_view name) const;
  // Whether the archive has an entry of that name that is not listed
  // because it declares more than any entry is ever read to; reading it
  // fails as too large.
  bool too_large(std::string_view name) const;
  // The entry's declared (uncompressed) size; 0 for a name not there.
  std::uint64_t entry_size(std::string_view name) const;
  // The entry's content; an entry that declares more than `limit` bytes
  // fails ("entry too large: " and the name), and so does one that inflates
  // past its declared size.
  ArchiveResult<Bytes> read(std::string_view name, std::uint64_t limit = kMaxEntrySize) const;
  // The same, checked to be UTF-8.
  ArchiveResult<std::string> read_text(std::string_view name) const;
  // The content, failing once more than `limit` bytes have inflated,
  // whatever the entry declares.
  ArchiveResult<Bytes> read_at_most(std::string_view name, std::uint64_t limit) const;

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::vector<std::string> names_;
};

struct Entry {
  std::string name;
  std::string content;
};

// The entries in order as one archive, at the given deflate level (1 to 9).
ArchiveResult<Bytes> write_archive(const std::vector<Entry>& entries, std::uint32_t deflate_level = 1);

// An archive a person takes away (the drive's demo folder, downloads): the
// entries in order under their paths less any leading "/" (an entry left
// with no name is skipped), Deflate at the default level, dated 1980-01-01,
// with no permission bits of their own, so that unpacking gives the
// unpacker's usual modes. No folder entries.
ArchiveResult<Bytes> create_zip(const std::vector<std::pair<std::string, Bytes>>& entries);
// The demo archive: "hello.txt", "docs/readme.md" and "docs/notes.txt".
ArchiveResult<Bytes> sample_demo_zip();

}  // namespace office::archive
