#include "parlora_ui/volume/zip.hpp"

#include <zip.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "parlora_ui/volume/path_util.hpp"
#include "zip_support.hpp"

namespace parlora_ui::volume {

namespace detail {

// Lookups by a view of a path, without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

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
// size, the folder tree its shown names make, and the open reader for
// contents.
//
// A stored name is shown under a safe form that reads back: "\" counts as
// "/", and empty, "." and ".." components and a leading drive ("C:") go,
// so "/abs", "//x.txt", "C:\a\b" and "..\..\x" show as "abs", "x.txt", "a/b"
// and "x". A folder keeps its name; a file whose shown path a folder or an
// earlier file already has is shown numbered ("x (2)", "a (2).txt"), so no
// path is shown twice. Entries the reader cannot read (a method it lacks,
// a size past the limit) and files left without a name are not shown, only
// counted.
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
  std::size_t hidden() const { return hidden_; }
  const std::vector<std::string>& oversized() const { return oversized_; }
  // The file shown at path, or none.
  const Entry* find(std::string_view path) const {
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : &entries_[it->second];
  }
  // The direct children of the folder at prefix, or nothing when there is
  // no such folder.
  std::optional<std::vector<DirEntry>> children(std::string_view prefix) const;

  // Opens an entry's content and reads at most limit bytes of it; the read
  // happens under the lock, since the reader keeps one state for the
  // archive.
  VolumeResult<Bytes> read(const Entry& e, std::string_view path, const std::optional<std::string>& password,
                           std::size_t limit) const;
  // Whether the password opens the entry (the reader checks the
  // verification value of the encryption header; no content is read).
  bool password_opens(const Entry& e, const std::string& password) const;

 private:
  struct Dir {
    std::map<std::string, std::uint32_t, std::less<>> folders;  // shown name -> folder, byte order
    std::vector<std::pair<std::string, std::uint32_t>> files;   // shown name, entry position; archive order
  };
  const Dir* dir_at(std::string_view prefix) const;
  // The folder the components name, made with every folder above it.
  std::uint32_t make_dirs(const std::vector<std::string_view>& components, std::size_t count);
  void show_file(std::uint32_t entry, const std::vector<std::string_view>& components);

  Bytes bytes_;
  zip_t* archive_ = nullptr;
  std::vector<Entry> entries_;
  std::vector<Dir> dirs_;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> files_;  // shown path -> entry
  std::size_t hidden_ = 0;
  std::vector<std::string> oversized_;  // shown paths of the files hidden for their size
  mutable std::mutex read_mutex_;
};

namespace {

// The components a stored name is shown under (views into the name).
std::vector<std::string_view> shown_components(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool first = true;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view c = name.substr(start, end - start);
    const bool drive = first && c.size() == 2 && c[1] == ':' &&
                       ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z')) && end < name.size();
    if (!c.empty() && c != "." && c != ".." && !drive) out.push_back(c);
    first = false;
    start = end + 1;
  }
  return out;
}

// "name (n)" with the number before a file's extension.
std::string numbered(std::string_view name, std::size_t n) {
  const std::size_t dot = name.rfind('.');
  const std::string suffix = " (" + std::to_string(n) + ")";
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

std::string joined(const std::vector<std::string_view>& components, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out.append(components[i]);
  }
  return out;
}

}  // namespace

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

  // Folders first, explicit or made by names below them, so that a file
  // never takes a folder's name; then the files in archive order.
  auto& ix = *index;
  ix.dirs_.emplace_back();
  std::vector<std::pair<std::uint32_t, std::vector<std::string_view>>> files;
  for (std::size_t i = 0; i < ix.entries_.size(); ++i) {
    const Entry& e = ix.entries_[i];
    std::vector<std::string_view> components = shown_components(e.name);
    if (e.folder_mark) {
      ix.make_dirs(components, components.size());
      continue;
    }
    if (components.empty() || e.unsupported != ZIP_ER_OK || e.size > kMaxFileSize) {
      if (!components.empty() && e.unsupported == ZIP_ER_OK) ix.oversized_.push_back(joined(components, components.size()));
      ++ix.hidden_;
      continue;
    }
    ix.make_dirs(components, components.size() - 1);
    files.emplace_back(static_cast<std::uint32_t>(i), std::move(components));
  }
  for (const auto& [i, components] : files) ix.show_file(i, components);
  return index;
}

std::uint32_t ZipIndex::make_dirs(const std::vector<std::string_view>& components, std::size_t count) {
  std::uint32_t dir = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto it = dirs_[dir].folders.find(components[i]);
    if (it != dirs_[dir].folders.end()) {
      dir = it->second;
      continue;
    }
    const auto id = static_cast<std::uint32_t>(dirs_.size());
    dirs_[dir].folders.emplace(std::string(components[i]), id);
    dirs_.emplace_back();
    dir = id;
  }
  return dir;
}

void ZipIndex::show_file(std::uint32_t entry, const std::vector<std::string_view>& components) {
  const std::uint32_t dir = make_dirs(components, components.size() - 1);
  const std::string parent = joined(components, components.size() - 1);
  const std::string_view name = components.back();
  std::string shown(name);
  auto path_of = [&](const std::string& n) { return parent.empty() ? n : parent + "/" + n; };
  std::string path = path_of(shown);
  for (std::size_t n = 2; dirs_[dir].folders.contains(shown) || files_.contains(path); ++n) {
    shown = numbered(name, n);
    path = path_of(shown);
  }
  files_.emplace(std::move(path), entry);
  dirs_[dir].files.emplace_back(std::move(shown), entry);
}

const ZipIndex::Dir* ZipIndex::dir_at(std::string_view prefix) const {
  std::uint32_t dir = 0;
  if (prefix.empty()) return &dirs_[0];
  while (true) {
    auto slash = prefix.find('/');
    auto it = dirs_[dir].folders.find(prefix.substr(0, slash));
    if (it == dirs_[dir].folders.end()) return nullptr;
    dir = it->second;
    if (slash == std::string_view::npos) return &dirs_[dir];
    prefix.remove_prefix(slash + 1);
  }
}

std::optional<std::vector<DirEntry>> ZipIndex::children(std::string_view prefix) const {
  const Dir* d = dir_at(prefix);
  if (!d) return std::nullopt;
  std::vector<DirEntry> out;
  out.reserve(d->folders.size() + d->files.size());
  for (const auto& [name, id] : d->folders) out.push_back(DirEntry{name, true, std::nullopt, std::nullopt});
  for (const auto& [name, i] : d->files) out.push_back(DirEntry{name, false, entries_[i].size, std::nullopt});
  sort_entries(out);
  return out;
}

bool ZipIndex::password_opens(const Entry& e, const std::string& password) const {
  if (e.unsupported != ZIP_ER_OK) return false;
  std::lock_guard lock(read_mutex_);
  zip_file_t* f = zip_fopen_index_encrypted(archive_, e.index, 0, password.c_str());
  if (!f) return false;
  zip_fclose(f);
  return true;
}

VolumeResult<Bytes> ZipIndex::read(const Entry& e, std::string_view path, const std::optional<std::string>& password,
                                   std::size_t limit) const {
  if (e.size > kMaxFileSize && limit > kMaxFileSize)
    return std::unexpected(VolumeError::io("file too large: " + std::string(path)));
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
  // A prefix stops at its limit.
  const std::uint64_t want = std::min<std::uint64_t>(e.size + 1, limit);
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
  if (got > e.size || (got < want && got != e.size))
    return std::unexpected(VolumeError::io("invalid Zip archive: size mismatch"));
  out.resize(got);
  return out;
}

}  // namespace detail

namespace {

// A whole read: one byte past the largest file tells a lying entry.
constexpr std::size_t kWhole = static_cast<std::size_t>(kMaxFileSize) + 1;

VolumeResult<Bytes> read_in(const detail::ZipIndex& index, std::string_view path,
                            const std::optional<std::string>& password, std::size_t limit = kWhole) {
  // Folders have no entry of their own to read.
  const auto* e = index.find(path);
  if (!e) return std::unexpected(VolumeError::not_found(std::string(path)));
  return index.read(*e, path, password, limit);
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
  if (auto out = index_->children(path)) return std::move(*out);
  if (index_->find(path)) return std::unexpected(VolumeError::invalid("not a directory: " + std::string(path)));
  return std::unexpected(VolumeError::not_found(std::string(path)));
}

std::size_t ZipVolume::hidden_entries() const { return index_->hidden(); }
const std::vector<std::string>& ZipVolume::oversized_files() const { return index_->oversized(); }

VolumeResult<Bytes> ZipVolume::read(std::string_view raw) const {
  std::string_view path = strip_slashes(raw);
  if (path.empty()) return std::unexpected(VolumeError::invalid("cannot read root"));
  return read_in(*index_, path, password_);
}

VolumeResult<Bytes> ZipVolume::read_prefix(std::string_view raw, std::size_t limit) const {
  std::string_view path = strip_slashes(raw);
  if (path.empty()) return std::unexpected(VolumeError::invalid("cannot read root"));
  return read_in(*index_, path, password_, std::min(limit, kWhole));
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
  return (*index)->children(prefix).value_or(std::vector<DirEntry>{});
}

}  // namespace parlora_ui::volume
