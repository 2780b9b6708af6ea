#pragma once
// The one interface of every browsable tree of folders and files: the ZIP
// archive, the memory volume, a local folder and the drive. Screens, the
// archive writer and the search work only through it.
//
// The operations are synchronous: none of them waits on anything but the
// volume's own storage, so they return their result directly. A volume is
// held through `Volume`, a shared handle; every operation takes the volume by
// const reference and a volume with changing state guards it itself.
//
// Paths are relative, "/"-separated, the root being the empty text; every
// volume strips leading and trailing "/" from its arguments. Listings come
// back folders first, then names in ascending byte order.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parlora_ui/volume/entry.hpp"
#include "parlora_ui/volume/error.hpp"

namespace parlora_ui::volume {

using Bytes = std::vector<std::uint8_t>;

class VolumeBackend {
 public:
  virtual ~VolumeBackend() = default;

  // The label of the volume's root.
  virtual std::string display_root() const = 0;
  // Whether write, create_dir, remove and rename can succeed at all; a
  // volume answering false fails each of them with VolumeErrorKind::Invalid.
  virtual bool writable() const { return true; }
  // A trash: its items are restored or deleted for good, never renamed,
  // written or made there.
  virtual bool is_trash() const { return false; }
  // A trash's item at path (a folder with what it holds) put back where it
  // was deleted from, under a free name if that place is taken again; the
  // path it is back at.
  virtual VolumeResult<std::string> restore(std::string_view path) const {
    return std::unexpected(VolumeError::invalid("only an item in the trash can be restored: " + std::string(path)));
  }
  // How many entries the volume leaves out of its listings because they
  // cannot be read (an archive's entries in a method the reader lacks, or
  // too large); the explorer says so.
  virtual std::size_t hidden_entries() const { return 0; }
  // The direct children of the folder at path, sorted.
  virtual VolumeResult<std::vector<DirEntry>> list(std::string_view path) const = 0;
  // The listing of path cut down to its folders and to the files that keep
  // accepts, in list's order. keep may see a file before its size is known;
  // the walks use this so that a volume can skip work for files they drop
  // (the local-folder volume reads no metadata of them). The default lists
  // everything and filters.
  virtual VolumeResult<std::vector<DirEntry>> list_where(std::string_view path,
                                                         const std::function<bool(const DirEntry&)>& keep) const;
  // Every folder path from start down, start first, depth-first pre-order
  // in listing order: the explorer's folder tree. The default walks with
  // list; a volume that holds its whole tree in one listing answers from it.
  virtual VolumeResult<std::vector<std::string>> list_tree(std::string_view start) const;
  // The whole content of the file at path.
  virtual VolumeResult<Bytes> read(std::string_view path) const = 0;
  // At most the first limit bytes of the file at path, read without the
  // rest: previews use it, so a large file (or an archive entry that
  // inflates to much) costs no more than its prefix. The default reads the
  // whole file and cuts it.
  virtual VolumeResult<Bytes> read_prefix(std::string_view path, std::size_t limit) const;
  // Stores data as the file at path, creating it or replacing its content.
  virtual VolumeResult<void> write(std::string_view path, std::span<const std::uint8_t> data) const = 0;
  virtual VolumeResult<void> create_dir(std::string_view path) const = 0;
  // A folder holding entries goes only when recursive is true.
  virtual VolumeResult<void> remove(std::string_view path, bool recursive) const = 0;
  // Moves the entry at from, with everything below it, to to.
  virtual VolumeResult<void> rename(std::string_view from, std::string_view to) const = 0;
};

using Volume = std::shared_ptr<VolumeBackend>;

// Folders before files, then names in ascending byte order; stable.
void sort_entries(std::vector<DirEntry>& entries);

}  // namespace parlora_ui::volume
