// Bringing the working tree in step with the store and back, the commit step,
// the local write pass and the sync pass.
#include <algorithm>
#include <cstdio>
#include <set>

#include "db_core/bootstrap.hpp"
#include "db_core/encryption.hpp"
#include "db_core/git/backend.hpp"
#include "db_core/path.hpp"
#include "git/cells.hpp"
#include "git/journal.hpp"
#include "git/parallel.hpp"
#include "git_core/listing.hpp"
#include "git_core/run.hpp"
#include "support/json.hpp"

namespace db_core {

namespace {

DbError storage(const git_core::Error& e) { return DbError::storage(e.message); }

std::uint64_t since(std::uint64_t start) {
  const std::uint64_t now = git_core::now_ms();
  return now > start ? now - start : 0;
}

std::string local_copy_path(std::string_view store_path) {
  return std::string(kLocalDriveDir) + "/" + std::string(store_path);
}

std::optional<std::string_view> pw_view(const std::optional<std::string>& pw) {
  if (!pw) return std::nullopt;
  return std::string_view(*pw);
}

// The working tree read the way the store keeps it: every document in store
// form, local copies laid over the tracked files, and the subset whose
// working-tree form is already what a flush would write.
struct LoadedTree {
  FileMap content;
  FileMap current;
  std::set<std::string> paths;  // the documents' files as the tree holds them
};

// Why a document's store bytes cannot be read, or nothing when they can.
// Opening reads the tree with a list to note such files in; the reload after
// a pull takes the tree as the merge left it.
std::optional<std::string> unreadable(std::string_view path, const Bytes& plain) {
  if (!path.ends_with(".json")) return std::nullopt;
  auto parsed = support::parse_json(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  if (parsed) return std::nullopt;
  return "invalid json: " + parsed.error().text();
}

DbResult<LoadedTree> read_tree(const git_core::NativeRepo& repo, const Schema& schema,
                               const std::optional<std::string>& password,
                               std::vector<RecoveredFile>* recovered = nullptr) {
  auto files = collect_repo_files(repo, "");
  if (!files) return std::unexpected(files.error());
  LoadedTree out;
  for (const auto& entry : *files) out.paths.insert(out.paths.end(), entry.first);
  const auto pw = pw_view(password);
  std::vector<FileMap::value_type*> entries;
  entries.reserve(files->size());
  for (auto& entry : *files) entries.push_back(&entry);
  std::vector<bool> is_current(entries.size());
  std::vector<DbResult<Bytes>> opened(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    is_current[i] = git_bytes_are_current(schema, entries[i]->first, entries[i]->second);
  for_each_index(entries.size(), [&](std::size_t i) {
    opened[i] = transform_for_load(schema, entries[i]->first, std::move(entries[i]->second), pw);
  });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& path = entries[i]->first;
    const bool current = is_current[i];
    auto& plain = opened[i];
    if (!plain) return std::unexpected(plain.error());
    std::optional<std::string> problem = recovered != nullptr ? unreadable(path, *plain) : std::nullopt;
    if (problem) {
      // A row file cut by a crash (or put there by hand) must not block
      // every later write: the last commit's version stands in for it, and
      // the next flush writes that back. Without one the bytes stay as they
      // are, for the user to mend.
      RecoveredFile note{path, std::move(*problem), false};
      auto committed = repo.read_file_at("HEAD", path);
      if (committed && *committed) {
        auto old = transform_for_load(schema, path, std::move(**committed), pw);
        if (old && !unreadable(path, *old)) {
          note.from_commit = true;
          out.content[path] = std::move(*old);
        }
      }
      const bool replaced = note.from_commit;
      recovered->push_back(std::move(note));
      if (replaced) continue;
    }
    if (current) out.current[path] = *plain;
    out.content[path] = std::move(*plain);
  }
  const std::string prefix = std::string(kLocalDriveDir) + "/";
  for (auto& [path, bytes] : collect_repo_files_under(repo, kLocalDriveDir)) {
    if (!path.starts_with(prefix)) continue;
    std::string store_path = path.substr(prefix.size());
    auto plain = transform_for_load(schema, store_path, std::move(bytes), pw);
    if (!plain) continue;  // a copy this password cannot open stays where it is
    out.current[store_path] = *plain;
    out.content[store_path] = std::move(*plain);
  }
  return out;
}

}  // namespace

bool is_local_only_drive_doc(std::string_view path, const Bytes& bytes) {
  if (path.size() < 6 || !path.starts_with("drive/") || !path.ends_with(".json")) return false;
  auto value = support::parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!value || !value->is_object()) return false;
  const support::Json* policy = value->find("syncPolicy");
  return policy && policy->is_string() && policy->as_string() == "local";
}

DbResult<void> GitBackend::flush_from(const StorageBackend& store) const {
  if (auto r = flush_pass(store, false); !r) return std::unexpected(r.error());
  return {};
}

DbResult<bool> GitBackend::flush_pass(const StorageBackend& store, bool commit) const {
  if (auto failed = cells_->reload_failed.get()) return std::unexpected(*failed);
  auto repo_r = repo();
  if (!repo_r) return std::unexpected(repo_r.error());
  const git_core::NativeRepo& repo = *repo_r;
  // Where the store stamps its writes, only the documents written since the
  // last pass are read (all of them when that pass's stamps are not known);
  // the others are as the working tree holds them.
  const KnownStamps none;
  std::optional<ChangedDocuments> changed = cells_->flushed_stamps.read(
      [&](const std::optional<KnownStamps>& known) { return store.read_changed(known ? *known : none); });
  FileMap read_files;
  if (changed) {
    read_files = std::move(changed->changed);
  } else {
    auto all = collect_store_files(store, "");
    if (!all) return std::unexpected(all.error());
    read_files = std::move(*all);
  }
  auto in_store = [&](const std::string& path) {
    if (!changed) return read_files.contains(path);
    return std::ranges::binary_search(changed->stamps, path, std::less<>{},
                                      [](const auto& entry) -> const std::string& { return entry.first; });
  };
  // What the tree holds is known from the last load or pass; only a tree
  // never read is walked, and then for names alone.
  std::set<std::string> tree;
  bool adopted = false;
  if (auto known = cells_->tree_paths.get()) {
    tree = std::move(known->paths);
    adopted = known->adopted;
  } else {
    auto tree_list = list_repo_paths(repo, "");
    if (!tree_list) return std::unexpected(tree_list.error());
    tree.insert(std::make_move_iterator(tree_list->begin()), std::make_move_iterator(tree_list->end()));
  }

  // Which documents are unchanged since the working tree last matched the
  // store, which changed since then (the tree holds what this password
  // wrote or opened), and which local copies no longer belong to a
  // local-only document.
  enum class Since : std::uint8_t { Unchanged, Changed, Unknown };
  std::vector<Since> since_flush;
  since_flush.reserve(read_files.size());
  std::vector<std::string> stale_local_copies;
  cells_->flushed.read([&](const FileMap& snapshot) {
    for (const auto& [path, bytes] : read_files) {
      auto it = snapshot.find(path);
      since_flush.push_back(it == snapshot.end() ? Since::Unknown
                            : it->second == bytes ? Since::Unchanged
                                                  : Since::Changed);
    }
    for (const auto& [path, bytes] : snapshot) {
      auto it = read_files.find(path);
      const bool kept = in_store(path);
      if (kept && it == read_files.end()) continue;  // not written since
      if (it != read_files.end() && it->second == bytes) continue;
      if (!is_local_only_drive_doc(path, bytes)) continue;
      if (it != read_files.end() && is_local_only_drive_doc(path, it->second)) continue;
      stale_local_copies.push_back(path);
    }
    return 0;
  });

  // Each changed document is sealed on its own. The tree's envelope is opened
  // first only where this backend never read or wrote it: that is where a
  // wrong password shows before it could overwrite a good envelope. Where the
  // last pass left it, it holds the old value and is simply replaced.
  struct Seal {
    const std::string* path;
    const Bytes* bytes;
    bool local_only;
    std::optional<Bytes> current;
    DbResult<std::optional<Bytes>> out;
  };
  std::vector<Seal> seals;
  std::size_t i = 0;
  for (const auto& [path, bytes] : read_files) {
    const Since since = since_flush[i++];
    if (since == Since::Unchanged) continue;
    Seal seal{&path, &bytes, is_local_only_drive_doc(path, bytes), std::nullopt, {}};
    if (!seal.local_only && since == Since::Unknown && tree.contains(path)) {
      auto read = repo.read_file(path);
      if (!read) return std::unexpected(storage(read.error()));
      seal.current = std::move(*read);
    }
    seals.push_back(std::move(seal));
  }
  const auto pw = pw_view(password_);
  for_each_index(seals.size(), [&](std::size_t k) {
    Seal& s = seals[k];
    s.out = flush_bytes(schema_, *s.path, *s.bytes, s.current, pw);
  });

  // What the pass changes is gathered first and lands as one: the rows one
  // request wrote (a message and the session that sealed it) are on the
  // disk together or not at all.
  std::vector<flush_journal::Step> steps;
  for (Seal& s : seals) {
    if (!s.out) return std::unexpected(s.out.error());
    if (s.local_only) {
      if (*s.out) steps.push_back({local_copy_path(*s.path), std::move(**s.out)});
      if (tree.contains(*s.path)) steps.push_back({*s.path, std::nullopt});
      continue;
    }
    if (*s.out) steps.push_back({*s.path, std::move(**s.out)});
  }
  for (const auto& path : tree) {
    if (in_store(path)) continue;
    steps.push_back({path, std::nullopt});
  }
  // A local-only document that was removed, or that is shared again, must not
  // come back from its old local copy at the next load.
  for (const auto& path : stale_local_copies) steps.push_back({local_copy_path(path), std::nullopt});
  // A pass cut part-way leaves the tree unknown: the next one walks it.
  cells_->tree_paths.set(std::nullopt);
  // The first commit after the tree was read takes what it holds that the
  // index does not name, as an "add" of the whole tree would; later passes
  // stage only their own paths.
  std::vector<std::string> adopt;
  if (commit && !adopted) {
    std::set<std::string> removed;
    for (const auto& step : steps)
      if (!step.bytes) removed.insert(step.path);
    for (const auto& path : tree)
      if (!removed.contains(path)) adopt.push_back(path);
  }
  auto done = flush_journal::apply_whole(repo, steps, commit ? &signature_ : nullptr, adopt);
  if (!done) return done;
  for (const auto& step : steps) {
    if (is_drive_sidecar_path(step.path)) continue;
    if (step.bytes) tree.insert(step.path);
    else tree.erase(step.path);
  }
  cells_->tree_paths.set(Cells::TreePaths{std::move(tree), adopted || commit});
  cells_->flushed.update([&](FileMap& snapshot) {
    if (!changed) {
      snapshot = std::move(read_files);
      return;
    }
    for (auto it = snapshot.begin(); it != snapshot.end();) {
      if (in_store(it->first)) ++it;
      else it = snapshot.erase(it);
    }
    for (auto& [path, bytes] : read_files) snapshot.insert_or_assign(path, std::move(bytes));
  });
  if (changed) {
    KnownStamps stamps;
    for (auto& [path, stamp] : changed->stamps) stamps.emplace_hint(stamps.end(), std::move(path), stamp);
    cells_->flushed_stamps.set(std::move(stamps));
  } else {
    cells_->flushed_stamps.set(std::nullopt);
  }
  return done;
}

DbResult<git_core::NativeRepo> GitBackend::flush_and_commit(const StorageBackend& store,
                                                            SyncMetrics& metrics) const {
  const auto generation = store.mutation_generation();
  const auto synced = synced_generation();
  const bool clean = generation && synced && *generation == *synced;
  auto repo_r = repo();
  if (!repo_r) return std::unexpected(repo_r.error());
  if (clean) {
    metrics.skipped.insert(metrics.skipped.end(), {"flush", "status", "commit"});
    return std::move(*repo_r);
  }
  // The flush stages what it writes and removes, and the index it leaves is
  // committed in process in the same pass: no status, no git process, and
  // only the folders of the changed paths get new trees. A tree that holds
  // nothing new makes no commit: every commit is pushed to the remote and
  // fetched by every contact.
  const std::uint64_t flush_start = git_core::now_ms();
  auto committed = flush_pass(store, true);
  if (!committed) return std::unexpected(committed.error());
  metrics.flush_ms = since(flush_start);
  set_status(SyncStatus::committing());
  if (!*committed) {
    // The store's writes brought back what the tree already held.
    metrics.skipped.emplace_back(kStatusEmptySkip);
    metrics.skipped.emplace_back("commit");
  }
  return std::move(*repo_r);
}

DbResult<void> GitBackend::load_into(StorageBackend& store) const {
  auto repo_r = repo();
  if (!repo_r) return std::unexpected(repo_r.error());
  // A write pass a kill cut short is finished before anything is read.
  if (auto finished = flush_journal::finish_interrupted(*repo_r); !finished) return std::unexpected(finished.error());
  std::vector<RecoveredFile> recovered;
  auto tree = read_tree(*repo_r, schema_, password_, &recovered);
  if (!tree) return std::unexpected(tree.error());
  if (auto r = replace_store(store, tree->content); !r) return r;
  cells_->flushed_stamps.set(std::nullopt);
  cells_->flushed.set(std::move(tree->current));
  cells_->tree_paths.set(Cells::TreePaths{std::move(tree->paths), false});
  cells_->reload_failed.set(std::nullopt);
  for (const RecoveredFile& f : recovered) {
    std::fprintf(stderr, "quarn: unreadable file %s in %s (%s); %s\n", f.path.c_str(), workdir_.c_str(),
                 f.problem.c_str(), f.from_commit ? "read the last commit's version" : "kept as it is");
  }
  cells_->recovered.set(std::move(recovered));
  return {};
}

// After a pull: every document the store has not changed since the working
// tree last matched it takes what the tree now holds; documents changed
// locally since then keep the store's value, and the next flush writes them.
DbResult<void> GitBackend::reload_after_pull(const git_core::NativeRepo& repo, StorageBackend& store) const {
  auto tree = read_tree(repo, schema_, password_);
  if (!tree) return std::unexpected(tree.error());
  auto store_files = collect_store_files(store, "");
  if (!store_files) return std::unexpected(store_files.error());
  const auto generation_before = store.mutation_generation();
  const bool store_was_synced = generation_before && synced_generation() == generation_before;
  FileMap snapshot = flushed_snapshot();

  auto locally_changed = [&](const std::string& path) {
    auto s = store_files->find(path);
    auto f = snapshot.find(path);
    if (s == store_files->end() || f == snapshot.end()) return (s == store_files->end()) != (f == snapshot.end());
    return s->second != f->second;
  };
  std::set<std::string> paths;
  for (const auto& [p, b] : *store_files) paths.insert(p);
  for (const auto& [p, b] : tree->content) paths.insert(p);
  bool all_current = true;
  for (const auto& path : paths) {
    if (locally_changed(path)) continue;
    auto in_tree = tree->content.find(path);
    auto in_store = store_files->find(path);
    if (in_tree == tree->content.end()) {
      if (in_store != store_files->end())
        if (auto r = store.remove(path); !r && r.error().kind() != DbErrorKind::NotFound) return r;
      snapshot.erase(path);
      continue;
    }
    if (in_store == store_files->end() || in_store->second != in_tree->second)
      if (auto r = store.write(path, std::span<const std::uint8_t>(in_tree->second)); !r) return r;
    if (auto c = tree->current.find(path); c != tree->current.end()) {
      snapshot[path] = c->second;
    } else {
      snapshot.erase(path);
      all_current = false;
    }
  }
  cells_->flushed_stamps.set(std::nullopt);
  cells_->flushed.set(std::move(snapshot));
  cells_->tree_paths.set(Cells::TreePaths{std::move(tree->paths), false});
  // What was loaded is what the tree holds, so a store that had nothing
  // waiting stays clean and the next write pass makes no empty commit.
  if (store_was_synced && all_current) mark_synced_generation(store.mutation_generation());
  return {};
}

void GitBackend::refresh_handle_proxy() const {
  auto handle = supervisor_.get(workdir_);
  if (!handle) return;
  const auto socks = socks_proxy();
  auto apply = [&](git_core::RemoteOpts& o) { o.socks_proxy = socks; };
  handle->with_state([&](git_core::HandleState& s) {
    apply(s.spec.opts);
    for (auto& extra : s.spec.extra_remotes) apply(extra);
    return 0;
  });
}

DbResult<void> GitBackend::drive_sync(StorageBackend& store, git_core::SyncPolicy policy) const {
  auto handle = supervisor_.get(workdir_);
  if (!handle) return {};
  // Git traffic follows the proxy set now, not the one of the last attach.
  refresh_handle_proxy();
  bool merged = false;
  auto round = [&]() -> DbResult<void> {
    auto ticked = git_core::tick(*handle, policy);
    if (!ticked) return std::unexpected(storage(ticked.error()));
    return {};
  };
  if (auto r = reload_if_moved(store, round, &merged); !r || !merged) return r;
  // The join goes out in the same pass, so that the other device's next
  // round finds it.
  return reload_if_moved(store, round);
}

DbResult<void> GitBackend::reload_if_moved(StorageBackend& store, const std::function<DbResult<void>()>& step,
                                           bool* merged) const {
  const std::optional<std::string> head_before = git_core::resolve_in_process(workdir_, "HEAD");
  if (auto r = step(); !r) return r;
  // A diverged history is joined here, on the thread that owns the tree.
  auto joined = merge_diverged();
  if (!joined) return std::unexpected(joined.error());
  if (merged != nullptr) *merged = *joined;
  auto repo_r = repo();
  if (!repo_r) return {};
  if (git_core::resolve_in_process(workdir_, "HEAD") == head_before) return {};
  // HEAD moved under the store (a pull): the store must take what arrived
  // before the next flush, which would otherwise delete it again.
  auto reloaded = reload_after_pull(*repo_r, store);
  cells_->reload_failed.set(reloaded ? std::nullopt : std::optional<DbError>(reloaded.error()));
  return reloaded;
}

DbResult<void> GitBackend::drive_local(StorageBackend& store) const {
  auto handle = supervisor_.get(workdir_);
  if (!handle || remotes_.empty()) return {};
  // What the store staged itself without a commit (a seal's session step,
  // on the disk before its text goes out) is committed here, in process and
  // before HEAD is noted: the round's own commit would take it through git
  // programs that hash every large file of the tree again, and HEAD moving
  // for it would read as a pull, reloading the whole tree into a store that
  // holds it already. Only what arrives from the remote is loaded.
  if (auto repo_r = repo(); repo_r) {
    auto committed = repo_r->apply_and_commit({}, false, kCommitMessage, signature_, {}, {});
    if (!committed) return std::unexpected(storage(committed.error()));
  }
  return reload_if_moved(store, [&]() -> DbResult<void> {
    if (auto r = git_core::local_round(*handle); !r) return std::unexpected(storage(r.error()));
    return {};
  });
}

void GitBackend::post_network_round() const {
  auto handle = supervisor_.get(workdir_);
  if (!handle || remotes_.empty()) return;
  refresh_handle_proxy();
  // Like a write pass's own round: a write waiting to be pushed goes at once,
  // otherwise the remote is looked at once per poll interval.
  const bool due = handle->with_state([](git_core::HandleState& s) {
    const std::uint64_t now = git_core::now_ms();
    return s.dirty || s.force || now < s.last_round_ms || now - s.last_round_ms >= git_core::kSyncPollMs;
  });
  if (due) supervisor_.post_network_round(*handle);
}

DbResult<void> GitBackend::retry_reload(StorageBackend& store) const {
  if (!cells_->reload_failed.get()) return {};
  auto repo_r = repo();
  if (!repo_r) return std::unexpected(repo_r.error());
  auto reloaded = reload_after_pull(*repo_r, store);
  cells_->reload_failed.set(reloaded ? std::nullopt : std::optional<DbError>(reloaded.error()));
  return reloaded;
}

DbResult<SyncOutcome> GitBackend::sync_with_store(StorageBackend& store) const {
  const std::uint64_t start = git_core::now_ms();
  SyncMetrics metrics;
  set_status(SyncStatus::syncing());
  if (auto r = retry_reload(store); !r) return std::unexpected(r.error());
  auto repo = flush_and_commit(store, metrics);
  if (!repo) return std::unexpected(repo.error());
  mark_dirty();
  if (auto r = drive_sync(store); !r) return std::unexpected(r.error());
  mark_synced_generation(store.mutation_generation());
  set_status(SyncStatus::synced("just now"));
  metrics.skipped.emplace_back("push");
  metrics.skipped.emplace_back("load");
  record_metrics(std::move(metrics), start);
  return SyncOutcome::Synced;
}

DbResult<SyncOutcome> GitBackend::push_local_with_store(StorageBackend& store) const {
  if (remotes_.empty()) return sync_with_store(store);
  const std::uint64_t start = git_core::now_ms();
  SyncMetrics metrics;
  set_status(SyncStatus::syncing());
  if (auto r = retry_reload(store); !r) return std::unexpected(r.error());
  auto repo = flush_and_commit(store, metrics);
  if (!repo) return std::unexpected(repo.error());
  for (std::string_view s : {"classify", "pull", "load", "push"}) metrics.skipped.emplace_back(s);
  const bool clean = std::ranges::find(metrics.skipped, "flush") != metrics.skipped.end();
  // A push the primary remote refused for lack of permission shows in the
  // handle's report; it is what the write-denied message records.
  if (const auto report = own_sync_report(); report.write_denied && !write_denied_message())
    record_push_failure(0, report.error.value_or("write denied"));
  const auto denied = write_denied_message();
  if (!denied) {
    if (!clean) mark_dirty();
    mark_synced_generation(store.mutation_generation());
    set_status(SyncStatus::synced("just now"));
    record_metrics(std::move(metrics), start);
    return SyncOutcome::Synced;
  }
  metrics.skipped.emplace_back("write_denied");
  set_status(SyncStatus::error(*denied));
  record_metrics(std::move(metrics), start);
  return std::unexpected(DbError::storage(*denied));
}

}  // namespace db_core
