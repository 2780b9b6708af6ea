// Sync handles, the registry and sync rounds against real repositories:
// local bare remotes, a second clone that moves the remote on, and remotes
// that refuse writes or are missing.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "fixture.hpp"
#include "git_core/listing.hpp"
#include "git_core/run.hpp"
#include "git_core/sync.hpp"

using namespace git_core;
using namespace testutil;

namespace {

// What a report must hold; durations are checked as "ran" (non-zero) or not.
struct Want {
  std::vector<std::string> extra_fetch_errors{};
  std::optional<std::string> head{}, last_pushed{}, remote_tip{};
  std::optional<std::string> error{};  // a substring the error must hold; none for no error
  bool commit = false, fetch = false, pull = false, push = false;
  bool dirty = false, diverged = false, write_denied = false;
};

void expect_report(const SyncReport& r, const Want& w, const char* where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(r.extra_fetch_errors.size(), w.extra_fetch_errors.size());
  for (std::size_t i = 0; i < std::min(r.extra_fetch_errors.size(), w.extra_fetch_errors.size()); ++i) {
    if (w.extra_fetch_errors[i].empty()) EXPECT_EQ(r.extra_fetch_errors[i], "") << i;
    else EXPECT_NE(r.extra_fetch_errors[i].find(w.extra_fetch_errors[i]), std::string::npos) << r.extra_fetch_errors[i];
  }
  EXPECT_EQ(r.head, w.head);
  EXPECT_EQ(r.last_pushed, w.last_pushed);
  EXPECT_EQ(r.remote_tip, w.remote_tip);
  if (!w.error) {
    EXPECT_EQ(r.error, std::nullopt) << r.error.value_or("");
  } else {
    ASSERT_TRUE(r.error) << "expected an error with " << *w.error;
    EXPECT_NE(r.error->find(*w.error), std::string::npos) << *r.error;
  }
  EXPECT_EQ(r.commit_ms > 0, w.commit) << "commit_ms " << r.commit_ms;
  EXPECT_EQ(r.fetch_ms > 0, w.fetch) << "fetch_ms " << r.fetch_ms;
  EXPECT_EQ(r.pull_ms > 0, w.pull) << "pull_ms " << r.pull_ms;
  EXPECT_EQ(r.push_ms > 0, w.push) << "push_ms " << r.push_ms;
  EXPECT_EQ(r.dirty, w.dirty);
  EXPECT_EQ(r.diverged, w.diverged);
  EXPECT_EQ(r.write_denied, w.write_denied);
}

const SyncPolicy kNow{0, 0};

// A bare origin with one commit, a peer clone that moves it on, and the
// handle's own work folder.
class SyncFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    make_bare(origin());
    git_clone(origin().native(), peer());
    commit_file(peer(), "seed.txt", "seed");
    ASSERT_EQ(sh("git -C " + q(peer()) + " push -q origin main"), 0);
    seed_ = head_of(peer());
  }
  fs::path origin() const { return t_ / "origin.git"; }
  fs::path peer() const { return t_ / "peer"; }
  fs::path work() const { return t_ / "work"; }

  SyncHandle ensure(SyncSpec spec) {
    auto h = sup_.ensure(std::move(spec));
    EXPECT_TRUE(h) << h.error();
    return *h;
  }
  SyncHandle read_write(std::vector<RemoteOpts> extra = {}) {
    return ensure(SyncSpec(origin().native(), work().native(), SyncMode::ReadWrite)
                      .with_extra_remotes(std::move(extra))
                      .with_signature(Signature("Db", "db@example.invalid")));
  }
  NativeRepo repo() { return NativeRepo::open(work()).value(); }
  void change(const std::string& rel, const std::string& content) {
    ASSERT_TRUE(repo().write_file(rel, bytes(content)));
  }
  std::string peer_pushes(const std::string& rel) {
    EXPECT_EQ(sh("git -C " + q(peer()) + " fetch -q origin && git -C " + q(peer()) + " reset -q --hard origin/main"), 0);
    commit_file(peer(), rel, rel);
    EXPECT_EQ(sh("git -C " + q(peer()) + " push -q origin main"), 0);
    return head_of(peer());
  }
  SyncReport tick_ok(const SyncHandle& h, SyncPolicy p = kNow) {
    auto r = tick(h, p);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(SyncReport{});
  }

  TempDir t_;
  SyncSupervisor sup_;
  std::string seed_;
};

}  // namespace

TEST(SyncClassifiers, GitWordingTable) {
  struct Case { const char* text; bool denied, no_remote, divergent; };
  const Case cases[] = {
      {"fatal: unable to access 'https://h/x.git/': The requested URL returned error: 403\n", true, false, false},
      {"fatal: unable to access 'https://h/x.git/': The requested URL returned error: 401", true, false, false},
      {"fatal: Authentication failed for 'https://h/x.git/'\n", true, false, false},
      {"remote: Permission to o/r.git denied to bob.\nfatal: unable to access", true, false, false},
      {"git@h: Permission denied (publickey).\nfatal: Could not read from remote repository.", true, true, false},
      {"error: remote unpack failed: unable to create temporary object directory\n ! [remote rejected] HEAD -> main "
       "(unpacker error)", true, false, false},
      {"error: insufficient permission for adding an object to repository database ./objects", true, false, false},
      // the remote moved away while it unpacked: a failure to retry, not a refusal
      {"error: remote unpack failed: unpack-objects abnormal exit\n ! [remote rejected] main -> main (unpacker error)",
       false, false, false},
      {"remote: HTTP 403 Forbidden", true, false, false},
      {"The requested URL returned error: 403\n ! [rejected] main -> main (non-fast-forward)", true, false, false},
      // digits alone are not a refusal: they appear in URLs, ports, hashes and counts
      {"fatal: repository 'https://h/team403/x.git/' not found\n", false, false, false},
      {"fatal: unable to access 'http://127.0.0.1:4013/x.git/': Failed to connect", false, false, false},
      {"error: object 4031abc is corrupt", false, false, false},
      {" ! [rejected]        HEAD -> main (non-fast-forward)\nhint: Updates were rejected because the tip", false,
       false, true},
      {" ! [rejected] HEAD -> main (fetch first)\nerror: failed to push some refs\nhint: Updates were rejected", false,
       false, true},
      {"fatal: Not possible to fast-forward, aborting.\n", false, false, true},
      {"hint: You have divergent branches and need to specify how to reconcile them.", false, false, true},
      {"fatal: '/srv/x.git' does not appear to be a git repository\nfatal: Could not read from remote repository.",
       false, true, false},
      {"error: No such remote 'origin'", false, false, false},
      {"fatal: 'origin' not found", false, true, false},
      {"fatal: No remote configured to list refs from.", false, true, false},
      {"remote: Repository not found.", false, true, false},
      {"ORIGIN ... NOT FOUND", false, true, false},
      {"fatal: early EOF", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looks_permission_denied(c.text), c.denied) << c.text;
    EXPECT_EQ(looks_no_remote(c.text), c.no_remote) << c.text;
    EXPECT_EQ(looks_divergent(c.text), c.divergent) << c.text;
  }
}

TEST(SyncHandleState, FlagsTimesAndRegistry) {
  TempDir t;
  SyncSupervisor sup;
  SyncSupervisor copy = sup;
  EXPECT_TRUE(copy.claim_run());
  EXPECT_FALSE(sup.claim_run());
  EXPECT_FALSE(copy.claim_run());

  SyncSpec spec("", (t / "w").native(), SyncMode::ReadWrite);
  EXPECT_EQ(spec.signature, Signature("sync", std::string(kDefaultSyncEmail)));
  EXPECT_EQ(spec.opts, RemoteOpts{});
  EXPECT_TRUE(spec.extra_remotes.empty());

  auto h = sup.ensure(spec);
  ASSERT_TRUE(h) << h.error();
  EXPECT_TRUE(NativeRepo::exists_sync(t / "w")) << "a missing folder without URL is initialised";
  EXPECT_EQ(h->status(), SyncReport{});
  EXPECT_FALSE(h->is_stopped());
  ASSERT_TRUE(sup.get((t / "w").native()));
  EXPECT_TRUE(sup.get((t / "w").native())->same_as(*h));
  EXPECT_FALSE(sup.get((t / "w").native() + "/")) << "keys are exact texts";
  EXPECT_FALSE(sup.get("elsewhere"));

  h->mark_dirty();
  const auto first = h->with_state([](HandleState& s) { return s.dirty_since_ms; });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  h->mark_dirty();
  auto [dirty, since, force] =
      h->with_state([](HandleState& s) { return std::tuple(s.dirty, s.dirty_since_ms, s.force); });
  EXPECT_TRUE(dirty);
  EXPECT_GT(since, first);
  EXPECT_FALSE(force);
  EXPECT_TRUE(h->status().dirty);
  h->request_force();
  EXPECT_TRUE(h->with_state([](HandleState& s) { return s.force; }));

  // A second ensure replaces the entry with a fresh handle.
  auto again = copy.ensure(SyncSpec("", (t / "w").native(), SyncMode::ReadWrite));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->same_as(*h));
  EXPECT_TRUE(sup.get((t / "w").native())->same_as(*again));
  EXPECT_EQ(again->status(), SyncReport{});
  EXPECT_TRUE(h->status().dirty) << "the replaced handle keeps working";

  // A failing clone registers nothing.
  auto failed = sup.ensure(SyncSpec((t / "missing.git").native(), (t / "c").native(), SyncMode::FetchOnly));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("does not exist"), std::string::npos) << failed.error();
  EXPECT_FALSE(sup.get((t / "c").native()));
  auto refused = sup.ensure(SyncSpec("ext::sh -c id", (t / "e").native(), SyncMode::FetchOnly));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fs::exists(t / "e"));
}

TEST_F(SyncFixture, NoRemoteCommitsLocallyOnly) {
  SyncHandle h = ensure(SyncSpec("  ", work().native(), SyncMode::ReadWrite));
  expect_report(tick_ok(h), Want{}, "clean handle without remote does nothing");

  change("doc.json", "{}");
  h.mark_dirty();
  SyncReport r = tick_ok(h);
  const std::string head = head_of(work());
  ASSERT_FALSE(head.empty());
  expect_report(r, Want{.head = head, .last_pushed = head, .commit = true}, "dirty round commits, never fetches");
  EXPECT_EQ(sh_out("git -C " + q(work()) + " log -1 --format=%s/%an"), "Sync from database/sync");
  EXPECT_FALSE(h.with_state([](HandleState& s) { return s.dirty; }));

  // Hard failure: the report and the dirty mark stay.
  change("doc.json", "{\"a\":1}");
  h.mark_dirty();
  fs::rename(work() / ".git", work() / "moved.git");
  auto failed = tick(h, kNow);
  ASSERT_FALSE(failed);
  expect_report(h.status(), Want{.head = head, .last_pushed = head, .commit = true, .dirty = true}, "after hard failure");
  EXPECT_TRUE(h.with_state([](HandleState& s) { return s.dirty; }));
}

TEST_F(SyncFixture, PushSucceedsThenFetchOnlyAndSkippedPush) {
  SyncHandle h = read_write();
  EXPECT_EQ(head_of(work()), seed_) << "ensure cloned the remote";
  change("doc.json", "{\"n\":1}");
  h.mark_dirty();
  SyncReport r = tick_ok(h);
  const std::string head = head_of(work());
  ASSERT_NE(head, seed_);
  EXPECT_EQ(head_of(origin(), "main"), head);
  // The remote listed what the clone already had: nothing to fetch.
  expect_report(r, Want{.head = head, .last_pushed = head, .remote_tip = head, .commit = true, .push = true},
                "push succeeds");
  EXPECT_FALSE(h.with_state([](HandleState& s) { return s.dirty || s.force; }));

  // Clean handle: a fetch-only round refreshes what the remote holds.
  const std::string theirs = peer_pushes("theirs.txt");
  r = tick_ok(h);
  expect_report(r, Want{.head = head, .last_pushed = head, .remote_tip = theirs, .commit = true, .fetch = true,
                        .push = true},
                "fetch-only round of a clean handle");
  EXPECT_EQ(head_of(work()), head) << "a fetch-only round never moves the branch";

  // Dirty without changes and nothing new: no commit, no push and no fetch
  // (the last round fetched), but the branch is fast-forwarded to the tip.
  h.mark_dirty();
  r = tick_ok(h);
  expect_report(r, Want{.head = theirs, .last_pushed = theirs, .remote_tip = theirs, .pull = true},
                "fast-forward");
  EXPECT_EQ(text(repo().read_file("theirs.txt").value()), "theirs.txt");

  // Policy: a young dirty mark waits, and a recent round suppresses the fetch.
  change("later.json", "1");
  h.mark_dirty();
  const SyncReport before = h.status();
  r = tick_ok(h, SyncPolicy{3600000, 3600000});
  EXPECT_EQ(r, before);
}

TEST_F(SyncFixture, AHandleBehindTheRemoteFastForwardsWithoutPushing) {
  // A fresh handle on an old copy: the listing shows the remote moved on, so
  // the round fetches first and takes the remote's tip, with no push that
  // the remote would refuse.
  SyncHandle h = read_write();
  const std::string theirs = peer_pushes("theirs.txt");
  h.mark_dirty();
  SyncReport r = tick_ok(h);
  expect_report(r, Want{.head = theirs, .last_pushed = theirs, .remote_tip = theirs, .fetch = true, .pull = true},
                "fetch, then fast-forward");
}

TEST_F(SyncFixture, DivergenceIsRecordedAndNeverMerged) {
  SyncHandle h = read_write();
  change("mine.json", "mine");
  h.mark_dirty();
  tick_ok(h);
  const std::string pushed = head_of(work());

  const std::string theirs = peer_pushes("theirs.txt");
  change("mine.json", "mine, again");
  h.mark_dirty();
  SyncReport r = tick_ok(h);
  const std::string mine = head_of(work());
  ASSERT_NE(mine, pushed);
  expect_report(r, Want{.head = mine, .last_pushed = pushed, .remote_tip = theirs, .error = "rejected",
                        .commit = true, .fetch = true, .push = true, .dirty = true, .diverged = true},
                "diverged");
  EXPECT_EQ(sh_out("git -C " + q(work()) + " rev-list --parents -n1 HEAD").find(' ', 41), std::string::npos)
      << "no merge commit";
  EXPECT_FALSE(fs::exists(work() / "theirs.txt"));
  EXPECT_EQ(head_of(origin(), "main"), theirs);

  // Push with lease after a forced request: the remote takes our history,
  // and the extra push uses the lease too.
  h.request_force();
  r = tick_ok(h);
  expect_report(r, Want{.head = mine, .last_pushed = mine, .remote_tip = mine, .push = true}, "push with lease");
  EXPECT_EQ(head_of(origin(), "main"), mine);
  EXPECT_FALSE(h.with_state([](HandleState& s) { return s.force; }));

  // A forced request with the remote already at HEAD pushes nothing.
  h.request_force();
  r = tick_ok(h);
  expect_report(r, Want{.head = mine, .last_pushed = mine, .remote_tip = mine}, "forced request, remote at HEAD");
  EXPECT_FALSE(h.with_state([](HandleState& s) { return s.force; }));
}

TEST_F(SyncFixture, ExtraRemotesArePushedAndFetched) {
  make_bare(t_ / "mirror.git");
  const RemoteOpts mirror = RemoteOpts{}.with_remote("mirror");
  const RemoteOpts gone = RemoteOpts{}.with_remote("gone");
  SyncHandle h = read_write({mirror, gone});
  ASSERT_TRUE(repo().add_remote("mirror", (t_ / "mirror.git").native()));
  ASSERT_TRUE(repo().add_remote("gone", (t_ / "gone.git").native()));
  change("doc.json", "1");
  h.mark_dirty();
  SyncReport r = tick_ok(h);
  const std::string head = head_of(work());
  // A backup that cannot be listed is fetched all the same, for git's words.
  expect_report(r, Want{.extra_fetch_errors = {"", "does not appear to be a git repository"}, .head = head,
                        .last_pushed = head, .remote_tip = head, .commit = true, .push = true},
                "extra remotes");
  EXPECT_EQ(head_of(t_ / "mirror.git", "main"), head);
  EXPECT_EQ(repo().rev_parse("mirror/main").value(), head);

  // Pushing the backups leaves the branch following the primary, so what a
  // peer pushes there still arrives by fast-forward.
  EXPECT_EQ(sh_out("git -C " + q(work()) + " config branch.main.remote"), "origin");
  const std::string ff = peer_pushes("ff.txt");
  h.mark_dirty();
  r = tick_ok(h);
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_EQ(head_of(work()), ff);

  // Extras are not pushed when the primary push fails.
  peer_pushes("theirs.txt");
  change("doc.json", "2");
  h.mark_dirty();
  r = tick_ok(h);
  EXPECT_EQ(head_of(t_ / "mirror.git", "main"), head);
  EXPECT_TRUE(r.diverged);
  EXPECT_EQ(r.extra_fetch_errors.size(), 2u);
  EXPECT_EQ(r.extra_fetch_errors[0], "");
}

TEST_F(SyncFixture, WriteDeniedByHookBlocksLaterPushes) {
  SyncHandle h = read_write();
  const fs::path hook = origin() / "hooks/pre-receive";
  std::ofstream(hook) << "#!/bin/sh\necho 'Permission denied: this mirror is read-only' >&2\nexit 1\n";
  fs::permissions(hook, fs::perms::owner_all);
  change("doc.json", "1");
  h.mark_dirty();
  SyncReport r = tick_ok(h);
  const std::string head = head_of(work());
  expect_report(r, Want{.head = head, .remote_tip = seed_, .error = "pre-receive hook declined", .commit = true,
                        .push = true, .write_denied = true},
                "hook refuses");
  EXPECT_EQ(head_of(origin(), "main"), seed_);

  // Later rounds fetch (and fast-forward) but never push, also when forced.
  fs::remove(hook);
  change("doc.json", "2");
  h.request_force();
  r = tick_ok(h);
  const std::string head2 = head_of(work());
  expect_report(r, Want{.head = head2, .remote_tip = seed_, .commit = true, .write_denied = true}, "blocked handle");
  EXPECT_EQ(head_of(origin(), "main"), seed_);
  EXPECT_FALSE(h.with_state([](HandleState& s) { return s.force || s.dirty; }));
  EXPECT_TRUE(h.with_state([](HandleState& s) { return s.auth_blocked; }));
}

TEST_F(SyncFixture, WriteDeniedByReadOnlyRepository) {
  SyncHandle h = read_write();
  const bool root = ::geteuid() == 0;
  if (root) {
    if (sh("chattr -R +i " + q(origin() / "objects") + " " + q(origin() / "refs") + " 2>/dev/null") != 0)
      GTEST_SKIP() << "no way to make a repository read-only for root here";
  } else {
    ASSERT_EQ(sh("chmod -R a-w " + q(origin())), 0);
  }
  change("doc.json", "1");
  h.mark_dirty();
  SyncReport r = tick_ok(h);
  sh("chattr -R -i " + q(origin()) + " 2>/dev/null; chmod -R u+w " + q(origin()));
  const std::string head = head_of(work());
  expect_report(r, Want{.head = head, .remote_tip = seed_, .error = "unpack", .commit = true, .push = true,
                        .write_denied = true},
                "read-only remote");
}

TEST_F(SyncFixture, MissingRemoteKeepsTheRepositoryDirty) {
  SyncHandle h = read_write();
  change("doc.json", "1");
  h.mark_dirty();
  tick_ok(h);
  const std::string pushed = head_of(work());
  fs::rename(origin(), t_ / "moved.git");

  change("doc.json", "2");
  h.mark_dirty();
  SyncReport r = tick_ok(h);
  const std::string head = head_of(work());
  expect_report(r, Want{.head = head, .last_pushed = pushed, .remote_tip = pushed,
                        .error = "does not appear to be a git repository", .commit = true, .fetch = true,
                        .push = true, .dirty = true},
                "push to a missing remote is an error, not a success");
  EXPECT_TRUE(h.with_state([](HandleState& s) { return s.dirty; }));

  // It comes back: the next round pushes what was waiting.
  fs::rename(t_ / "moved.git", origin());
  r = tick_ok(h);
  expect_report(r, Want{.head = head, .last_pushed = head, .remote_tip = head, .push = true}, "remote back");
}

TEST_F(SyncFixture, EmptyRepositoryHasNothingToPushAndStaysDirty) {
  TempDir other;
  make_bare(other / "empty.git");
  SyncHandle h = ensure(SyncSpec((other / "empty.git").native(), work().native(), SyncMode::ReadWrite));
  h.mark_dirty();
  SyncReport r = tick_ok(h);
  expect_report(r, Want{.dirty = true}, "nothing to push yet");
}

TEST_F(SyncFixture, FetchOnlyHandles) {
  SyncHandle h = ensure(SyncSpec(origin().native(), work().native(), SyncMode::FetchOnly)
                            .with_extra_remotes({RemoteOpts{}.with_remote("nope")}));
  const std::string theirs = peer_pushes("theirs.txt");
  change("local.json", "never committed");
  h.mark_dirty();
  SyncReport r = tick_ok(h);
  expect_report(r, Want{.extra_fetch_errors = {"nope"}, .head = seed_, .remote_tip = theirs, .fetch = true,
                        .dirty = true},
                "fetch-only round");
  EXPECT_EQ(head_of(work()), seed_);
  EXPECT_EQ(sh_out("git -C " + q(work()) + " rev-list --count HEAD"), "1") << "nothing committed";

  // Not before the interval has passed.
  EXPECT_EQ(tick_ok(h, SyncPolicy{0, 3600000}), r);

  // A listing failure is recorded as it is, without classification, and
  // nothing is fetched.
  fs::rename(origin(), t_ / "moved.git");
  r = tick_ok(h);
  expect_report(r, Want{.extra_fetch_errors = {"nope"}, .head = seed_, .remote_tip = theirs,
                        .error = "does not appear to be a git repository", .dirty = true},
                "fetch-only with a missing remote");

  // Opening the repository is a hard failure that records nothing.
  const SyncReport kept = h.status();
  fs::rename(work() / ".git", work() / "moved.git");
  EXPECT_FALSE(tick(h, kNow));
  EXPECT_EQ(h.status(), kept);
  fs::rename(work() / "moved.git", work() / ".git");

  // Any non-zero mode byte is fetch-only.
  SyncHandle odd = ensure(SyncSpec("", (t_ / "odd").native(), static_cast<SyncMode>(7)));
  odd.mark_dirty();
  auto soft = tick(odd, kNow);
  ASSERT_TRUE(soft) << "a failing listing is a soft failure";
  expect_report(*soft, Want{.error = "origin", .dirty = true}, "odd mode byte");
  EXPECT_EQ(sh_out("git -C " + q(t_ / "odd") + " rev-list --all --count"), "0") << "nothing committed";
}

// Rounds of one clone asked at once (a poll beside the program's own round)
// run one after another: each ends without an error and sees the remote's
// newest commit.
TEST_F(SyncFixture, RoundsOfOneCloneAskedAtOnceEachSeeTheNewestCommit) {
  SyncHandle h = ensure(SyncSpec(origin().native(), work().native(), SyncMode::FetchOnly));
  for (int pass = 0; pass < 4; ++pass) {
    const std::string theirs = peer_pushes("theirs-" + std::to_string(pass) + ".txt");
    std::vector<std::optional<std::expected<SyncReport, Error>>> got(4);
    std::vector<std::thread> rounds;
    for (auto& slot : got) rounds.emplace_back([&h, &slot] { slot = tick(h, kNow); });
    for (auto& r : rounds) r.join();
    for (const auto& r : got) {
      ASSERT_TRUE(r && *r) << "pass " << pass << ": " << (r && !*r ? (*r).error().message : "");
      EXPECT_EQ((**r).error, std::nullopt) << "pass " << pass;
      EXPECT_EQ((**r).remote_tip, theirs) << "pass " << pass;
    }
  }
}

TEST_F(SyncFixture, RemoteTipPrefersHeadThenMainThenMaster) {
  SyncHandle h = read_write();
  NativeRepo r = repo();
  EXPECT_EQ(remote_tip(r, "origin"), seed_) << "origin/HEAD from the clone";
  ASSERT_EQ(sh("git -C " + q(work()) + " remote set-head origin -d"), 0);
  EXPECT_EQ(remote_tip(r, "origin"), seed_) << "origin/main";
  ASSERT_EQ(sh("git -C " + q(work()) + " update-ref refs/remotes/legacy/master " + seed_), 0);
  EXPECT_EQ(remote_tip(r, "legacy"), seed_) << "only master";
  commit_file(work(), "x", "x");
  ASSERT_EQ(sh("git -C " + q(work()) + " update-ref refs/remotes/legacy/HEAD HEAD"), 0);
  EXPECT_EQ(remote_tip(r, "legacy"), head_of(work())) << "HEAD wins";
  EXPECT_EQ(remote_tip(r, "none"), std::nullopt);
  (void)h;
}

TEST_F(SyncFixture, EnsurePointsExistingRepositoryAtTheUrl) {
  git_clone(origin().native(), work());
  ASSERT_EQ(sh("git -C " + q(work()) + " remote set-url origin /elsewhere.git"), 0);
  SyncHandle h = read_write();
  EXPECT_EQ(sh_out("git -C " + q(work()) + " remote get-url origin"), origin().native());
  (void)h;
}

// A round over a remote that did not move lists it in process and starts no
// git process: neither a fetch-only contact's clone nor the own read-write
// mailbox, clean or marked dirty with nothing new, also on a fresh handle
// that does not know what it pushed before.
TEST_F(SyncFixture, RoundsOverARemoteThatDidNotMoveStartNoProcess) {
  SyncHandle own = read_write();
  change("doc.json", "1");
  own.mark_dirty();
  tick_ok(own);
  const std::string pushed = head_of(work());
  SyncHandle contact = ensure(SyncSpec(origin().native(), (t_ / "contact").native(), SyncMode::FetchOnly));

  struct Case {
    const char* what;
    std::function<SyncHandle()> handle;
  };
  const Case cases[] = {
      {"contact's clone", [&] { return contact; }},
      {"own mailbox, clean", [&] { return own; }},
      {"own mailbox, dirty with nothing new", [&] {
         own.mark_dirty();
         return own;
       }},
      {"own mailbox, a fresh handle", [&] {
         SyncHandle fresh = read_write();
         fresh.mark_dirty();
         return fresh;
       }},
  };
  for (const Case& c : cases) {
    SyncHandle h = c.handle();
    const std::uint64_t before = git_processes_started();
    SyncReport r = tick_ok(h);
    EXPECT_EQ(git_processes_started() - before, 0u) << c.what;
    EXPECT_FALSE(r.fetched) << c.what;
    EXPECT_EQ(r.remote_tip, pushed) << c.what;
    EXPECT_EQ(r.error, std::nullopt) << c.what;
  }
  EXPECT_EQ(read_write().status(), SyncReport{});
  SyncHandle fresh = read_write();
  fresh.mark_dirty();
  SyncReport r = tick_ok(fresh);
  EXPECT_EQ(r.last_pushed, pushed) << "the remote holds HEAD: it is pushed";
  EXPECT_FALSE(r.dirty);
  EXPECT_EQ(sh_out("git --git-dir=" + q(origin()) + " rev-list --count --all"), "2") << "no commit was added";
}

// A remote may list thousands of branches: a contact's round takes them
// (one fetch, then nothing while none moves); more than a mailbox can hold
// fail that round alone.
TEST_F(SyncFixture, ARemoteWithThousandsOfBranches) {
  auto branches = [&](const fs::path& bare, std::size_t n) {
    std::ofstream refs(bare / "packed-refs", std::ios::app);
    for (std::size_t i = 0; i < n; ++i) refs << seed_ << " refs/heads/b" << i << "\n";
  };
  SyncHandle h = ensure(SyncSpec(origin().native(), work().native(), SyncMode::FetchOnly));
  branches(origin(), 3000);
  std::uint64_t before = git_processes_started();
  SyncReport r = tick_ok(h);
  EXPECT_TRUE(r.fetched) << "the clone lacked the new branches";
  EXPECT_EQ(r.error, std::nullopt) << r.error.value_or("");
  EXPECT_EQ(git_processes_started() - before, 1u);
  before = git_processes_started();
  r = tick_ok(h);
  EXPECT_FALSE(r.fetched);
  EXPECT_EQ(git_processes_started() - before, 0u);

  make_bare(t_ / "many.git");
  ASSERT_EQ(sh("git -C " + q(peer()) + " push -q " + q(t_ / "many.git") + " main"), 0);
  branches(t_ / "many.git", kMaxListedRefs);
  SyncHandle many = ensure(SyncSpec((t_ / "many.git").native(), (t_ / "many").native(), SyncMode::FetchOnly));
  r = tick_ok(many);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("more than a mailbox holds"), std::string::npos) << *r.error;
  EXPECT_FALSE(r.fetched);
}

// The network half of a round runs on the supervisor's threads and the local
// half (commit, fast-forward) where the work tree's owner calls it.
TEST_F(SyncFixture, TheNetworkHalfRunsOnTheSupervisorsThreads) {
  SyncHandle h = read_write();
  auto settled = [&] {
    for (int i = 0; i < 3000 && h.with_state([](HandleState& s) { return s.network_busy; }); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !h.with_state([](HandleState& s) { return s.network_busy; });
  };
  change("doc.json", "1");
  ASSERT_TRUE(local_round(h));
  const std::string mine = head_of(work());
  EXPECT_NE(mine, seed_) << "the local half commits";
  EXPECT_EQ(head_of(origin(), "main"), seed_) << "and pushes nothing";
  sup_.post_network_round(h);
  sup_.post_network_round(h);  // while the first runs: once more after it
  ASSERT_TRUE(settled()) << "hang guard: a round takes well under a second";
  EXPECT_EQ(head_of(origin(), "main"), mine);
  EXPECT_EQ(h.status().last_pushed, mine);
  EXPECT_FALSE(h.status().dirty);

  const std::string theirs = peer_pushes("theirs.txt");
  sup_.post_network_round(h);
  ASSERT_TRUE(settled());
  EXPECT_EQ(head_of(work()), mine) << "the network half never moves the branch";
  EXPECT_EQ(h.status().remote_tip, theirs);
  EXPECT_FALSE(h.status().diverged) << "behind the remote, which the local half takes";
  ASSERT_TRUE(local_round(h));
  EXPECT_EQ(head_of(work()), theirs);
  EXPECT_FALSE(h.status().dirty);
  // Not a time: a pull that ran is recorded as at least one millisecond.
  EXPECT_GT(h.status().pull_ms, 0u);

  // A batch runs at most `limit` jobs at once and says when all are done.
  std::atomic<int> running{0}, most{0}, ran{0};
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < 20; ++i) {
    jobs.push_back([&] {
      const int now = ++running;
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      ++ran;
    });
  }
  sup_.run_all_and_wait(std::move(jobs), 3);
  EXPECT_EQ(ran.load(), 20);
  EXPECT_LE(most.load(), 3);
  int done = 0;
  sup_.run_all({}, 3, [&] { ++done; });
  EXPECT_EQ(done, 1) << "nothing to run: done at once";

  // The threads, and the programs they start, run below the caller.
  errno = 0;
  const int mine_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  ASSERT_EQ(errno, 0);
  int thread_nice = 0;
  std::string child_nice;
  sup_.run_all_and_wait({[&] {
                          thread_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
                          child_nice = sh_out("nice");
                        }},
                        1);
  EXPECT_EQ(thread_nice, std::min(mine_nice + kSyncNice, 19));
  EXPECT_EQ(child_nice, std::to_string(thread_nice));
}
