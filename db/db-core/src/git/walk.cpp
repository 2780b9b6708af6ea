// Reading the working tree and the store into file maps.
#include "db_core/git/backend.hpp"
#include "db_core/path.hpp"

namespace db_core {

namespace {

DbError listing_error(const git_core::Error& e) { return DbError::storage(e.message); }

bool skipped_name(std::string_view name) { return name == ".git" || is_drive_sidecar_path(name); }

std::string child_path(std::string_view dir, std::string_view name) {
  return dir.empty() ? std::string(name) : join_path(dir, name);
}

DbResult<void> walk_tree(const git_core::NativeRepo& repo, std::string_view dir, FileMap* files,
                         std::vector<std::string>* paths) {
  auto entries = repo.list(dir);
  if (!entries) return std::unexpected(listing_error(entries.error()));
  for (const auto& e : *entries) {
    if (skipped_name(e.name)) continue;
    std::string path = child_path(dir, e.name);
    if (e.is_dir) {
      if (auto r = walk_tree(repo, path, files, paths); !r) return r;
      continue;
    }
    if (files) {
      auto bytes = repo.read_file(path);
      if (!bytes) return std::unexpected(listing_error(bytes.error()));
      (*files)[path] = std::move(*bytes);
    } else {
      paths->push_back(std::move(path));
    }
  }
  return {};
}

void walk_under(const git_core::NativeRepo& repo, std::string_view dir, FileMap& files) {
  auto entries = repo.list(dir);
  if (!entries) return;
  for (const auto& e : *entries) {
    std::string path = child_path(dir, e.name);
    if (e.is_dir) {
      walk_under(repo, path, files);
      continue;
    }
    if (auto bytes = repo.read_file(path)) files[path] = std::move(*bytes);
  }
}

DbResult<void> walk_store(const StorageBackend& store, std::string_view dir, FileMap& files) {
  auto entries = store.list(dir);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    std::string path = child_path(dir, e.name);
    if (e.is_dir) {
      if (auto r = walk_store(store, path, files); !r) return r;
      continue;
    }
    auto bytes = store.read(path);
    if (!bytes) return std::unexpected(bytes.error());
    files[path] = std::move(*bytes);
  }
  return {};
}

}  // namespace

DbResult<FileMap> collect_repo_files(const git_core::NativeRepo& repo, std::string_view dir) {
  FileMap files;
  if (auto r = walk_tree(repo, dir, &files, nullptr); !r) return std::unexpected(r.error());
  return files;
}

DbResult<std::vector<std::string>> list_repo_paths(const git_core::NativeRepo& repo, std::string_view dir) {
  std::vector<std::string> paths;
  if (auto r = walk_tree(repo, dir, nullptr, &paths); !r) return std::unexpected(r.error());
  return paths;
}

FileMap collect_repo_files_under(const git_core::NativeRepo& repo, std::string_view dir) {
  FileMap files;
  walk_under(repo, dir, files);
  return files;
}

DbResult<FileMap> collect_store_files(const StorageBackend& store, std::string_view dir) {
  FileMap files;
  if (auto r = walk_store(store, dir, files); !r) return std::unexpected(r.error());
  return files;
}

DbResult<git_core::NativeRepo> GitBackend::repo() const {
  auto r = git_core::NativeRepo::open(workdir_);
  if (!r) return std::unexpected(listing_error(r.error()));
  return std::move(*r);
}

DbResult<void> replace_store(StorageBackend& store, const FileMap& documents) {
  auto current = collect_store_files(store, "");
  if (!current) return std::unexpected(current.error());
  for (const auto& [path, bytes] : *current) {
    if (documents.contains(path)) continue;
    // A removal above may already have taken this path with its folder.
    if (auto r = store.remove(path); !r && r.error().kind() != DbErrorKind::NotFound) return r;
  }
  for (const auto& [path, bytes] : documents)
    if (auto r = store.write(path, std::span<const std::uint8_t>(bytes)); !r) return r;
  return {};
}

}  // namespace db_core
