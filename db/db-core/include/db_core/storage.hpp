#pragma once
// The storage interface of the store and its in-memory backend.
//
// The operations are plain calls: the memory backend never waits, so each
// completes before it returns and callers on any task can use it directly.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db_core/error.hpp"
#include "support/json.hpp"

namespace db_core {

using Bytes = std::vector<std::uint8_t>;

// One child of a listed directory.
struct StoreEntry {
  std::string name;
  bool is_dir = false;
  std::optional<std::uint64_t> size;  // files only
  bool operator==(const StoreEntry&) const = default;
};

struct RemoteDocument {
  std::string remote;
  support::Json value;
  bool operator==(const RemoteDocument&) const = default;
};

// A document whose local value differs from one or more remotes.
struct DocumentConflict {
  std::string path;
  std::string type_name;
  std::string id;
  std::vector<RemoteDocument> remotes;
  support::Json local;
  bool operator==(const DocumentConflict&) const = default;
};

struct SyncStatus {
  enum class Kind : std::uint8_t { Idle, Syncing, Committing, Synced, Error, Conflict };
  Kind kind = Kind::Idle;
  std::string text;  // Synced: when; Error: the failure message

  static SyncStatus idle() { return {}; }
  static SyncStatus syncing() { return {Kind::Syncing, {}}; }
  static SyncStatus committing() { return {Kind::Committing, {}}; }
  static SyncStatus synced(std::string when) { return {Kind::Synced, std::move(when)}; }
  static SyncStatus error(std::string message) { return {Kind::Error, std::move(message)}; }
  static SyncStatus conflict() { return {Kind::Conflict, {}}; }
  bool operator==(const SyncStatus&) const = default;
};

enum class SyncOutcome : std::uint8_t { Synced, Conflict };
// "Synced" or "Conflict".
std::string_view sync_outcome_text(SyncOutcome outcome);

struct ConflictChoice {
  enum class Kind : std::uint8_t { Local, Remote, RemoteNamed };
  Kind kind = Kind::Local;
  std::string remote;  // RemoteNamed only

  static ConflictChoice local() { return {}; }
  static ConflictChoice first_remote() { return {Kind::Remote, {}}; }
  static ConflictChoice remote_named(std::string name) { return {Kind::RemoteNamed, std::move(name)}; }
  bool operator==(const ConflictChoice&) const = default;
};

// The value a choice keeps of a conflict: nothing for the local side (the
// store holds it already), the remote's value otherwise (null where that
// side deleted the document); not found for a remote the conflict lacks.
DbResult<std::optional<support::Json>> chosen_side(const DocumentConflict& conflict,
                                                   const ConflictChoice& choice);

// What changed in a store since a known point: every document's path with
// its write stamp (in path order), and the bytes of those whose stamp is not
// the one the caller knew.
struct ChangedDocuments {
  std::vector<std::pair<std::string, std::uint64_t>> stamps;
  std::map<std::string, Bytes> changed;
};
using KnownStamps = std::map<std::string, std::uint64_t, std::less<>>;

class StorageBackend {
 public:
  virtual ~StorageBackend() = default;
  virtual DbResult<Bytes> read(std::string_view path) const = 0;
  virtual DbResult<void> write(std::string_view path, std::span<const std::uint8_t> bytes) = 0;
  virtual DbResult<std::vector<StoreEntry>> list(std::string_view dir) const = 0;
  virtual DbResult<void> remove(std::string_view path) = 0;
  virtual DbResult<SyncOutcome> sync() = 0;
  virtual DbResult<std::vector<DocumentConflict>> conflicts() const = 0;
  virtual DbResult<void> resolve_conflict(std::string_view path, const ConflictChoice& choice) = 0;
  virtual std::optional<std::uint64_t> mutation_generation() const = 0;
  // The documents written since `known` was taken, for a backend that
  // stamps its writes; nothing for one that does not, whose documents are
  // then read one by one.
  virtual std::optional<ChangedDocuments> read_changed(const KnownStamps& known) const {
    (void)known;
    return std::nullopt;
  }

  DbResult<void> write(std::string_view path, std::string_view text) {
    return write(path, std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  DbResult<void> write(std::string_view path, const char* text) {
    return write(path, std::string_view(text));
  }
};

// The whole store in memory. Copies of a handle share the same documents,
// status, conflicts and generation counter; each sits behind its own lock.
class MemoryBackend final : public StorageBackend {
 public:
  MemoryBackend();

  using StorageBackend::write;
  DbResult<Bytes> read(std::string_view path) const override;
  DbResult<void> write(std::string_view path, std::span<const std::uint8_t> bytes) override;
  DbResult<std::vector<StoreEntry>> list(std::string_view dir) const override;
  DbResult<void> remove(std::string_view path) override;
  DbResult<SyncOutcome> sync() override;
  DbResult<std::vector<DocumentConflict>> conflicts() const override;
  DbResult<void> resolve_conflict(std::string_view path, const ConflictChoice& choice) override;
  std::optional<std::uint64_t> mutation_generation() const override;
  std::optional<ChangedDocuments> read_changed(const KnownStamps& known) const override;
  // Changes with every write of the document, never back to an earlier
  // value: what was derived from its bytes under one stamp still holds.
  // None when the document is absent.
  std::optional<std::uint64_t> stamp(std::string_view path) const;
  // A write that answers the stamp it gave the document.
  DbResult<std::uint64_t> write_stamped(std::string_view path, std::span<const std::uint8_t> bytes);
  // The same, keeping the caller's buffer instead of a copy of it.
  DbResult<std::uint64_t> write_stamped(std::string_view path, Bytes&& bytes);

  void bump_generation();

  // For the sync layer, which owns these cells' contents.
  SyncStatus status() const;
  void set_status(SyncStatus status);
  void set_conflicts(std::vector<DocumentConflict> conflicts);

 private:
  struct Stored;
  struct Cells;
  std::shared_ptr<Cells> cells_;
};

}  // namespace db_core
