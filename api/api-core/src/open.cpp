// Opening the mailbox of a login off the interface thread.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "api_core/app.hpp"
#include "api_core/open.hpp"
#include "api_core/schema.hpp"
#include "db_core/git/backend.hpp"
#include "db_core/git/database_git.hpp"
#include "git_core/repo.hpp"
#include "git_core/workdir.hpp"

namespace api_core {

std::filesystem::path data_dir() { return git_core::app_data_root() / "amber-lantern-works" / "quarn"; }

std::string default_mailbox_dir() { return (data_dir() / "mailbox").string(); }

ApiResult<Database> run_opening(std::function<ApiResult<Database>()> work) {
  auto promise = std::make_shared<std::promise<ApiResult<Database>>>();
  std::future<ApiResult<Database>> result = promise->get_future();
  std::thread([promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_value(std::unexpected(ApiError::storage("mailbox opening failed")));
    }
  }).detach();
  // Look every 16 ms; the worker's end always fulfils or breaks the promise.
  while (result.wait_for(std::chrono::milliseconds(16)) != std::future_status::ready) {
  }
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::unexpected(ApiError::storage("mailbox opening ended without a result"));
  }
}

namespace {

using db_core::DbError;
using db_core::DbResult;

DbError git_error(const git_core::Error& e) { return DbError::storage(e.message); }

db_core::RemoteSpec db_spec(const RemoteSpec& r) { return {r.url, r.username, r.token}; }

std::vector<RemoteSpec> normalized_remotes(const ConnectOpts& opts) {
  std::vector<RemoteSpec> out;
  for (const RemoteSpec& r : opts.remotes) {
    std::string url = trim_text(r.url);
    if (url.empty()) continue;
    bool seen = false;
    for (const RemoteSpec& o : out) seen = seen || o.url == url;
    if (!seen) out.push_back({std::move(url), r.username, r.token});
  }
  return out;
}

git_core::RemoteOpts origin_opts(const RemoteSpec& remote, const ConnectOpts& opts) {
  // The opening never goes through the SOCKS proxy.
  return db_core::remote_opts(db_spec(remote), opts.cors_proxy, std::nullopt, "origin");
}

DbResult<db_core::GitBackend> init_local(const ConnectOpts& opts, const db_core::Schema& schema) {
  // A local mailbox without a folder of its own keeps its data in the data
  // directory's mailbox folder, so that the next start finds it again.
  const std::string workdir = opts.workdir ? *opts.workdir : default_mailbox_dir();
  auto repo = git_core::NativeRepo::exists_sync(workdir) ? git_core::NativeRepo::open(workdir) : git_core::NativeRepo::init(workdir);
  if (!repo) return std::unexpected(git_error(repo.error()));
  if (auto cleared = git_core::NativeRepo::clear_crash_leftovers(workdir); !cleared) {
    return std::unexpected(git_error(cleared.error()));
  }
  db_core::GitBackend backend = db_core::GitBackend::from_parts(workdir, {}, std::nullopt, opts.password, schema);
  if (auto r = backend.attach_worker(); !r) return std::unexpected(r.error());
  return backend;
}

std::optional<std::string> remote_tip(const git_core::NativeRepo& repo) {
  std::string branch = "main";
  if (auto branches = repo.list_branches()) {
    for (const git_core::BranchInfo& b : *branches) {
      if (b.current) branch = b.name;
    }
  }
  for (const std::string& name : {"origin/" + branch, std::string("origin/main"), std::string("origin/master")}) {
    if (auto rev = repo.rev_parse(name); rev && *rev) return *rev;
  }
  return std::nullopt;
}

DbResult<bool> diverges_from(const git_core::NativeRepo& repo, const RemoteSpec& remote, const ConnectOpts& opts) {
  auto head = repo.rev_parse("HEAD");
  if (!head || !*head) return false;
  (void)repo.add_remote("origin", remote.url);
  if (auto fetched = repo.fetch(origin_opts(remote, opts)); !fetched) {
    const std::string& text = fetched.error().message;
    if (db_core::GitBackend::looks_empty_fetch(text) || db_core::GitBackend::looks_no_remote(text)) return false;
    if (db_core::GitBackend::looks_permission_denied(text)) {
      return std::unexpected(DbError::storage(db_core::kAuthFailedText));
    }
    return false;
  }
  std::optional<std::string> tip = remote_tip(repo);
  if (!tip) return false;
  const bool remote_in_local = repo.is_ancestor(*tip, **head).value_or(false);
  const bool local_in_remote = repo.is_ancestor(**head, *tip).value_or(false);
  return !remote_in_local && !local_in_remote;
}

DbResult<db_core::GitBackend> connect(const ConnectOpts& opts, const db_core::Schema& schema) {
  const std::vector<RemoteSpec> remotes = normalized_remotes(opts);
  if (remotes.empty()) return std::unexpected(DbError::storage("no remotes configured"));
  std::string workdir = opts.workdir ? trim_text(*opts.workdir) : std::string();
  if (workdir.empty()) workdir = git_core::stable_workdir("db", remotes.front().url);

  std::optional<std::size_t> chosen;
  std::string actual;
  std::string last_error;
  if (git_core::NativeRepo::exists_sync(workdir)) {
    if (auto repo = git_core::NativeRepo::open(workdir); !repo) {
      last_error = repo.error().message;
    } else if (auto cleared = git_core::NativeRepo::clear_crash_leftovers(workdir); !cleared) {
      return std::unexpected(git_error(cleared.error()));
    } else {
      DbResult<bool> diverged = diverges_from(*repo, remotes.front(), opts);
      if (!diverged) return std::unexpected(diverged.error());
      if (!*diverged) {
        chosen = 0;
        actual = workdir;
      } else if (!opts.overwrite_local) {
        return std::unexpected(DbError::storage("local workdir diverges from remote; confirm to adopt remote"));
      } else if (auto removed = git_core::NativeRepo::remove_workdir_sync(workdir); !removed) {
        return std::unexpected(git_error(removed.error()));
      }
    }
  }
  if (!chosen) {
    for (std::size_t i = 0; i < remotes.size(); ++i) {
      const std::string target = i == 0 ? workdir : workdir + "-" + std::to_string(i);
      auto cloned = git_core::NativeRepo::clone(remotes[i].url, target, origin_opts(remotes[i], opts));
      if (cloned) {
        chosen = i;
        actual = target;
        break;
      }
      last_error = cloned.error().message;
    }
    if (!chosen) return std::unexpected(DbError::storage(last_error));
  }

  std::vector<db_core::TrackedRemote> tracked;
  for (std::size_t j = 0; j < remotes.size(); ++j) {
    tracked.push_back({db_spec(remotes[j]), j == *chosen ? std::string("origin") : "backup-" + std::to_string(j + 1)});
  }
  db_core::GitBackend backend =
      db_core::GitBackend::from_parts(actual, tracked, opts.cors_proxy, opts.password, schema);
  DbResult<git_core::NativeRepo> repo = backend.repo();
  if (!repo) return std::unexpected(repo.error());
  for (const db_core::TrackedRemote& t : tracked) {
    if (auto added = repo->add_remote(t.git_name, t.spec.url); !added) {
      return std::unexpected(git_error(added.error()));
    }
  }
  if (auto r = backend.attach_worker(); !r) return std::unexpected(r.error());
  return backend;
}

}  // namespace

ApiResult<Database> open_database_inner(const ConnectOpts& opts, const db_core::Schema& schema) {
  const db_core::MigrationPlan plan = messaging_migration_plan();
  DbResult<db_core::GitBackend> backend = opts.remotes.empty() ? init_local(opts, schema) : connect(opts, schema);
  if (!backend) return std::unexpected(ApiError::from(backend.error()));
  DbResult<db_core::Database> db = db_core::open_with_git_plan(std::move(*backend), schema, &plan);
  if (!db) return std::unexpected(ApiError::from(db.error()));
  return Database(std::move(*db));
}

ApiResult<Database> open_database(const ConnectOpts& opts, const db_core::Schema& schema) {
  return run_opening([opts, schema] { return open_database_inner(opts, schema); });
}

}  // namespace api_core
