#include "drive/volume.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <git_core/repo.hpp>
#include <parlora_ui/volume/path_util.hpp>

namespace quarn_app::drive {

namespace cd = quarn_client::drive;
using vol::DirEntry;
using vol::VolumeError;
using vol::VolumeResult;

namespace {

std::string trim(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool name_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) {
                                        return static_cast<unsigned char>(lower(x)) <
                                               static_cast<unsigned char>(lower(y));
                                      });
}

bool is_hex64(std::string_view h) {
  if (h.size() != 64) return false;
  return std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The newest file entry at exactly `path` (a later one wins a tie).
const DriveEntry* newest_file(const std::vector<DriveEntry>& entries, std::string_view path) {
  const DriveEntry* best = nullptr;
  for (const DriveEntry& e : entries) {
    if (e.is_folder() || e.path != path) continue;
    if (best == nullptr || e.updated_at >= best->updated_at) best = &e;
  }
  return best;
}

bool below(std::string_view path, std::string_view dir) {
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// The drive client's answer as the volume's, or its error text.
template <typename T>
VolumeResult<T> blocking(const ApiHandlePtr& api, cd::Async<T> task) {
  auto r = api->run_blocking(std::move(task));
  if (!r) return std::unexpected(VolumeError::io("drive volume cannot wait on this thread"));
  if (!*r) return std::unexpected(VolumeError::io(std::move(r->error())));
  return std::move(**r);
}

// Held across a sealed file's write and its entry's, and across a reclaim's
// pass over the folder.
std::mutex& cas_mutex() {
  static std::mutex m;
  return m;
}

// The sealed files this process wrote lately, by name: when each one's entry
// was written (none while the write is under way). A reclaim works from a
// listing taken before it; a file whose entry came after that listing, or
// has not come yet, is not the reclaim's to judge. Guarded by cas_mutex.
using CasClock = std::chrono::steady_clock;
std::map<std::string, std::optional<CasClock::time_point>, std::less<>>& cas_written() {
  static std::map<std::string, std::optional<CasClock::time_point>, std::less<>> m;
  return m;
}

}  // namespace

Storage choose_storage(std::uint64_t size, std::string_view sync_policy, std::uint64_t cas_min_bytes) {
  if (size >= cas_min_bytes || sync_policy == "local") return {"cas", "local"};
  return {"inline", std::string(sync_policy)};
}

VolumeResult<std::string> drive_path(std::string_view path) {
  std::string p = trim(path);
  std::string_view rest = p;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg == "." || seg == ".." || seg.find('\0') != std::string_view::npos) {
      return std::unexpected(VolumeError::io("invalid path"));
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return p;
}

void sort_listing(std::vector<DirEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return name_less(a.name, b.name);
  });
}

namespace {

bool one_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The last "/"-separated segment of a path when it is a name, else empty.
std::string_view last_name(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return one_component(last) ? last : std::string_view();
}

}  // namespace

// The name an entry is listed by: the last segment of its path, the name
// the explorer opens it by. Its "name" field can differ: a received copy
// stored beside a file of the same name keeps the attachment's name, and
// entries from other devices can carry any text (a "/" would send the
// explorer to another path). Empty when the segment is no name at all.
std::string shown_name(const DriveEntry& e) { return std::string(last_name(e.path)); }

std::vector<DirEntry> listing_of(const std::vector<DriveEntry>& entries, std::string_view dir) {
  std::vector<const DriveEntry*> files;
  std::map<std::string_view, std::size_t> file_at;
  std::set<std::string> folders;
  for (const DriveEntry& e : entries) {
    const std::string parent = vol::parent_path(e.path);
    if (parent == dir) {
      const std::string_view name = last_name(e.path);
      if (name.empty()) continue;
      if (e.is_folder()) {
        folders.insert(std::string(name));
        continue;
      }
      auto [it, fresh] = file_at.try_emplace(e.path, files.size());
      if (fresh) files.push_back(&e);
      else if (e.updated_at > files[it->second]->updated_at) files[it->second] = &e;
      continue;
    }
    if (dir.empty() || below(e.path, dir)) {
      std::string_view rest = std::string_view(e.path).substr(dir.empty() ? 0 : dir.size() + 1);
      const std::string_view seg = rest.substr(0, rest.find('/'));
      if (!seg.empty()) folders.insert(std::string(seg));
    }
  }
  std::vector<DirEntry> out;
  out.reserve(files.size() + folders.size());
  for (const DriveEntry* f : files) {
    DirEntry d;
    d.name = std::string(last_name(f->path));
    d.size = f->size > 0 ? static_cast<std::uint64_t>(f->size) : 0;
    if (f->updated_at > 0) d.modified = modified_label(f->updated_at);
    out.push_back(std::move(d));
  }
  for (const std::string& name : folders) out.push_back(DirEntry{name, true, std::nullopt, std::nullopt});
  sort_listing(out);
  return out;
}

std::vector<std::string> tree_of(const std::vector<DriveEntry>& entries, std::string_view start) {
  // Each folder's child folder names, as listing_of would show them.
  std::map<std::string, std::set<std::string>, std::less<>> children;
  // Adds the folder `p` and every folder above it.
  auto add_chain = [&](std::string_view p) {
    while (!p.empty()) {
      const auto slash = p.rfind('/');
      const std::string parent(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash));
      const std::string name(slash == std::string_view::npos ? p : p.substr(slash + 1));
      if (!name.empty()) children[parent].insert(name);
      p = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
    }
  };
  for (const DriveEntry& e : entries) {
    if (e.is_folder()) {
      // A folder entry is shown under its parent by its name.
      const std::string parent = vol::parent_path(e.path);
      if (const std::string name = shown_name(e); !name.empty()) children[parent].insert(name);
      add_chain(parent);
    } else {
      add_chain(vol::parent_path(e.path));
    }
  }
  std::vector<std::string> out;
  std::vector<std::string> stack{std::string(start)};
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    auto it = children.find(folder);
    out.push_back(folder);
    if (it == children.end()) continue;
    std::vector<std::string> names(it->second.begin(), it->second.end());
    std::stable_sort(names.begin(), names.end(), name_less);
    for (auto n = names.rbegin(); n != names.rend(); ++n) stack.push_back(vol::join_path(folder, *n));
  }
  return out;
}

std::string modified_label(std::int64_t ms) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  return fmt::format("{} {} {}, {:02}:{:02}", local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                     local.tm_hour, local.tm_min);
}

std::string display_root_for(const DriveScope& scope, bool trash, const std::string& name) {
  switch (scope.kind) {
    case DriveScope::Kind::Contact: return name.empty() ? "Contact " + scope.id : name;
    case DriveScope::Kind::Group: return name.empty() ? "Group " + scope.id : name;
    case DriveScope::Kind::Personal: break;
  }
  return trash ? "Trash" : "My Drive";
}

std::shared_ptr<DriveVolume> register_drive(DriveCtx ctx) {
  std::string root = display_root_for(ctx.scope, ctx.trash, ctx.scope_name);
  return std::make_shared<DriveVolume>(std::make_shared<const DriveCtx>(std::move(ctx)), std::move(root));
}

std::shared_ptr<DriveVolume> register_drive(DriveScope scope, std::string password, std::string workdir,
                                            std::string sync_policy, const ApiHandlePtr& handle, bool trash,
                                            std::string scope_name) {
  DriveCtx ctx;
  ctx.scope_name = std::move(scope_name);
  ctx.scope = std::move(scope);
  ctx.password = std::move(password);
  ctx.workdir = std::move(workdir);
  ctx.sync_policy = std::move(sync_policy);
  ctx.handle = handle;
  ctx.trash = trash;
  return register_drive(std::move(ctx));
}

VolumeResult<vol::Bytes> read_cas(std::string_view workdir, std::string_view password, std::string_view name) {
  // The name comes from a synced record: only a digest names a file here.
  if (workdir.empty() || !is_hex64(name)) return std::unexpected(VolumeError::io("CAS blob missing on this device"));
  auto repo = git_core::NativeRepo::open(std::filesystem::path(std::string(workdir)));
  if (!repo) return std::unexpected(VolumeError::io(repo.error().message));
  auto sealed = repo->read_file(".drive-cas/" + std::string(name));
  if (!sealed) return std::unexpected(VolumeError::io("file is local-only on another device"));
  auto opened = cd::open_bytes(password, *sealed);
  if (!opened) return std::unexpected(VolumeError::io(std::move(opened.error())));
  return std::move(*opened);
}

VolumeResult<void> write_cas(std::string_view workdir, std::string_view password, std::string_view name,
                             std::span<const std::uint8_t> bytes) {
  if (workdir.empty()) return std::unexpected(VolumeError::io("no mailbox workdir for CAS"));
  if (!is_hex64(name)) return std::unexpected(VolumeError::io("invalid content hash"));
  auto sealed = cd::seal_bytes(password, bytes);
  if (!sealed) return std::unexpected(VolumeError::io(std::move(sealed.error())));
  auto repo = git_core::NativeRepo::open(std::filesystem::path(std::string(workdir)));
  if (!repo) return std::unexpected(VolumeError::io(repo.error().message));
  // The repository writes a temporary file and renames it over the name.
  if (auto w = repo->write_file(".drive-cas/" + std::string(name), *sealed); !w) {
    return std::unexpected(VolumeError::io(w.error().message));
  }
  return {};
}

VolumeResult<CasUsage> reclaim_cas(std::string_view workdir, const std::set<std::string>& named,
                                   std::chrono::steady_clock::time_point listed_at) {
  namespace fs = std::filesystem;
  CasUsage usage;
  if (workdir.empty()) return usage;
  const fs::path dir = fs::path(std::string(workdir)) / ".drive-cas";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return usage;
  std::lock_guard lock(cas_mutex());
  auto& written_lately = cas_written();
  // Entries written before the listing are in it: their record is done with.
  std::erase_if(written_lately, [&](const auto& w) { return w.second && *w.second < listed_at; });
  const auto young = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  for (const fs::directory_entry& f : fs::directory_iterator(dir, ec)) {
    std::error_code fe;
    if (!f.is_regular_file(fe)) continue;
    const std::uint64_t size = f.file_size(fe);
    if (fe) continue;
    const std::string name = f.path().filename().string();
    // Only sealed content is ours to remove: a name that is no digest (a
    // write's temporary file) stays, and so does a file just written.
    const bool ours = is_hex64(name) && !named.contains(name) && !written_lately.contains(name);
    const auto written = f.last_write_time(fe);
    if (ours && !fe && written < young && fs::remove(f.path(), fe) && !fe) {
      ++usage.removed;
      usage.freed += size;
      continue;
    }
    usage.bytes += size;
  }
  if (ec) return std::unexpected(VolumeError::io("cannot list .drive-cas: " + ec.message()));
  return usage;
}

std::set<std::string> names_in(const std::vector<DriveEntry>& entries, const std::vector<support::Json>& conflicts) {
  std::set<std::string> named;
  for (const DriveEntry& e : entries) {
    if (!e.content_hash.empty()) named.insert(e.content_hash);
  }
  // Every "contentHash" anywhere in a record: its sides are entries'
  // fields, however the record nests them, and a name missed here would be
  // a version of the user's removed.
  std::vector<const support::Json*> stack;
  for (const support::Json& record : conflicts) stack.push_back(&record);
  while (!stack.empty()) {
    const support::Json* v = stack.back();
    stack.pop_back();
    if (v->is_array()) {
      for (const support::Json& item : v->items()) stack.push_back(&item);
    } else if (v->is_object()) {
      for (const auto& [key, value] : v->members()) {
        if (key == "contentHash" && value.is_string()) named.insert(value.as_string());
        else stack.push_back(&value);
      }
    }
  }
  return named;
}

VolumeResult<std::set<std::string>> named_content(const ApiHandlePtr& api) {
  auto entries = blocking(api, cd::list_entries(api));
  if (!entries) return std::unexpected(entries.error());
  auto conflicts = blocking(api, cd::require_ok(api, "GET", "/sync/conflicts", support::Json::object()));
  if (!conflicts) return std::unexpected(conflicts.error());
  return names_in(*entries, cd::items(*conflicts));
}

VolumeResult<CasUsage> reclaim_unnamed(const ApiHandlePtr& api, std::string_view workdir) {
  const auto listed_at = std::chrono::steady_clock::now();
  auto named = named_content(api);
  if (!named) return std::unexpected(named.error());
  return reclaim_cas(workdir, *named, listed_at);
}

VolumeResult<ApiHandlePtr> DriveVolume::api() const {
  ApiHandlePtr api = ctx_->handle.lock();
  if (!api) return std::unexpected(VolumeError::io("drive volume expired"));
  return api;
}

VolumeResult<std::vector<DriveEntry>> DriveVolume::entries(const ApiHandlePtr& api, bool trash) const {
  return blocking(api, cd::list_scope(api, ctx_->scope, trash));
}

VolumeResult<std::vector<DirEntry>> DriveVolume::list(std::string_view path) const {
  auto dir = drive_path(path);
  if (!dir) return std::unexpected(dir.error());
  auto a = api();
  if (!a) return std::unexpected(a.error());
  auto all = entries(*a, ctx_->trash);
  if (!all) return std::unexpected(all.error());
  return listing_of(*all, *dir);
}

VolumeResult<std::vector<std::string>> DriveVolume::list_tree(std::string_view start) const {
  auto dir = drive_path(start);
  if (!dir) return std::unexpected(dir.error());
  auto a = api();
  if (!a) return std::unexpected(a.error());
  auto all = entries(*a, ctx_->trash);
  if (!all) return std::unexpected(all.error());
  return tree_of(*all, *dir);
}

VolumeResult<vol::Bytes> DriveVolume::read(std::string_view path) const {
  auto p = drive_path(path);
  if (!p) return std::unexpected(p.error());
  auto a = api();
  if (!a) return std::unexpected(a.error());
  auto all = entries(*a, ctx_->trash);
  if (!all) return std::unexpected(all.error());
  const DriveEntry* file = newest_file(*all, *p);
  if (file == nullptr) return std::unexpected(VolumeError::not_found(*p));
  if (file->storage_mode == "cas") return read_cas(ctx_->workdir, ctx_->password, file->content_hash);
  return blocking(*a, cd::get_blob(*a, file->id));
}

VolumeResult<void> DriveVolume::write(std::string_view path, std::span<const std::uint8_t> data) const {
  const std::pair<std::string_view, std::span<const std::uint8_t>> one{path, data};
  return write_each(std::span(&one, 1));
}

VolumeResult<void> DriveVolume::write_files(const std::vector<std::pair<std::string, vol::Bytes>>& files) const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> views;
  views.reserve(files.size());
  for (const auto& [path, data] : files) views.emplace_back(path, data);
  return write_each(views);
}

VolumeResult<void> DriveVolume::write_each(
    std::span<const std::pair<std::string_view, std::span<const std::uint8_t>>> files) const {
  auto a = api();
  if (!a) return std::unexpected(a.error());
  if (ctx_->trash) return std::unexpected(VolumeError::io("trash is read-only; restore first"));
  // One listing for all: each file's entry is looked up here and the
  // entries written on the way are added, so no file lists the drive again.
  auto live = entries(*a, false);
  if (!live) return std::unexpected(live.error());
  std::map<std::string, const DriveEntry*, std::less<>> newest;
  for (const DriveEntry& e : *live) {
    if (e.is_folder()) continue;
    auto [it, fresh] = newest.try_emplace(e.path, &e);
    if (!fresh && e.updated_at >= it->second->updated_at) it->second = &e;
  }
  std::map<std::string, std::string, std::less<>> written_ids;
  using Clock = std::chrono::steady_clock;
  auto last_push = Clock::now();
  bool unpushed = false;
  auto push = [&] {
    (void)blocking(*a, cd::push(*a));
    last_push = Clock::now();
    unpushed = false;
  };
  // What was written before a failure is pushed like the rest.
  auto fail = [&](VolumeError e) -> VolumeResult<void> {
    if (unpushed) push();
    return std::unexpected(std::move(e));
  };
  for (const auto& [path, data] : files) {
    auto p = drive_path(path);
    if (!p) return fail(p.error());
    std::optional<std::string> id;
    if (auto w = written_ids.find(*p); w != written_ids.end()) id = w->second;
    else if (auto e = newest.find(*p); e != newest.end()) id = e->second->id;
    const Storage storage = choose_storage(data.size(), ctx_->sync_policy, ctx_->cas_min_bytes);
    std::string name;
    // Held until the entry names the sealed file, so a reclaim cannot take it.
    std::unique_lock<std::mutex> cas_lock;
    if (storage.mode == "cas") {
      auto named = cd::content_name(ctx_->password, data);
      if (!named) return fail(VolumeError::io(std::move(named.error())));
      name = std::move(*named);
      cas_lock = std::unique_lock(cas_mutex());
      cas_written().insert_or_assign(name, std::nullopt);
      // The sealed bytes land before any entry names them, so a failed write
      // leaves the old entry and its bytes as they were.
      if (auto w = write_cas(ctx_->workdir, ctx_->password, name, data); !w) {
        cas_written().insert_or_assign(name, CasClock::now());
        return fail(w.error());
      }
    }
    const std::string sealed_name = name;
    auto stored = blocking(*a, cd::write_file_entry(*a, ctx_->scope, *p, vol::Bytes(data.begin(), data.end()),
                                                    storage.policy, storage.mode,
                                                    std::move(name), id, false));
    // Whether or not the entry was written, a listing from now on tells.
    if (cas_lock) {
      cas_written().insert_or_assign(sealed_name, CasClock::now());
      cas_lock.unlock();
    }
    if (!stored) return fail(stored.error());
    written_ids.insert_or_assign(*p, stored->id);
    unpushed = true;
    // A long import still reaches the store's history as it goes; the push
    // costs as the drive grows, so it is spread over seconds, not files.
    if (Clock::now() - last_push >= std::chrono::seconds(2)) push();
  }
  if (unpushed) push();
  return {};
}

VolumeResult<void> DriveVolume::create_dir(std::string_view path) const {
  auto p = drive_path(path);
  if (!p) return std::unexpected(p.error());
  if (p->empty()) return {};
  auto a = api();
  if (!a) return std::unexpected(a.error());
  // A folder that has its entry already is left as it is: the embedded apps'
  // bridge makes sure of its folders on every request, and a new entry each
  // time would grow the store (and every device's copy) without end.
  auto live = entries(*a, false);
  if (!live) return std::unexpected(live.error());
  for (const DriveEntry& e : *live) {
    if (e.is_folder() && e.path == *p) return {};
  }
  auto made = blocking(*a, cd::upsert_folder(*a, ctx_->scope, *p, ctx_->sync_policy));
  if (!made) return std::unexpected(made.error());
  return {};
}

VolumeResult<void> DriveVolume::remove(std::string_view path, bool recursive) const {
  auto p = drive_path(path);
  if (!p) return std::unexpected(p.error());
  auto a = api();
  if (!a) return std::unexpected(a.error());
  auto all = entries(*a, ctx_->trash);
  if (!all) return std::unexpected(all.error());
  for (const DriveEntry& e : *all) {
    if (e.path != *p && !(recursive && below(e.path, *p))) continue;
    if (ctx_->trash) {
      auto gone = blocking(*a, cd::delete_entry(*a, e.id));
      if (!gone) return std::unexpected(gone.error());
    } else {
      auto marked = blocking(*a, cd::update_entry(*a, e.id,
                                                  support::Json::object({{"deletedAt", static_cast<long long>(
                                                                                            cd::now_millis())}})));
      if (!marked) return std::unexpected(marked.error());
    }
  }
  return {};
}

VolumeResult<std::string> DriveVolume::restore(std::string_view path) const {
  if (!ctx_->trash) return vol::VolumeBackend::restore(path);
  auto p = drive_path(path);
  if (!p) return std::unexpected(p.error());
  if (p->empty()) return std::unexpected(VolumeError::invalid("choose an item in the trash to restore"));
  auto a = api();
  if (!a) return std::unexpected(a.error());
  auto trashed = entries(*a, true);
  if (!trashed) return std::unexpected(trashed.error());
  auto live = entries(*a, false);
  if (!live) return std::unexpected(live.error());
  std::vector<const DriveEntry*> moving;
  for (const DriveEntry& e : *trashed) {
    if (e.path == *p || below(e.path, *p)) moving.push_back(&e);
  }
  if (moving.empty()) return std::unexpected(VolumeError::not_found(*p));
  // Back where it was deleted from, unless something has taken the name
  // since: then beside it under a free name, so nothing live is covered.
  const std::string folder = vol::parent_path(*p);
  std::set<std::string> taken;
  for (const DriveEntry& e : *live) taken.insert(e.path);
  const std::string name = cd::free_file_name(cd::basename(*p), [&](const std::string& n) {
    return taken.contains(folder.empty() ? n : vol::join_path(folder, n));
  });
  const std::string target = folder.empty() ? name : vol::join_path(folder, name);
  // The folders it was in come back too when they are gone.
  if (!folder.empty()) {
    if (auto made = create_dir(folder); !made) return std::unexpected(made.error());
  }
  for (const DriveEntry* e : moving) {
    const std::string moved = e->path == *p ? target : target + e->path.substr(p->size());
    // 0, not null: an update leaves out a member given as null.
    support::Json body = support::Json::object({{"deletedAt", 0}});
    if (moved != e->path) {
      body.set("path", moved);
      body.set("name", cd::basename(moved));
    }
    auto done = blocking(*a, cd::update_entry(*a, e->id, std::move(body)));
    if (!done) return std::unexpected(done.error());
  }
  return target;
}

VolumeResult<void> DriveVolume::rename(std::string_view from, std::string_view to) const {
  if (ctx_->trash) return std::unexpected(VolumeError::invalid("restore the item before renaming it"));
  auto f = drive_path(from);
  if (!f) return std::unexpected(f.error());
  auto t = drive_path(to);
  if (!t) return std::unexpected(t.error());
  auto a = api();
  if (!a) return std::unexpected(a.error());
  auto live = entries(*a, false);
  if (!live) return std::unexpected(live.error());
  for (const DriveEntry& e : *live) {
    std::string moved;
    if (e.path == *f) moved = *t;
    else if (!f->empty() && below(e.path, *f)) moved = *t + e.path.substr(f->size());
    else continue;
    const std::string name = cd::basename(moved);
    auto done = blocking(*a, cd::update_entry(*a, e.id, support::Json::object({{"path", moved}, {"name", name}})));
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

}  // namespace quarn_app::drive
