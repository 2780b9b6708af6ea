#pragma once
// The drive of one scope (the own drive, one contact's, one group's; its
// live files or its Trash) as a volume the explorer, the page's actions and
// the embedded-app bridge browse: every file and folder is a drive entry of
// the API's store, a file's bytes an inline blob of the store or, from
// CAS_MIN_BYTES on and for local-only volumes, a password-sealed file under
// ".drive-cas/" in the mailbox folder that never leaves this device, named
// by the keyed content name (equal files share one file). Sealed files no
// entry, trashed entry or conflict names any more are reclaimed.
//
// The explorer calls a volume from its worker thread and waits for the
// answer, so the volume reaches the API through the handle's blocking call
// (refused on the interface and API threads). It keeps only a weak hold on
// the handle: once the session's handle is gone every operation fails
// "drive volume expired".
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <parlora_ui/volume/backend.hpp>

#include "quarn_client/drive.hpp"
#include "quarn_client/handle.hpp"

namespace quarn_app::drive {

namespace vol = parlora_ui::volume;
using quarn_client::drive::DriveEntry;
using quarn_client::drive::DriveScope;
using quarn_client::handle::ApiHandle;
using quarn_client::handle::ApiHandlePtr;

// From this size on a file is always content-addressed and local.
inline constexpr std::uint64_t CAS_MIN_BYTES = 104'857'600;

struct DriveCtx {
  DriveScope scope;
  std::string password;
  std::string workdir;
  std::string sync_policy = "sync";  // "local" when the page's switch is on
  std::weak_ptr<ApiHandle> handle;
  bool trash = false;
  // The contact's or group's name, for the heading; its id without one.
  std::string scope_name;
  std::uint64_t cas_min_bytes = CAS_MIN_BYTES;  // smaller only in tests
};

struct Storage {
  std::string mode;    // "inline" or "cas"
  std::string policy;  // "local" for "cas"
  friend bool operator==(const Storage&, const Storage&) = default;
};
Storage choose_storage(std::uint64_t size, std::string_view sync_policy, std::uint64_t cas_min_bytes = CAS_MIN_BYTES);

class DriveVolume final : public vol::VolumeBackend {
 public:
  DriveVolume(std::shared_ptr<const DriveCtx> ctx, std::string display_root)
      : ctx_(std::move(ctx)), root_(std::move(display_root)) {}

  std::string display_root() const override { return root_; }
  bool is_trash() const override { return ctx_->trash; }
  vol::VolumeResult<std::string> restore(std::string_view path) const override;
  vol::VolumeResult<std::vector<vol::DirEntry>> list(std::string_view path) const override;
  vol::VolumeResult<std::vector<std::string>> list_tree(std::string_view start) const override;
  vol::VolumeResult<vol::Bytes> read(std::string_view path) const override;
  vol::VolumeResult<void> write(std::string_view path, std::span<const std::uint8_t> data) const override;
  // Writes each file as `write` would, in order, stopping at the first that
  // fails (those before it stay written): the scope is listed once and the
  // store pushed every few seconds and at the end, so that a file costs the
  // same however many the drive holds.
  vol::VolumeResult<void> write_files(const std::vector<std::pair<std::string, vol::Bytes>>& files) const;
  vol::VolumeResult<void> create_dir(std::string_view path) const override;
  vol::VolumeResult<void> remove(std::string_view path, bool recursive) const override;
  vol::VolumeResult<void> rename(std::string_view from, std::string_view to) const override;

  const DriveCtx& ctx() const { return *ctx_; }

 private:
  // The scope's entries, live or deleted.
  vol::VolumeResult<std::vector<DriveEntry>> entries(const ApiHandlePtr& api, bool trash) const;
  vol::VolumeResult<ApiHandlePtr> api() const;
  vol::VolumeResult<void> write_each(
      std::span<const std::pair<std::string_view, std::span<const std::uint8_t>>> files) const;

  std::shared_ptr<const DriveCtx> ctx_;
  std::string root_;
};

// When an entry last changed (milliseconds since the epoch) as the listing
// shows it, in local time: "27 Dec 2026, 14:03".
std::string modified_label(std::int64_t ms);

// "My Drive", "Trash", the contact's or group's name, or without a name
// "Contact " + id, "Group " + id.
std::string display_root_for(const DriveScope& scope, bool trash, const std::string& name = {});

std::shared_ptr<DriveVolume> register_drive(DriveScope scope, std::string password, std::string workdir,
                                            std::string sync_policy, const ApiHandlePtr& handle, bool trash,
                                            std::string scope_name = {});
std::shared_ptr<DriveVolume> register_drive(DriveCtx ctx);

// The content-addressed store in the mailbox folder `workdir`: `name` is
// the entry's content hash (the keyed content name; entries written before
// it carry the plain SHA-256, and their files keep that name). Reads open
// both the byte form and the older JSON envelope; writes seal as bytes.
vol::VolumeResult<vol::Bytes> read_cas(std::string_view workdir, std::string_view password, std::string_view name);
vol::VolumeResult<void> write_cas(std::string_view workdir, std::string_view password, std::string_view name,
                                  std::span<const std::uint8_t> bytes);

struct CasUsage {
  std::uint64_t bytes = 0;    // what the sealed files left take on disk
  std::size_t removed = 0;    // sealed files removed
  std::uint64_t freed = 0;    // their bytes
};
// Removes every sealed file of workdir's ".drive-cas/" whose name `named`
// does not hold, `named` being read from a listing begun at `listed_at`. A
// write names its file only after storing it, so what this process is
// writing, what it named after `listed_at` and any file changed in the last
// minute are left. Answers what is left.
vol::VolumeResult<CasUsage> reclaim_cas(std::string_view workdir, const std::set<std::string>& named,
                                        std::chrono::steady_clock::time_point listed_at);
// The content names the store still needs: every entry's of any scope, live
// or in the Trash, and both sides of every conflict record.
std::set<std::string> names_in(const std::vector<DriveEntry>& entries, const std::vector<support::Json>& conflicts);
// names_in over the store's entries and the conflicts it lists (through
// the conflict route). Blocking; for worker threads.
vol::VolumeResult<std::set<std::string>> named_content(const ApiHandlePtr& api);
// named_content, then reclaim_cas with it; nothing is removed when either
// list cannot be read. Blocking; for worker threads.
vol::VolumeResult<CasUsage> reclaim_unnamed(const ApiHandlePtr& api, std::string_view workdir);

// The path without leading and trailing "/", or "invalid path" for a ".",
// ".." or NUL segment.
vol::VolumeResult<std::string> drive_path(std::string_view path);

// Folders before files, names compared with ASCII letters lowered; stable.
void sort_listing(std::vector<vol::DirEntry>& entries);
// The name an entry is listed by: its path's last segment, the name that
// opens it (empty when that segment is no name, such as "..").
std::string shown_name(const DriveEntry& e);
// The listing of `dir` out of a scope's entries.
std::vector<vol::DirEntry> listing_of(const std::vector<DriveEntry>& entries, std::string_view dir);
// Every folder path from start down, as list_tree answers it.
std::vector<std::string> tree_of(const std::vector<DriveEntry>& entries, std::string_view start);

}  // namespace quarn_app::drive
