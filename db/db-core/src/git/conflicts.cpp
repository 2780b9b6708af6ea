// The conflicts a join of two histories recorded. Each is a document of the
// store under the conflict folder, so it is committed, pushed and loaded like
// any other: it survives a restart and reaches every device of the user, and
// settling it on one device (which removes it) settles it on all of them.
//
// A record holds the version the join set aside and which device made the
// join; the version kept is the document as the store holds it.
#include <filesystem>
#include <fstream>

#include "db_core/bootstrap.hpp"
#include "db_core/git/backend.hpp"
#include "db_core/layout.hpp"
#include "git/cells.hpp"
#include "support/json.hpp"

namespace db_core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeviceIdFile = "quarn-device-id";

support::Json parsed_or_null(const Bytes& bytes) {
  auto parsed = support::parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return parsed ? std::move(*parsed) : support::Json();
}

std::string member_text(const support::Json& value, std::string_view key) {
  const support::Json* m = value.is_object() ? value.find(key) : nullptr;
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

// What the store holds at `path` now, null when it holds nothing there.
support::Json current_value(const StorageBackend& store, std::string_view path) {
  auto bytes = store.read(path);
  return bytes ? parsed_or_null(*bytes) : support::Json();
}

struct Record {
  std::string path;
  std::string type_name;
  std::string id;
  std::string kept_by;
  std::string remote;
  support::Json set_aside;
};

std::optional<Record> read_record(const Bytes& bytes) {
  support::Json value = parsed_or_null(bytes);
  if (!value.is_object()) return std::nullopt;
  Record r{member_text(value, "path"), member_text(value, "typeName"), member_text(value, "id"),
           member_text(value, "keptBy"), member_text(value, "remote"), support::Json()};
  if (r.path.empty()) return std::nullopt;
  if (const support::Json* aside = value.find("setAside")) r.set_aside = *aside;
  return r;
}

}  // namespace

support::Json conflict_record_value(const DocumentConflict& conflict, std::string_view kept_by) {
  support::Json set_aside = conflict.remotes.empty() ? support::Json() : conflict.remotes.front().value;
  const std::string remote = conflict.remotes.empty() ? std::string() : conflict.remotes.front().remote;
  return support::Json::object({{"path", conflict.path},
                                {"typeName", conflict.type_name},
                                {"id", conflict.id},
                                {"keptBy", std::string(kept_by)},
                                {"remote", remote},
                                {"setAside", std::move(set_aside)}});
}

std::string GitBackend::device_id() const {
  if (auto known = cells_->device_id.get()) return *known;
  std::string id;
  // Read or made under the cell's lock, so that two passes starting at once
  // agree on one name.
  cells_->device_id.update([&](std::optional<std::string>& held) {
    if (held) {
      id = *held;
      return;
    }
    // Beside the repository's own files, where no commit takes it: every
    // working tree of the mailbox is a device of its own.
    const fs::path git_dir = fs::path(workdir_) / ".git";
    const fs::path file = git_dir / std::string(kDeviceIdFile);
    if (std::ifstream in(file); in) std::getline(in, id);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
    if (!id.empty()) {
      held = id;
      return;
    }
    id = new_uuid_v4();
    std::error_code ec;
    if (!fs::is_directory(git_dir, ec)) return;  // no repository yet: named once there is one
    const fs::path part = file.string() + ".part";
    std::ofstream out(part, std::ios::trunc);
    out << id << '\n';
    out.close();
    if (!out) return;
    fs::rename(part, file, ec);
    if (!ec) held = id;
  });
  return id;
}

namespace {

// The size the store gives a document, from its folder's listing.
std::optional<std::uint64_t> stored_size(const StorageBackend& store, std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto listed = store.list(dir);
  if (!listed) return std::nullopt;
  for (const StoreEntry& e : *listed)
    if (!e.is_dir && e.name == name) return e.size;
  return std::nullopt;
}

// The record paths under the conflict folder, without reading them.
DbResult<void> walk_records(const StorageBackend& store, const std::string& dir, std::vector<std::string>& out) {
  auto listed = store.list(dir);
  if (!listed) return std::unexpected(listed.error());
  for (const StoreEntry& e : *listed) {
    const std::string path = dir + "/" + e.name;
    if (!e.is_dir) out.push_back(path);
    else if (auto r = walk_records(store, path, out); !r) return r;
  }
  return {};
}

}  // namespace

DbResult<std::vector<DocumentConflict>> GitBackend::conflicts_in(const StorageBackend& store, bool values) const {
  std::vector<DocumentConflict> out;
  if (!values) {
    std::vector<std::string> records;
    if (auto r = walk_records(store, std::string(kConflictDir), records); !r) {
      if (r.error().kind() == DbErrorKind::NotFound) return out;
      return std::unexpected(r.error());
    }
    for (const std::string& record_path : records) {
      const std::optional<std::string_view> target = conflict_record_target(record_path);
      if (!target) continue;
      DocumentConflict c;
      c.path = std::string(*target);
      if (const TypeDef* type = type_for_path(schema_, c.path)) c.type_name = type->name;
      // A row's file is named by its id.
      std::string_view stem = *target;
      if (const auto slash = stem.rfind('/'); slash != std::string_view::npos) stem.remove_prefix(slash + 1);
      if (stem.ends_with(".json")) stem.remove_suffix(5);
      c.id = std::string(stem);
      if (const auto size = stored_size(store, c.path); size && *size <= kBriefValueBytes)
        c.local = current_value(store, c.path);
      out.push_back(std::move(c));
    }
    return out;
  }
  auto files = collect_store_files(store, kConflictDir);
  if (!files) {
    if (files.error().kind() == DbErrorKind::NotFound) return out;
    return std::unexpected(files.error());
  }
  const std::string me = device_id();
  for (const auto& [record_path, bytes] : *files) {
    auto record = read_record(bytes);
    // A record under another document's name is not this document's.
    if (!record || conflict_record_target(record_path) != std::optional<std::string_view>(record->path)) continue;
    DocumentConflict c;
    c.path = record->path;
    c.type_name = record->type_name;
    c.id = record->id;
    support::Json now = current_value(store, c.path);
    if (record->kept_by == me) {
      c.local = std::move(now);
      c.remotes.push_back(RemoteDocument{record->remote, std::move(record->set_aside)});
    } else {
      c.local = std::move(record->set_aside);
      c.remotes.push_back(RemoteDocument{record->remote, std::move(now)});
    }
    out.push_back(std::move(c));
  }
  return out;
}

DbResult<void> GitBackend::resolve_conflict_on(StorageBackend& store, std::string_view path,
                                               const ConflictChoice& choice) const {
  const std::string record_path = conflict_record_path(path);
  auto bytes = store.read(record_path);
  if (!bytes) {
    // A path that could name no document has no record either.
    const DbErrorKind kind = bytes.error().kind();
    if (kind == DbErrorKind::NotFound || kind == DbErrorKind::InvalidPath)
      return std::unexpected(DbError::not_found(std::string(path)));
    return std::unexpected(bytes.error());
  }
  auto record = read_record(*bytes);
  if (!record || record->path != path) return std::unexpected(DbError::not_found(std::string(path)));
  const bool joined_here = record->kept_by == device_id();
  bool take_set_aside = false;
  switch (choice.kind) {
    case ConflictChoice::Kind::Local:
      take_set_aside = !joined_here;
      break;
    case ConflictChoice::Kind::RemoteNamed:
      if (choice.remote != record->remote)
        return std::unexpected(DbError::not_found(std::string(path) + "@" + choice.remote));
      [[fallthrough]];
    case ConflictChoice::Kind::Remote:
      take_set_aside = joined_here;
      break;
  }
  // The kept version is the store's already; the one set aside is written
  // over it like any other write, and the record goes only once that has
  // landed, so a failed write leaves the conflict open.
  if (take_set_aside) {
    if (record->set_aside.is_null()) {
      // That side deleted the document.
      if (auto r = store.remove(path); !r && r.error().kind() != DbErrorKind::NotFound) return r;
    } else if (auto r = store.write(path, std::string_view(document_text(record->set_aside))); !r) {
      return r;
    }
  }
  if (auto r = store.remove(record_path); !r && r.error().kind() != DbErrorKind::NotFound) return r;
  return {};
}

}  // namespace db_core
