#include "db_core/storage.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "db_core/bootstrap.hpp"
#include "db_core/path.hpp"
#include "support/try.hpp"

namespace db_core {

std::string_view sync_outcome_text(SyncOutcome outcome) {
  return outcome == SyncOutcome::Synced ? "Synced" : "Conflict";
}

namespace {
// Stamps are unique across every store of the process, so a document removed
// and written again, or one from another store, never shows an old stamp.
std::atomic<std::uint64_t> next_stamp{1};
}  // namespace

struct MemoryBackend::Stored {
  Bytes bytes;
  std::uint64_t stamp = 0;
};

struct MemoryBackend::Cells {
  mutable std::mutex documents_lock;
  std::map<std::string, Stored, std::less<>> documents;
  mutable std::mutex status_lock;
  SyncStatus status;
  mutable std::mutex conflicts_lock;
  std::vector<DocumentConflict> conflicts;
  mutable std::mutex generation_lock;
  std::uint64_t generation = 0;
};

MemoryBackend::MemoryBackend() : cells_(std::make_shared<Cells>()) {}

DbResult<Bytes> MemoryBackend::read(std::string_view path) const {
  SUPPORT_TRY_ASSIGN(std::string key, normalize_rel(path));
  std::lock_guard lock(cells_->documents_lock);
  auto it = cells_->documents.find(key);
  if (it == cells_->documents.end()) return std::unexpected(DbError::not_found(std::move(key)));
  return it->second.bytes;
}

std::optional<std::uint64_t> MemoryBackend::stamp(std::string_view path) const {
  auto key = normalize_rel(path);
  if (!key) return std::nullopt;
  std::lock_guard lock(cells_->documents_lock);
  auto it = cells_->documents.find(*key);
  if (it == cells_->documents.end()) return std::nullopt;
  return it->second.stamp;
}

DbResult<void> MemoryBackend::write(std::string_view path, std::span<const std::uint8_t> bytes) {
  SUPPORT_TRY(write_stamped(path, bytes));
  return {};
}

DbResult<std::uint64_t> MemoryBackend::write_stamped(std::string_view path, std::span<const std::uint8_t> bytes) {
  return write_stamped(path, Bytes(bytes.begin(), bytes.end()));
}

DbResult<std::uint64_t> MemoryBackend::write_stamped(std::string_view path, Bytes&& bytes) {
  SUPPORT_TRY_ASSIGN(std::string key, normalize_rel(path));
  if (key.empty()) return std::unexpected(DbError::invalid_path(""));
  const std::uint64_t stamp = next_stamp.fetch_add(1);
  Stored replaced;
  {
    std::lock_guard lock(cells_->documents_lock);
    auto it = cells_->documents.try_emplace(std::move(key)).first;
    replaced = std::exchange(it->second, Stored{std::move(bytes), stamp});
  }
  // A large document it replaced is released after the lock.
  bump_generation();
  return stamp;
}

std::optional<ChangedDocuments> MemoryBackend::read_changed(const KnownStamps& known) const {
  ChangedDocuments out;
  std::lock_guard lock(cells_->documents_lock);
  out.stamps.reserve(cells_->documents.size());
  for (const auto& [path, stored] : cells_->documents) {
    out.stamps.emplace_back(path, stored.stamp);
    auto seen = known.find(path);
    if (seen == known.end() || seen->second != stored.stamp) out.changed.emplace(path, stored.bytes);
  }
  return out;
}

DbResult<std::vector<StoreEntry>> MemoryBackend::list(std::string_view dir) const {
  SUPPORT_TRY_ASSIGN(std::string prefix, normalize_rel(dir));
  if (!prefix.empty()) prefix.push_back('/');
  std::vector<StoreEntry> dirs, files;
  {
    std::set<std::string, std::less<>> seen;
    std::lock_guard lock(cells_->documents_lock);
    // Keys under the prefix are contiguous in the ordered map.
    for (auto it = cells_->documents.lower_bound(prefix);
         it != cells_->documents.end() && it->first.starts_with(prefix); ++it) {
      std::string_view rest = std::string_view(it->first).substr(prefix.size());
      if (rest.empty()) continue;
      std::size_t slash = rest.find('/');
      if (slash != std::string_view::npos) {
        std::string_view name = rest.substr(0, slash);
        if (seen.emplace(name).second) dirs.push_back({std::string(name), true, std::nullopt});
      } else {
        files.push_back({std::string(rest), false, it->second.bytes.size()});
      }
    }
  }
  auto by_name = [](const StoreEntry& a, const StoreEntry& b) { return a.name < b.name; };
  std::sort(dirs.begin(), dirs.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  dirs.insert(dirs.end(), std::make_move_iterator(files.begin()),
              std::make_move_iterator(files.end()));
  return dirs;
}

DbResult<void> MemoryBackend::remove(std::string_view path) {
  SUPPORT_TRY_ASSIGN(std::string key, normalize_rel(path));
  if (key.empty()) return std::unexpected(DbError::invalid_path(""));
  {
    std::lock_guard lock(cells_->documents_lock);
    auto& docs = cells_->documents;
    std::size_t removed = docs.erase(key);
    std::string below = key + "/";
    auto it = docs.lower_bound(below);
    while (it != docs.end() && it->first.starts_with(below)) {
      it = docs.erase(it);
      ++removed;
    }
    if (removed == 0) return std::unexpected(DbError::not_found(std::move(key)));
  }
  bump_generation();
  return {};
}

DbResult<SyncOutcome> MemoryBackend::sync() {
  std::lock_guard conflicts_lock(cells_->conflicts_lock);
  bool pending = !cells_->conflicts.empty();
  {
    std::lock_guard status_lock(cells_->status_lock);
    cells_->status = pending ? SyncStatus::conflict() : SyncStatus::synced("just now");
  }
  return pending ? SyncOutcome::Conflict : SyncOutcome::Synced;
}

DbResult<std::vector<DocumentConflict>> MemoryBackend::conflicts() const {
  std::lock_guard lock(cells_->conflicts_lock);
  return cells_->conflicts;
}

DbResult<std::optional<support::Json>> chosen_side(const DocumentConflict& conflict,
                                                   const ConflictChoice& choice) {
  switch (choice.kind) {
    case ConflictChoice::Kind::Local:
      return std::optional<support::Json>{};
    case ConflictChoice::Kind::Remote:
      if (conflict.remotes.empty()) return std::optional<support::Json>{};
      return std::optional<support::Json>{conflict.remotes.front().value};
    case ConflictChoice::Kind::RemoteNamed: {
      auto r = std::ranges::find_if(conflict.remotes,
                                    [&](const RemoteDocument& d) { return d.remote == choice.remote; });
      if (r == conflict.remotes.end())
        return std::unexpected(DbError::not_found(conflict.path + "@" + choice.remote));
      return std::optional<support::Json>{r->value};
    }
  }
  return std::optional<support::Json>{};
}

DbResult<void> MemoryBackend::resolve_conflict(std::string_view path,
                                               const ConflictChoice& choice) {
  std::optional<support::Json> keep;
  std::string conflict_path;
  {
    std::lock_guard lock(cells_->conflicts_lock);
    auto& list = cells_->conflicts;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const DocumentConflict& c) { return c.path == path; });
    if (it == list.end()) return std::unexpected(DbError::not_found(std::string(path)));
    auto chosen = chosen_side(*it, choice);
    if (!chosen) return std::unexpected(chosen.error());
    keep = std::move(*chosen);
    conflict_path = it->path;
    list.erase(it);
  }
  if (keep) SUPPORT_TRY(write(conflict_path, document_text(*keep)));
  std::lock_guard lock(cells_->conflicts_lock);
  if (cells_->conflicts.empty()) set_status(SyncStatus::synced("just now"));
  return {};
}

std::optional<std::uint64_t> MemoryBackend::mutation_generation() const {
  std::lock_guard lock(cells_->generation_lock);
  return cells_->generation;
}

void MemoryBackend::bump_generation() {
  std::lock_guard lock(cells_->generation_lock);
  ++cells_->generation;
}

SyncStatus MemoryBackend::status() const {
  std::lock_guard lock(cells_->status_lock);
  return cells_->status;
}

void MemoryBackend::set_status(SyncStatus status) {
  std::lock_guard lock(cells_->status_lock);
  cells_->status = std::move(status);
}

void MemoryBackend::set_conflicts(std::vector<DocumentConflict> conflicts) {
  std::lock_guard lock(cells_->conflicts_lock);
  cells_->conflicts = std::move(conflicts);
}

}  // namespace db_core
