// Registering the own sync handle, checking a remote being attached, and
// telling what a fetched remote holds.
#include <algorithm>

#include "db_core/git/backend.hpp"
#include "support/json.hpp"

namespace db_core {

// The first remote is the primary and gives the handle its URL; the others go along as extras.
// Without remotes a handle is still registered, with an empty URL and default options.
DbResult<void> GitBackend::attach_worker() const {
  std::string url = remotes_.empty() ? std::string() : remotes_.front().spec.url;
  git_core::RemoteOpts primary = remotes_.empty() ? git_core::RemoteOpts{} : opts_for(remotes_.front());
  std::vector<git_core::RemoteOpts> extra;
  // The extras keep the order of remotes_. classify_one relies on it when it looks up an extra's
  // fetch error by position.
  for (std::size_t i = 1; i < remotes_.size(); ++i) extra.push_back(opts_for(remotes_[i]));
  auto spec = git_core::SyncSpec(std::move(url), workdir_, git_core::SyncMode::ReadWrite)
                  .with_opts(std::move(primary))
                  .with_extra_remotes(std::move(extra))
                  .with_signature(git_core::Signature(signature_.name, signature_.email));
  auto handle = supervisor_.ensure(std::move(spec));
  if (!handle) return std::unexpected(DbError::storage(handle.error().message));
  return {};
}

DbResult<void> GitBackend::fetch_for_attach(const git_core::NativeRepo& repo, const TrackedRemote& remote) const {
  auto fetched = repo.fetch(opts_for(remote));
  if (fetched) return {};
  const std::string& text = fetched.error().message;
  if (looks_permission_denied(text)) return std::unexpected(DbError::storage(kAuthFailedText));
  // A remote with nothing in it yet can be attached, so this failure counts as success.
  if (looks_empty_fetch(text)) return {};
  // A remote git cannot find or read is no remote to attach.
  return std::unexpected(DbError::storage(text));
}

// Gives the name of the first revision that resolves, not its id. With the remote "origin" and the
// current branch "work" it tries origin/work, origin/main, then origin/master.
std::optional<std::string> remote_rev(const git_core::NativeRepo& repo, std::string_view git_name) {
  std::string branch = "main";
  if (auto branches = repo.list_branches()) {
    auto it = std::ranges::find_if(*branches, [](const git_core::BranchInfo& b) { return b.current; });
    if (it != branches->end()) branch = it->name;
  }
  const std::string name(git_name);
  for (const std::string& candidate : {name + "/" + branch, name + "/main", name + "/master"}) {
    auto id = repo.rev_parse(candidate);
    if (id && *id) return candidate;
  }
  return std::nullopt;
}

// Without a tip, the last sync report tells an empty remote from an unreachable one. With a tip,
// the app named in schemaVersion.json decides, and where that file is absent, the list of files
// does.
Class GitBackend::classify_one(const git_core::NativeRepo& repo, const TrackedRemote& remote) const {
  const std::string kChat = "this backup is not a chat database";
  auto tip = remote_rev(repo, remote.git_name);
  if (!tip) {
    const auto report = own_sync_report();
    if (remote.git_name != "origin") {
      auto it = std::ranges::find_if(remotes_, [&](const TrackedRemote& r) { return r.git_name == remote.git_name; });
      if (it != remotes_.end()) {
        const auto i = static_cast<std::size_t>(it - remotes_.begin());
        // The primary, at index 0, has no entry in this list, so the remote at index 2 reads entry
        // 1. The size check covers a report with fewer entries than there are remotes.
        if (i >= 1 && i - 1 < report.extra_fetch_errors.size() && !report.extra_fetch_errors[i - 1].empty())
          return Class::unreachable(report.extra_fetch_errors[i - 1]);
      }
    }
    // An extra remote without an error of its own is judged by the report's general error too.
    if (!report.error || looks_no_remote(*report.error)) return Class::empty();
    return Class::unreachable(*report.error);
  }
  auto tree = repo.rev_parse(*tip + "^{tree}");
  if (!tree || !*tree) return Class::empty();
  auto version = repo.read_file_at(*tip, "schemaVersion.json");
  if (version && *version) {
    const Bytes& b = **version;
    auto json = support::parse_json(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    if (!json) return Class::foreign(kChat);
    std::string app;
    if (json->is_object())
      if (const support::Json* a = json->find("app"); a && a->is_string()) app = a->as_string();
    if (app == schema_.app) return Class::same_app(*tip);
    return Class::foreign("this backup is not a " + schema_.app + " database");
  }
  auto files = repo.list_files_at(*tip);
  if (!files) return Class::foreign(kChat);
  // Also true for an empty list, so a commit without files counts as empty.
  const bool only_keep = std::ranges::all_of(
      *files, [](const std::string& p) { return p == ".keep" || p.ends_with("/.keep"); });
  return only_keep ? Class::empty() : Class::foreign(kChat);
}

}  // namespace db_core
