// Bringing a diverged own mailbox back into one history. Two devices that
// write to one remote both commit on top of what they last saw; a round
// cannot fast-forward either way then, and until the histories are joined the
// second device's commits never reach the remote. The join is made file by
// file against the common ancestor: a file one side changed takes that side,
// a file both changed keeps this device's bytes and the remote's version is
// recorded as a conflict, in the join's own commit, for the user to settle.
#include <set>

#include "db_core/bootstrap.hpp"
#include "db_core/encryption.hpp"
#include "db_core/git/backend.hpp"
#include "db_core/layout.hpp"
#include "git/cells.hpp"
#include "git_core/listing.hpp"
#include "git_core/run.hpp"
#include "support/json.hpp"

namespace db_core {

namespace {

inline constexpr std::string_view kMergeMessage = "Merge remote changes";

DbError merge_failure(const git_core::Error& e) { return DbError::storage(e.message); }

std::string merge_trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The files of one commit, path to bytes; nothing for no commit.
DbResult<FileMap> merge_files_at(const git_core::NativeRepo& repo, const std::optional<std::string>& rev) {
  FileMap out;
  if (!rev) return out;
  auto paths = repo.list_files_at(*rev);
  if (!paths) return std::unexpected(merge_failure(paths.error()));
  for (const std::string& path : *paths) {
    auto bytes = repo.read_file_at(*rev, path);
    if (!bytes) return std::unexpected(merge_failure(bytes.error()));
    if (*bytes) out.emplace(path, std::move(**bytes));
  }
  return out;
}

}  // namespace

DbResult<bool> GitBackend::merge_diverged() const {
  auto handle = supervisor_.get(workdir_);
  if (!handle || remotes_.empty()) return false;
  const git_core::SyncReport report = handle->status();
  if (!report.diverged || !report.remote_tip) return false;
  auto repo_r = repo();
  if (!repo_r) return std::unexpected(repo_r.error());
  const git_core::NativeRepo& repo = *repo_r;
  const std::optional<std::string> head = git_core::resolve_in_process(workdir_, "HEAD");
  if (!head) return false;
  const std::string& tip = *report.remote_tip;
  if (*head == tip) return false;
  // Joined already (the push is still to come), or behind: the fast-forward's.
  for (const auto& [a, b] : {std::pair(tip, *head), std::pair(*head, tip)}) {
    auto ancestor = repo.is_ancestor(a, b);
    if (!ancestor) return std::unexpected(merge_failure(ancestor.error()));
    if (*ancestor) return false;
  }
  // Histories without a common commit are joined as if from nothing.
  std::optional<std::string> base;
  if (auto found = git_core::git_run_with_env(workdir_, {"merge-base", "--end-of-options", *head, tip}, std::nullopt, {}))
    base = merge_trimmed(*found);
  auto base_files = merge_files_at(repo, base);
  if (!base_files) return std::unexpected(base_files.error());
  auto local_files = merge_files_at(repo, head);
  if (!local_files) return std::unexpected(local_files.error());
  auto remote_files = merge_files_at(repo, tip);
  if (!remote_files) return std::unexpected(remote_files.error());

  const auto pw = password_ ? std::optional<std::string_view>(*password_) : std::nullopt;
  // Sealed files never repeat their bytes, so two sides are the same when
  // what they open to is.
  auto plain = [&](const std::string& path, const Bytes& bytes) -> Bytes {
    auto opened = transform_for_load(schema_, path, bytes, pw);
    return opened ? std::move(*opened) : bytes;
  };
  auto same = [&](const std::string& path, const Bytes* a, const Bytes* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return *a == *b || plain(path, *a) == plain(path, *b);
  };
  auto find = [](const FileMap& files, const std::string& path) -> const Bytes* {
    auto it = files.find(path);
    return it == files.end() ? nullptr : &it->second;
  };
  auto as_json = [](const Bytes& bytes) {
    auto parsed = support::parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return parsed ? std::move(*parsed) : support::Json(std::string(bytes.begin(), bytes.end()));
  };

  std::set<std::string> paths;
  for (const auto* files : {&*base_files, &*local_files, &*remote_files})
    for (const auto& entry : *files) paths.insert(entry.first);
  std::vector<git_core::FileChange> changes;
  std::vector<DocumentConflict> found;
  const std::string remote_name = remotes_.front().git_name;
  for (const std::string& path : paths) {
    const Bytes* b = find(*base_files, path);
    const Bytes* l = find(*local_files, path);
    const Bytes* r = find(*remote_files, path);
    if (same(path, l, r) || same(path, b, r)) continue;  // nothing from the remote to take
    auto take_remote = [&] {
      changes.push_back(git_core::FileChange{path, r != nullptr ? std::optional<std::vector<std::uint8_t>>(*r)
                                                                : std::nullopt});
    };
    if (same(path, b, l)) {
      take_remote();
      continue;
    }
    // A record both sides changed is no document to set aside: the side
    // that still holds a conflict keeps it open, this device's first.
    if (conflict_record_target(path)) {
      if (l == nullptr && r != nullptr) take_remote();
      continue;
    }
    DocumentConflict c;
    c.path = path;
    if (const TypeDef* type = type_for_path(schema_, path)) c.type_name = type->name;
    c.local = l != nullptr ? as_json(plain(path, *l)) : support::Json();
    support::Json theirs = r != nullptr ? as_json(plain(path, *r)) : support::Json();
    for (const support::Json* side : {&c.local, &theirs}) {
      const support::Json* id = side->is_object() ? side->find("id") : nullptr;
      if (c.id.empty() && id != nullptr && id->is_string()) c.id = id->as_string();
    }
    c.remotes.push_back(RemoteDocument{remote_name, std::move(theirs)});
    found.push_back(std::move(c));
  }

  // Each conflict is recorded in the join itself, sealed as its document is,
  // so the device that takes the join by fast-forward has it too.
  const std::string me = device_id();
  for (const DocumentConflict& c : found) {
    const std::string record_path = conflict_record_path(c.path);
    auto sealed = transform_for_flush(schema_, record_path, document_bytes(conflict_record_value(c, me)), pw);
    if (!sealed) return std::unexpected(sealed.error());
    std::erase_if(changes, [&](const git_core::FileChange& change) { return change.path == record_path; });
    changes.push_back(git_core::FileChange{record_path, std::move(*sealed)});
  }
  if (auto applied = repo.apply_changes(changes, false); !applied) return std::unexpected(merge_failure(applied.error()));
  auto tree = git_core::git_run_with_env(workdir_, {"write-tree"}, std::nullopt, {});
  if (!tree) return std::unexpected(merge_failure(tree.error()));
  const git_core::EnvPairs who = {{"GIT_AUTHOR_NAME", signature_.name},
                                  {"GIT_AUTHOR_EMAIL", signature_.email},
                                  {"GIT_COMMITTER_NAME", signature_.name},
                                  {"GIT_COMMITTER_EMAIL", signature_.email}};
  auto commit = git_core::git_run_with_env(
      workdir_, {"commit-tree", merge_trimmed(*tree), "-p", *head, "-p", tip, "-m", std::string(kMergeMessage)},
      std::nullopt, who);
  if (!commit) return std::unexpected(merge_failure(commit.error()));
  auto moved = git_core::git_run_with_env(workdir_, {"update-ref", "HEAD", merge_trimmed(*commit), *head}, std::nullopt, {});
  if (!moved) return std::unexpected(merge_failure(moved.error()));

  // The joined history is ahead of the remote: the next network half pushes.
  handle->with_state([&](git_core::HandleState& s) {
    s.dirty = true;
    s.report.diverged = false;
    s.report.head = merge_trimmed(*commit);
    return 0;
  });
  return true;
}

}  // namespace db_core
