// The git-backed store against real remotes: attaching, the local write
// pass, sync rounds, refusals, divergence, two devices writing in turn, and
// what a fetched remote holds.
#include <map>

#include "git_core/run.hpp"
#include "git_fixture.hpp"

using namespace db_core;
using namespace gitfx;

namespace {

class SyncTest : public ::testing::Test {
 protected:
  fs::path origin() const { return t_ / "origin.git"; }
  fs::path dev(const std::string& name) const { return t_ / name; }
  void SetUp() override { make_bare(origin()); }

  // A device: backend attached to origin (cloning it), store loaded from the tree.
  struct Device {
    GitBackend backend;
    MemoryBackend store;
  };
  std::unique_ptr<Device> device(const std::string& name, std::vector<TrackedRemote> extra = {}) {
    std::vector<TrackedRemote> remotes{tracked(origin(), "origin")};
    for (auto& e : extra) remotes.push_back(std::move(e));
    auto d = std::make_unique<Device>(Device{make_backend(dev(name), std::move(remotes)), MemoryBackend()});
    auto a = d->backend.attach_worker();
    EXPECT_TRUE(a) << a.error().message();
    set_identity(dev(name));
    auto l = d->backend.load_into(d->store);
    EXPECT_TRUE(l) << l.error().message();
    return d;
  }
  git_core::SyncReport report(const Device& d) const { return d.backend.own_sync_report(); }

  TempDir t_;
};

TEST_F(SyncTest, AttachRegistersOneFreshHandle) {
  // No remote and no tree: an empty repository, a handle with an empty url.
  auto local = make_backend(dev("local"));
  ASSERT_TRUE(local.attach_worker());
  EXPECT_TRUE(git_core::NativeRepo::exists_sync(dev("local")));
  auto h = local.supervisor().get(dev("local").native());
  ASSERT_TRUE(h);
  h->with_state([](git_core::HandleState& s) {
    EXPECT_EQ(s.spec.url, "");
    EXPECT_TRUE(s.spec.extra_remotes.empty());
    EXPECT_EQ(s.spec.signature.name, "db");
    return 0;
  });
  h->mark_dirty();
  ASSERT_TRUE(local.attach_worker());  // the second attach replaces the handle, flags clear
  auto h2 = local.supervisor().get(dev("local").native());
  ASSERT_TRUE(h2);
  EXPECT_FALSE(h2->same_as(*h));
  EXPECT_FALSE(h2->status().dirty);
  EXPECT_FALSE(h2->with_state([](git_core::HandleState& s) { return s.dirty; }));

  // An existing tree whose primary remote has another url (and a blank name): set to "origin".
  git_init(dev("tree"));
  ASSERT_EQ(sh("git -C " + q(dev("tree")) + " remote add origin /elsewhere"), 0);
  auto b = make_backend(dev("tree"), {tracked(origin(), "  "), tracked(t_ / "b.git", "backup-1")});
  ASSERT_TRUE(b.attach_worker());
  EXPECT_EQ(sh_out("git -C " + q(dev("tree")) + " remote get-url origin"), origin().native());
  EXPECT_NE(sh("git -C " + q(dev("tree")) + " remote get-url backup-1 2>/dev/null"), 0);
  b.supervisor().get(dev("tree").native())->with_state([](git_core::HandleState& s) {
    EXPECT_EQ(s.spec.extra_remotes.size(), 1u);
    return 0;
  });

  // A clone that fails keeps the earlier registration and answers git's text.
  auto bad = make_backend(dev("tree2"), {tracked(t_ / "missing.git", "origin")});
  auto r = bad.attach_worker();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DbErrorKind::Storage);
  EXPECT_FALSE(bad.supervisor().get(dev("tree2").native()));
}

TEST_F(SyncTest, FetchForAttachRefusesMissingRemotes) {
  git_init(dev("w"));
  auto b = make_backend(dev("w"), {tracked(origin(), "origin")});
  ASSERT_EQ(sh("git -C " + q(dev("w")) + " remote add origin " + q(origin())), 0);
  ASSERT_EQ(sh("git -C " + q(dev("w")) + " remote add gone " + q(t_ / "gone.git")), 0);
  auto repo = git_core::NativeRepo::open(dev("w")).value();
  EXPECT_TRUE(b.fetch_for_attach(repo, b.remotes()[0]));  // an empty remote is fine
  auto missing = b.fetch_for_attach(repo, tracked(t_ / "gone.git", "gone"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("does not appear to be a git repository"), std::string::npos)
      << missing.error().message();
  // A remote that refuses the login gives the fixed text, not git's.
  const fs::path refuse = t_ / "refuse.sh";
  write_text(refuse, "#!/bin/sh\necho 'fatal: Authentication failed for origin' >&2\nexit 128\n");
  fs::permissions(refuse, fs::perms::owner_all);
  ASSERT_EQ(sh("git -C " + q(dev("w")) + " remote add deny " + q(origin()) + " && git -C " + q(dev("w")) +
               " config remote.deny.uploadpack " + q(refuse)),
            0);
  auto denied = b.fetch_for_attach(repo, tracked(origin(), "deny"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "storage: authentication failed; check username and token");
}

TEST_F(SyncTest, WritePassCommitsOnceAndRoundPushes) {
  auto a = device("a");
  put(a->store, "profile.json", R"({"name":"a"})");
  put(a->store, "drive/l.json", R"({"syncPolicy":"local"})");
  put(a->store, ".gitignore", ".drive-cas/\n.drive-local/\n");
  const int before = commit_count(dev("a"));
  auto out = a->backend.push_local_with_store(a->store);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, SyncOutcome::Synced);
  EXPECT_EQ(commit_count(dev("a")), before + 1);
  EXPECT_EQ(subjects(dev("a")), "Sync from database");
  EXPECT_EQ(a->backend.status(), SyncStatus::synced("just now"));
  EXPECT_EQ(a->backend.synced_generation(), a->store.mutation_generation());
  EXPECT_EQ(a->backend.last_sync_metrics().skipped, (std::vector<std::string>{"classify", "pull", "load", "push"}));
  EXPECT_TRUE(report(*a).dirty);
  EXPECT_EQ(head_of(origin(), "main"), "");  // no remote contacted

  // Nothing changed: no commit, handle not marked again.
  ASSERT_TRUE(a->backend.push_local_with_store(a->store));
  EXPECT_EQ(commit_count(dev("a")), before + 1);
  EXPECT_EQ(a->backend.last_sync_metrics().skipped,
            (std::vector<std::string>{"flush", "status", "commit", "classify", "pull", "load", "push"}));

  ASSERT_TRUE(a->backend.drive_sync(a->store));
  EXPECT_EQ(head_of(origin(), "main"), head_of(dev("a")));
  EXPECT_EQ(committed_files(origin(), "main"), ".gitignore\nprofile.json");
  EXPECT_TRUE(fs::exists(dev("a") / ".drive-local/drive/l.json"));
  EXPECT_FALSE(report(*a).dirty);
}

// A write the store left staged without a commit (a seal's session step) is
// committed by the next local round in process, and HEAD moving for it is
// no pull: the store is not read again, and the next pass still takes only
// what was written since.
TEST_F(SyncTest, LocalRoundCommitsTheStoresStagedWriteWithoutReloading) {
  auto backend = make_backend(dev("a"), {tracked(origin(), "origin")});
  ASSERT_TRUE(backend.attach_worker());
  set_identity(dev("a"));
  NotingStore store(true);
  ASSERT_TRUE(backend.load_into(store));
  put(store, "profile.json", R"({"name":"a"})");
  put(store, "secret.json", R"({"v":1})");
  ASSERT_TRUE(backend.push_local_with_store(store));
  const int before = commit_count(dev("a"));

  put(store, "profile.json", R"({"name":"b"})");
  ASSERT_TRUE(backend.flush_from(store));
  EXPECT_EQ(commit_count(dev("a")), before);
  store.take();
  const std::uint64_t programs = git_core::git_processes_started();
  auto settled = backend.drive_local(store);
  ASSERT_TRUE(settled) << settled.error().message();
  EXPECT_EQ(git_core::git_processes_started(), programs);
  EXPECT_EQ(store.take(), std::vector<std::string>{});
  EXPECT_EQ(commit_count(dev("a")), before + 1);
  EXPECT_EQ(sh_out("git -C " + q(dev("a")) + " show HEAD:profile.json"), R"({"name":"b"})");

  put(store, "drive/n.json", R"({"name":"n"})");
  ASSERT_TRUE(backend.push_local_with_store(store));
  EXPECT_EQ(store.take(), std::vector<std::string>{"drive/n.json"});
  EXPECT_EQ(commit_count(dev("a")), before + 2);
}

TEST_F(SyncTest, RefusedPushMissingRemoteAndDivergence) {
  auto a = device("a");
  put(a->store, "profile.json", "1");
  ASSERT_TRUE(a->backend.push_local_with_store(a->store));
  ASSERT_TRUE(a->backend.drive_sync(a->store));
  ASSERT_FALSE(report(*a).error) << *report(*a).error;

  // Divergence: another clone moves origin on while this one commits.
  git_clone(origin(), dev("peer"));
  commit_file(dev("peer"), "peer.txt", "p");
  ASSERT_EQ(sh("git -C " + q(dev("peer")) + " push -q origin main"), 0);
  put(a->store, "profile.json", "2");
  ASSERT_TRUE(a->backend.push_local_with_store(a->store));
  ASSERT_TRUE(a->backend.drive_sync(a->store));
  // The round joins the two histories: both sides' files, nothing refused,
  // and the joined history reaches the remote.
  auto r = report(*a);
  EXPECT_FALSE(r.diverged);
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_TRUE(fs::exists(dev("a") / "peer.txt"));
  EXPECT_EQ(head_of(origin(), "main"), head_of(dev("a")));

  // A refused push: the round records it; the next write pass answers the
  // write-denied state and the listing asks for the remote to be edited.
  ASSERT_EQ(sh("git -C " + q(dev("a")) + " reset -q --hard origin/main"), 0);
  ASSERT_TRUE(a->backend.load_into(a->store));
  const fs::path hook = origin() / "hooks/pre-receive";
  write_text(hook, "#!/bin/sh\necho 'Permission denied: read-only mirror' >&2\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);
  put(a->store, "profile.json", "3");
  ASSERT_TRUE(a->backend.push_local_with_store(a->store));
  ASSERT_TRUE(a->backend.drive_sync(a->store));
  EXPECT_TRUE(report(*a).write_denied);
  put(a->store, "profile.json", "4");
  const auto gen_before = a->backend.synced_generation();
  auto denied = a->backend.push_local_with_store(a->store);
  ASSERT_FALSE(denied);
  EXPECT_NE(denied.error().message().find("Permission denied"), std::string::npos) << denied.error().message();
  EXPECT_EQ(a->backend.status().kind, SyncStatus::Kind::Error);
  EXPECT_EQ(a->backend.last_sync_metrics().skipped.back(), "write_denied");
  EXPECT_EQ(a->backend.synced_generation(), gen_before);
  EXPECT_TRUE(a->backend.listed_remote_rows()[0].needs_edit);
  EXPECT_EQ(a->backend.remote_health()[0].state.kind, RemoteHealthState::Kind::Unreachable);
  // Still denied: the next pass is not clean, so it looks at the tree, and
  // finds nothing there to commit.
  const int commits = commit_count(dev("a"));
  EXPECT_FALSE(a->backend.push_local_with_store(a->store));
  EXPECT_EQ(commit_count(dev("a")), commits);
  fs::remove(hook);

  // A remote that went away: a fresh handle, then the push fails with git's text.
  ASSERT_TRUE(a->backend.attach_worker());
  a->backend.clear_write_denied();
  fs::rename(origin(), t_ / "moved.git");
  put(a->store, "profile.json", "5");
  ASSERT_TRUE(a->backend.push_local_with_store(a->store));
  ASSERT_TRUE(a->backend.drive_sync(a->store));
  r = report(*a);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(GitBackend::looks_no_remote(*r.error)) << *r.error;
  EXPECT_FALSE(r.write_denied);
  EXPECT_TRUE(r.dirty);
}

TEST_F(SyncTest, TwoDevicesWritingInTurnKeepEachOthersDocuments) {
  auto a = device("a");
  put(a->store, "contacts/one.json", "from a");
  ASSERT_TRUE(a->backend.push_local_with_store(a->store));
  ASSERT_TRUE(a->backend.drive_sync(a->store));

  auto b = device("b");
  EXPECT_EQ(text(b->store.read("contacts/one.json").value()), "from a");
  put(b->store, "contacts/two.json", "from b");
  ASSERT_TRUE(b->backend.push_local_with_store(b->store));
  ASSERT_TRUE(b->backend.drive_sync(b->store));
  ASSERT_EQ(committed_files(origin(), "main"), "contacts/one.json\ncontacts/two.json");

  // A takes b's commit with a fast-forward while a change of its own waits
  // in the store only; both survive, and the next write pass keeps b's file.
  put(a->store, "contacts/three.json", "pending in a");
  a->backend.mark_dirty();
  ASSERT_TRUE(a->backend.drive_sync(a->store));
  ASSERT_EQ(head_of(dev("a")), head_of(origin(), "main"));
  EXPECT_EQ(text(a->store.read("contacts/two.json").value()), "from b");
  EXPECT_EQ(text(a->store.read("contacts/three.json").value()), "pending in a");
  ASSERT_TRUE(a->backend.push_local_with_store(a->store));
  ASSERT_TRUE(a->backend.drive_sync(a->store));
  EXPECT_EQ(committed_files(origin(), "main"), "contacts/one.json\ncontacts/three.json\ncontacts/two.json");

  // A pull with nothing waiting leaves the store clean: no empty commit follows.
  b->backend.mark_dirty();
  ASSERT_TRUE(b->backend.drive_sync(b->store));
  EXPECT_EQ(text(b->store.read("contacts/three.json").value()), "pending in a");
  const int commits = commit_count(dev("b"));
  ASSERT_TRUE(b->backend.push_local_with_store(b->store));
  EXPECT_EQ(commit_count(dev("b")), commits);
  // A removal on one device reaches the other's store.
  ASSERT_TRUE(b->store.remove("contacts/one.json"));
  ASSERT_TRUE(b->backend.push_local_with_store(b->store));
  ASSERT_TRUE(b->backend.drive_sync(b->store));
  a->backend.mark_dirty();
  ASSERT_TRUE(a->backend.drive_sync(a->store));
  EXPECT_FALSE(a->store.read("contacts/one.json"));
}

TEST_F(SyncTest, RoundsUseTheProxySetNow) {
  auto a = device("a", {tracked(t_ / "backup.git", "backup-1")});
  auto h = a->backend.supervisor().get(dev("a").native());
  ASSERT_TRUE(h);
  a->backend.set_socks_proxy(std::string("socks5h://127.0.0.1:1"));
  ASSERT_TRUE(a->backend.drive_sync(a->store));  // a file remote: the proxy does not apply
  h->with_state([](git_core::HandleState& s) {
    EXPECT_EQ(s.spec.opts.socks_proxy, "socks5h://127.0.0.1:1");
    EXPECT_EQ(s.spec.extra_remotes.at(0).socks_proxy, "socks5h://127.0.0.1:1");
    return 0;
  });
  a->backend.set_socks_proxy(std::nullopt);
  ASSERT_TRUE(a->backend.drive_sync(a->store));
  h->with_state([](git_core::HandleState& s) {
    EXPECT_EQ(s.spec.opts.socks_proxy, std::nullopt);
    return 0;
  });
}

TEST_F(SyncTest, LocalOnlySyncPass) {
  auto b = make_backend(dev("solo"));
  ASSERT_TRUE(b.attach_worker());
  set_identity(dev("solo"));
  MemoryBackend store;
  put(store, "profile.json", "x");
  auto out = b.push_local_with_store(store);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(commit_count(dev("solo")), 1);
  EXPECT_EQ(b.status(), SyncStatus::synced("just now"));
  EXPECT_EQ(b.last_sync_metrics().skipped, (std::vector<std::string>{"push", "load"}));
  const auto m = b.last_sync_metrics();
  EXPECT_EQ(m.classify_ms + m.pull_ms + m.push_ms + m.load_ms, 0u);
  EXPECT_EQ(b.own_sync_report().head, head_of(dev("solo")));
  ASSERT_TRUE(b.push_local_with_store(store));
  EXPECT_EQ(commit_count(dev("solo")), 1);
  EXPECT_EQ(b.last_sync_metrics().skipped,
            (std::vector<std::string>{"flush", "status", "commit", "push", "load"}));

  // A failing flush leaves the status in progress and the metrics as they were.
  auto nopw = make_backend(dev("solo"), {}, std::nullopt);
  put(store, "secret.json", "{}");
  auto failed = nopw.sync_with_store(store);
  ASSERT_FALSE(failed);
  EXPECT_EQ(nopw.status(), SyncStatus::syncing());
  EXPECT_EQ(nopw.last_sync_metrics(), SyncMetrics{});

  EXPECT_TRUE(b.conflicts_in(store).value().empty());
  for (const auto& choice : {ConflictChoice::local(), ConflictChoice::first_remote()}) {
    for (const char* path : {"profile.json", ""}) {
      auto r = b.resolve_conflict_on(store, path, choice);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), std::string("not found: ") + path);
    }
  }
}

// Remotes with prepared contents, fetched into one repository and classified.
class ClassifyTest : public SyncTest {
 protected:
  void remote_with(const std::string& name, const std::map<std::string, std::string>& files,
                   const std::string& branch = "main") {
    const fs::path bare = t_ / (name + ".git");
    make_bare(bare);
    if (!files.empty()) {
      const fs::path scratch = t_ / ("scratch-" + name);
      git_init(scratch);
      ASSERT_EQ(sh("git -C " + q(scratch) + " symbolic-ref HEAD refs/heads/" + branch), 0);
      for (const auto& [path, content] : files) write_text(scratch / path, content);
      ASSERT_EQ(sh("cd " + q(scratch) + " && git add -A && git commit -q -m c && git push -q " + q(bare) + " " +
                   branch + " 2>/dev/null"),
                0);
    }
    ASSERT_EQ(sh("git -C " + q(work()) + " remote add " + name + " " + q(bare)), 0);
    ASSERT_EQ(sh("git -C " + q(work()) + " fetch -q " + name + " 2>/dev/null"), 0);
  }
  fs::path work() const { return t_ / "work"; }
};

TEST_F(ClassifyTest, EveryOutcome) {
  git_init(work());
  remote_with("same", {{"schemaVersion.json", R"({"app":"messaging","version":99})"}});
  remote_with("other", {{"schemaVersion.json", R"({"app":"Messaging"})"}});
  remote_with("noapp", {{"schemaVersion.json", R"({"version":1})"}});
  remote_with("numapp", {{"schemaVersion.json", R"({"app":3})"}});
  remote_with("garbage", {{"schemaVersion.json", ""}});
  remote_with("keeps", {{".keep", ""}, {"a/.keep", ""}});
  remote_with("files", {{".keep", ""}, {"x.keep", ""}});
  remote_with("master", {{"schemaVersion.json", R"({"app":"messaging"})"}}, "master");
  remote_with("elsewhere", {{"schemaVersion.json", R"({"app":"messaging"})"}}, "topic");
  remote_with("empty", {});
  auto b = GitBackend::from_parts(work().native(), {tracked(origin(), "origin")}, std::nullopt, std::nullopt,
                                  mailbox_schema());
  auto repo = git_core::NativeRepo::open(work()).value();
  const std::string not_ours = "this backup is not a messaging database";
  const std::string not_chat = "this backup is not a chat database";
  struct Case {
    const char* name;
    Class want;
  };
  const Case cases[] = {
      {"same", Class::same_app("same/main")},   {"other", Class::foreign(not_ours)},
      {"noapp", Class::foreign(not_ours)},      {"numapp", Class::foreign(not_ours)},
      {"garbage", Class::foreign(not_chat)},    {"keeps", Class::empty()},
      {"files", Class::foreign(not_chat)},      {"master", Class::same_app("master/master")},
      {"elsewhere", Class::empty()},            {"empty", Class::empty()},
  };
  for (const auto& c : cases) EXPECT_EQ(b.classify_one(repo, tracked("", c.name)), c.want) << c.name;

  // The checked-out branch is tried first.
  commit_file(work(), "w.txt", "w");
  ASSERT_EQ(sh("cd " + q(work()) + " && git checkout -q -b topic"), 0);
  EXPECT_EQ(b.classify_one(repo, tracked("", "elsewhere")), Class::same_app("elsewhere/topic"));

  // A tip whose tree does not resolve.
  const std::string blob = sh_out("cd " + q(work()) + " && echo x | git hash-object -w --stdin");
  ASSERT_EQ(sh("git -C " + q(work()) + " update-ref refs/remotes/blob/main " + blob), 0);
  EXPECT_EQ(b.classify_one(repo, tracked("", "blob")), Class::empty());
}

TEST_F(ClassifyTest, NoTipDecidedByTheReport) {
  git_init(work());
  auto b = GitBackend::from_parts(work().native(),
                                  {tracked(origin(), "origin"), tracked(t_ / "gone.git", "backup-1")}, std::nullopt,
                                  std::nullopt, mailbox_schema());
  ASSERT_TRUE(b.attach_worker());
  auto repo = git_core::NativeRepo::open(work()).value();
  // No round yet: no error, so empty.
  EXPECT_EQ(b.classify_one(repo, b.remotes()[0]), Class::empty());
  // A fetch-only round: the missing backup's fetch error stands in the report.
  MemoryBackend store;
  ASSERT_TRUE(b.drive_sync(store));
  const auto report = b.own_sync_report();
  ASSERT_EQ(report.extra_fetch_errors.size(), 1u);
  ASSERT_FALSE(report.extra_fetch_errors[0].empty());
  EXPECT_EQ(b.classify_one(repo, b.remotes()[1]), Class::unreachable(report.extra_fetch_errors[0]));

  auto set_error = [&](std::optional<std::string> e) {
    b.supervisor().get(work().native())->with_state([&](git_core::HandleState& s) {
      s.report.error = e;
      s.report.extra_fetch_errors = {""};
      return 0;
    });
  };
  struct Case {
    std::optional<std::string> error;
    Class want;
  };
  const Case cases[] = {
      {std::nullopt, Class::empty()},
      {std::string("fatal: Repository NOT FOUND"), Class::empty()},
      {std::string("fatal: Authentication failed"), Class::unreachable("fatal: Authentication failed")},
  };
  for (const auto& c : cases) {
    set_error(c.error);
    EXPECT_EQ(b.classify_one(repo, b.remotes()[0]), c.want) << c.error.value_or("none");
    // An empty backup entry falls back to the report's error as well.
    EXPECT_EQ(b.classify_one(repo, b.remotes()[1]), c.want) << c.error.value_or("none");
  }
}

}  // namespace

namespace {

TEST_F(SyncTest, RoundEdgesBackupsAndForcedPush) {
  // No handle registered: nothing runs.
  auto none = make_backend(dev("never"));
  MemoryBackend empty;
  EXPECT_TRUE(none.drive_sync(empty));
  EXPECT_FALSE(fs::exists(dev("never")));

  auto a = device("a", {tracked(t_ / "backup.git", "backup-1")});
  make_bare(t_ / "backup.git");
  ASSERT_EQ(sh("git -C " + q(dev("a")) + " remote add backup-1 " + q(t_ / "backup.git")), 0);
  put(a->store, "profile.json", "1");
  ASSERT_TRUE(a->backend.push_local_with_store(a->store));
  ASSERT_TRUE(a->backend.drive_sync(a->store));
  EXPECT_EQ(head_of(t_ / "backup.git", "main"), head_of(dev("a")));  // backups follow a good push

  // A forced push replaces what another clone pushed.
  git_clone(origin(), dev("peer"));
  commit_file(dev("peer"), "peer.txt", "p");
  ASSERT_EQ(sh("git -C " + q(dev("peer")) + " push -q origin main"), 0);
  put(a->store, "profile.json", "2");
  ASSERT_TRUE(a->backend.push_local_with_store(a->store));
  ASSERT_EQ(sh("git -C " + q(dev("a")) + " fetch -q origin"), 0);  // the lease needs the remote's tip
  a->backend.request_force();
  ASSERT_TRUE(a->backend.drive_sync(a->store));
  EXPECT_EQ(head_of(origin(), "main"), head_of(dev("a")));
  EXPECT_FALSE(report(*a).diverged);

  // The working folder is gone: git's text, and the handle stays dirty.
  fs::remove_all(dev("a"));
  a->backend.mark_dirty();
  auto gone = a->backend.drive_sync(a->store);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), DbErrorKind::Storage);
  EXPECT_TRUE(a->backend.supervisor().get(dev("a").native())->with_state(
      [](git_core::HandleState& s) { return s.dirty; }));
}

TEST_F(SyncTest, APullTheStoreCannotTakeIsNotFlushedAway) {
  auto a = device("a");
  put(a->store, "profile.json", "1");
  ASSERT_TRUE(a->backend.push_local_with_store(a->store));
  ASSERT_TRUE(a->backend.drive_sync(a->store));
  // Another device seals a document with a password this one does not know:
  // the pull lands, the store cannot take it, and no flush may delete it.
  auto b = device("b");
  b->backend = make_backend(dev("b"), {tracked(origin(), "origin")}, std::string("other"));
  ASSERT_TRUE(b->backend.attach_worker());
  put(b->store, "secret.json", R"({"value":"theirs"})");
  ASSERT_TRUE(b->backend.push_local_with_store(b->store));
  ASSERT_TRUE(b->backend.drive_sync(b->store));
  a->backend.mark_dirty();
  auto pulled = a->backend.drive_sync(a->store);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(), "storage: wrong encryption password or corrupted ciphertext");
  put(a->store, "profile.json", "3");
  auto flushed = a->backend.push_local_with_store(a->store);
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error(), pulled.error());
  EXPECT_TRUE(fs::exists(dev("a") / "secret.json"));
  EXPECT_EQ(commit_count(dev("a")), commit_count(dev("b")));

  // Once the document opens (the other device seals it with this password
  // again), the next write pass takes it and goes on.
  b->backend = make_backend(dev("b"), {tracked(origin(), "origin")}, std::string("pw"));
  ASSERT_TRUE(b->backend.attach_worker());
  ASSERT_TRUE(b->backend.load_into(b->store).error().message().find("wrong") != std::string::npos);
  fs::remove(dev("b") / "secret.json");
  ASSERT_TRUE(b->backend.load_into(b->store));
  put(b->store, "secret.json", R"({"value":"shared"})");
  ASSERT_TRUE(b->backend.push_local_with_store(b->store));
  b->backend.mark_dirty();
  ASSERT_TRUE(b->backend.drive_sync(b->store));
  ASSERT_EQ(head_of(origin(), "main"), head_of(dev("b")));
  ASSERT_EQ(sh("git -C " + q(dev("a")) + " pull -q --ff-only origin main 2>/dev/null"), 0);
  auto resumed = a->backend.push_local_with_store(a->store);
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_NE(text(a->store.read("secret.json").value()).find("shared"), std::string::npos);
  EXPECT_EQ(text(a->store.read("profile.json").value()), "3");
}

}  // namespace
