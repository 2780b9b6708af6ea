#include "parlora_ui/explorer/items.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>

#include "parlora_ui/volume/path_util.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"
#include "support/memory.hpp"
#include "volume/text.hpp"

namespace parlora_ui::explorer {

std::string_view item_kind_label(ExplorerItemKind kind) {
  switch (kind) {
    case ExplorerItemKind::Folder: return "Folder";
    case ExplorerItemKind::File: return "File";
    case ExplorerItemKind::Image: return "Image";
    case ExplorerItemKind::Text: return "Text";
    case ExplorerItemKind::Pdf: return "PDF";
    case ExplorerItemKind::Audio: return "Audio";
    case ExplorerItemKind::Video: return "Video";
    case ExplorerItemKind::Archive: return "Archive";
  }
  return "File";
}

IconKind item_kind_icon(ExplorerItemKind kind) {
  switch (kind) {
    case ExplorerItemKind::Folder: return IconKind::Folder;
    case ExplorerItemKind::File: return IconKind::Description;
    case ExplorerItemKind::Image: return IconKind::Image;
    case ExplorerItemKind::Text:
    case ExplorerItemKind::Pdf: return IconKind::Export;  // the document glyph
    case ExplorerItemKind::Audio: return IconKind::Mic;
    case ExplorerItemKind::Video: return IconKind::Videocam;
    case ExplorerItemKind::Archive: return IconKind::CreateNewFolder;
  }
  return IconKind::Description;
}

bool is_media(ExplorerItemKind kind) {
  return kind == ExplorerItemKind::Image || kind == ExplorerItemKind::Pdf || kind == ExplorerItemKind::Audio ||
         kind == ExplorerItemKind::Video;
}

ExplorerItemKind kind_from_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return ExplorerItemKind::File;
  const std::string_view raw = name.substr(dot + 1);
  // Every listed extension has at most four letters; lowered into a small
  // buffer, a folder of thousands of names costs no allocation.
  if (raw.size() > 4) return ExplorerItemKind::File;
  char buf[4];
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view ext(buf, raw.size());
  struct Row {
    std::string_view ext;
    ExplorerItemKind kind;
  };
  static constexpr Row kTable[] = {
      {"png", ExplorerItemKind::Image},  {"jpg", ExplorerItemKind::Image},  {"jpeg", ExplorerItemKind::Image},
      {"gif", ExplorerItemKind::Image},  {"bmp", ExplorerItemKind::Image},  {"webp", ExplorerItemKind::Image},
      {"svg", ExplorerItemKind::Image},  {"md", ExplorerItemKind::Text},    {"rs", ExplorerItemKind::Text},
      {"js", ExplorerItemKind::Text},    {"ts", ExplorerItemKind::Text},    {"txt", ExplorerItemKind::Text},
      {"csv", ExplorerItemKind::Text},   {"css", ExplorerItemKind::Text},   {"xml", ExplorerItemKind::Text},
      {"yml", ExplorerItemKind::Text},   {"yaml", ExplorerItemKind::Text},  {"log", ExplorerItemKind::Text},
      {"toml", ExplorerItemKind::Text},  {"json", ExplorerItemKind::Text},  {"html", ExplorerItemKind::Text},
      {"pdf", ExplorerItemKind::Pdf},    {"mp3", ExplorerItemKind::Audio},  {"wav", ExplorerItemKind::Audio},
      {"ogg", ExplorerItemKind::Audio},  {"m4a", ExplorerItemKind::Audio},  {"flac", ExplorerItemKind::Audio},
      {"mp4", ExplorerItemKind::Video},  {"mov", ExplorerItemKind::Video},  {"mkv", ExplorerItemKind::Video},
      {"webm", ExplorerItemKind::Video}, {"zip", ExplorerItemKind::Archive},
  };
  for (const Row& r : kTable) {
    if (r.ext == ext) return r.kind;
  }
  return ExplorerItemKind::File;
}

namespace {

int rank(ExplorerItemKind kind) {
  if (kind == ExplorerItemKind::Folder) return 0;
  if (kind == ExplorerItemKind::Archive) return 1;
  return 2;
}

}  // namespace

void sort_items(std::vector<ExplorerItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const ExplorerItem& a, const ExplorerItem& b) {
    const int ra = rank(a.kind), rb = rank(b.kind);
    if (ra != rb) return ra < rb;
    return a.name < b.name;
  });
}

std::vector<ExplorerItem> entries_to_items(std::string_view folder, const std::vector<volume::DirEntry>& entries) {
  // A big folder's listing and items are megabytes: kept in the heap, the
  // next listing does not fault them in afresh.
  support::keep_freed_memory();
  // Ordered as small (rank, entry) pairs, then built in place: sorting the
  // items themselves would move every one of their texts around.
  struct Ranked {
    int rank;
    ExplorerItemKind kind;
    const volume::DirEntry* entry;
  };
  std::vector<Ranked> order;
  order.reserve(entries.size());
  for (const volume::DirEntry& e : entries) {
    const ExplorerItemKind kind = e.is_dir ? ExplorerItemKind::Folder : kind_from_name(e.name);
    order.push_back({rank(kind), kind, &e});
  }
  const auto before = [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.entry->name < b.entry->name;
  };
  // Volumes list folders first and names in byte order already, so a folder
  // without zip archives needs no sorting at all.
  if (!std::is_sorted(order.begin(), order.end(), before)) std::stable_sort(order.begin(), order.end(), before);
  std::vector<ExplorerItem> items(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const volume::DirEntry& e = *order[i].entry;
    ExplorerItem& item = items[i];
    item.id = volume::join_path(folder, e.name);
    item.name = e.name;
    item.kind = order[i].kind;
    if (!e.is_dir) item.size = e.size;
    item.modified = e.modified;
  }
  return items;
}

std::vector<ExplorerItem> hits_to_items(const std::vector<volume::SearchHit>& hits) {
  support::keep_freed_memory();
  std::vector<ExplorerItem> items;
  items.reserve(hits.size());
  for (const volume::SearchHit& hit : hits) {
    ExplorerItem item;
    item.id = hit.path;
    item.name = hit.path.empty() ? hit.entry.name : hit.path;
    if (hit.entry.is_dir) {
      item.kind = ExplorerItemKind::Folder;
    } else {
      item.kind = kind_from_name(item.name);
      item.size = hit.entry.size;
      item.modified = hit.entry.modified;
    }
    items.push_back(std::move(item));
  }
  sort_items(items);
  return items;
}

namespace {

// The tree while it is built: nodes in one vector, children by index, found
// by their id in a hash table (a scan of a node's children would make a flat
// folder of thousands quadratic).
struct FlatNode {
  std::string id;
  std::string name;
  std::vector<std::size_t> children;
};

FolderTreeNode take(std::vector<FlatNode>& flat, std::size_t at) {
  FolderTreeNode node{std::move(flat[at].id), std::move(flat[at].name), {}};
  node.children.reserve(flat[at].children.size());
  for (std::size_t child : flat[at].children) node.children.push_back(take(flat, child));
  return node;
}

}  // namespace

FolderTreeNode FolderTreeNode::from_paths(std::string root_label, const std::vector<std::string>& paths) {
  std::vector<const std::string*> sorted;
  sorted.reserve(paths.size());
  for (const std::string& p : paths) {
    if (!p.empty()) sorted.push_back(&p);
  }
  std::sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  // Room for every node at once: the table's keys point into the nodes' ids,
  // which must not move.
  std::size_t most = 1;
  for (const std::string* p : sorted) most += static_cast<std::size_t>(std::count(p->begin(), p->end(), '/')) + 1;
  std::vector<FlatNode> flat;
  flat.reserve(most);
  flat.push_back(FlatNode{"", std::move(root_label), {}});
  std::unordered_map<std::string_view, std::size_t> by_id;
  by_id.reserve(most);
  // The previous path's nodes by depth: sorted paths mostly share their
  // leading folders, which then need no lookup.
  std::vector<std::size_t> trail;
  std::string running;
  for (const std::string* path : sorted) {
    const std::string& p = *path;
    std::size_t node = 0;
    std::size_t depth = 0;
    running.clear();
    std::size_t pos = 0;
    while (pos <= p.size()) {
      std::size_t slash = p.find('/', pos);
      if (slash == std::string::npos) slash = p.size();
      const std::string_view piece(p.data() + pos, slash - pos);
      pos = slash + 1;
      if (piece.empty()) continue;
      if (!running.empty()) running.push_back('/');
      running.append(piece);
      std::size_t next;
      if (depth < trail.size() && flat[trail[depth]].id == running) {
        next = trail[depth];
      } else if (auto found = by_id.find(running); found != by_id.end()) {
        next = found->second;
      } else {
        next = flat.size();
        flat.push_back(FlatNode{running, std::string(piece), {}});
        flat[node].children.push_back(next);
        by_id.emplace(std::string_view(flat.back().id), next);
      }
      if (depth < trail.size()) trail[depth] = next;
      else trail.push_back(next);
      node = next;
      ++depth;
    }
    trail.resize(depth);
  }
  return take(flat, 0);
}

std::string SyncState::label() const {
  switch (kind) {
    case Kind::Idle: return "Idle";
    case Kind::Checking: return "Checking\u2026";
    case Kind::Syncing: return "Syncing\u2026";
    case Kind::Synced: return text.empty() ? "Synced" : "Synced " + text;
    case Kind::Error: return text.empty() ? "Error" : "Error: " + text;
    case Kind::Conflict: return "Conflict";
  }
  return "Idle";
}

namespace {

// The first n bytes without a character the cut at n splits: a split
// character is not a fault of the file, so its lead byte and continuation
// bytes go when they are fewer than it announces.
std::size_t before_split_character(std::span<const std::uint8_t> bytes, std::size_t n) {
  std::size_t back = 0;
  while (back < 3 && back < n && (bytes[n - 1 - back] & 0xC0) == 0x80) ++back;
  if (back < n) {
    const std::uint8_t lead = bytes[n - 1 - back];
    const std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (want > 1 && back + 1 < want) n -= back + 1;
  }
  return n;
}

}  // namespace

bool looks_like_text(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kProbe = 512;
  std::size_t n = std::min(bytes.size(), kProbe);
  const auto* head = reinterpret_cast<const char*>(bytes.data());
  if (std::find(head, head + n, '\0') != head + n) return false;
  if (bytes.size() > kProbe) n = before_split_character(bytes, n);
  return support::is_valid_utf8(std::string_view(head, n));
}

ExplorerPreview text_or_unsupported(std::string name, ExplorerItemKind kind, std::span<const std::uint8_t> bytes,
                                    bool cut) {
  if (!looks_like_text(bytes)) return ExplorerPreview::unsupported(std::move(name), kind);
  const std::size_t n = cut ? before_split_character(bytes, bytes.size()) : bytes.size();
  ExplorerPreview p =
      ExplorerPreview::text(support::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), n)),
                            std::move(name));
  if (cut) p.note = kTextPreviewCutNote;
  return p;
}

namespace {

bool ends_with_folded(std::string_view text, std::string_view suffix) {
  if (suffix.size() > text.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(tail[i]) != fold(suffix[i])) return false;
  }
  return true;
}

}  // namespace

std::string apply_extension(std::string_view name, std::string_view old_ext, std::string_view new_ext) {
  const std::string_view base = volume::detail::trim_unicode_space(name);
  if (!old_ext.empty() && ends_with_folded(base, old_ext)) {
    if (base.size() == old_ext.size()) return "Untitled" + std::string(new_ext);
    return std::string(base.substr(0, base.size() - old_ext.size())) + std::string(new_ext);
  }
  if (base.empty()) return "Untitled" + std::string(new_ext);
  if (base.find('.') != std::string_view::npos) return std::string(base);
  return std::string(base) + std::string(new_ext);
}

std::optional<std::string> valid_entry_name(std::string_view typed) {
  const std::string_view name = volume::detail::trim_unicode_space(typed);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  return std::string(name);
}

std::string css_number(double value) {
  if (!std::isfinite(value)) return "0";
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  return out == "-0" ? "0" : out;
}

std::vector<std::string> parse_hit_ids(std::string_view json) {
  const auto parsed = support::parse_json(json);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> ids;
  for (const support::Json& v : parsed->items()) {
    if (!v.is_string()) return {};
    if (!v.as_string().empty()) ids.push_back(v.as_string());
  }
  return ids;
}

}  // namespace parlora_ui::explorer
