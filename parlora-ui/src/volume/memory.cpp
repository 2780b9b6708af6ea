#include "parlora_ui/volume/memory.hpp"

#include <algorithm>
#include <vector>

#include "parlora_ui/volume/path_util.hpp"

namespace parlora_ui::volume {

namespace {

using Kind = MemoryVolume::Node::Kind;

bool is_below(std::string_view key, std::string_view folder) {
  return key.size() > folder.size() + 1 && key.compare(0, folder.size(), folder) == 0 && key[folder.size()] == '/';
}

}  // namespace

MemoryVolume::MemoryVolume(std::string name) : name_(std::move(name)) {
  entries_.emplace(std::string(), Node{Kind::Dir, {}});
}

MemoryVolume::MemoryVolume(MemoryVolume&& other) noexcept : name_(std::move(other.name_)) {
  std::lock_guard lock(other.mutex_);
  entries_ = std::move(other.entries_);
}

VolumeResult<std::vector<DirEntry>> MemoryVolume::list(std::string_view raw) const {
  std::string path(strip_slashes(raw));
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::unexpected(VolumeError::not_found(path));
  if (it->second.kind == Kind::File) return std::unexpected(VolumeError::invalid("not a directory: " + path));
  std::vector<DirEntry> out;
  // The keys below the folder sort together after "path/". A key with one
  // more "/" belongs to a child folder, and everything below that child
  // sorts before "path/child0" ('0' follows '/'), so the walk jumps there.
  const std::string start = path.empty() ? std::string() : path + "/";
  auto e = path.empty() ? std::next(entries_.begin()) : entries_.upper_bound(start);
  while (e != entries_.end()) {
    const std::string& key = e->first;
    if (!path.empty() && !is_below(key, path)) break;
    std::string_view rest = std::string_view(key).substr(start.size());
    if (auto slash = rest.find('/'); slash != std::string_view::npos) {
      e = entries_.lower_bound(start + std::string(rest.substr(0, slash)) + "0");
      continue;
    }
    DirEntry d;
    d.name = std::string(rest);
    d.is_dir = e->second.kind == Kind::Dir;
    if (!d.is_dir) d.size = e->second.bytes.size();
    out.push_back(std::move(d));
    ++e;
  }
  sort_entries(out);
  return out;
}

VolumeResult<Bytes> MemoryVolume::read(std::string_view raw) const {
  std::string path(strip_slashes(raw));
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::unexpected(VolumeError::not_found(path));
  if (it->second.kind == Kind::Dir) return std::unexpected(VolumeError::invalid("is a directory: " + path));
  return it->second.bytes;
}

VolumeResult<Bytes> MemoryVolume::read_prefix(std::string_view raw, std::size_t limit) const {
  std::string path(strip_slashes(raw));
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::unexpected(VolumeError::not_found(path));
  if (it->second.kind == Kind::Dir) return std::unexpected(VolumeError::invalid("is a directory: " + path));
  const Bytes& all = it->second.bytes;
  return Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), limit)));
}

VolumeResult<void> MemoryVolume::write(std::string_view raw, std::span<const std::uint8_t> data) const {
  std::string path(strip_slashes(raw));
  if (path.empty()) return std::unexpected(VolumeError::invalid("cannot write root"));
  std::string parent = parent_path(path);
  std::lock_guard lock(mutex_);
  auto p = entries_.find(parent);
  if (p == entries_.end()) return std::unexpected(VolumeError::not_found(parent));
  if (p->second.kind == Kind::File) return std::unexpected(VolumeError::invalid("parent is a file: " + parent));
  auto it = entries_.find(path);
  if (it != entries_.end() && it->second.kind == Kind::Dir)
    return std::unexpected(VolumeError::invalid("is a directory: " + path));
  Bytes bytes(data.begin(), data.end());
  if (it != entries_.end()) {
    it->second.bytes = std::move(bytes);
  } else {
    entries_.emplace(path, Node{Kind::File, std::move(bytes)});
  }
  return {};
}

VolumeResult<void> MemoryVolume::create_dir(std::string_view raw) const {
  std::string path(strip_slashes(raw));
  if (path.empty()) return std::unexpected(VolumeError::already_exists(""));
  std::lock_guard lock(mutex_);
  if (entries_.contains(path)) return std::unexpected(VolumeError::already_exists(path));
  std::string parent = parent_path(path);
  // Every ancestor of an existing folder exists, so an existing parent
  // settles the walk below; it runs only to name what is missing.
  if (auto p = entries_.find(parent); p != entries_.end()) {
    if (p->second.kind == Kind::File) return std::unexpected(VolumeError::invalid("parent is a file: " + parent));
    entries_.emplace(path, Node{Kind::Dir, {}});
    return {};
  }
  std::string prefix;
  std::string_view rest = path;
  while (true) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    prefix = join_path(prefix, segment);
    bool last = slash == std::string_view::npos;
    auto it = entries_.find(prefix);
    if (it != entries_.end()) {
      if (it->second.kind == Kind::File) return std::unexpected(VolumeError::invalid("parent is a file: " + prefix));
    } else if (!last) {
      return std::unexpected(VolumeError::not_found(parent_path(path)));
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  return std::unexpected(VolumeError::not_found(parent));
}

VolumeResult<void> MemoryVolume::remove(std::string_view raw, bool recursive) const {
  std::string path(strip_slashes(raw));
  if (path.empty()) return std::unexpected(VolumeError::invalid("cannot remove root"));
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::unexpected(VolumeError::not_found(path));
  if (it->second.kind == Kind::File) {
    entries_.erase(it);
    return {};
  }
  auto first_below = entries_.upper_bound(path + "/");
  auto end = first_below;
  while (end != entries_.end() && is_below(end->first, path)) ++end;
  if (first_below != end && !recursive) return std::unexpected(VolumeError::invalid("directory not empty: " + path));
  entries_.erase(first_below, end);
  entries_.erase(path);
  return {};
}

VolumeResult<void> MemoryVolume::rename(std::string_view raw_from, std::string_view raw_to) const {
  std::string from(strip_slashes(raw_from));
  std::string to(strip_slashes(raw_to));
  if (from.empty() || to.empty()) return std::unexpected(VolumeError::invalid("cannot rename root"));
  if (from == to) return {};
  std::lock_guard lock(mutex_);
  if (entries_.contains(to)) return std::unexpected(VolumeError::already_exists(to));
  std::string parent = parent_path(to);
  auto p = entries_.find(parent);
  if (p == entries_.end() || p->second.kind != Kind::Dir) return std::unexpected(VolumeError::not_found(parent));
  auto it = entries_.find(from);
  if (it == entries_.end()) return std::unexpected(VolumeError::not_found(from));
  // Moving a folder below itself would leave its new keys without a parent.
  if (it->second.kind == Kind::Dir && is_below(to, from))
    return std::unexpected(VolumeError::invalid("cannot move a folder into itself"));
  Node node = std::move(it->second);
  entries_.erase(it);
  const bool dir = node.kind == Kind::Dir;
  entries_.emplace(to, std::move(node));
  if (dir) {
    std::vector<std::pair<std::string, Node>> moved;
    auto first = entries_.upper_bound(from + "/");
    auto last = first;
    while (last != entries_.end() && is_below(last->first, from)) {
      moved.emplace_back(to + last->first.substr(from.size()), std::move(last->second));
      ++last;
    }
    entries_.erase(first, last);
    for (auto& [key, n] : moved) entries_.emplace(std::move(key), std::move(n));
  }
  return {};
}

}  // namespace parlora_ui::volume
