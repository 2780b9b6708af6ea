// History and network operations: each runs the git program.
#include <algorithm>
#include <system_error>

#include "git_core/repo.hpp"
#include "git_core/run.hpp"
#include "internal.hpp"
#include "text.hpp"

namespace git_core {
namespace fs = std::filesystem;
namespace {

using Args = std::vector<std::string>;

std::vector<std::string> text_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    auto nl = out.find('\n', start);
    std::string_view line(out.data() + start, (nl == std::string::npos ? out.size() : nl) - start);
    start = nl == std::string::npos ? out.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

Result<std::string> checked_name(std::string_view raw_name) {
  std::string name(trim(raw_name));
  if (name.empty()) return std::unexpected(Error("remote name must not be empty"));
  if (auto c = check_remote_name(name); !c) return std::unexpected(c.error());
  return name;
}

// Runs `head` "--end-of-options" NAME `tail` against the remote of `opts`.
Result<void> run_against_remote(const fs::path& dir, Args head, const RemoteOpts& opts, const Args& tail) {
  const std::string name = opts.remote_name();
  if (auto c = check_remote_name(name); !c) return std::unexpected(c.error());
  // The URL only decides whether the SOCKS proxy applies; without a proxy
  // the query would be a wasted git process.
  const bool proxy = opts.socks_proxy && !trim(*opts.socks_proxy).empty();
  const std::string url = proxy ? remote_get_url(dir, name) : std::string();
  head.push_back("--end-of-options");
  head.push_back(name);
  head.insert(head.end(), tail.begin(), tail.end());
  auto r = git_run_network(dir, head, opts, url);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

Result<NativeRepo> NativeRepo::clone(std::string_view raw_url, const fs::path& dest, const RemoteOpts& given) {
  if (auto c = check_remote_url(trim(raw_url)); !c) return std::unexpected(c.error());
  // The clone's configuration keeps the URL it was given: credentials in it
  // would sit there in the clear, so they travel by the askpass instead.
  const UrlCredentials split = split_url_credentials(raw_url);
  const std::string url = split.url;
  const RemoteOpts opts = !given.auth && split.auth.is_set() ? given.with_auth(split.auth) : given;
  // Absolute, so that running in the parent folder does not move a relative
  // destination one level deeper.
  std::error_code ec;
  fs::path target = dest.is_absolute() ? dest : fs::absolute(dest, ec);
  if (ec) return std::unexpected(Error(ec.message()));
  fs::path parent = target.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(Error(ec.message()));
  }
  auto r = git_run_network(parent, {"clone", "--", std::string(url), target.native()}, opts, url);
  if (!r) return std::unexpected(r.error());
  return NativeRepo(target);
}

Result<std::string> NativeRepo::commit(std::string_view message, const Signature& sig) const {
  auto head = git_run_code(dir_, {"rev-parse", "-q", "--verify", "HEAD"}, std::nullopt, {});
  if (!head) return std::unexpected(head.error());
  if (head->code == 0) {
    if (auto r = git_run_with_env(dir_, {"read-tree", "HEAD"}, std::nullopt, {}); !r)
      return std::unexpected(r.error());
  }
  // No force flag: what the ignore rules match (local-only folders) is never
  // committed or pushed.
  if (auto r = git_run_with_env(dir_, {"add", "-A", "--", "."}, std::nullopt, {}); !r)
    return std::unexpected(r.error());
  if (auto r = git_run_with_env(dir_,
                                {"-c", "user.name=" + sig.name, "-c", "user.email=" + sig.email, "commit", "-m",
                                 std::string(message), "--allow-empty"},
                                std::nullopt, {});
      !r)
    return std::unexpected(r.error());
  auto id = git_run_with_env(dir_, {"rev-parse", "HEAD"}, std::nullopt, {});
  if (!id) return std::unexpected(id.error());
  return std::string(trim(*id));
}

Result<std::optional<Bytes>> NativeRepo::read_file_at(std::string_view raw_rev, std::string_view rel) const {
  const std::string rev(trim(raw_rev));
  auto norm = normalize_rel_str(rel);
  if (!norm) return std::unexpected(norm.error());
  if (rev.empty() || norm->empty()) return std::optional<Bytes>();
  auto out = detail::run_git_raw(dir_, {"show", "--end-of-options", rev + ":" + *norm}, std::nullopt, {},
                                 std::nullopt);
  if (!out) return std::unexpected(out.error());
  // Raw bytes: documents at a revision must read back exactly as written.
  if (out->code == 0) return std::optional<Bytes>(Bytes(out->out.begin(), out->out.end()));
  const std::string err = detail::lossy_utf8(out->err);
  const std::string low = detail::lower_ascii(err);
  for (const char* missing : {"does not exist", "exists on disk, but not in", "bad revision", "invalid object"})
    if (detail::contains(low, missing)) return std::optional<Bytes>();
  if (out->code == 128) return std::optional<Bytes>();
  if (!err.empty()) return std::unexpected(Error(strip_url_credentials(err)));
  return std::unexpected(Error("git show failed with exit " + std::to_string(out->code)));
}

Result<std::vector<std::string>> NativeRepo::list_files_at(std::string_view raw_rev) const {
  const std::string rev(trim(raw_rev));
  if (rev.empty()) return std::unexpected(Error("rev must not be empty"));
  const Args args{"ls-tree", "-r", "--name-only", "-z", "--end-of-options", rev};
  auto out = detail::run_git_raw(dir_, args, std::nullopt, {}, std::nullopt);
  if (!out) return std::unexpected(out.error());
  if (out->code != 0) return std::unexpected(Error(detail::failure_text(args, out->code, detail::lossy_utf8(out->err))));
  // NUL-separated names arrive unquoted, exactly as stored.
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < out->out.size()) {
    auto nul = out->out.find('\0', start);
    if (nul == std::string::npos) nul = out->out.size();
    if (nul > start) paths.push_back(detail::lossy_utf8(std::string_view(out->out).substr(start, nul - start)));
    start = nul + 1;
  }
  std::stable_sort(paths.begin(), paths.end());
  return paths;
}

Result<std::optional<std::string>> NativeRepo::rev_parse(std::string_view raw_rev) const {
  const std::string rev(trim(raw_rev));
  if (rev.empty()) return std::optional<std::string>();
  auto out = git_run_code(dir_, {"rev-parse", "--verify", "--end-of-options", rev}, std::nullopt, {});
  if (!out) return std::unexpected(out.error());
  if (out->code != 0) return std::optional<std::string>();
  std::string id(trim(out->stdout_text));
  if (id.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(id));
}

Result<bool> NativeRepo::is_ancestor(std::string_view raw_a, std::string_view raw_b) const {
  const std::string a(trim(raw_a)), b(trim(raw_b));
  if (a.empty() || b.empty()) return false;
  auto out = git_run_code(dir_, {"merge-base", "--is-ancestor", "--end-of-options", a, b}, std::nullopt, {});
  if (!out) return std::unexpected(out.error());
  if (out->code == 0) return true;
  if (out->code == 1) return false;
  if (!out->stderr_text.empty()) return std::unexpected(Error(out->stderr_text));
  return std::unexpected(Error("git merge-base --is-ancestor failed with exit " + std::to_string(out->code)));
}

Result<std::vector<BranchInfo>> NativeRepo::list_branches_sync(const fs::path& dir) {
  auto out = git_run_with_env(dir, {"branch", "--format=%(refname:short)%09%(HEAD)"}, std::nullopt, {});
  if (!out) return std::unexpected(out.error());
  std::vector<BranchInfo> branches;
  for (const auto& line : text_lines(*out)) {
    auto tab = line.find('\t');
    BranchInfo b;
    b.name = line.substr(0, tab);
    if (b.name.empty()) continue;
    b.current = tab != std::string::npos && line.substr(tab + 1) == "*";
    branches.push_back(std::move(b));
  }
  std::stable_sort(branches.begin(), branches.end(),
                   [](const BranchInfo& x, const BranchInfo& y) { return x.name < y.name; });
  return branches;
}

Result<std::vector<BranchInfo>> NativeRepo::list_branches() const { return list_branches_sync(dir_); }

Result<void> NativeRepo::fetch_sync(const fs::path& dir, const RemoteOpts& opts) {
  return run_against_remote(dir, {"fetch"}, opts, {});
}

Result<void> NativeRepo::fetch(const RemoteOpts& opts) const { return fetch_sync(dir_, opts); }

Result<void> NativeRepo::pull(const RemoteOpts& opts) const {
  return run_against_remote(dir_, {"pull", "--ff-only"}, opts, {});
}

namespace {

// A push sets the branch to follow the remote only when it does not yet:
// git's "-u" writes the configuration anew on every push, dropping the
// branch's merge line and adding it again, and libgit2 sizes a file by its
// path before it opens it, so an opening on another thread that meets the
// shorter file fails ("could not read") or reads part of the new one.
Args with_upstream(const fs::path& dir, const RemoteOpts& opts, Args head) {
  if (!detail::head_tracks(dir, opts.remote_name())) head.push_back("-u");
  return head;
}

}  // namespace

Result<void> NativeRepo::push(const RemoteOpts& opts) const {
  return run_against_remote(dir_, with_upstream(dir_, opts, {"push"}), opts, {"HEAD"});
}

Result<void> NativeRepo::push_force_with_lease(const RemoteOpts& opts) const {
  return run_against_remote(dir_, with_upstream(dir_, opts, {"push", "--force-with-lease"}), opts, {"HEAD"});
}

Result<void> NativeRepo::push_backup(const RemoteOpts& opts, bool force_with_lease) const {
  if (force_with_lease) return run_against_remote(dir_, {"push", "--force-with-lease"}, opts, {"HEAD"});
  return run_against_remote(dir_, {"push"}, opts, {"HEAD"});
}

Result<void> NativeRepo::add_remote(std::string_view raw_name, std::string_view raw_url) const {
  auto name = checked_name(raw_name);
  if (!name) return std::unexpected(name.error());
  // The configuration never holds credentials: callers pass them with the
  // remote's options.
  const std::string url(trim(split_url_credentials(raw_url).url));
  if (url.empty()) return std::unexpected(Error("remote url must not be empty"));
  if (auto c = check_remote_url(url); !c) return std::unexpected(c.error());
  if (git_run_with_env(dir_, {"remote", "add", "--", *name, url}, std::nullopt, {})) return {};
  auto r = git_run_with_env(dir_, {"remote", "set-url", "--", *name, url}, std::nullopt, {});
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> NativeRepo::remove_remote(std::string_view raw_name) const {
  auto name = checked_name(raw_name);
  if (!name) return std::unexpected(name.error());
  (void)git_run_with_env(dir_, {"remote", "remove", "--", *name}, std::nullopt, {});
  return {};
}

}  // namespace git_core
