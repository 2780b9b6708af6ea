// Opening the mailbox of a login off the interface thread.
#include <stdlib.h>

#include <algorithm>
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

// The chosen folder as one path: spaces around it and a trailing slash are
// not part of it ("x/" is "x"). A link is refused, naming where it leads:
// the folder is resolved once, by whoever chose it.
DbResult<std::string> chosen_folder(const std::optional<std::string>& given, const std::string& fallback) {
  std::string dir = given ? trim_text(*given) : std::string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) dir = fallback;
  std::error_code ec;
  if (!dir.empty() && std::filesystem::is_symlink(std::filesystem::symlink_status(dir, ec))) {
    const std::filesystem::path target = std::filesystem::read_symlink(dir, ec);
    return std::unexpected(DbError::storage("The mailbox folder " + dir + " is a link to " + target.string() +
                                            "; choose the folder itself."));
  }
  return dir;
}

// The mailbox folder and its repository are the owner's alone: the clone
// makes them 0755, and an existing folder keeps whatever it had.
DbResult<void> make_owner_only(const std::string& dir) {
  std::error_code ec;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  if (ec) return std::unexpected(DbError::storage("Could not make the mailbox folder private: " + ec.message()));
  return {};
}

constexpr std::string_view kAdoptPrefix = ".quarn-adopt-";

// What a killed adopt left in the folder is never part of anything, and must
// not be committed as a repository inside the mailbox.
void drop_adopt_leftovers(const std::string& workdir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> left;
  for (fs::directory_iterator it(workdir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(kAdoptPrefix)) left.push_back(it->path());
  }
  for (const fs::path& p : left) fs::remove_all(p, ec);
}

DbResult<db_core::GitBackend> init_local(const ConnectOpts& opts, const db_core::Schema& schema) {
  // A local mailbox without a folder of its own keeps its data in the data
  // directory's mailbox folder, so that the next start finds it again.
  DbResult<std::string> chosen = chosen_folder(opts.workdir, default_mailbox_dir());
  if (!chosen) return std::unexpected(chosen.error());
  const std::string workdir = *chosen;
  drop_adopt_leftovers(workdir);
  auto repo = git_core::NativeRepo::exists_sync(workdir) ? git_core::NativeRepo::open(workdir) : git_core::NativeRepo::init(workdir);
  if (!repo) return std::unexpected(git_error(repo.error()));
  if (auto cleared = git_core::NativeRepo::clear_crash_leftovers(workdir); !cleared) {
    return std::unexpected(git_error(cleared.error()));
  }
  if (auto own = make_owner_only(workdir); !own) return std::unexpected(own.error());
  if (workdir == default_mailbox_dir()) {
    if (auto own = make_owner_only(data_dir().string()); !own) return std::unexpected(own.error());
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

// Replaces the mailbox in `workdir` by a clone of `remote`, touching nothing
// in the folder that is not the mailbox's. The clone is made inside the
// folder first; nothing is deleted unless it succeeded and none of its
// names is taken by a file that stays.
DbResult<void> adopt_remote(const std::string& workdir, const RemoteSpec& remote, const ConnectOpts& opts) {
  namespace fs = std::filesystem;
  const fs::path dir(workdir);
  const std::string nothing = " Nothing was deleted.";
  if (!is_mailbox_folder(dir)) {
    return std::unexpected(DbError::storage("This folder holds no mailbox, so it is not replaced: " + workdir + "." +
                                            nothing));
  }
  drop_adopt_leftovers(workdir);
  auto kept = folder_entries_not_mailbox(dir);
  if (!kept) return std::unexpected(DbError::storage(kept.error()));
  // The opening after it refuses a folder with a link anywhere in it: the
  // mailbox would be gone and the folder still not open.
  std::error_code ec;
  for (const std::string& name : *kept) {
    const fs::path top = dir / name;
    bool link = fs::is_symlink(fs::symlink_status(top, ec));
    if (!link && fs::is_directory(fs::symlink_status(top, ec))) {
      for (fs::recursive_directory_iterator it(top, ec), end; !link && !ec && it != end; it.increment(ec)) {
        link = it->is_symlink(ec);
      }
    }
    if (link) {
      return std::unexpected(DbError::storage("A mailbox opens only without links in its folder, and " + workdir +
                                              " holds one in \"" + name + "\"." + nothing));
    }
  }

  std::string pattern = (dir / (std::string(kAdoptPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(DbError::storage("Could not prepare the remote's copy in " + workdir + "." + nothing));
  }
  const fs::path temp(pattern);
  auto refuse = [&temp](std::string text) -> DbResult<void> {
    std::error_code gone;
    fs::remove_all(temp, gone);
    return std::unexpected(DbError::storage(std::move(text)));
  };
  if (auto cloned = git_core::NativeRepo::clone(remote.url, temp, origin_opts(remote, opts)); !cloned) {
    return refuse(cloned.error().message);
  }
  std::vector<fs::path> incoming;
  for (fs::directory_iterator it(temp, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    incoming.push_back(it->path());
  }
  if (ec) return refuse("Could not read the remote's copy: " + ec.message() + "." + nothing);
  for (const fs::path& p : incoming) {
    const std::string name = p.filename().string();
    if (std::find(kept->begin(), kept->end(), name) != kept->end()) {
      return refuse("The remote's mailbox holds \"" + name + "\", and so does " + workdir +
                    " outside its mailbox; move it away first." + nothing);
    }
  }
  if (auto cleared = clear_mailbox_entries(dir); !cleared) return refuse(cleared.error());
  for (const fs::path& p : incoming) {
    fs::rename(p, dir / p.filename(), ec);
    if (ec) return refuse("Could not move the remote's mailbox into place: " + ec.message());
  }
  std::error_code gone;
  fs::remove_all(temp, gone);
  return {};
}

DbResult<db_core::GitBackend> connect(const ConnectOpts& opts, const db_core::Schema& schema) {
  const std::vector<RemoteSpec> remotes = normalized_remotes(opts);
  if (remotes.empty()) return std::unexpected(DbError::storage("no remotes configured"));
  DbResult<std::string> folder = chosen_folder(opts.workdir, git_core::stable_workdir("db", remotes.front().url));
  if (!folder) return std::unexpected(folder.error());
  const std::string workdir = *folder;

  std::optional<std::size_t> chosen;
  std::string actual;
  std::string last_error;
  if (git_core::NativeRepo::exists_sync(workdir)) {
    drop_adopt_leftovers(workdir);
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
      } else if (auto adopted = adopt_remote(workdir, remotes.front(), opts); !adopted) {
        return std::unexpected(adopted.error());
      } else {
        chosen = 0;
        actual = workdir;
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
  if (auto own = make_owner_only(actual); !own) return std::unexpected(own.error());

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
