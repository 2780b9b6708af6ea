#include "parlora_ui/volume/zip.hpp"

#include <zip.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "parlora_ui/volume/path_util.hpp"
#include "zip_support.hpp"

namespace parlora_ui::volume {

namespace detail {

std::string zip_message(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string out = zip_message(&e);
  zip_error_fini(&e);
  return out;
}

std::string zip_message(zip_error_t* error) {
  const std::string reason = zip_error_strerror(error);
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOENT: return "specified file not found in archive";
    case ZIP_ER_WRONGPASSWD: return "The password provided is incorrect";
    case ZIP_ER_NOPASSWD: return "password required";
    case ZIP_ER_EXISTS: return "invalid Zip archive: Duplicate filename";
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_OPNOTSUPP:
    case ZIP_ER_MULTIDISK: return "unsupported Zip archive: " + reason;
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_OPEN:
    case ZIP_ER_CLOSE:
    case ZIP_ER_MEMORY: return "i/o error: " + reason;
    default: return "invalid Zip archive: " + reason;
  }
}

// The archive's central directory, read once: every entry's name, flags and
// size, the folder tree the names make, and the open reader for contents.
class ZipIndex {
 public:
  struct Entry {
    std::string name;        // as stored (decoded to UTF-8 by the reader)
    std::uint64_t index = 0; // position in the central directory
    std::uint64_t size = 0;  // declared uncompressed size
    std::uint64_t compressed = 0;
    bool encrypted = false;
    bool folder_mark = false;  // the stored name ends in "/" or "\"
    // Whether the reader has the entry's compression and encryption
    // methods; it is never asked to open one it lacks, as its failure there
    // does not release what it set up.
    int unsupported = ZIP_ER_OK;
  };

  static VolumeResult<std::unique_ptr<ZipIndex>> open(Bytes archive);
  ~ZipIndex() {
    if (archive_) zip_discard(archive_);
  }

  const std::vector<Entry>& entries() const { return entries_; }
  bool any_encrypted() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.encrypted; });
  }
  const Entry* find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &entries_[it->second];
  }
  // The direct children of prefix, or nothing when no name lies below it.
  std::vector<DirEntry> children(std::string_view prefix) const;
  // Whether the folder listing of parent_path(path) holds the folder basename(path).
  bool lists_folder(std::string_view path) const;

  // Opens an entry's content; the whole read happens under the lock, since
  // the reader keeps one state for the archive.
  VolumeResult<Bytes> read(const Entry& e, std::string_view path, const std::optional<std::string>& password) const;
  // Whether the password opens the entry (the reader checks the
  // verification value of the encryption header; no content is read).
  bool password_opens(const Entry& e, const std::string& password) const;

 private:
  struct Dir {
    // Children reached by a component, the empty one included: a name with
    // "//" is reachable only through a prefix that has it too.
    std::unordered_map<std::string_view, std::uint32_t> nav;
    std::set<std::string_view> folders;  // shown names, byte order
    std::vector<std::uint32_t> files;    // entry positions, archive order
  };
  const Dir* dir_at(std::string_view prefix) const;
  std::uint32_t child(std::uint32_t dir, std::string_view component);

  Bytes bytes_;
  zip_t* archive_ = nullptr;
  std::vector<Entry> entries_;
  std::vector<std::string> normal_;  // names with "\" as "/" and no leading "/"
  std::unordered_map<std::string_view, std::size_t> by_name_;
  std::vector<Dir> dirs_;
  mutable std::mutex read_mutex_;
};

VolumeResult<std::unique_ptr<ZipIndex>> ZipIndex::open(Bytes archive) {
  // The reader takes no bytes at all for a new, empty archive; here they
  // are no archive.
  if (archive.empty()) return std::unexpected(VolumeError::io(zip_message(ZIP_ER_NOZIP)));
  auto index = std::make_unique<ZipIndex>();
  index->bytes_ = std::move(archive);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(index->bytes_.data(), index->bytes_.size(), 0, &error);
  if (!source) {
    std::string m = zip_message(&error);
    zip_error_fini(&error);
    return std::unexpected(VolumeError::io(std::move(m)));
  }
  index->archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!index->archive_) {
    zip_source_free(source);
    std::string m = zip_message(&error);
    zip_error_fini(&error);
    return std::unexpected(VolumeError::io(std::move(m)));
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(index->archive_, 0);
  if (count < 0) return std::unexpected(VolumeError::io(zip_message(zip_get_error(index->archive_))));
  index->entries_.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(index->archive_, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return std::unexpected(VolumeError::io(zip_message(zip_get_error(index->archive_))));
    Entry e;
    e.name = st.name;
    e.index = static_cast<std::uint64_t>(i);
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    e.folder_mark = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
      e.unsupported = ZIP_ER_COMPNOTSUPP;
    if (e.encrypted && !zip_encryption_method_supported(st.encryption_method, 0)) e.unsupported = ZIP_ER_ENCRNOTSUPP;
    index->entries_.push_back(std::move(e));
  }

  // The lookup and the tree refer to the names in place; the vectors do not
  // grow after this point.
  auto& ix = *index;
  ix.normal_.reserve(ix.entries_.size());
  ix.dirs_.emplace_back();
  for (std::size_t i = 0; i < ix.entries_.size(); ++i) {
    ix.by_name_.try_emplace(ix.entries_[i].name, i);  // the first of two equal names wins
    std::string n = ix.entries_[i].name;
    std::replace(n.begin(), n.end(), '\\', '/');
    n.erase(0, n.find_first_not_of('/') == std::string::npos ? n.size() : n.find_first_not_of('/'));
    ix.normal_.push_back(std::move(n));
  }
  for (std::size_t i = 0; i < ix.entries_.size(); ++i) {
    std::string_view rest = ix.normal_[i];
    if (rest.empty()) continue;
    std::uint32_t dir = 0;
    while (true) {
      auto slash = rest.find('/');
      std::string_view component = rest.substr(0, slash);
      if (slash == std::string_view::npos) {
        // The last component names a file of this folder; a name ending in
        // "/" is an explicit folder and leaves no file.
        if (!component.empty() && !ix.entries_[i].folder_mark) ix.dirs_[dir].files.push_back(static_cast<std::uint32_t>(i));
        break;
      }
      // An empty component hides the rest of the name from this folder.
      if (!component.empty()) ix.dirs_[dir].folders.insert(component);
      dir = ix.child(dir, component);
      rest.remove_prefix(slash + 1);
    }
  }
  return index;
}

std::uint32_t ZipIndex::child(std::uint32_t dir, std::string_view component) {
  auto it = dirs_[dir].nav.find(component);
  if (it != dirs_[dir].nav.end()) return it->second;
  auto id = static_cast<std::uint32_t>(dirs_.size());
  dirs_[dir].nav.emplace(component, id);
  dirs_.emplace_back();
  return id;
}

const ZipIndex::Dir* ZipIndex::dir_at(std::string_view prefix) const {
  std::uint32_t dir = 0;
  if (prefix.empty()) return &dirs_[0];
  while (true) {
    auto slash = prefix.find('/');
    auto it = dirs_[dir].nav.find(prefix.substr(0, slash));
    if (it == dirs_[dir].nav.end()) return nullptr;
    dir = it->second;
    if (slash == std::string_view::npos) return &dirs_[dir];
    prefix.remove_prefix(slash + 1);
  }
}

std::vector<DirEntry> ZipIndex::children(std::string_view prefix) const {
  std::vector<DirEntry> out;
  const Dir* d = dir_at(prefix);
  if (!d) return out;
  out.reserve(d->folders.size() + d->files.size());
  for (std::string_view f : d->folders) out.push_back(DirEntry{std::string(f), true, std::nullopt, std::nullopt});
  for (std::uint32_t i : d->files) {
    std::string_view n = normal_[i];
    auto slash = n.rfind('/');
    out.push_back(DirEntry{std::string(slash == std::string_view::npos ? n : n.substr(slash + 1)), false,
                           entries_[i].size, std::nullopt});
  }
  sort_entries(out);
  return out;
}

bool ZipIndex::lists_folder(std::string_view path) const {
  const Dir* parent = dir_at(parent_path(path));
  return parent && parent->folders.contains(basename(path));
}

bool ZipIndex::password_opens(const Entry& e, const std::string& password) const {
  if (e.unsupported != ZIP_ER_OK) return false;
  std::lock_guard lock(read_mutex_);
  zip_file_t* f = zip_fopen_index_encrypted(archive_, e.index, 0, password.c_str());
  if (!f) return false;
  zip_fclose(f);
  return true;
}

VolumeResult<Bytes> ZipIndex::read(const Entry& e, std::string_view path, const std::optional<std::string>& password) const {
  if (e.size > kMaxFileSize) return std::unexpected(VolumeError::io("file too large: " + std::string(path)));
  const bool with_password = password && !password->empty();
  if (e.unsupported != ZIP_ER_OK) {
    if (e.encrypted && !with_password) return std::unexpected(VolumeError::invalid("password required"));
    return std::unexpected(VolumeError::io(zip_message(e.unsupported)));
  }
  std::lock_guard lock(read_mutex_);
  zip_file_t* f = with_password ? zip_fopen_index_encrypted(archive_, e.index, 0, password->c_str())
                                : zip_fopen_index(archive_, e.index, 0);
  if (!f) {
    zip_error_t* error = zip_get_error(archive_);
    const int code = zip_error_code_zip(error);
    std::string m = zip_message(error);
    zip_error_clear(archive_);
    if (!with_password && code == ZIP_ER_NOPASSWD) return std::unexpected(VolumeError::invalid("password required"));
    return std::unexpected(VolumeError::io(std::move(m)));
  }
  // Read at most one byte past the declared size: an entry that inflates to
  // more than it declares is refused there, before it can fill memory. The
  // first buffer is no larger than the compressed data could inflate to.
  const std::uint64_t want = e.size + 1;
  const std::uint64_t plausible = e.compressed * 1100 + (std::uint64_t{1} << 16);
  Bytes out(static_cast<std::size_t>(std::min(want, plausible)));
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      if (out.size() >= want) break;
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, out.size() * 2)));
    }
    zip_int64_t n = zip_fread(f, out.data() + got, out.size() - got);
    if (n < 0) {
      std::string m = zip_message(zip_file_get_error(f));
      zip_fclose(f);
      return std::unexpected(VolumeError::io(std::move(m)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  zip_fclose(f);
  if (got != e.size) return std::unexpected(VolumeError::io("invalid Zip archive: size mismatch"));
  out.resize(got);
  return out;
}

}  // namespace detail

namespace {

VolumeResult<Bytes> read_in(const detail::ZipIndex& index, std::string_view path,
                            const std::optional<std::string>& password) {
  const auto* e = index.find(path);
  // A missing name is a missing entry with or without a password, so the
  // archive writer's collector can tell folders from failures.
  if (!e) return std::unexpected(VolumeError::not_found(std::string(path)));
  if (e->folder_mark) return std::unexpected(VolumeError::invalid("is a directory: " + std::string(path)));
  return index.read(*e, path, password);
}

VolumeResult<void> read_only() { return std::unexpected(VolumeError::invalid("archive is read-only")); }

}  // namespace

ZipVolume::ZipVolume(std::string name, std::optional<std::string> password, bool encrypted,
                     std::unique_ptr<detail::ZipIndex> index)
    : name_(std::move(name)), password_(std::move(password)), encrypted_(encrypted), index_(std::move(index)) {}
ZipVolume::ZipVolume(ZipVolume&&) noexcept = default;
ZipVolume& ZipVolume::operator=(ZipVolume&&) noexcept = default;
ZipVolume::~ZipVolume() = default;

VolumeResult<ZipVolume> ZipVolume::open(std::string name, Bytes archive, std::optional<std::string> password) {
  auto index = detail::ZipIndex::open(std::move(archive));
  if (!index) return std::unexpected(index.error());
  const bool encrypted = (*index)->any_encrypted();
  if (encrypted && (!password || password->empty())) return std::unexpected(VolumeError::invalid("password required"));
  if (encrypted && password) {
    for (const auto& e : (*index)->entries()) {
      if (!e.encrypted || e.folder_mark) continue;
      if (!(*index)->password_opens(e, *password)) return std::unexpected(VolumeError::invalid("incorrect password"));
      break;
    }
  }
  return ZipVolume(std::move(name), std::move(password), encrypted, std::move(*index));
}

VolumeResult<std::vector<DirEntry>> ZipVolume::list(std::string_view raw) const {
  std::string_view path = strip_slashes(raw);
  auto out = index_->children(path);
  if (path.empty() || !out.empty()) return out;
  // Nothing below: a file, an explicit empty folder, or nothing at all.
  if (const auto* e = index_->find(path); e && !e->folder_mark)
    return std::unexpected(VolumeError::invalid("not a directory: " + std::string(path)));
  if (index_->lists_folder(path)) return out;
  return std::unexpected(VolumeError::not_found(std::string(path)));
}

VolumeResult<Bytes> ZipVolume::read(std::string_view raw) const {
  std::string_view path = strip_slashes(raw);
  if (path.empty()) return std::unexpected(VolumeError::invalid("cannot read root"));
  return read_in(*index_, path, password_);
}

VolumeResult<void> ZipVolume::write(std::string_view, std::span<const std::uint8_t>) const { return read_only(); }
VolumeResult<void> ZipVolume::create_dir(std::string_view) const { return read_only(); }
VolumeResult<void> ZipVolume::remove(std::string_view, bool) const { return read_only(); }
VolumeResult<void> ZipVolume::rename(std::string_view, std::string_view) const { return read_only(); }

VolumeResult<bool> zip_is_encrypted(const Bytes& archive) {
  auto index = detail::ZipIndex::open(archive);
  if (!index) return std::unexpected(index.error());
  return (*index)->any_encrypted();
}

VolumeResult<Bytes> read_entry(const Bytes& archive, std::string_view path, const std::optional<std::string>& password) {
  auto index = detail::ZipIndex::open(archive);
  if (!index) return std::unexpected(index.error());
  return read_in(**index, path, password);
}

VolumeResult<std::vector<DirEntry>> list_prefix(const Bytes& archive, std::string_view prefix) {
  auto index = detail::ZipIndex::open(archive);
  if (!index) return std::unexpected(index.error());
  return (*index)->children(prefix);
}

}  // namespace parlora_ui::volume
