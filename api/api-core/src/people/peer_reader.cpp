#include "people/peer_reader.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <thread>

#include "api_core/schema.hpp"
#include "db_core/git/database_git.hpp"
#include "git_core/sync.hpp"
#include "git_core/workdir.hpp"
#include "messaging/common.hpp"
#include "support/encoding.hpp"

namespace api_core::peer {
namespace fs = std::filesystem;

namespace {

std::string peer_key(std::string_view contact_id, std::string_view url) {
  std::string key(contact_id);
  key += ':';
  key += url;
  return key;
}

bool holds_repository(const fs::path& dir) {
  std::error_code ec;
  const fs::path dot_git = dir / ".git";
  return fs::is_directory(dot_git, ec) || fs::is_regular_file(dot_git, ec);
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Appends one length-prefixed field, so that no two file sets read alike.
void put_field(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

// Appends the file's contents, or a mark of its absence; false when it
// cannot be read.
bool put_file(std::string& out, const fs::path& path, std::string_view label) {
  put_field(out, label);
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) {
    out += '-';
    return !ec || ec == std::errc::no_such_file_or_directory;
  }
  if (!fs::is_regular_file(status)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  out += '+';
  put_field(out, content);
  return true;
}

// Everything that git reads to resolve the tip revisions of a clone: HEAD,
// FETCH_HEAD, the packed references, every loose reference, and a folder
// named like the remote beside them (which git tries first for
// "<remote>/<branch>"). None when the clone keeps its references elsewhere
// or a file cannot be read; then only git can tell.
std::optional<std::string> reference_files(const fs::path& workdir, std::string_view remote) {
  const fs::path git = workdir / ".git";
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(git, ec)) || ec) return std::nullopt;
  std::string out;
  put_field(out, remote);
  for (const char* name : {"HEAD", "FETCH_HEAD", "packed-refs"}) {
    if (!put_file(out, git / name, name)) return std::nullopt;
  }
  if (remote.empty() || remote.find('/') != std::string_view::npos || remote.starts_with('.')) return std::nullopt;
  const auto beside = fs::symlink_status(git / remote, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
  out += fs::exists(beside) ? '+' : '-';
  std::set<std::string> loose;
  const fs::path refs = git / "refs";
  for (fs::recursive_directory_iterator it(refs, ec), end; !ec && it != end; it.increment(ec)) {
    const auto st = it->symlink_status(ec);
    if (ec) return std::nullopt;
    if (fs::is_directory(st)) continue;
    loose.insert(it->path().lexically_relative(git).generic_string());
  }
  if (ec) return std::nullopt;
  for (const std::string& rel : loose) {
    if (!put_file(out, git / rel, rel)) return std::nullopt;
  }
  return out;
}

}  // namespace

std::string peer_workdir(std::string_view url) { return git_core::stable_workdir("peer", url); }

ApiResult<std::optional<git_core::NativeRepo>> open(PeerReader& reader, const Session& session,
                                                    std::string_view contact_id, std::string_view url,
                                                    std::string_view username, std::string_view token,
                                                    bool allow_clone) {
  const std::string key = peer_key(contact_id, url);
  if (auto it = reader.peers.find(key); it != reader.peers.end()) {
    if (auto repo = git_core::NativeRepo::open(it->second.workdir)) return std::optional{std::move(*repo)};
    reader.peers.erase(it);
  }
  const std::string dir = peer_workdir(url);
  const git_core::RemoteOpts opts = session.remote_opts_for(url, username, token);
  if (holds_repository(dir)) {
    if (auto repo = git_core::NativeRepo::open(dir)) {
      reader.peers[key] = CachedPeer{dir, {}};
      return std::optional{std::move(*repo)};
    }
  }
  if (!allow_clone) return std::optional<git_core::NativeRepo>{};
  remove_peer_workdir(dir);
  auto cloned = git_core::NativeRepo::clone(url, dir, opts);
  if (!cloned) return std::unexpected(ApiError::from(cloned.error()));
  reader.peers[key] = CachedPeer{dir, {}};
  return std::optional{std::move(*cloned)};
}

std::vector<std::string> collect_oids_for_specs(const git_core::TreeReader& repo,
                                                const std::vector<std::string>& specs) {
  std::vector<std::string> out;
  std::set<std::string> seen_specs;
  for (const auto& spec : specs) {
    if (!seen_specs.insert(spec).second) continue;
    std::optional<std::string> resolved = repo.resolve(spec);
    if (!resolved) continue;
    const std::string& oid = *resolved;
    if (!is_git_oid(oid)) continue;
    if (std::find(out.begin(), out.end(), oid) != out.end()) continue;
    out.push_back(oid);
  }
  return out;
}

std::vector<std::string> collect_peer_tip_oids(const git_core::TreeReader& repo, std::string_view remote) {
  const std::string r(remote);
  std::vector<std::string> specs{r + "/main", r + "/master", "FETCH_HEAD"};
  if (std::string branch = repo.current_branch(); !branch.empty()) specs.push_back(r + "/" + branch);
  return collect_oids_for_specs(repo, specs);
}

ApiResult<support::Json> load_profile_public(PeerReader& reader, const Session& session,
                                             std::string_view contact_id, std::string_view url,
                                             std::string_view username, std::string_view token,
                                             bool allow_clone) {
  if (auto it = reader.profiles.find(std::string(url)); it != reader.profiles.end()) return it->second;
  auto opened = open(reader, session, contact_id, url, username, token, allow_clone);
  if (!opened) return std::unexpected(opened.error());
  if (!opened->has_value()) return std::unexpected(ApiError::not_found("peer repo not cloned locally"));
  auto reading = git_core::TreeReader::open((*opened)->workdir());
  if (!reading) return std::unexpected(ApiError::from(reading.error()));
  const git_core::TreeReader& repo = *reading;
  const std::string remote = session.remote_opts_for(url, username, token).remote_name();
  std::vector<std::string> tips = collect_peer_tip_oids(repo, remote);
  if (tips.empty()) {
    if (std::optional<std::string> head = repo.resolve("HEAD")) tips.push_back(*head);
  }
  std::optional<git_core::Bytes> content;
  for (const auto& rev : profile_rev_order(tips)) {
    auto read = repo.read_file(rev, "profile-public.json");
    if (!read) return std::unexpected(ApiError::from(read.error()));
    if (read->has_value()) {
      content = std::move(**read);
      break;
    }
  }
  if (!content) return std::unexpected(ApiError::not_found("peer profile-public.json missing"));
  auto parsed = support::parse_json(std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
  if (!parsed) return std::unexpected(ApiError::storage("peer profile json: " + parsed.error().text()));
  reader.profiles[std::string(url)] = *parsed;
  reader.profile_tips[std::string(url)] = cache_rev_token(tips);
  return std::move(*parsed);
}

ApiResult<PeerSnapshot> read_snapshot_at_oids(const git_core::TreeReader& repo,
                                              const std::vector<std::string>& tips) {
  struct Folder {
    std::string_view prefix;
    std::vector<support::Json> PeerSnapshot::* list;
  };
  static constexpr Folder kFolders[] = {
      {"outbound/", &PeerSnapshot::outbound},
      {"readreceipts/", &PeerSnapshot::read_receipts},
      {"signaling/", &PeerSnapshot::signaling},
      {"devices/", &PeerSnapshot::devices},
  };
  PeerSnapshot snap;
  std::set<std::string> taken[std::size(kFolders)];
  std::set<std::string> unreadable;
  for (const auto& tip : tips) {
    auto files = repo.list_files(tip);
    if (!files) return std::unexpected(ApiError::from(files.error()));
    for (const auto& path : *files) {
      if (!path.ends_with(".json")) continue;
      std::size_t which = std::size(kFolders);
      for (std::size_t i = 0; i < std::size(kFolders); ++i) {
        if (path.starts_with(kFolders[i].prefix)) which = i;
      }
      if (which == std::size(kFolders)) continue;
      auto content = repo.read_file(tip, path);
      if (!content) return std::unexpected(ApiError::from(content.error()));
      if (!content->has_value()) continue;
      const auto& bytes = **content;
      auto record = support::parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (!record) {
        unreadable.insert(path);
        continue;
      }
      const support::Json* id = record->is_object() ? record->find("id") : nullptr;
      std::string record_key = id != nullptr && id->is_string() ? id->as_string() : path;
      if (!taken[which].insert(std::move(record_key)).second) continue;
      (snap.*(kFolders[which].list)).push_back(std::move(*record));
    }
  }
  snap.unreadable = unreadable.size();
  return snap;
}

ApiResult<SnapshotResult> snapshot_peer(PeerReader& reader, const Session& session,
                                        std::string_view contact_id, std::string_view url,
                                        std::string_view username, std::string_view token) {
  auto opened = open(reader, session, contact_id, url, username, token, false);
  if (!opened) return std::unexpected(opened.error());
  if (!opened->has_value()) return SnapshotResult{{}, true};
  const std::filesystem::path workdir = (*opened)->workdir();
  auto reading = git_core::TreeReader::open(workdir);
  if (!reading) return std::unexpected(ApiError::from(reading.error()));
  const git_core::TreeReader& repo = *reading;
  const std::string remote = session.remote_opts_for(url, username, token).remote_name();
  // Read before git resolves anything: should a reference move in between,
  // the files kept are older than the tips and the next poll asks git again.
  const std::string folder = workdir.string();
  const std::optional<std::string> refs = reference_files(workdir, remote);
  std::vector<std::string> tips;
  auto known = reader.resolved_tips.find(folder);
  if (refs && known != reader.resolved_tips.end() && known->second.refs == *refs) {
    tips = known->second.tips;
  } else {
    tips = collect_peer_tip_oids(repo, remote);
    if (tips.empty()) {
      std::vector<std::string> specs{"FETCH_HEAD"};
      if (std::string branch = repo.current_branch(); !branch.empty()) specs.push_back(remote + "/" + branch);
      tips = collect_oids_for_specs(repo, specs);
    }
    if (tips.empty()) {
      if (std::optional<std::string> head = repo.resolve("HEAD")) tips.push_back(*head);
    }
    if (refs) {
      reader.resolved_tips[folder] = ResolvedTips{*refs, tips};
    } else if (known != reader.resolved_tips.end()) {
      reader.resolved_tips.erase(known);
    }
  }
  std::string token_text = cache_rev_token(tips);
  const std::string key = peer_key(contact_id, url);
  auto it = reader.peers.find(key);
  // Records at the same tips are the same records, an empty mailbox's too.
  if (it != reader.peers.end() && is_cache_token(it->second.snapshot.rev_token) &&
      it->second.snapshot.rev_token == token_text) {
    PeerSnapshot snap = it->second.snapshot;
    snap.rev_token = token_text;
    return SnapshotResult{std::move(snap), true};
  }
  // A profile read at other tips than these may be stale (its prekeys or key
  // package used up or rotated since), so the next read takes it anew.
  if (auto read_at = reader.profile_tips.find(std::string(url));
      read_at != reader.profile_tips.end() && read_at->second != token_text) {
    reader.profiles.erase(read_at->first);
    reader.profile_tips.erase(read_at);
  }
  auto read = read_snapshot_at_oids(repo, tips);
  if (!read) return std::unexpected(read.error());
  read->rev_token = token_text;
  const std::string dir = it != reader.peers.end() ? it->second.workdir : peer_workdir(url);
  reader.peers[key] = CachedPeer{dir, *read};
  return SnapshotResult{std::move(*read), false};
}

ApiResult<void> ensure_peer_worker(Database& db, const Session& session, std::string_view url,
                                   std::string_view username, std::string_view token) {
  if (url.empty() || is_direct_peer_url(url)) return {};
  // The background fetch belongs to a git-backed mailbox; an in-memory store
  // has no sync machinery to hand the clone to.
  auto supervisor = db_core::git_supervisor(db.store());
  if (!db.has_git() || !supervisor) return {};
  const std::string dir = peer_workdir(url);
  const git_core::RemoteOpts opts = session.remote_opts_for(url, username, token);
  // The supervisor opens the clone, or clones it, names the remote and keeps
  // the fresh handle under the folder's path.
  auto handle = supervisor->ensure(git_core::SyncSpec(std::string(url), dir, git_core::SyncMode::FetchOnly).with_opts(opts));
  if (!handle) return std::unexpected(ApiError::from(db_core::DbError::storage(handle.error().message)));
  return {};
}

std::optional<std::string> polled_mailbox(const support::Json& contact) {
  auto text = [&](std::string_view key) {
    const support::Json* v = contact.find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  std::optional<std::string> url = poll_mailbox(text("gitMailbox"), text("gitUrl"));
  if (!url) return std::nullopt;
  const support::Json* status = contact.find("connectionStatus");
  if (status != nullptr && status->is_string() && status->as_string() != "active") return std::nullopt;
  if (!messaging::contact_verified(contact)) return std::nullopt;
  return url;
}

std::vector<PeerAddress> polled_addresses(const std::vector<support::Json>& contacts) {
  std::vector<PeerAddress> out;
  for (const support::Json& contact : contacts) {
    if (std::optional<std::string> url = polled_mailbox(contact)) {
      auto text = [&](std::string_view key) {
        const support::Json* v = contact.find(key);
        return v != nullptr && v->is_string() ? v->as_string() : std::string();
      };
      out.push_back({*url, text("username"), text("token")});
    }
  }
  return out;
}

std::optional<PollNetwork> plan_peer_network(const Database& db, const Session& session,
                                             const std::vector<PeerAddress>& peers) {
  auto supervisor = db_core::git_supervisor(db.store());
  if (!db.has_git() || !supervisor) return std::nullopt;
  PollNetwork plan{*supervisor, {}, std::max<std::size_t>(session.poll_fetch_limit, 1)};
  std::set<std::string> folders;
  for (const PeerAddress& p : peers) {
    if (p.url.empty() || is_direct_peer_url(p.url)) continue;
    std::string dir = peer_workdir(p.url);
    // Contacts that name one mailbox share its clone and its round.
    if (!folders.insert(dir).second) continue;
    const git_core::RemoteOpts opts = session.remote_opts_for(p.url, p.username, p.token);
    plan.clones.push_back(
        supervisor->adopt(git_core::SyncSpec(p.url, std::move(dir), git_core::SyncMode::FetchOnly).with_opts(opts)));
  }
  if (plan.clones.empty()) return std::nullopt;
  return plan;
}

std::optional<git_core::SyncReport> peer_round(const Database& db, std::string_view url) {
  auto supervisor = db_core::git_supervisor(db.store());
  if (!db.has_git() || !supervisor) return std::nullopt;
  auto handle = supervisor->get(peer_workdir(url));
  if (!handle) return std::nullopt;
  const auto [ran, report] =
      handle->with_state([](git_core::HandleState& s) { return std::pair{s.last_round_ms != 0, s.report}; });
  if (!ran) return std::nullopt;
  return report;
}

void cache_profile_public(PeerReader& reader, std::string_view key, support::Json profile) {
  if (trim_text(key).empty()) return;
  reader.profiles[std::string(key)] = std::move(profile);
  reader.profile_tips.erase(std::string(key));
}

ApiResult<std::vector<std::uint8_t>> peer_public_key_b64(const support::Json& profile) {
  const support::Json* key = profile.is_object() ? profile.find("publicKey") : nullptr;
  if (key == nullptr || !key->is_string()) return std::unexpected(ApiError::not_found("peer publicKey missing"));
  auto bytes = support::base64_decode(key->as_string());
  if (!bytes) return std::unexpected(ApiError::crypto("invalid peer publicKey encoding"));
  return std::move(*bytes);
}

std::vector<std::string> profile_rev_order(const std::vector<std::string>& tips) {
  if (tips.empty()) return {"origin/main"};
  return tips;
}

std::string cache_rev_token(std::vector<std::string> tips) {
  std::sort(tips.begin(), tips.end());
  tips.erase(std::unique(tips.begin(), tips.end()), tips.end());
  std::string out;
  for (const auto& t : tips) {
    if (!out.empty()) out += ',';
    out += t;
  }
  return out;
}

bool is_git_oid(std::string_view text) {
  const std::string t = trim_text(text);
  return t.size() >= 16 && std::all_of(t.begin(), t.end(), is_hex);
}

bool is_cache_token(std::string_view text) {
  const std::string t = trim_text(text);
  if (t.empty()) return false;
  std::string_view rest = t;
  while (true) {
    const std::size_t comma = rest.find(',');
    if (!is_git_oid(rest.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

void remove_peer_workdir(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::optional<std::string> poll_mailbox(std::string_view first, std::string_view second) {
  for (std::string_view candidate : {first, second}) {
    std::string t = trim_text(candidate);
    if (!t.empty() && !is_direct_peer_url(t)) return t;
  }
  return std::nullopt;
}

}  // namespace api_core::peer
