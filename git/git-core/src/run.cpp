// Starting git children: argument vector, no shell, captured output, an
// optional time limit after which the child's whole process group is ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "git_core/run.hpp"
#include "internal.hpp"
#include "text.hpp"

extern char** environ;

namespace git_core {
namespace fs = std::filesystem;
namespace {

// 120000 ms is two minutes. git_run_network reads it anew for each command, so a change affects
// later commands and not those already running.
std::atomic<std::int64_t> g_network_timeout_ms{120000};
// Counts attempts: it is raised just before the spawn, so a git that could not be started is
// included.
std::atomic<std::uint64_t> g_git_processes{0};

// The answers come from the child's environment when the script runs, so the file on disk holds
// neither of them.
constexpr std::string_view kAskpassScript =
    "#!/bin/sh\n"
    "case \"$1\" in\n"
    "  *sername*|*ser*) printf '%s' \"$GIT_USERNAME\" ;;\n"
    "  *) printf '%s' \"$GIT_PASSWORD\" ;;\n"
    "esac\n";

// Takes the lowest four bits first and puts each digit in front: 0x1f yields "f", then "1f". The
// do-while makes 0 come out as "0" and not as an empty string.
std::string hex_of(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return out;
}

// Replaces the first entry of that name or appends a new one. The "=" belongs to the prefix so
// that setting GIT_CONFIG_KEY_1 cannot hit an entry named GIT_CONFIG_KEY_10.
void set_env(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  for (auto& e : env) {
    if (e.compare(0, prefix.size(), prefix) == 0) {
      e = prefix + value;
      return;
    }
  }
  env.push_back(prefix + value);
}

// Removes the script when the command is over, whatever happened.
struct ScriptFile {
  fs::path path;
  ~ScriptFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::expected<void, Error> write_askpass(ScriptFile& script) {
  fs::path p = detail::temp_folder() / ("git-core-askpass-" + unique_askpass_id() + ".sh");
  // Created new with owner-only rights from the start; an existing file or
  // link of that name is never opened.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected(Error(detail::errno_text(errno)));
  // Set only once the open has succeeded, so a name clash never makes the destructor delete a file
  // that was already there. Set before the remaining steps, so a failure in them still removes the
  // new file.
  script.path = p;
  // The mode given to open is narrowed by the umask; this restores the owner's execute bit,
  // without which git could not run the script.
  if (::fchmod(fd, 0700) != 0) {
    // close may overwrite errno, so the cause is saved first.
    int err = errno;
    ::close(fd);
    return std::unexpected(Error(detail::errno_text(err)));
  }
  std::size_t done = 0;
  while (done < kAskpassScript.size()) {
    ssize_t n = ::write(fd, kAskpassScript.data() + done, kAskpassScript.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(Error(detail::errno_text(err)));
    }
    // A write may take only part of the text; the next round goes on from here.
    done += static_cast<std::size_t>(n);
  }
  // The descriptor has to be closed before git runs the script, since Linux refuses to execute a
  // file that is open for writing.
  if (::close(fd) != 0) return std::unexpected(Error(detail::errno_text(errno)));
  return {};
}

// Whole seconds read as seconds: 120000 gives "120 s", 1500 gives "1500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

std::uint64_t git_processes_started() { return g_git_processes.load(std::memory_order_relaxed); }

std::chrono::milliseconds network_timeout() { return std::chrono::milliseconds(g_network_timeout_ms.load()); }
void set_network_timeout(std::chrono::milliseconds limit) { g_network_timeout_ms.store(limit.count()); }

// Joins the clock in hex and the process id in decimal: 255 ms in process 42 gives "ff-42". The
// process id keeps programs started in the same millisecond apart; a clock before 1970 counts as
// 0.
std::string unique_askpass_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return hex_of(ms > 0 ? static_cast<std::uint64_t>(ms) : 0) + "-" + std::to_string(::getpid());
}

namespace detail {

// Prefers git's own message and falls back to the command line and exit code when stderr is blank.
std::string failure_text(const std::vector<std::string>& args, std::int32_t code, const std::string& err) {
  if (!trim(err).empty()) return strip_url_credentials(err);
  // The arguments may name the remote by its URL (clone, ls-remote).
  return strip_url_credentials("git " + join_args(args) + " failed with exit " + std::to_string(code));
}

// An error here means that git could not be set up or started, or ran out of time. A git that ran
// and failed is a normal result with a non-zero code, left for the callers to judge.
std::expected<RawRunOutput, Error> run_git_raw(const fs::path& dir, const std::vector<std::string>& args,
                                               const std::optional<GitAuth>& auth, const EnvPairs& extra_env,
                                               std::optional<std::chrono::milliseconds> limit) {
  const bool with_credentials = auth && auth->is_set();
  // Declared at function level so that the file outlives the child: git may call the script at any
  // moment until it is reaped below.
  ScriptFile script;
  if (with_credentials) {
    if (auto r = write_askpass(script); !r) return std::unexpected(r.error());
  }

  std::vector<std::string> env;
  // Works on a copy, so this process's own environment stays untouched.
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  set_env(env, "GIT_TERMINAL_PROMPT", "0");
  // Applied after the prompt setting and before the GIT_CONFIG_ entries: a caller can override the
  // former but not the latter.
  for (const auto& [k, v] : extra_env) set_env(env, k, v);
  // What the program keeps in git is ciphertext, which zlib barely shrinks:
  // the loose objects and packs git writes (a push's pack, a fetch's
  // objects, a repack) are stored at zlib's level 0, like the blobs
  // written in process.
  set_env(env, "GIT_CONFIG_KEY_0", "core.compression");
  set_env(env, "GIT_CONFIG_VALUE_0", "0");
  // Git reads only as many KEY_n/VALUE_n pairs as this count says. Inherited pairs with higher
  // numbers are therefore ignored.
  set_env(env, "GIT_CONFIG_COUNT", "1");
  if (with_credentials) {
    set_env(env, "GIT_ASKPASS", script.path.native());
    set_env(env, "SSH_ASKPASS", script.path.native());
    set_env(env, "GIT_USERNAME", auth->username);
    set_env(env, "GIT_PASSWORD", auth->password);
    // Raises the count so that git also reads pair 1; with 1 left here it would stop after pair 0.
    set_env(env, "GIT_CONFIG_COUNT", "2");
    set_env(env, "GIT_CONFIG_KEY_1", "credential.helper");
    set_env(env, "GIT_CONFIG_VALUE_1", "");
  }
  std::vector<char*> envp;
  // The pointers lead into the strings of env, so env must not change from here until the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.emplace_back("git");
  for (const auto& a : args) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps children started by other threads from inheriting these ends; a stray
  // write end would hold back end of file. The dup2 copies made for this child do not carry the
  // flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(Error(errno_text(errno)));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::unexpected(Error(errno_text(err)));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Anything that reads standard input gets end of file at once instead of waiting.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // The change of folder happens in the child only; an empty dir keeps the current one.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored SIGPIPE would survive the exec, and so would blocked signals; the child starts with
  // the default action and an empty mask.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (limit) {
    // Its own process group, so that a child that runs out of time is ended
    // together with the helpers it started (remote helpers, ssh).
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's pid, which the kill after a timeout relies
    // on.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  g_git_processes.fetch_add(1, std::memory_order_relaxed);
  // Returns the error number itself instead of setting errno, hence errno_text(rc) below.
  int rc = ::posix_spawnp(&pid, "git", &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::unexpected(Error(errno_text(rc)));
  }

  RawRunOutput result;
  // The steady clock keeps the limit right when the system time is changed.
  const auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
  // Both pipes are drained together. Reading one to its end first could hang, as the child blocks
  // once the other pipe is full.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  bool timed_out = false;
  char buf[65536];
  while (open_count > 0) {
    int wait_ms = -1;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      // The cast above drops fractions, so one is added to avoid waking just before the deadline:
      // 1.7 ms left counts as 1 and waits 2. The cap, about 12 days, keeps the value within an
      // int; a longer limit just loops again.
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30));
    }
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN, because a closed pipe may report only a hang-up; the
      // read then returns 0. After a poll timeout nothing is set, and the next round checks the
      // deadline.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone. End of file comes
        // once every holder of the write end has closed it, which is why the parent closed its own
        // copies after the spawn.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // A negative pid addresses the whole group. The child has not been reaped yet, so its pid cannot
  // belong to another process.
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  // Needed after a kill as well, or the child would remain as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Output captured before the timeout is dropped.
  if (timed_out)
    return std::unexpected(
        Error(strip_url_credentials("git " + join_args(args) + " timed out after " + limit_text(*limit))));
  // A child ended by a signal yields -1, which no real exit status (0 to 255) can equal.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace detail

// Hands back any exit code as a value. Credentials are stripped from stderr only; stdout is
// converted to UTF-8 but otherwise passed on as git wrote it.
std::expected<GitRunOutput, Error> git_run_code(const fs::path& dir, const std::vector<std::string>& args,
                                                const std::optional<GitAuth>& auth, const EnvPairs& extra_env,
                                                std::optional<std::chrono::milliseconds> limit) {
  auto raw = detail::run_git_raw(dir, args, auth, extra_env, limit);
  if (!raw) return std::unexpected(raw.error());
  return GitRunOutput{raw->code, detail::lossy_utf8(raw->out), strip_url_credentials(detail::lossy_utf8(raw->err))};
}

// For callers that need only stdout: a non-zero exit becomes an error, and stderr is discarded on
// success.
std::expected<std::string, Error> git_run_with_env(const fs::path& dir, const std::vector<std::string>& args,
                                                   const std::optional<GitAuth>& auth, const EnvPairs& extra_env,
                                                   std::optional<std::chrono::milliseconds> limit) {
  auto out = git_run_code(dir, args, auth, extra_env, limit);
  if (!out) return std::unexpected(out.error());
  if (out->code == 0) return std::move(out->stdout_text);
  return std::unexpected(Error(detail::failure_text(args, out->code, out->stderr_text)));
}

EnvPairs socks_proxy_env(std::string_view proxy) {
  std::string p(proxy);
  // Both spellings are set because programs differ in which they read; curl, for one, takes
  // http_proxy only in lower case.
  return {{"ALL_PROXY", p}, {"http_proxy", p}, {"https_proxy", p}, {"HTTP_PROXY", p}, {"HTTPS_PROXY", p}};
}

bool url_uses_http_proxy(std::string_view url) {
  std::string u = detail::lower_ascii(trim(url));
  return u.starts_with("http://") || u.starts_with("https://");
}

// Transports a remote may use; git refuses any other one itself as well, also
// for URLs already in a repository's configuration.
static constexpr const char* kAllowedProtocols = "https:http:ssh:git:file";

// The url serves only to decide on the proxy; args must name the remote themselves.
std::expected<std::string, Error> git_run_network(const fs::path& dir, const std::vector<std::string>& args,
                                                  const RemoteOpts& opts, std::string_view url) {
  std::vector<std::string> full;
  EnvPairs env;
  if (opts.socks_proxy && !trim(*opts.socks_proxy).empty() && url_uses_http_proxy(url)) {
    std::string p(trim(*opts.socks_proxy));
    full = {"-c", "http.proxy=" + p};
    env = socks_proxy_env(p);
  }
  // -c has to stand before the subcommand: {"fetch"} becomes {"-c", "http.proxy=...", "fetch"}.
  full.insert(full.end(), args.begin(), args.end());
  env.emplace_back("GIT_ALLOW_PROTOCOL", kAllowedProtocols);
  return git_run_with_env(dir, full, opts.auth, env, network_timeout());
}

std::expected<void, Error> check_remote_name(std::string_view name) {
  // Git would read such a name as an option.
  if (name.starts_with('-')) return std::unexpected(Error("remote name must not begin with '-'"));
  return {};
}

std::expected<void, Error> check_remote_url(std::string_view url) {
  if (url.starts_with('-')) return std::unexpected(Error("remote url must not begin with '-'"));
  const Error refused("remote url uses a transport that is not allowed (only https, http, ssh, git and file)");
  const auto first_sep = url.find_first_of("/:");
  // "<helper>::<address>" runs a remote helper of that name (ext:: runs commands).
  auto helper = url.find("::");
  if (helper != std::string_view::npos && (first_sep == std::string_view::npos || first_sep >= helper))
    return std::unexpected(refused);
  auto scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos && url.substr(0, scheme_end).find('/') == std::string_view::npos) {
    std::string scheme = detail::lower_ascii(url.substr(0, scheme_end));
    static constexpr const char* kOk[] = {"https", "http", "ssh", "git", "file", "git+ssh", "ssh+git"};
    for (const char* s : kOk)
      if (scheme == s) return {};
    return std::unexpected(refused);
  }
  // Anything else is an scp-like ssh address or a local path.
  return {};
}

namespace detail {

std::filesystem::path temp_folder() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (t && *t) return std::filesystem::path(t);
  return std::filesystem::path("/tmp");
}

}  // namespace detail

}  // namespace git_core
