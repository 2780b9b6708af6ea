// Attaching a remote to the open mailbox and detaching one.
#include <set>

#include "api_core/app.hpp"
#include "db_core/git/backend.hpp"
#include "db_core/git/database_git.hpp"
#include "request.hpp"

namespace api_core {
namespace {

using db_core::DbError;
using db_core::DbResult;
using db_core::GitBackend;

DbError remote_error(const git_core::Error& e) { return DbError::storage(e.message); }

db_core::TrackedRemote* find_tracked(GitBackend& git, const std::string& url) {
  for (db_core::TrackedRemote& t : git.remotes_mut()) {
    if (trim_text(t.spec.url) == url) return &t;
  }
  return nullptr;
}

DbResult<void> attach_remote(GitBackend& git, db_core::StorageBackend& store, const RemoteSpec& spec,
                             const std::optional<std::string>& cors_proxy, bool force) {
  const std::string url = trim_text(spec.url);
  if (url.empty()) return std::unexpected(DbError::storage("url required"));
  if (cors_proxy) git.set_cors_proxy(cors_proxy);

  if (db_core::TrackedRemote* known = find_tracked(git, url)) {
    known->spec.username = spec.username;
    known->spec.token = spec.token;
    const db_core::TrackedRemote remote = *known;
    DbResult<git_core::NativeRepo> repo = git.repo();
    if (!repo) return std::unexpected(repo.error());
    if (auto f = git.fetch_for_attach(*repo, remote); !f) return std::unexpected(f.error());
    if (auto w = git.attach_worker(); !w) return std::unexpected(w.error());
    git.clear_write_denied();
    if (force) {
      git.request_force();
      (void)git.drive_sync(store);
    }
    git.mark_dirty();
    return {};
  }

  const std::string name =
      git.remotes().empty() ? std::string("origin") : "backup-" + std::to_string(git.remotes().size() + 1);
  const db_core::TrackedRemote remote{{url, spec.username, spec.token}, name};
  DbResult<git_core::NativeRepo> repo = git.repo();
  if (!repo) return std::unexpected(repo.error());
  if (auto added = repo->add_remote(name, url); !added) return std::unexpected(remote_error(added.error()));
  auto reject = [&](DbError e) -> DbResult<void> {
    (void)repo->remove_remote(name);
    return std::unexpected(std::move(e));
  };
  if (auto f = git.fetch_for_attach(*repo, remote); !f) return reject(f.error());

  bool needs_force = false;
  const db_core::Class found = git.classify_one(*repo, remote);
  switch (found.kind) {
    case db_core::Class::Kind::Empty:
      break;
    case db_core::Class::Kind::Foreign:
      return reject(DbError::storage("remote already has data (" + found.text + "); attach an empty repository"));
    case db_core::Class::Kind::Unreachable:
      return reject(DbError::storage(found.text));
    case db_core::Class::Kind::SameApp: {
      auto head = repo->rev_parse("HEAD");
      if (!head || !*head) return reject(DbError::storage("local repo has no HEAD"));
      auto contained = repo->is_ancestor(found.text, **head);
      if (!contained) return reject(remote_error(contained.error()));
      if (!*contained) {
        if (!force) {
          return reject(DbError::storage("remote already has commits that are not this device's history"));
        }
        needs_force = true;
      }
      break;
    }
  }
  git.remotes_mut().push_back(remote);
  git.reset_health(db_core::RemoteHealthState::ok());
  if (auto w = git.attach_worker(); !w) return std::unexpected(w.error());
  if (needs_force) {
    git.request_force();
    if (auto s = git.drive_sync(store); !s) return std::unexpected(s.error());
  }
  git.mark_dirty();
  return {};
}

DbResult<void> rebind_remote_names(GitBackend& git) {
  std::set<std::string> names;
  for (const db_core::TrackedRemote& t : git.remotes()) names.insert(t.git_name);
  for (std::size_t k = 0; k < git.remotes_mut().size(); ++k) {
    std::string name = k == 0 ? std::string("origin") : "backup-" + std::to_string(k + 1);
    names.insert(name);
    git.remotes_mut()[k].git_name = std::move(name);
  }
  DbResult<git_core::NativeRepo> repo = git.repo();
  if (!repo) return std::unexpected(repo.error());
  for (const std::string& name : names) (void)repo->remove_remote(name);
  for (const db_core::TrackedRemote& t : git.remotes()) {
    if (auto added = repo->add_remote(t.git_name, t.spec.url); !added) {
      return std::unexpected(remote_error(added.error()));
    }
  }
  git.reset_health(db_core::RemoteHealthState::ok());
  return git.attach_worker();
}

DbResult<void> detach_remote(GitBackend& git, const std::string& raw_url) {
  const std::string url = trim_text(raw_url);
  if (url.empty()) return std::unexpected(DbError::storage("url required"));
  auto& remotes = git.remotes_mut();
  auto it = remotes.begin();
  while (it != remotes.end() && trim_text(it->spec.url) != url) ++it;
  if (it == remotes.end()) return std::unexpected(DbError::storage("remote not attached"));
  DbResult<git_core::NativeRepo> repo = git.repo();
  if (!repo) return std::unexpected(repo.error());
  if (auto removed = repo->remove_remote(it->git_name); !removed) {
    return std::unexpected(remote_error(removed.error()));
  }
  remotes.erase(it);
  return rebind_remote_names(git);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

Response ApiApp::run_attach_remote(const support::Json& body) {
  if (auto ok = require_profile(session_); !ok) return Response::err(std::move(ok).error());
  if (!db_.git_workdir()) {
    return Response::err(ApiError::bad_request("no local git repo to attach a remote to"));
  }
  std::optional<std::string> url_text, username, token, cors_text;
  std::optional<bool> force_flag;
  if (auto read = request::read(body, {support::optional("url", url_text), support::optional("username", username),
                                       support::optional("token", token), support::optional("corsProxy", cors_text),
                                       support::optional("force", force_flag)});
      !read) {
    return Response::err(std::move(read).error());
  }
  const RemoteSpec spec = remote_spec_from(trim_text(url_text.value_or("")), username.value_or(""), token.value_or(""));
  const std::string url = spec.url;
  if (url.empty()) return Response::err(ApiError::bad_request("url required"));
  std::optional<std::string> cors;
  if (cors_text && !trim_text(*cors_text).empty()) cors = git_core::split_url_credentials(trim_text(*cors_text)).url;
  const bool force = force_flag.value_or(false);

  db_core::GitBackend& git = *db_.store().git;
  if (DbResult<void> attached = attach_remote(git, db_.backend(), spec, cors, force); !attached) {
    const std::string text = attached.error().display();
    if (db_core::GitBackend::looks_permission_denied(text) || contains(text, "authentication failed")) {
      return Response{sorted_object({{"error", text}, {"authFailed", true}}), 400};
    }
    if (contains(text, "not this device's history")) {
      return Response{sorted_object({{"error", text}, {"needsOverwrite", true}, {"action", "forcePush"}}), 409};
    }
    if (contains(text, "already has") || contains(text, "url required") || contains(text, "not a chat") ||
        contains(text, "already attached")) {
      return Response::err(ApiError::bad_request(text));
    }
    return Response::err(ApiError::from(attached.error()));
  }
  if (cors) session_.connect.cors_proxy = cors;
  bool known = false;
  for (const RemoteSpec& r : session_.connect.remotes) known = known || trim_text(r.url) == url;
  if (!known) session_.connect.remotes.push_back(spec);
  sync_session_remotes();
  // The write pass runs the own handle's round, which pushes to the new remote.
  (void)db_.push_local();
  return Response::ok(sorted_object({{"attached", true},
                                     {"url", url},
                                     {"localOnly", git.remotes().empty()},
                                     {"remotes", remotes_json()}}));
}

Response ApiApp::run_detach_remote(const support::Json& body) {
  if (auto ok = require_profile(session_); !ok) return Response::err(std::move(ok).error());
  std::optional<std::string> url_text;
  if (auto read = request::read(body, {support::optional("url", url_text)}); !read) {
    return Response::err(std::move(read).error());
  }
  const std::string url = remote_spec_from(trim_text(url_text.value_or("")), "", "").url;
  if (url.empty()) return Response::err(ApiError::bad_request("url required"));
  const std::shared_ptr<db_core::GitBackend>& git = db_.store().git;
  DbResult<void> detached = git ? detach_remote(*git, url) : DbResult<void>(std::unexpected(DbError::storage("no git sidecar")));
  if (!detached) {
    const std::string text = detached.error().display();
    if (contains(text, "not attached") || contains(text, "url required")) {
      return Response::err(ApiError::bad_request(text));
    }
    return Response::err(ApiError::from(detached.error()));
  }
  sync_session_remotes();
  return Response::ok(sorted_object({{"detached", true},
                                     {"url", url},
                                     {"localOnly", git->remotes().empty()},
                                     {"remotes", remotes_json()}}));
}

}  // namespace api_core
