#include "office/archive.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <parlora_ui/volume/zip.hpp>
#include <parlora_ui/volume/zip_writer.hpp>
#include <support/encoding.hpp>

namespace office::archive {

namespace {

bool valid_utf8_ar(const Bytes& b) {
  std::size_t i = 0;
  const std::size_t n = b.size();
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, b.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

struct Archive::Impl {
  parlora_ui::volume::ZipVolume volume;
  std::unordered_map<std::string, std::uint64_t> sizes;
  std::unordered_set<std::string> too_large;
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

ArchiveResult<Archive> Archive::open(Bytes bytes) {
  auto vol = parlora_ui::volume::ZipVolume::open("archive", std::move(bytes), std::nullopt);
  if (!vol) return std::unexpected(ArchiveError{vol.error().text()});
  auto impl = std::make_unique<Impl>(Impl{std::move(*vol), {}, {}});
  for (const auto& path : impl->volume.oversized_files()) impl->too_large.insert(path);
  std::vector<std::string> names;
  // Walk the folders without recursion; the listing gives every size.
  std::vector<std::string> folders{""};
  while (!folders.empty()) {
    std::string dir = std::move(folders.back());
    folders.pop_back();
    auto list = impl->volume.list(dir);
    if (!list) continue;
    for (const auto& e : *list) {
      std::string path = dir.empty() ? e.name : dir + "/" + e.name;
      if (e.is_dir) {
        folders.push_back(std::move(path));
      } else {
        impl->sizes[path] = e.size.value_or(0);
        names.push_back(std::move(path));
      }
    }
  }
  std::sort(names.begin(), names.end());
  Archive a(std::move(impl));
  a.names_ = std::move(names);
  return a;
}

bool Archive::contains(std::string_view name) const { return impl_->sizes.contains(std::string(name)); }

bool Archive::too_large(std::string_view name) const { return impl_->too_large.contains(std::string(name)); }

std::uint64_t Archive::entry_size(std::string_view name) const {
  auto it = impl_->sizes.find(std::string(name));
  return it == impl_->sizes.end() ? 0 : it->second;
}

ArchiveResult<Bytes> Archive::read(std::string_view name, std::uint64_t limit) const {
  auto it = impl_->sizes.find(std::string(name));
  if (it == impl_->sizes.end() && too_large(name))
    return std::unexpected(ArchiveError{"entry too large: " + std::string(name)});
  if (it == impl_->sizes.end()) return std::unexpected(ArchiveError{"no entry " + std::string(name)});
  if (it->second > limit)
    return std::unexpected(ArchiveError{"entry too large: " + std::string(name)});
  // The reader stops one byte past the declared size, so an entry cannot
  // inflate beyond what was checked above.
  auto data = impl_->volume.read(name);
  if (!data) return std::unexpected(ArchiveError{data.error().text()});
  return std::move(*data);
}

ArchiveResult<Bytes> Archive::read_at_most(std::string_view name, std::uint64_t limit) const {
  if (!contains(name) && too_large(name)) return std::unexpected(ArchiveError{"entry too large: " + std::string(name)});
  if (!contains(name)) return std::unexpected(ArchiveError{"no entry " + std::string(name)});
  const std::uint64_t cap = std::min(limit, kMaxEntrySize);
  auto data = impl_->volume.read_prefix(name, static_cast<std::size_t>(cap + 1));
  if (!data) return std::unexpected(ArchiveError{data.error().text()});
  if (data->size() > cap) return std::unexpected(ArchiveError{"entry too large: " + std::string(name)});
  return std::move(*data);
}

ArchiveResult<std::string> Archive::read_text(std::string_view name) const {
  auto data = read(name);
  if (!data) return std::unexpected(data.error());
  if (!valid_utf8_ar(*data)) return std::unexpected(ArchiveError{"not UTF-8: " + std::string(name)});
  return std::string(data->begin(), data->end());
}

ArchiveResult<Bytes> write_archive(const std::vector<Entry>& entries, std::uint32_t deflate_level) {
  // The parts are read where they are: a save of a deck with pictures
  // would otherwise copy every part once more before deflating it.
  std::vector<parlora_ui::volume::ZipView> views;
  views.reserve(entries.size());
  for (const auto& e : entries) views.emplace_back(e.name, support::as_bytes(e.content));
  // Office files are saved often and reread by their app; the fastest
  // deflate level, the default, keeps a save quick at a size close to the
  // best one's.
  auto out = parlora_ui::volume::create_zip_bytes_from(views, std::nullopt, deflate_level);
  if (!out) return std::unexpected(ArchiveError{out.error().text()});
  return std::move(*out);
}

}  // namespace office::archive

namespace office::archive {

ArchiveResult<Bytes> create_zip(const std::vector<std::pair<std::string, Bytes>>& entries) {
  auto out = parlora_ui::volume::create_zip_bytes(entries, std::nullopt, 0, true);
  if (!out) return std::unexpected(ArchiveError{out.error().text()});
  return std::move(*out);
}

ArchiveResult<Bytes> sample_demo_zip() {
  const auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
  return create_zip({{"hello.txt", bytes("Hello from inside the zip.\n")},
                     {"docs/readme.md", bytes("# Nested\n\nOpen me read-only from Files.\n")},
                     {"docs/notes.txt", bytes("Plain notes in an archive.\n")}});
}

}  // namespace office::archive
