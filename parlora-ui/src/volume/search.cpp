#include "parlora_ui/volume/search.hpp"

#include <algorithm>

#include "parlora_ui/volume/path_util.hpp"
#include "text.hpp"

namespace parlora_ui::volume {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Depth-first pre-order over the folders below start, in listing order,
// with a stack of its own; visit sees each folder path and its listing.
template <typename Visit>
VolumeResult<void> walk(const VolumeBackend& volume, std::string_view start, Visit& visit) {
  std::vector<std::string> pending{std::string(start)};
  std::uint64_t path_bytes = 0;
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    // Paths grow with depth, so a chain of thousands of nested folders
    // costs the square of its depth in path text; stop before that fills
    // memory or holds the caller for long.
    path_bytes += folder.size() + 1;
    if (path_bytes > kMaxWalkPathBytes) return std::unexpected(VolumeError::invalid("folder tree too large"));
    visit.enter(folder);
    auto listing = volume.list_where(folder, [&](const DirEntry& e) { return visit.keep(folder, e); });
    if (!listing) return std::unexpected(listing.error());
    visit.listed(folder, *listing);
    for (auto it = listing->rbegin(); it != listing->rend(); ++it)
      if (it->is_dir) pending.push_back(join_path(folder, it->name));
  }
  return {};
}

}  // namespace

VolumeResult<void> collect_dirs(const VolumeBackend& volume, std::string_view folder, std::vector<std::string>& out) {
  struct {
    std::vector<std::string>& out;
    void enter(const std::string& f) { out.push_back(f); }
    bool keep(const std::string&, const DirEntry&) const { return false; }
    void listed(const std::string&, const std::vector<DirEntry>&) {}
  } visit{out};
  return walk(volume, folder, visit);
}

VolumeResult<std::vector<std::string>> list_tree(const VolumeBackend& volume, std::string_view start) {
  std::vector<std::string> out;
  auto r = collect_dirs(volume, start, out);
  if (!r) return std::unexpected(r.error());
  return out;
}

VolumeResult<std::vector<std::string>> VolumeBackend::list_tree(std::string_view start) const {
  return volume::list_tree(*this, start);
}

VolumeResult<std::vector<SearchHit>> search_entries(const VolumeBackend& volume, std::string_view query) {
  const std::string needle = ascii_lower(detail::trim_unicode_space(query));
  if (needle.empty()) return std::vector<SearchHit>{};
  // One walk lists every folder once and matches its entries on the way;
  // the folders come in the same order as list_tree gives them, so the hits
  // are the same as listing each folder of the tree again.
  struct {
    const std::string& needle;
    std::vector<std::pair<std::string, SearchHit>> hits;  // lower-cased path, hit
    void enter(const std::string&) {}
    bool keep(const std::string& folder, const DirEntry& e) const {
      return ascii_lower(join_path(folder, e.name)).find(needle) != std::string::npos ||
             ascii_lower(e.name).find(needle) != std::string::npos;
    }
    void listed(const std::string& folder, const std::vector<DirEntry>& entries) {
      for (const auto& e : entries) {
        if (!keep(folder, e)) continue;
        std::string path = join_path(folder, e.name);
        std::string lower = ascii_lower(path);
        hits.emplace_back(std::move(lower), SearchHit{e, std::move(path)});
      }
    }
  } visit{needle, {}};
  auto r = walk(volume, "", visit);
  if (!r) return std::unexpected(r.error());
  std::stable_sort(visit.hits.begin(), visit.hits.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SearchHit> out;
  out.reserve(visit.hits.size());
  for (auto& h : visit.hits) out.push_back(std::move(h.second));
  return out;
}

}  // namespace parlora_ui::volume
