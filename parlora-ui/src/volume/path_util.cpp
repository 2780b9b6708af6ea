#include "parlora_ui/volume/path_util.hpp"

#include <algorithm>
#include <vector>

#include "parlora_ui/volume/backend.hpp"

namespace parlora_ui::volume {

std::string_view strip_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string parent_path(std::string_view path) {
  std::string_view p = strip_slashes(path);
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(p.substr(0, slash));
}

std::string basename(std::string_view path) {
  std::string_view p = strip_slashes(path);
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string_view n = strip_slashes(name);
  if (folder.empty() || folder == "/") return std::string(n);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  std::string out;
  out.reserve(folder.size() + 1 + n.size());
  out.append(folder).append("/").append(n);
  return out;
}

VolumeResult<std::vector<DirEntry>> VolumeBackend::list_where(std::string_view path,
                                                             const std::function<bool(const DirEntry&)>& keep) const {
  auto entries = list(path);
  if (!entries) return entries;
  std::erase_if(*entries, [&](const DirEntry& e) { return !e.is_dir && !keep(e); });
  return entries;
}

VolumeResult<Bytes> VolumeBackend::read_prefix(std::string_view path, std::size_t limit) const {
  auto bytes = read(path);
  if (bytes && bytes->size() > limit) bytes->resize(limit);
  return bytes;
}

void sort_entries(std::vector<DirEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;  // char_traits<char> compares as unsigned bytes
  });
}

}  // namespace parlora_ui::volume
