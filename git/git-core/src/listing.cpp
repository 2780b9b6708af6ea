// Listing a remote's branch heads: in process through libgit2 where it goes
// the way the fetch goes, else one `git ls-remote`; and the in-process reads
// of a clone's own references that the sync rounds make.
#include "git_core/listing.hpp"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/stream.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "git_core/repo.hpp"
#include "git_core/run.hpp"
#include "internal.hpp"
#include "text.hpp"

namespace git_core {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// --- A socket stream for libgit2 with a deadline and a byte budget.
//
// libgit2 waits on its own sockets without end, so the plain and the TLS
// connections of an in-process listing go through this stream instead: every
// wait ends at the listing's deadline, and a remote that sends more than a
// listing can hold is cut off.

struct ListingBudget {
  Clock::time_point deadline;
  std::size_t bytes_left = kMaxListingBytes;
};

thread_local ListingBudget* t_listing_budget = nullptr;

struct TimedStream {
  git_stream parent;
  std::string host;
  std::string port;
  int fd = -1;
  ListingBudget own;  // for a stream opened outside a listing
  ListingBudget* budget = nullptr;
};

int listing_stream_fail(const std::string& text) {
  git_error_set_str(GIT_ERROR_NET, text.c_str());
  return -1;
}

int wait_for(TimedStream* s, short events) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s->budget->deadline - Clock::now());
    if (left.count() <= 0) return listing_stream_fail("timed out waiting for " + s->host + ":" + s->port);
    pollfd p{s->fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30)));
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return listing_stream_fail(detail::errno_text(errno));
  }
}

int timed_stream_connect(git_stream* stream) {
  auto* s = reinterpret_cast<TimedStream*>(stream);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(s->host.c_str(), s->port.c_str(), &hints, &found); rc != 0)
    return listing_stream_fail("cannot resolve " + s->host + ": " + ::gai_strerror(rc));
  std::string last = "cannot connect to " + s->host + ":" + s->port;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    s->fd = fd;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    if (errno == EINPROGRESS && wait_for(s, POLLOUT) == 0) {
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) break;
      last = "cannot connect to " + s->host + ":" + s->port + ": " + detail::errno_text(err);
    } else if (errno != EINPROGRESS) {
      last = "cannot connect to " + s->host + ":" + s->port + ": " + detail::errno_text(errno);
    } else if (const git_error* e = git_error_last(); e != nullptr && e->message != nullptr) {
      last = e->message;  // the deadline passed
    }
    ::close(fd);
    s->fd = -1;
  }
  ::freeaddrinfo(found);
  if (s->fd < 0) return listing_stream_fail(last);
  return 0;
}

ssize_t timed_stream_read(git_stream* stream, void* data, std::size_t len) {
  auto* s = reinterpret_cast<TimedStream*>(stream);
  for (;;) {
    if (wait_for(s, POLLIN) != 0) return -1;
    const ssize_t n = ::recv(s->fd, data, len, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return listing_stream_fail(detail::errno_text(errno));
    if (static_cast<std::size_t>(n) > s->budget->bytes_left)
      return listing_stream_fail(s->host + ":" + s->port + " sent more than a listing holds");
    s->budget->bytes_left -= static_cast<std::size_t>(n);
    return n;
  }
}

ssize_t timed_stream_write(git_stream* stream, const char* data, std::size_t len, int) {
  auto* s = reinterpret_cast<TimedStream*>(stream);
  std::size_t done = 0;
  while (done < len) {
    if (wait_for(s, POLLOUT) != 0) return -1;
    const ssize_t n = ::send(s->fd, data + done, len - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return listing_stream_fail(detail::errno_text(errno));
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int timed_stream_close(git_stream* stream) {
  auto* s = reinterpret_cast<TimedStream*>(stream);
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  return 0;
}

void timed_stream_free(git_stream* stream) {
  auto* s = reinterpret_cast<TimedStream*>(stream);
  timed_stream_close(stream);
  delete s;
}

int timed_stream_new(git_stream** out, const char* host, const char* port) {
  auto* s = new TimedStream{};
  s->parent.version = GIT_STREAM_VERSION;
  s->parent.connect = timed_stream_connect;
  s->parent.read = timed_stream_read;
  s->parent.write = timed_stream_write;
  s->parent.close = timed_stream_close;
  s->parent.free = timed_stream_free;
  s->host = host != nullptr ? host : "";
  s->port = port != nullptr ? port : "";
  s->own.deadline = Clock::now() + network_timeout();
  s->budget = t_listing_budget != nullptr ? t_listing_budget : &s->own;
  *out = &s->parent;
  return 0;
}

void use_timed_streams() {
  static std::once_flag once;
  std::call_once(once, [] {
    detail::ensure_libgit2();
    git_stream_registration reg{};
    reg.version = GIT_STREAM_VERSION;
    reg.init = timed_stream_new;
    git_stream_register(GIT_STREAM_STANDARD, &reg);
  });
}

// --- libgit2 handles.

template <typename T, void (*Free)(T*)>
struct LibPtr {
  T* p = nullptr;
  LibPtr() = default;
  LibPtr(const LibPtr&) = delete;
  LibPtr& operator=(const LibPtr&) = delete;
  ~LibPtr() {
    if (p != nullptr) Free(p);
  }
};
using ListingRepo = LibPtr<git_repository, git_repository_free>;
using ListingRemote = LibPtr<git_remote, git_remote_free>;
using ListingConfig = LibPtr<git_config, git_config_free>;
using ListingRefIter = LibPtr<git_reference_iterator, git_reference_iterator_free>;
using ListingObject = LibPtr<git_object, git_object_free>;
using ListingRef = LibPtr<git_reference, git_reference_free>;

Error listing_lib_error(std::string_view what) {
  const git_error* e = git_error_last();
  if (e != nullptr && e->message != nullptr && *e->message != '\0') return Error(strip_url_credentials(e->message));
  return Error(std::string(what) + " failed");
}

std::expected<void, Error> open_listing_repo(const fs::path& dir, ListingRepo& repo) {
  detail::ensure_libgit2();
  if (git_repository_open_ext(&repo.p, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return std::unexpected(listing_lib_error("opening the repository"));
  return {};
}

// --- Which way a listing goes.

enum class ListingWay : std::uint8_t { InProcess, GitProgram };

bool is_local_url(std::string_view url) {
  const std::string low = detail::lower_ascii(url);
  if (low.starts_with("file://")) return true;
  if (low.find("://") != std::string::npos) return false;
  // git reads "host:path" with the colon before any slash as an ssh address.
  const auto colon = url.find(':');
  const auto slash = url.find('/');
  return colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon);
}

bool env_names_a_proxy() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

int note_http_setting(const git_config_entry*, void* payload) {
  *static_cast<bool*>(payload) = true;
  return 0;
}

// Git's own settings for its HTTP transport (a proxy, certificates, extra
// headers, cookies...) or the remote's proxy: libgit2 would not follow them.
// Without a repository (a clone not made yet) the user's and the system's
// configuration count, and any URL rewriting too, which a clone would apply.
bool config_changes_http(git_repository* repo, std::string_view remote) {
  ListingConfig config;
  if (repo != nullptr) {
    if (git_repository_config_snapshot(&config.p, repo) != 0) return true;
  } else {
    ListingConfig files;
    if (git_config_open_default(&files.p) != 0 || git_config_snapshot(&config.p, files.p) != 0) {
      git_error_clear();
      return true;
    }
  }
  bool found = false;
  git_config_foreach_match(config.p, "^http\\.", note_http_setting, &found);
  if (repo == nullptr) git_config_foreach_match(config.p, "^url\\.", note_http_setting, &found);
  std::string pattern = "^remote\\.";
  for (char c : remote) {
    // A remote's name may hold characters a pattern reads as operators.
    if (std::strchr(".[]()*+?{}|\\^$", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  pattern += "\\.proxy$";
  git_config_foreach_match(config.p, pattern.c_str(), note_http_setting, &found);
  git_error_clear();
  return found;
}

ListingWay listing_way(git_repository* repo, const RemoteOpts& opts, std::string_view url) {
  if (is_local_url(url)) return ListingWay::InProcess;
  if (!url_uses_http_proxy(url)) return ListingWay::GitProgram;
  if (opts.socks_proxy && !trim(*opts.socks_proxy).empty()) return ListingWay::GitProgram;
  if (env_names_a_proxy() || config_changes_http(repo, opts.remote_name())) return ListingWay::GitProgram;
  return ListingWay::InProcess;
}

// --- The in-process listing.

// The user information of "scheme://user:password@host/...", as git takes it.
std::optional<GitAuth> url_credentials(std::string_view url) {
  UrlCredentials split = split_url_credentials(url);
  if (split.auth.username.empty() && split.auth.password.empty()) return std::nullopt;
  return std::move(split.auth);
}

struct CredentialAsk {
  std::optional<GitAuth> auth;
  int asked = 0;
};

int give_credentials(git_credential** out, const char*, const char*, unsigned int allowed, void* payload) {
  auto* ask = static_cast<CredentialAsk*>(payload);
  ++ask->asked;
  // One answer only: the same credentials again would be refused again.
  if (ask->asked > 1 || !ask->auth || !(allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT)) {
    git_error_set_str(GIT_ERROR_HTTP, "no credentials accepted");
    return GIT_EAUTH;
  }
  return git_credential_userpass_plaintext_new(out, ask->auth->username.c_str(), ask->auth->password.c_str());
}

// Answers nothing when libgit2 cannot do what git would (a login only git's
// own credential helpers could answer, a certificate only git's settings
// accept): then git is asked.
std::expected<std::optional<HeadMap>, Error> list_in_process(git_remote* remote, const RemoteOpts& opts,
                                                            std::string_view url) {
  use_timed_streams();
  ListingBudget budget{Clock::now() + network_timeout(), kMaxListingBytes};
  t_listing_budget = &budget;
  struct Reset {
    ~Reset() { t_listing_budget = nullptr; }
  } reset;

  CredentialAsk ask;
  ask.auth = opts.auth && opts.auth->is_set() ? opts.auth : url_credentials(url);
  git_remote_callbacks callbacks;
  git_remote_init_callbacks(&callbacks, GIT_REMOTE_CALLBACKS_VERSION);
  callbacks.credentials = give_credentials;
  callbacks.payload = &ask;
  git_proxy_options proxy;
  git_proxy_options_init(&proxy, GIT_PROXY_OPTIONS_VERSION);
  proxy.type = GIT_PROXY_NONE;
  const int rc = git_remote_connect(remote, GIT_DIRECTION_FETCH, &callbacks, &proxy, nullptr);
  if (rc != 0) {
    const std::string where = strip_url_credentials(std::string(url));
    if (rc == GIT_ECERTIFICATE) return std::optional<HeadMap>();
    // Asked for a login with none to give: git's own credential helpers may
    // hold one.
    if (ask.asked > 0 && !ask.auth) return std::optional<HeadMap>();
    if (ask.asked > 1) return std::unexpected(Error("Authentication failed for '" + where + "'"));
    Error e = listing_lib_error("listing " + where);
    // An HTTP refusal in git's words, as the fetch would have told it.
    static constexpr std::string_view kStatus = "status code: ";
    if (const auto at = e.message.find(kStatus); at != std::string::npos) {
      const std::string code = e.message.substr(at + kStatus.size(), 3);
      return std::unexpected(Error("unable to access '" + where + "': The requested URL returned error: " + code));
    }
    return std::unexpected(std::move(e));
  }
  const git_remote_head** heads = nullptr;
  std::size_t count = 0;
  if (git_remote_ls(&heads, &count, remote) != 0) {
    Error e = listing_lib_error("listing");
    git_remote_disconnect(remote);
    return std::unexpected(std::move(e));
  }
  if (count > kMaxListedRefs) {
    git_remote_disconnect(remote);
    return std::unexpected(Error(strip_url_credentials(std::string(url)) + " lists " + std::to_string(count) +
                                 " references, more than a mailbox holds (" + std::to_string(kMaxListedRefs) + ")"));
  }
  HeadMap out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = heads[i]->name != nullptr ? heads[i]->name : "";
    if (!name.starts_with("refs/heads/")) continue;
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &heads[i]->oid);
    out[name] = hex;
  }
  git_remote_disconnect(remote);
  return std::optional<HeadMap>(std::move(out));
}

bool is_hex_oid(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// `target` is the remote's name in the repository at `dir`, or a URL.
std::expected<HeadMap, Error> list_with_git(const fs::path& dir, const RemoteOpts& opts, std::string_view url,
                                            const std::string& target) {
  auto out = git_run_network(dir, {"ls-remote", "--heads", "--end-of-options", target}, opts, url);
  if (!out) return std::unexpected(out.error());
  HeadMap heads;
  std::size_t start = 0;
  std::size_t lines = 0;
  while (start < out->size()) {
    std::size_t nl = out->find('\n', start);
    if (nl == std::string::npos) nl = out->size();
    std::string_view line(out->data() + start, nl - start);
    start = nl + 1;
    if (line.empty()) continue;
    if (++lines > kMaxListedRefs)
      return std::unexpected(Error(strip_url_credentials(std::string(url)) + " lists more references than a mailbox holds (" +
                                   std::to_string(kMaxListedRefs) + ")"));
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos || !is_hex_oid(line.substr(0, tab)))
      return std::unexpected(Error("git ls-remote answered a line that names no reference"));
    const std::string_view ref = line.substr(tab + 1);
    if (ref.starts_with("refs/heads/")) heads[std::string(ref)] = std::string(line.substr(0, tab));
  }
  return heads;
}

// The listing of `url`, read from the folder `dir`: the repository there
// (nullptr: none yet) gives the configuration, and `target` is what git
// ls-remote is told to list.
std::expected<RemoteListing, Error> list_url(git_repository* repo, const fs::path& dir, const RemoteOpts& opts,
                                             const std::string& url, const std::string& target) {
  if (auto c = check_remote_url(url); !c) return std::unexpected(c.error());
  if (listing_way(repo, opts, url) == ListingWay::InProcess) {
    std::string address = url;
    if (is_local_url(url)) {
      // git reads a relative path from the work folder, libgit2 from the
      // process's; and a path that is not there is told in git's words.
      fs::path path = detail::lower_ascii(url).starts_with("file://") ? fs::path(url.substr(7)) : fs::path(url);
      if (path.is_relative()) path = (dir / path).lexically_normal();
      std::error_code ec;
      if (!fs::exists(path, ec))
        return std::unexpected(Error("'" + strip_url_credentials(url) + "' does not appear to be a git repository"));
      address = path.native();
    }
    ListingRemote detached;
    if (git_remote_create_detached(&detached.p, address.c_str()) != 0)
      return std::unexpected(listing_lib_error("listing " + strip_url_credentials(url)));
    auto listed = list_in_process(detached.p, opts, url);
    if (!listed) return std::unexpected(listed.error());
    if (*listed) return RemoteListing{std::move(**listed), true};
  }
  auto listed = list_with_git(dir, opts, url, target);
  if (!listed) return std::unexpected(listed.error());
  return RemoteListing{std::move(*listed), false};
}

}  // namespace

std::expected<RemoteListing, Error> list_remote(const fs::path& dir, const RemoteOpts& opts) {
  auto clone = TreeReader::open(dir);
  if (!clone) return std::unexpected(clone.error());
  return clone->list_remote(opts);
}

std::expected<RemoteListing, Error> TreeReader::list_remote(const RemoteOpts& opts) const {
  const std::string name = opts.remote_name();
  if (auto c = check_remote_name(name); !c) return std::unexpected(c.error());
  ListingRemote remote;
  // The remote's URL with the configuration's rewriting applied, as git
  // would use it.
  if (git_remote_lookup(&remote.p, repo_.get(), name.c_str()) != 0)
    return std::unexpected(listing_lib_error("looking up remote " + name));
  const char* raw_url = git_remote_url(remote.p);
  const std::string url(trim(raw_url != nullptr ? raw_url : ""));
  if (url.empty()) return std::unexpected(Error("remote " + name + " has no URL"));
  return list_url(repo_.get(), dir_, opts, url, name);
}

std::expected<RemoteListing, Error> list_remote_url(std::string_view url, const fs::path& from,
                                                    const RemoteOpts& opts) {
  detail::ensure_libgit2();
  const std::string address(trim(url));
  if (address.empty()) return std::unexpected(Error("no remote URL"));
  return list_url(nullptr, from, opts, address, address);
}

std::string remote_get_url(const fs::path& dir, std::string_view name) {
  ListingRepo repo;
  ListingRemote remote;
  const std::string n(name);
  if (!open_listing_repo(dir, repo) || git_remote_lookup(&remote.p, repo.p, n.c_str()) != 0) {
    git_error_clear();
    return {};
  }
  const char* url = git_remote_url(remote.p);
  return std::string(trim(url != nullptr ? url : ""));
}

std::expected<HeadMap, Error> tracking_heads(const fs::path& dir, std::string_view remote) {
  auto clone = TreeReader::open(dir);
  if (!clone) return std::unexpected(clone.error());
  return clone->tracking_heads(remote);
}

std::expected<HeadMap, Error> TreeReader::tracking_heads(std::string_view remote) const {
  const std::string prefix = "refs/remotes/" + std::string(remote) + "/";
  ListingRefIter it;
  if (git_reference_iterator_glob_new(&it.p, repo_.get(), (prefix + "*").c_str()) != 0)
    return std::unexpected(listing_lib_error("reading the tracking references"));
  HeadMap out;
  git_reference* ref = nullptr;
  int rc = 0;
  while ((rc = git_reference_next(&ref, it.p)) == 0) {
    if (git_reference_type(ref) == GIT_REFERENCE_DIRECT) {
      const std::string name = git_reference_name(ref);
      char hex[GIT_OID_HEXSZ + 1];
      git_oid_tostr(hex, sizeof hex, git_reference_target(ref));
      if (name.size() > prefix.size()) out["refs/heads/" + name.substr(prefix.size())] = hex;
    }
    git_reference_free(ref);
  }
  git_error_clear();
  if (rc != GIT_ITEROVER) return std::unexpected(Error("reading the tracking references failed"));
  return out;
}

std::vector<std::string> moved_heads(const HeadMap& listed, const HeadMap& tracking) {
  std::vector<std::string> out;
  for (const auto& [name, oid] : listed) {
    auto it = tracking.find(name);
    if (it == tracking.end() || it->second != oid) out.push_back(name);
  }
  return out;
}

std::optional<std::string> resolve_in_process(const fs::path& dir, std::string_view rev) {
  ListingRepo repo;
  if (!open_listing_repo(dir, repo)) {
    git_error_clear();
    return std::nullopt;
  }
  ListingObject obj;
  const std::string text(rev);
  if (git_revparse_single(&obj.p, repo.p, text.c_str()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, git_object_id(obj.p));
  return std::string(hex);
}

// --- Reading a clone's commits.

namespace {

using ListingTree = LibPtr<git_tree, git_tree_free>;
using ListingTreeEntry = LibPtr<git_tree_entry, git_tree_entry_free>;
using ListingBlob = LibPtr<git_blob, git_blob_free>;

std::expected<void, Error> tree_at(git_repository* repo, std::string_view rev, ListingTree& tree) {
  const std::string spec = std::string(trim(rev)) + "^{tree}";
  if (trim(rev).empty()) return std::unexpected(Error("rev must not be empty"));
  ListingObject obj;
  if (git_revparse_single(&obj.p, repo, spec.c_str()) != 0)
    return std::unexpected(listing_lib_error("reading " + std::string(rev)));
  tree.p = reinterpret_cast<git_tree*>(obj.p);
  obj.p = nullptr;
  return {};
}

int note_tree_file(const char* root, const git_tree_entry* entry, void* payload) {
  // Files and the commits of submodules, as `git ls-tree -r` lists them.
  if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) return 0;
  static_cast<std::vector<std::string>*>(payload)->push_back(std::string(root) + git_tree_entry_name(entry));
  return 0;
}

}  // namespace

std::expected<TreeReader, Error> TreeReader::open(const fs::path& dir) {
  auto repo = std::make_unique<ListingRepo>();
  if (auto r = open_listing_repo(dir, *repo); !r) return std::unexpected(r.error());
  TreeReader reader;
  reader.dir_ = dir;
  reader.repo_ = std::shared_ptr<git_repository>(repo->p, git_repository_free);
  repo->p = nullptr;
  return reader;
}

std::optional<std::string> TreeReader::resolve(std::string_view rev) const {
  ListingObject obj;
  const std::string text(trim(rev));
  if (text.empty() || git_revparse_single(&obj.p, repo_.get(), text.c_str()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, git_object_id(obj.p));
  return std::string(hex);
}

std::string TreeReader::current_branch() const {
  ListingRef head;
  if (git_reference_lookup(&head.p, repo_.get(), "HEAD") != 0 || git_reference_type(head.p) != GIT_REFERENCE_SYMBOLIC) {
    git_error_clear();
    return {};
  }
  const std::string target = git_reference_symbolic_target(head.p);
  // An unborn branch is no branch a tip can be read from.
  ListingRef branch;
  if (!target.starts_with("refs/heads/") || git_reference_lookup(&branch.p, repo_.get(), target.c_str()) != 0) {
    git_error_clear();
    return {};
  }
  return target.substr(std::string_view("refs/heads/").size());
}

std::expected<std::vector<std::string>, Error> TreeReader::list_files(std::string_view rev) const {
  ListingTree tree;
  if (auto r = tree_at(repo_.get(), rev, tree); !r) return std::unexpected(r.error());
  std::vector<std::string> paths;
  if (git_tree_walk(tree.p, GIT_TREEWALK_PRE, note_tree_file, &paths) != 0)
    return std::unexpected(listing_lib_error("walking " + std::string(rev)));
  std::stable_sort(paths.begin(), paths.end());
  return paths;
}

std::expected<std::optional<std::vector<std::uint8_t>>, Error> TreeReader::read_file(std::string_view rev,
                                                                                     std::string_view path) const {
  using Out = std::optional<std::vector<std::uint8_t>>;
  auto norm = normalize_rel_str(path);
  if (!norm) return std::unexpected(norm.error());
  if (trim(rev).empty() || norm->empty()) return Out();
  ListingTree tree;
  if (!tree_at(repo_.get(), rev, tree)) {
    // A commit the clone does not hold holds no file either.
    git_error_clear();
    return Out();
  }
  ListingTreeEntry entry;
  if (git_tree_entry_bypath(&entry.p, tree.p, norm->c_str()) != 0 ||
      git_tree_entry_type(entry.p) != GIT_OBJECT_BLOB) {
    git_error_clear();
    return Out();
  }
  ListingBlob blob;
  if (git_blob_lookup(&blob.p, repo_.get(), git_tree_entry_id(entry.p)) != 0)
    return std::unexpected(listing_lib_error("reading " + *norm));
  const auto* bytes = static_cast<const std::uint8_t*>(git_blob_rawcontent(blob.p));
  return Out(std::vector<std::uint8_t>(bytes, bytes + git_blob_rawsize(blob.p)));
}

namespace detail {

std::optional<bool> is_ancestor_in_process(const fs::path& dir, std::string_view ancestor,
                                           std::string_view descendant) {
  if (ancestor == descendant) return true;
  ListingRepo repo;
  git_oid a, d;
  if (!open_listing_repo(dir, repo) || git_oid_fromstrn(&a, ancestor.data(), ancestor.size()) != 0 ||
      git_oid_fromstrn(&d, descendant.data(), descendant.size()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  const int rc = git_graph_descendant_of(repo.p, &d, &a);
  git_error_clear();
  if (rc < 0) return std::nullopt;
  return rc == 1;
}

namespace {

std::string head_branch_of(git_repository* repo) {
  ListingRef head;
  if (git_reference_lookup(&head.p, repo, "HEAD") != 0 || git_reference_type(head.p) != GIT_REFERENCE_SYMBOLIC) {
    git_error_clear();
    return {};
  }
  const std::string target = git_reference_symbolic_target(head.p);
  if (!target.starts_with("refs/heads/")) return {};
  return target.substr(std::string_view("refs/heads/").size());
}

}  // namespace

std::string head_branch(const fs::path& dir) {
  ListingRepo repo;
  if (!open_listing_repo(dir, repo)) {
    git_error_clear();
    return {};
  }
  return head_branch_of(repo.p);
}

namespace {

// Every value the configuration holds for `key`, in order.
int note_config_value(const git_config_entry* entry, void* payload) {
  static_cast<std::vector<std::string>*>(payload)->emplace_back(entry->value != nullptr ? entry->value : "");
  return 0;
}

std::vector<std::string> config_values(git_config* config, const std::string& key) {
  std::vector<std::string> values;
  if (git_config_get_multivar_foreach(config, key.c_str(), nullptr, note_config_value, &values) != 0) values.clear();
  git_error_clear();
  return values;
}

}  // namespace

bool head_tracks(const fs::path& dir, std::string_view remote) {
  ListingRepo repo;
  if (!open_listing_repo(dir, repo)) {
    git_error_clear();
    return false;
  }
  const std::string branch = head_branch_of(repo.p);
  ListingConfig all, local;
  if (branch.empty() || git_repository_config_snapshot(&all.p, repo.p) != 0 ||
      git_config_open_level(&local.p, all.p, GIT_CONFIG_LEVEL_LOCAL) != 0) {
    git_error_clear();
    return false;
  }
  // What `push -u` writes there: one remote and one merge line.
  const std::string section = "branch." + branch + ".";
  return config_values(local.p, section + "remote") == std::vector<std::string>{std::string(remote)} &&
         config_values(local.p, section + "merge") == std::vector<std::string>{"refs/heads/" + branch};
}

}  // namespace detail
}  // namespace git_core
