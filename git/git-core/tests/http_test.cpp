// Remotes over HTTP with basic authentication (git http-backend behind a
// small server on 127.0.0.1), through a SOCKS proxy, and with a server that
// never answers.
#include "quarn_test_paths.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fixture.hpp"
#include "helper_process.hpp"
#include "git_core/run.hpp"
#include "git_core/sync.hpp"

using namespace git_core;
using namespace testutil;
using test_process::accepts_connections;
using test_process::HelperProcess;
using test_process::unused_port;

namespace {

class HttpRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    make_bare(t_ / "root/repo.git");
    ASSERT_EQ(sh("git -C " + q(t_ / "root/repo.git") + " config http.receivepack true"), 0);
    git_clone((t_ / "root/repo.git").native(), t_ / "seed");
    commit_file(t_ / "seed", "seed.txt", "seed");
    ASSERT_EQ(sh("git -C " + q(t_ / "seed") + " push -q origin main"), 0);
    seed_ = head_of(t_ / "seed");
    server_ = std::make_unique<HelperProcess>(
        std::vector<std::string>{"/usr/bin/python3", QUARN_SOURCE_DIR "/git/git-core/tests/git_http_server.py",
                                 (t_ / "root").native()},
        t_ / "server.log");
    port_ = server_->line();
    ASSERT_FALSE(port_.empty()) << "the test server did not start";
  }
  void TearDown() override { set_network_timeout(std::chrono::seconds(120)); }
  std::string url(const std::string& area) const { return "http://127.0.0.1:" + port_ + "/" + area + "/repo.git"; }

  TempDir t_;
  std::unique_ptr<HelperProcess> server_;
  std::string port_;
  std::string seed_;
};

const GitAuth kAlice{"alice", "s3cret"};

}  // namespace

TEST_F(HttpRemote, CredentialsReachGitThroughTheScript) {
  auto c = NativeRepo::clone(url("private"), t_ / "c", RemoteOpts{}.with_auth(kAlice));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->rev_parse("HEAD").value(), seed_);
  EXPECT_EQ(sh_out("git -C " + q(t_ / "c") + " remote get-url origin"), url("private")) << "no secret in the config";
  ASSERT_TRUE(c->write_file("new.txt", bytes("n")));
  const std::string head = c->commit("c", Signature("a", "a@x")).value();
  auto pushed = c->push(RemoteOpts{}.with_auth(kAlice));
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(head_of(t_ / "root/repo.git", "main"), head);
  EXPECT_TRUE(c->fetch(RemoteOpts{}.with_auth(kAlice)));
  EXPECT_TRUE(temp_files_with_prefix("git-core-askpass-").empty());
}

TEST_F(HttpRemote, RefusalsCarryGitsOwnWording) {
  struct Case { const char* what; std::string url; std::optional<GitAuth> auth; const char* text; bool denied; };
  const std::vector<Case> cases = {
      // git asking for a user name that none was given is a refused login too.
      {"no credentials", url("private"), std::nullopt, "terminal prompts disabled", true},
      {"wrong password", url("private"), GitAuth{"alice", "nope"}, "Authentication failed", true},
      {"forbidden", url("forbidden"), kAlice, "The requested URL returned error: 403", true},
      // Status digits inside a URL are not a refusal.
      {"not found", "http://127.0.0.1:" + port_ + "/elsewhere/team401-403.git", std::nullopt, "not found", false},
  };
  for (const Case& c : cases) {
    RemoteOpts opts;
    if (c.auth) opts = opts.with_auth(*c.auth);
    const auto start = std::chrono::steady_clock::now();
    auto r = NativeRepo::clone(c.url, t_ / "x", opts);
    ASSERT_FALSE(r) << c.what;
    // A hang guard: a refusal comes back in well under a second, and a
    // clone that waited for a prompt on the terminal would never end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "never waits for a prompt";
    EXPECT_NE(r.error().message.find(c.text), std::string::npos) << c.what << ": " << r.error();
    EXPECT_EQ(looks_permission_denied(r.error().message), c.denied) << c.what << ": " << r.error();
    EXPECT_EQ(r.error().message.find("nope"), std::string::npos);
  }
}

TEST_F(HttpRemote, ReadOnlyAccountIsWriteDeniedInTheSyncRound) {
  SyncSupervisor sup;
  const GitAuth reader{"reader", "r"};
  auto h = sup.ensure(SyncSpec(url("private"), (t_ / "w").native(), SyncMode::ReadWrite)
                          .with_opts(RemoteOpts{}.with_auth(reader)));
  ASSERT_TRUE(h) << h.error();
  auto repo = NativeRepo::open(t_ / "w").value();
  ASSERT_TRUE(repo.write_file("doc.json", bytes("{}")));
  h->mark_dirty();
  auto r = tick(*h, SyncPolicy{});
  ASSERT_TRUE(r) << r.error();
  const std::string head = head_of(t_ / "w");
  EXPECT_EQ(r->head, head);
  EXPECT_EQ(r->last_pushed, std::nullopt);
  EXPECT_EQ(r->remote_tip, seed_);
  ASSERT_TRUE(r->error);
  EXPECT_NE(r->error->find("The requested URL returned error: 403"), std::string::npos) << *r->error;
  EXPECT_TRUE(r->extra_fetch_errors.empty());
  EXPECT_GT(r->commit_ms, 0u);
  EXPECT_GT(r->push_ms, 0u);
  EXPECT_EQ(r->fetch_ms, 0u) << "the listing showed nothing to fetch";
  EXPECT_EQ(r->pull_ms, 0u);
  EXPECT_FALSE(r->dirty);
  EXPECT_FALSE(r->diverged);
  EXPECT_TRUE(r->write_denied);
  EXPECT_EQ(head_of(t_ / "root/repo.git", "main"), seed_);
}

TEST_F(HttpRemote, ServerThatNeverAnswersEndsAtTheTimeLimit) {
  set_network_timeout(std::chrono::seconds(1));
  const auto start = std::chrono::steady_clock::now();
  auto r = NativeRepo::clone(url("hang"), t_ / "h", RemoteOpts{});
  ASSERT_FALSE(r);
  // A hang guard: the one-second limit ends the clone, and a starved machine
  // may stretch that, but a clone that waited on the server would not end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_NE(r.error().message.find("timed out after 1 s"), std::string::npos) << r.error();
}

TEST_F(HttpRemote, CredentialsInTheUrlNeverReachTheErrorText) {
  set_network_timeout(std::chrono::seconds(1));
  const std::string closed = std::to_string(unused_port());
  const std::vector<std::string> urls = {
      "https://user:secret@127.0.0.1:" + closed + "/x.git",       // nothing listens
      "http://secret@127.0.0.1:" + closed + "/x.git",
      "http://alice:secret@127.0.0.1:" + port_ + "/private/repo.git",  // refused login
      "http://user:secret@127.0.0.1:" + port_ + "/hang/repo.git",      // never answers: our own message
  };
  for (const std::string& u : urls) {
    auto r = NativeRepo::clone(u, t_ / "x", RemoteOpts{});
    ASSERT_FALSE(r) << u;
    EXPECT_EQ(r.error().message.find("secret"), std::string::npos) << r.error();
    EXPECT_NE(r.error().message.find("127.0.0.1:"), std::string::npos) << r.error();
  }
}

TEST_F(HttpRemote, SocksProxyCarriesHttpRemotes) {
  const int port = unused_port();
  HelperProcess proxy({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)}, t_ / "socks.log");
  ASSERT_TRUE(accepts_connections(port)) << "microsocks did not start";
  const std::string via = "socks5h://127.0.0.1:" + std::to_string(port);

  auto c = NativeRepo::clone(url("public"), t_ / "p", RemoteOpts{}.with_socks_proxy(" " + via + " "));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->rev_parse("HEAD").value(), seed_);
  EXPECT_TRUE(c->fetch(RemoteOpts{}.with_socks_proxy(via)));

  // With the proxy gone the same fetch fails: it really went through it.
  const int dead = unused_port();
  auto failed = c->fetch(RemoteOpts{}.with_socks_proxy("socks5h://127.0.0.1:" + std::to_string(dead)));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find(std::to_string(dead)), std::string::npos) << failed.error();
}

// One fetch-only round per remote, as a poll makes one per contact: the
// remote is listed first, in process where that goes the way the fetch goes,
// and fetched only when a branch moved. What each round reports, and how
// many git processes it started.
TEST_F(HttpRemote, AContactsRoundListsTheRemoteAndFetchesOnlyWhatMoved) {
  const int socks_port = unused_port();
  HelperProcess socks({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port)}, t_ / "socks.log");
  ASSERT_TRUE(accepts_connections(socks_port)) << "microsocks did not start";
  const std::string via = "socks5h://127.0.0.1:" + std::to_string(socks_port);
  const std::string dead_via = "socks5h://127.0.0.1:" + std::to_string(unused_port());
  set_network_timeout(std::chrono::seconds(2));

  struct Case {
    const char* what;
    std::string url;
    RemoteOpts opts;
    bool remote_moves = false;
    std::optional<std::string> error{};  // a text the round's error holds; none: no error
    bool fetched = false;
    std::uint64_t processes = 0;
  };
  const RemoteOpts alice = RemoteOpts{}.with_auth(kAlice);
  const std::vector<Case> cases = {
      {"unchanged", url("public"), {}},
      {"one changed", url("public"), {}, true, std::nullopt, true, 1},
      {"unchanged, with credentials", url("private"), alice},
      {"changed, with credentials", url("private"), alice, true, std::nullopt, true, 1},
      // Only git's own credential helpers could answer: git is asked, once.
      {"credentials needed", url("private"), {}, false, "could not read Username", false, 1},
      {"credentials refused", url("private"), RemoteOpts{}.with_auth(GitAuth{"alice", "nope"}), false,
       "Authentication failed", false, 0},
      {"listing refused", url("forbidden"), alice, false, "The requested URL returned error: 403", false, 0},
      {"a remote gone", "http://127.0.0.1:" + port_ + "/public/gone.git", {}, false, "404", false, 0},
      // libgit2 does not speak SOCKS: one `git ls-remote` through the proxy.
      {"through the SOCKS proxy, unchanged", url("public"), RemoteOpts{}.with_socks_proxy(via), false, std::nullopt, false, 1},
      {"through the SOCKS proxy, changed", url("public"), RemoteOpts{}.with_socks_proxy(via), true, std::nullopt, true, 2},
      {"through a SOCKS proxy that is gone", url("public"), RemoteOpts{}.with_socks_proxy(dead_via), false,
       dead_via.substr(dead_via.rfind(':') + 1), false, 1},
      {"never answers", url("hang"), {}, false, "timed out", false, 0},
      {"answers a byte at a time", url("slow"), {}, false, "timed out", false, 0},
      {"answers garbage", url("garbage"), {}, false, "", false, 0},
      {"lists 12000 branches", url("many"), {}, false, "more than a mailbox holds", false, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A clone that holds what the remote held, pointed at the case's remote.
    const fs::path dir = t_ / ("contact-" + std::to_string(n++));
    ASSERT_EQ(sh("git clone -q " + q(t_ / "root/repo.git") + " " + q(dir)), 0);
    ASSERT_EQ(sh("git -C " + q(dir) + " remote set-url origin " + c.url), 0);
    SyncSupervisor sup;
    SyncHandle h = sup.adopt(SyncSpec(c.url, dir.native(), SyncMode::FetchOnly).with_opts(c.opts));
    std::string moved_to;
    if (c.remote_moves) {
      commit_file(t_ / "seed", "n" + std::to_string(n) + ".txt", "news");
      ASSERT_EQ(sh("git -C " + q(t_ / "seed") + " push -q origin main"), 0);
      moved_to = head_of(t_ / "seed");
    }
    const std::uint64_t before = git_processes_started();
    // A remote that answers slowly or never ends at the 2 s network limit
    // with the error below; the program's own timeout catches a round that
    // hangs.
    auto r = tick(h, SyncPolicy{});
    const std::uint64_t started = git_processes_started() - before;
    ASSERT_TRUE(r) << r.error();
    if (!c.error) {
      EXPECT_EQ(r->error, std::nullopt) << r->error.value_or("");
    } else {
      ASSERT_TRUE(r->error);
      EXPECT_NE(r->error->find(*c.error), std::string::npos) << *r->error;
      EXPECT_EQ(r->error->find("s3cret"), std::string::npos) << *r->error;
    }
    EXPECT_EQ(r->fetched, c.fetched);
    EXPECT_EQ(started, c.processes);
    if (c.remote_moves) {
      EXPECT_EQ(head_of(dir, "origin/main"), moved_to);
    }
  }
}
