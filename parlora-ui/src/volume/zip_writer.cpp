#include "parlora_ui/volume/zip_writer.hpp"

#include <zip.h>

#include <memory>

#include "parlora_ui/volume/path_util.hpp"
#include "parlora_ui/volume/search.hpp"
#include "zip_support.hpp"

namespace parlora_ui::volume {

namespace {

// The archive name of a file found at path below the selected path base.
std::string archive_name(std::string_view path, std::string_view base) {
  if (path == base) return basename(path);
  std::string parent = parent_path(base);
  if (parent.empty()) return std::string(path);
  if (path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '/')
    return std::string(path.substr(parent.size() + 1));
  return std::string(path);
}

// A name with a "." or ".." component (split at "/" and at "\", which many
// extractors also take as a separator) would unpack outside the folder it
// is unpacked into.
bool climbs(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

struct ArchiveDeleter {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceDeleter {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

VolumeError writer_error(zip_error_t* e) { return VolumeError::io(detail::zip_message(e)); }

}  // namespace

VolumeResult<void> collect_one(const VolumeBackend& volume, std::string_view start, std::string_view base,
                               Collected& out) {
  // The walk keeps its own stack, so a deep tree cannot exhaust the call
  // stack; children are pushed in reverse to visit them in listing order.
  std::uint64_t total = 0;
  for (const auto& [name, bytes] : out.files) total += bytes.size();
  std::vector<std::string> pending{std::string(start)};
  std::uint64_t path_bytes = 0;
  while (!pending.empty()) {
    std::string path = std::move(pending.back());
    pending.pop_back();
    path_bytes += path.size() + 1;
    if (path_bytes > kMaxWalkPathBytes) return std::unexpected(VolumeError::invalid("selection too large"));
    auto content = volume.read(path);
    if (content) {
      total += content->size();
      if (total > kMaxSelectionSize) return std::unexpected(VolumeError::invalid("selection too large"));
      out.files.emplace_back(archive_name(path, base), std::move(*content));
      continue;
    }
    const VolumeErrorKind kind = content.error().kind;
    auto listing = kind == VolumeErrorKind::NotFound || kind == VolumeErrorKind::Invalid
                       ? volume.list(path)
                       : VolumeResult<std::vector<DirEntry>>(std::unexpected(content.error()));
    if (!listing) {
      // Refused as the wrong kind and not a folder either (a device, a
      // pipe, a link out of the root): the read's reason says more than
      // the listing's.
      out.skipped.emplace_back(path, kind == VolumeErrorKind::Invalid ? content.error() : listing.error());
      continue;
    }
    for (auto it = listing->rbegin(); it != listing->rend(); ++it) pending.push_back(join_path(path, it->name));
  }
  return {};
}

VolumeResult<Collected> collect_paths_for_zip(const VolumeBackend& volume, const std::vector<std::string>& paths) {
  Collected out;
  for (const auto& p : paths) {
    auto r = collect_one(volume, p, p, out);
    if (!r) return std::unexpected(r.error());
  }
  return out;
}

std::string skipped_summary(const std::vector<std::pair<std::string, VolumeError>>& skipped) {
  constexpr std::size_t kNamed = 3;
  std::string out;
  for (std::size_t i = 0; i < skipped.size() && i < kNamed; ++i) {
    if (i) out += ", ";
    out += skipped[i].first.empty() ? std::string("/") : skipped[i].first;
    const VolumeError& e = skipped[i].second;
    out += " (" + (e.kind == VolumeErrorKind::NotFound ? std::string("not found") : e.text()) + ")";
  }
  if (skipped.size() > kNamed) out += " and " + std::to_string(skipped.size() - kNamed) + " more";
  return out;
}

VolumeResult<Bytes> create_zip_bytes(const std::vector<ZipPair>& entries, const std::optional<std::string>& password,
                                     std::uint32_t deflate_level, bool no_modes) {
  std::vector<ZipView> views;
  views.reserve(entries.size());
  for (const auto& [name, content] : entries) views.emplace_back(name, content);
  return create_zip_bytes_from(views, password, deflate_level, no_modes);
}

VolumeResult<Bytes> create_zip_bytes_from(const std::vector<ZipView>& entries, const std::optional<std::string>& password,
                                          std::uint32_t deflate_level, bool no_modes) {
  const bool encrypt = password && !password->empty();
  bool any = false;
  for (const auto& [raw, content] : entries) {
    std::string_view name = raw;
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (name.empty()) continue;
    if (climbs(name)) return std::unexpected(VolumeError::invalid("invalid path segment"));
    // Without the large-file mode an entry is bounded by the 32-bit sizes;
    // the writer would otherwise switch to ZIP64 by itself.
    if (content.size() > 0xFFFFFFFFull) return std::unexpected(VolumeError::io("Large file option has not been set"));
    any = true;
  }
  if (!any) {
    // The writer drops an archive without entries; an empty archive is its
    // end-of-central-directory record alone.
    Bytes eocd(22, 0);
    eocd[0] = 'P';
    eocd[1] = 'K';
    eocd[2] = 5;
    eocd[3] = 6;
    return eocd;
  }

  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceDeleter> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    auto e = writer_error(&error);
    zip_error_fini(&error);
    return std::unexpected(e);
  }
  std::unique_ptr<zip_t, ArchiveDeleter> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!archive) {
    auto e = writer_error(&error);
    zip_error_fini(&error);
    return std::unexpected(e);
  }
  zip_error_fini(&error);
  // The archive now holds one reference to the buffer; keep ours for the
  // bytes after closing.
  zip_source_keep(buffer.get());

  for (const auto& [raw, content] : entries) {
    std::string_view name = raw;
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (name.empty()) continue;
    zip_source_t* data = zip_source_buffer(archive.get(), content.data(), content.size(), 0);
    if (!data) return std::unexpected(writer_error(zip_get_error(archive.get())));
    const std::string stored(name);
    zip_int64_t index = zip_file_add(archive.get(), stored.c_str(), data, 0);
    if (index < 0) {
      zip_source_free(data);
      return std::unexpected(writer_error(zip_get_error(archive.get())));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Fixed date and mode, so the same selection always packs to the same
    // entries whatever the files' age.
    if (zip_set_file_compression(archive.get(), i, ZIP_CM_DEFLATE, deflate_level) != 0 ||
        zip_file_set_dostime(archive.get(), i, 0, 0x0021, 0) != 0 ||
        (no_modes ? zip_file_set_external_attributes(archive.get(), i, 0, ZIP_OPSYS_DOS, 0)
                  : zip_file_set_external_attributes(archive.get(), i, 0, ZIP_OPSYS_UNIX, (0100644u) << 16)) != 0 ||
        (encrypt && zip_file_set_encryption(archive.get(), i, ZIP_EM_AES_256, password->c_str()) != 0))
      return std::unexpected(writer_error(zip_get_error(archive.get())));
  }
  if (zip_close(archive.get()) != 0) return std::unexpected(writer_error(zip_get_error(archive.get())));
  (void)archive.release();  // closed and freed by zip_close

  zip_source_t* src = buffer.get();
  if (zip_source_open(src) != 0) return std::unexpected(writer_error(zip_source_error(src)));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    zip_source_close(src);
    return std::unexpected(writer_error(zip_source_error(src)));
  }
  Bytes out(static_cast<std::size_t>(st.size));
  zip_int64_t n = zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  if (n < 0 || static_cast<std::uint64_t>(n) != st.size) return std::unexpected(writer_error(zip_source_error(src)));
  return out;
}

}  // namespace parlora_ui::volume
