// Command lines and environments handed to git, recorded by a stand-in git
// program placed first on PATH.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "fixture.hpp"
#include "git_core/run.hpp"

using namespace git_core;
using namespace testutil;

namespace {

constexpr const char* kFakeGit = R"SH(#!/bin/sh
n=$(ls "$FAKE_GIT_LOG" | wc -l)
d="$FAKE_GIT_LOG/$(printf '%03d' "$n")"
mkdir -p "$d"
for a in "$@"; do printf '%s\0' "$a"; done > "$d/args"
env -0 > "$d/env"
pwd > "$d/cwd"
if [ -n "$GIT_ASKPASS" ] && [ -f "$GIT_ASKPASS" ]; then
  cp "$GIT_ASKPASS" "$d/askpass"
  stat -c %a "$GIT_ASKPASS" > "$d/askpass_mode"
  "$GIT_ASKPASS" "Username for 'https://h': " > "$d/ask_user"
  "$GIT_ASKPASS" "Password for 'https://u@h': " > "$d/ask_pass"
fi
if [ "$1" = remote ] && [ "$2" = get-url ]; then printf '%s\n' "$FAKE_GIT_URL"; exit 0; fi
if [ -n "$FAKE_GIT_SLEEP" ]; then sleep "$FAKE_GIT_SLEEP" & echo $! > "$FAKE_GIT_LOG.sleeper"; wait; fi
if [ -n "$FAKE_GIT_SIGNAL" ]; then kill -9 $$; fi
printf '%s' "$FAKE_GIT_STDOUT"
printf '%s' "$FAKE_GIT_STDERR" >&2
exit "${FAKE_GIT_CODE:-0}"
)SH";

struct Call {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string cwd;
  std::optional<std::string> askpass, askpass_mode, ask_user, ask_pass;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> split0(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    auto z = s.find('\0', start);
    out.push_back(s.substr(start, z - start));
    start = z + 1;
  }
  return out;
}

class FakeGit : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "log");
    fs::create_directories(dir_ / "work");
    std::ofstream(dir_ / "bin/git") << kFakeGit;
    fs::permissions(dir_ / "bin/git", fs::perms::owner_all);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", ((dir_ / "bin").native() + ":" + old_path_).c_str(), 1);
    ::setenv("FAKE_GIT_LOG", (dir_ / "log").c_str(), 1);
    for (const char* v : {"FAKE_GIT_URL", "FAKE_GIT_SLEEP", "FAKE_GIT_SIGNAL", "FAKE_GIT_STDOUT", "FAKE_GIT_STDERR",
                          "FAKE_GIT_CODE"})
      ::unsetenv(v);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    set_network_timeout(std::chrono::seconds(120));
  }

  std::vector<Call> calls() const {
    std::vector<Call> out;
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(dir_ / "log")) dirs.push_back(e.path());
    std::sort(dirs.begin(), dirs.end());
    for (const auto& d : dirs) {
      Call c;
      c.args = split0(slurp(d / "args"));
      for (const auto& kv : split0(slurp(d / "env"))) {
        auto eq = kv.find('=');
        c.env[kv.substr(0, eq)] = kv.substr(eq + 1);
      }
      c.cwd = slurp(d / "cwd");
      if (!c.cwd.empty()) c.cwd.pop_back();
      auto opt = [&](const char* f) -> std::optional<std::string> {
        if (!fs::exists(d / f)) return std::nullopt;
        return slurp(d / f);
      };
      c.askpass = opt("askpass");
      c.askpass_mode = opt("askpass_mode");
      c.ask_user = opt("ask_user");
      c.ask_pass = opt("ask_pass");
      out.push_back(std::move(c));
    }
    return out;
  }
  std::vector<std::vector<std::string>> arg_lists() const {
    std::vector<std::vector<std::string>> out;
    for (auto& c : calls()) out.push_back(c.args);
    return out;
  }
  void clear_log() {
    fs::remove_all(dir_ / "log");
    fs::create_directories(dir_ / "log");
  }
  NativeRepo repo() const {
    // A handle on a folder; the stand-in never looks at it.
    auto r = NativeRepo::init(dir_ / "work");
    EXPECT_TRUE(r);
    return *r;
  }
  // The origin's URL in the work folder's configuration, which the engine
  // reads itself, without git.
  void set_origin_url(const std::string& url) const {
    const fs::path config = dir_ / "work/.git/config";
    std::ifstream in(config);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto section = text.find("[remote \"origin\"]");
    if (section != std::string::npos) text.erase(section);
    std::ofstream(config) << text << "[remote \"origin\"]\n\turl = \"" << url << "\"\n";
  }

  TempDir tmp_;
  fs::path dir_ = tmp_.path();
  std::string old_path_;
};

using Lists = std::vector<std::vector<std::string>>;

}  // namespace

TEST_F(FakeGit, CommandLinesOfEveryOperation) {
  NativeRepo r = repo();
  ::setenv("FAKE_GIT_URL", "ssh://h/x.git", 1);
  const RemoteOpts origin;
  const RemoteOpts up = RemoteOpts{}.with_remote("  up ");
  struct Case {
    const char* name;
    std::function<void()> run;
    Lists want;
  };
  const std::vector<Case> cases = {
      {"fetch", [&] { (void)r.fetch(origin); }, {{"fetch", "--end-of-options", "origin"}}},
      {"pull", [&] { (void)r.pull(up); }, {{"pull", "--ff-only", "--end-of-options", "up"}}},
      {"push", [&] { (void)r.push(origin); }, {{"push", "-u", "--end-of-options", "origin", "HEAD"}}},
      {"push lease", [&] { (void)r.push_force_with_lease(up); },
       {{"push", "--force-with-lease", "-u", "--end-of-options", "up", "HEAD"}}},
      {"fetch through a proxy reads the URL itself",
       [&] { (void)r.fetch(RemoteOpts{}.with_socks_proxy("socks5h://127.0.0.1:9")); },
       {{"fetch", "--end-of-options", "origin"}}},
      {"add_remote", [&] { (void)r.add_remote(" m ", " /srv/m.git "); },
       {{"remote", "add", "--", "m", "/srv/m.git"}}},
      {"remove_remote", [&] { (void)r.remove_remote(" m "); }, {{"remote", "remove", "--", "m"}}},
      {"list_branches", [&] { (void)r.list_branches(); }, {{"branch", "--format=%(refname:short)%09%(HEAD)"}}},
      {"list_files_at", [&] { (void)r.list_files_at(" main "); },
       {{"ls-tree", "-r", "--name-only", "-z", "--end-of-options", "main"}}},
      {"rev_parse", [&] { (void)r.rev_parse(" HEAD "); }, {{"rev-parse", "--verify", "--end-of-options", "HEAD"}}},
      {"is_ancestor", [&] { (void)r.is_ancestor(" a ", "b"); },
       {{"merge-base", "--is-ancestor", "--end-of-options", "a", "b"}}},
      {"read_file_at", [&] { (void)r.read_file_at("main", " /d/f.json"); },
       {{"show", "--end-of-options", "main:d/f.json"}}},
      {"commit", [&] { (void)r.commit("Sync from database", Signature("N a", "e@x")); },
       {{"rev-parse", "-q", "--verify", "HEAD"},
        {"read-tree", "HEAD"},
        {"add", "-A", "--", "."},
        {"-c", "user.name=N a", "-c", "user.email=e@x", "commit", "-m", "Sync from database", "--allow-empty"},
        {"rev-parse", "HEAD"}}},
  };
  for (const Case& c : cases) {
    clear_log();
    c.run();
    EXPECT_EQ(arg_lists(), c.want) << c.name;
    for (const Call& call : calls()) {
      EXPECT_EQ(call.env.at("GIT_TERMINAL_PROMPT"), "0") << c.name;
      EXPECT_EQ(call.env.count("GIT_ASKPASS"), 0u) << c.name;
      EXPECT_EQ(fs::path(call.cwd), fs::canonical(r.workdir())) << c.name;
    }
  }

  // add_remote falls back to set-url; failing commands give git's text.
  clear_log();
  ::setenv("FAKE_GIT_CODE", "3", 1);
  auto add = r.add_remote("m", "/srv/m.git");
  EXPECT_EQ(arg_lists(), (Lists{{"remote", "add", "--", "m", "/srv/m.git"}, {"remote", "set-url", "--", "m", "/srv/m.git"}}));
  ASSERT_FALSE(add);
  EXPECT_EQ(add.error().message, "git remote set-url -- m /srv/m.git failed with exit 3");
  EXPECT_TRUE(r.remove_remote("m")) << "removal succeeds whatever git did";
  auto ls = r.list_files_at("HEAD");
  ASSERT_FALSE(ls);
  EXPECT_EQ(ls.error().message, "git ls-tree -r --name-only -z --end-of-options HEAD failed with exit 3");
  ::setenv("FAKE_GIT_STDERR", "fatal: not a tree object\n", 1);
  ls = r.list_files_at("HEAD");
  ASSERT_FALSE(ls);
  EXPECT_EQ(ls.error().message, "fatal: not a tree object\n") << "git's text unchanged, line end included";

  // Commit without HEAD skips read-tree.
  clear_log();
  ::setenv("FAKE_GIT_CODE", "1", 1);
  (void)r.commit("m", Signature("n", "e"));
  EXPECT_EQ(arg_lists().front(), (std::vector<std::string>{"rev-parse", "-q", "--verify", "HEAD"}));
  EXPECT_EQ(arg_lists().at(1), (std::vector<std::string>{"add", "-A", "--", "."}));
}

TEST_F(FakeGit, CloneRunsInParentWithAbsoluteDestination) {
  ::setenv("FAKE_GIT_URL", "", 1);
  const fs::path dest = dir_ / "clones/deep/c";
  auto c = NativeRepo::clone("  https://h/r.git ", dest, RemoteOpts{});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->workdir(), dest);
  auto cs = calls();
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0].args, (std::vector<std::string>{"clone", "--", "  https://h/r.git ", dest.native()}));
  EXPECT_EQ(fs::path(cs[0].cwd), fs::canonical(dir_ / "clones/deep"));
  EXPECT_EQ(cs[0].env.at("GIT_ALLOW_PROTOCOL"), "https:http:ssh:git:file");
}

TEST_F(FakeGit, SocksProxyOnlyForHttpRemotes) {
  NativeRepo r = repo();
  const RemoteOpts opts = RemoteOpts{}.with_socks_proxy("  socks5h://127.0.0.1:9050 ");
  const std::string p = "socks5h://127.0.0.1:9050";
  struct Case { const char* url; bool proxied; };
  for (const Case& c : {Case{"https://h/x.git", true}, Case{"  HTTP://h/x.git", true}, Case{"HtTpS://h", true},
                        Case{"ssh://h/x.git", false}, Case{"git@h:x.git", false}, Case{"", false},
                        Case{"/srv/x.git", false}, Case{"file:///srv/x.git", false}}) {
    clear_log();
    set_origin_url(c.url);
    (void)r.fetch(opts);
    auto cs = calls();
    ASSERT_EQ(cs.size(), 1u);
    const Call& f = cs[0];
    if (c.proxied) {
      EXPECT_EQ(f.args, (std::vector<std::string>{"-c", "http.proxy=" + p, "fetch", "--end-of-options", "origin"}))
          << c.url;
      for (const char* v : {"ALL_PROXY", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
        EXPECT_EQ(f.env.count(v) ? f.env.at(v) : "", p) << c.url << " " << v;
    } else {
      EXPECT_EQ(f.args, (std::vector<std::string>{"fetch", "--end-of-options", "origin"})) << c.url;
      EXPECT_EQ(f.env.count("ALL_PROXY"), 0u) << c.url;
    }
  }
  EXPECT_EQ(socks_proxy_env("P"), (EnvPairs{{"ALL_PROXY", "P"}, {"http_proxy", "P"}, {"https_proxy", "P"},
                                            {"HTTP_PROXY", "P"}, {"HTTPS_PROXY", "P"}}));
}

TEST_F(FakeGit, CredentialsTravelInEnvironmentThroughOneShotScript) {
  NativeRepo r = repo();
  set_origin_url("https://h/x.git");
  const GitAuth auth{" alice ", "s3cret token "};
  ASSERT_TRUE(r.push(RemoteOpts{}.with_auth(auth).with_socks_proxy("socks5h://127.0.0.1:9")));
  auto cs = calls();
  ASSERT_EQ(cs.size(), 1u);
  const Call& push = cs[0];
  const std::string script = push.env.at("GIT_ASKPASS");
  EXPECT_EQ(push.env.at("SSH_ASKPASS"), script);
  EXPECT_EQ(fs::path(script).parent_path(), test_tmp());
  EXPECT_TRUE(fs::path(script).filename().native().starts_with("git-core-askpass-"));
  EXPECT_TRUE(script.ends_with("-" + std::to_string(::getpid()) + ".sh"));
  EXPECT_EQ(push.env.at("GIT_USERNAME"), " alice ");
  EXPECT_EQ(push.env.at("GIT_PASSWORD"), "s3cret token ");
  EXPECT_EQ(push.env.at("GIT_CONFIG_COUNT"), "2");
  EXPECT_EQ(push.env.at("GIT_CONFIG_KEY_1"), "credential.helper");
  EXPECT_EQ(push.env.at("GIT_CONFIG_VALUE_1"), "");
  EXPECT_EQ(push.env.at("GIT_CONFIG_KEY_0"), "core.compression") << "the objects git writes are stored";
  EXPECT_EQ(push.env.at("GIT_CONFIG_VALUE_0"), "0");
  ASSERT_TRUE(push.askpass);
  EXPECT_EQ(*push.askpass,
            "#!/bin/sh\ncase \"$1\" in\n  *sername*|*ser*) printf '%s' \"$GIT_USERNAME\" ;;\n"
            "  *) printf '%s' \"$GIT_PASSWORD\" ;;\nesac\n");
  EXPECT_EQ(push.askpass->size(), 114u);
  EXPECT_EQ(push.askpass_mode.value_or(""), "700\n");
  EXPECT_EQ(push.ask_user.value_or(""), " alice ");
  EXPECT_EQ(push.ask_pass.value_or(""), "s3cret token ");
  for (const auto& a : push.args) EXPECT_EQ(a.find("s3cret"), std::string::npos);
  EXPECT_TRUE(temp_files_with_prefix("git-core-askpass-").empty()) << "script removed after the command";

  // Failing commands remove it too, and the error text carries no secret.
  ::setenv("FAKE_GIT_CODE", "128", 1);
  auto failed = r.fetch(RemoteOpts{}.with_auth(auth));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.find("s3cret"), std::string::npos);
  EXPECT_TRUE(temp_files_with_prefix("git-core-askpass-").empty());

  // A planted file of the script's name is never opened or overwritten.
  const fs::path planted = test_tmp() / ("git-core-askpass-" + unique_askpass_id() + ".sh");
  std::ofstream(planted) << "planted";
  auto blocked = git_run_code(dir_ / "work", {"status"}, auth, {});
  if (!blocked) {
    EXPECT_EQ(blocked.error().message, "File exists");
    EXPECT_EQ(slurp(planted), "planted");
  }
  fs::remove(planted);

  // Blank password: no script and no credential variables, still no prompt.
  clear_log();
  ::unsetenv("FAKE_GIT_CODE");
  ASSERT_TRUE(git_run_code(dir_ / "work", {"fetch"}, GitAuth{"bob", "   "}, {}));
  cs = calls();
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0].env.at("GIT_TERMINAL_PROMPT"), "0");
  for (const char* v : {"GIT_ASKPASS", "SSH_ASKPASS", "GIT_USERNAME", "GIT_PASSWORD", "GIT_CONFIG_KEY_1"})
    EXPECT_EQ(cs[0].env.count(v), 0u) << v;
  EXPECT_EQ(cs[0].env.at("GIT_CONFIG_COUNT"), "1");
}

TEST_F(FakeGit, ExitCodesSignalsAndOutput) {
  ::setenv("FAKE_GIT_STDOUT", "out \xff\n", 1);
  ::setenv("FAKE_GIT_STDERR", "err\n", 1);
  ::setenv("FAKE_GIT_CODE", "5", 1);
  auto out = git_run_code(dir_ / "work", {"x"}, std::nullopt, {{"EXTRA", "1"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, 5);
  EXPECT_EQ(out->stdout_text, "out \xEF\xBF\xBD\n");
  EXPECT_EQ(out->stderr_text, "err\n");
  EXPECT_EQ(calls().back().env.at("EXTRA"), "1");

  ::setenv("FAKE_GIT_SIGNAL", "1", 1);
  out = git_run_code(dir_ / "work", {"x"}, std::nullopt, {});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, -1);
  ::unsetenv("FAKE_GIT_SIGNAL");
  ::setenv("FAKE_GIT_STDERR", "  \n", 1);
  auto checked = git_run_with_env(dir_ / "work", {"a", "b c"}, std::nullopt, {});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "git a b c failed with exit 5");

  auto missing_dir = git_run_code(dir_ / "no-such-folder", {"x"}, std::nullopt, {});
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().message, "No such file or directory");
  ::setenv("PATH", "/nonexistent", 1);
  auto no_git = git_run_code(dir_ / "work", {"x"}, std::nullopt, {});
  ASSERT_FALSE(no_git);
  EXPECT_EQ(no_git.error().message, "No such file or directory");
}

TEST_F(FakeGit, NetworkCommandsEndAtTheTimeLimit) {
  NativeRepo r = repo();
  ::setenv("FAKE_GIT_URL", "https://h/x.git", 1);
  ::setenv("FAKE_GIT_SLEEP", "30", 1);
  // Long enough for a loaded machine to start the fake git's helper first.
  set_network_timeout(std::chrono::milliseconds(2500));
  const auto start = std::chrono::steady_clock::now();
  auto f = r.fetch(RemoteOpts{}.with_auth(GitAuth{"u", "p"}));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message, "git fetch --end-of-options origin timed out after 2500 ms");
  // A hang guard: the fake git sleeps 30 s unless the limit ends it.
  EXPECT_LT(took, std::chrono::seconds(25));
  // The helper the child started was ended with it.
  const std::string sleeper = slurp(dir_ / "log.sleeper");
  ASSERT_FALSE(sleeper.empty());
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = ::kill(std::stoi(sleeper), 0) != 0 ||
           slurp("/proc/" + std::to_string(std::stoi(sleeper)) + "/stat").find(" Z ") != std::string::npos;
    if (!gone) ::usleep(20000);
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(temp_files_with_prefix("git-core-askpass-").empty());

  set_network_timeout(std::chrono::seconds(2));
  auto c = NativeRepo::clone("https://h/x.git", dir_ / "c", RemoteOpts{});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "git clone -- https://h/x.git " + (dir_ / "c").native() + " timed out after 2 s");
  EXPECT_EQ(network_timeout(), std::chrono::seconds(2));
}

TEST_F(FakeGit, OptionLikeNamesAndForeignTransportsNeverReachGit) {
  NativeRepo r = repo();
  clear_log();
  struct Case { const char* what; std::function<Result<void>()> run; const char* error; };
  const std::vector<Case> cases = {
      {"fetch", [&] { return r.fetch(RemoteOpts{}.with_remote("--upload-pack=touch x")); },
       "remote name must not begin with '-'"},
      {"push", [&] { return r.push(RemoteOpts{}.with_remote(" -o")); }, "remote name must not begin with '-'"},
      {"add name", [&] { return r.add_remote("-x", "/srv/a.git"); }, "remote name must not begin with '-'"},
      {"remove name", [&] { return r.remove_remote("--force"); }, "remote name must not begin with '-'"},
      {"add url", [&] { return r.add_remote("x", " --upload-pack=evil"); }, "remote url must not begin with '-'"},
      {"blank name", [&] { return r.add_remote("  ", "/srv/a.git"); }, "remote name must not be empty"},
      {"blank url", [&] { return r.add_remote("x", " "); }, "remote url must not be empty"},
      {"blank remove", [&] { return r.remove_remote(""); }, "remote name must not be empty"},
  };
  for (const Case& c : cases) {
    auto res = c.run();
    ASSERT_FALSE(res) << c.what;
    EXPECT_EQ(res.error().message, c.error) << c.what;
  }
  const char* refused[] = {"ext::sh -c touch% /tmp/pwned", "fd::17", "EXT::x", "foo://h/x", "hg::https://h/x",
                           "javascript://x"};
  for (const char* url : refused) {
    auto add = r.add_remote("x", url);
    ASSERT_FALSE(add) << url;
    EXPECT_EQ(add.error().message, "remote url uses a transport that is not allowed (only https, http, ssh, git and file)");
    EXPECT_FALSE(NativeRepo::clone(url, dir_ / "c", RemoteOpts{})) << url;
  }
  EXPECT_FALSE(NativeRepo::clone("-u=evil", dir_ / "c", RemoteOpts{}));
  EXPECT_TRUE(calls().empty()) << "git was never started";

  for (const char* url : {"https://h/x", "HTTP://h/x", "ssh://u@h/x", "git+ssh://h/x", "git://h/x", "file:///srv/x",
                          "git@github.example:o/r.git", "/srv/repos/a.git", "relative/repo", "C:\\x"})
    EXPECT_TRUE(check_remote_url(url)) << url;
  // Blank revisions give their answers without running git.
  EXPECT_EQ(r.rev_parse("  ").value(), std::nullopt);
  EXPECT_EQ(r.is_ancestor("", "HEAD").value(), false);
  EXPECT_EQ(r.read_file_at(" ", "a").value(), std::nullopt);
  EXPECT_EQ(r.read_file_at("HEAD", "/").value(), std::nullopt);
  EXPECT_EQ(r.list_files_at(" ").error().message, "rev must not be empty");
  EXPECT_EQ(r.read_file_at("HEAD", "../x").error().message, "path must not contain '..'");
  EXPECT_TRUE(calls().empty());
}

TEST(UrlCredentials, UserInformationLeavesEveryUrlAndNothingElseChanges) {
  struct Case {
    const char* text;
    const char* stripped;
  };
  const Case cases[] = {
      {"fatal: unable to access 'https://alice:s3cret@host/repo.git/': Could not resolve host: host\n",
       "fatal: unable to access 'https://host/repo.git/': Could not resolve host: host\n"},
      {"could not read from 'https://token@host'", "could not read from 'https://host'"},
      {"HTTPS://U:P@Host:8443/x", "HTTPS://Host:8443/x"},
      {"https://@host/x", "https://host/x"},
      // Two URLs in one text, the second with a port and no path.
      {"pushing http://a:b@h1/x failed, then ssh://git@h2:22", "pushing http://h1/x failed, then ssh://h2:22"},
      {"Cloning into 'x'...\nfatal: repository 'http://u:p@h/r/' not found\n",
       "Cloning into 'x'...\nfatal: repository 'http://h/r/' not found\n"},
      {"fatal: 'https://u:p@[::1]:8080/r.git' and https://[fe80::1%25eth0]/r",
       "fatal: 'https://[::1]:8080/r.git' and https://[fe80::1%25eth0]/r"},
      // Encoded characters stay inside the removed part; a bare '@' in a
      // password does not leave its tail behind.
      {"https://al%40ice:p%40ss%3Aw%2Fd@host/r", "https://host/r"},
      {"https://user:p@ss@host/r", "https://host/r"},
      // git names a git:// host that fails to resolve without its scheme.
      {"fatal: unable to look up user:secret@127.0.0.1:9 (port 9418)",
       "fatal: unable to look up 127.0.0.1:9 (port 9418)"},
      {"user:pw@[::1]:9", "[::1]:9"},
      // Not user information: scp-like addresses, '@' after the host, mail
      // addresses, revisions, paths.
      {"git@github.example:org/repo.git: Permission denied (publickey).",
       "git@github.example:org/repo.git: Permission denied (publickey)."},
      {"https://host/a@b/c?u=x@y#z@w", "https://host/a@b/c?u=x@y#z@w"},
      {"file:///srv/a@b/x", "file:///srv/a@b/x"},
      {"Author: Ann <ann@example.org>", "Author: Ann <ann@example.org>"},
      {"HEAD@{1} refs/heads/a:b@c", "HEAD@{1} refs/heads/a:b@c"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_url_credentials(c.text), c.stripped) << c.text;
    EXPECT_EQ(strip_url_credentials(c.stripped), c.stripped) << c.stripped;
  }
}

TEST_F(FakeGit, ErrorTextsNameRemotesWithoutTheirCredentials) {
  ::setenv("FAKE_GIT_STDERR", "fatal: could not read from 'https://tok3n@h/x.git'\n", 1);
  ::setenv("FAKE_GIT_CODE", "128", 1);
  auto code = git_run_code(dir_ / "work", {"fetch"}, std::nullopt, {});
  ASSERT_TRUE(code);
  EXPECT_EQ(code->stderr_text, "fatal: could not read from 'https://h/x.git'\n");
  auto failed = NativeRepo::clone("https://u:tok3n@h/x.git", dir_ / "c", RemoteOpts{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "fatal: could not read from 'https://h/x.git'\n");
  // Without standard error the command line is the message, and it holds the URL.
  ::setenv("FAKE_GIT_STDERR", "", 1);
  failed = NativeRepo::clone("https://u:tok3n@h/x.git", dir_ / "c", RemoteOpts{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "git clone -- https://h/x.git " + (dir_ / "c").native() + " failed with exit 128");
  // Nor does the URL git is given, which the clone's configuration keeps:
  // the credentials go by the askpass.
  EXPECT_EQ(calls().back().args[2], "https://h/x.git");
  EXPECT_EQ(calls().back().env.at("GIT_USERNAME"), "u");
  EXPECT_EQ(calls().back().env.at("GIT_PASSWORD"), "tok3n");
  // Credentials given apart win over those in the URL.
  (void)NativeRepo::clone("https://u:tok3n@h/x.git", dir_ / "c", RemoteOpts{}.with_auth({"v", "other"}));
  EXPECT_EQ(calls().back().env.at("GIT_PASSWORD"), "other");
  ::setenv("FAKE_GIT_CODE", "0", 1);
  ASSERT_TRUE(repo().add_remote("backup", "https://u:p%23w@h/x.git"));
  EXPECT_EQ(calls().back().args, (std::vector<std::string>{"remote", "add", "--", "backup", "https://h/x.git"}));
}
