#pragma once
// One lock per value, taken only to copy or replace it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db_core/git/backend.hpp"

namespace db_core {

template <typename T>
class Cell {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    T old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(value_, std::move(value));
    }
  }
  template <typename F>
  auto read(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(static_cast<const T&>(value_));
  }
  template <typename F>
  void update(F&& f) {
    std::lock_guard lock(mutex_);
    f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

struct GitBackend::Cells {
  Cell<std::optional<std::string>> socks;
  Cell<SyncStatus> status;
  Cell<std::optional<std::string>> device_id;
  Cell<std::vector<RemoteSnapshot>> snapshots;
  Cell<std::vector<RemoteHealth>> health;
  Cell<std::optional<std::uint64_t>> synced_generation;
  Cell<SyncMetrics> metrics;
  Cell<FileMap> flushed;
  // The store's write stamps when the last pass left `flushed`, so that the
  // next reads only the documents written since; nothing where `flushed`
  // came from elsewhere (a load, a pull) and every document is read.
  Cell<std::optional<KnownStamps>> flushed_stamps;
  // The documents' paths the work tree holds, as the last load or write pass
  // left it, so that a pass finds what to remove without walking the tree;
  // nothing where it must be walked once (never read, or a pass that failed
  // part-way).
  struct TreePaths {
    std::set<std::string> paths;
    // Whether a commit has since staged every one of them the index lacked
    // (a file put in the tree by hand, or one whose bytes were already right).
    bool adopted = false;
  };
  Cell<std::optional<TreePaths>> tree_paths;
  Cell<std::optional<std::string>> write_denied;
  // Set while what a pull brought has not reached the store: a flush then
  // would delete it from the tree again.
  Cell<std::optional<DbError>> reload_failed;
  // Row files the last load could not read, taken from the last commit.
  Cell<std::vector<RecoveredFile>> recovered;
};

}  // namespace db_core
