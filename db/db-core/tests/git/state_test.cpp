// The backend's shared state without git: failure-text tests, remote health,
// the listing's needs-edit flags, metrics and remote options.
#include "git_fixture.hpp"

using namespace db_core;
using gitfx::make_backend;
using gitfx::tracked;

namespace {

// Each text goes through all four predicates, so a row also proves that the other three do not
// match. No row sets more than one flag, and empty text sets none.
TEST(GitErrorText, ClassifiesByWords) {
  struct Case {
    const char* text;
    bool denied, divergent, no_remote, empty_fetch;
  };
  // Near misses stand beside hits. "ORIGIN ... NOT FOUND" means no remote, yet "origin is here"
  // and "page not found", each with half of it, do not. A rejected push ending in a bare 403 is
  // divergent, but with "403 Forbidden" it is denied and no longer divergent.
  const Case cases[] = {
      {"", false, false, false, false},
      {"remote: HTTP Basic: Access denied\nfatal: Authentication failed for 'https://h/r'", true, false, false, false},
      {"Permission Denied (publickey)", true, false, false, false},
      {"The requested URL returned error: 403", true, false, false, false},
      // Status digits alone, as in ids and URLs, are no refusal.
      {"object 1403abc", false, false, false, false},
      {"fatal: unable to access 'https://h/401-403.git/': The requested URL returned error: 404", false, false,
       false, false},
      {"! [rejected] main -> main (non-fast-forward) 403", false, true, false, false},
      {"! [rejected] main (non-fast-forward)\nremote: 403 Forbidden", true, false, false, false},
      {"Updates were rejected because the tip of your current branch is behind", false, true, false, false},
      {"fatal: Not possible to fast-forward, aborting.", false, true, false, false},
      {"fatal: '/x' does not appear to be a git repository", false, false, true, false},
      {"fatal: No remotes configured", false, false, true, false},
      {"ORIGIN ... NOT FOUND", false, false, true, false},
      {"origin is here", false, false, false, false},
      {"page not found", false, false, false, false},
      {"fatal: couldn't find remote ref main", false, false, false, true},
      {"warning: remote HEAD refers to nonexistent ref, unable to checkout", false, false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GitBackend::looks_permission_denied(c.text), c.denied) << c.text;
    EXPECT_EQ(GitBackend::looks_divergent(c.text), c.divergent) << c.text;
    EXPECT_EQ(GitBackend::looks_no_remote(c.text), c.no_remote) << c.text;
    EXPECT_EQ(GitBackend::looks_empty_fetch(c.text), c.empty_fetch) << c.text;
  }
}

TEST(RemoteHealth, RebuildFromClassification) {
  // The folder does not exist, as these tests use only state held in memory. "/a" is tracked twice
  // to show that health is kept by position and not merged by url.
  auto b = make_backend("/nonexistent/w", {tracked("/a", "origin"), tracked("/b", "backup-1"),
                                           tracked("/c", "backup-2"), tracked("/a", "backup-3")});
  ASSERT_EQ(b.remote_health().size(), 4u);
  for (const auto& h : b.remote_health()) EXPECT_EQ(h.state, RemoteHealthState::ok());
  EXPECT_EQ(b.remote_health()[3].url, "/a");

  // Index 1 is marked so that the apply_health call below has an earlier state to replace.
  b.set_health_unreachable(1, "gone");
  b.set_health_state(4, RemoteHealthState::empty());  // past the end: nothing
  EXPECT_EQ(b.remote_health()[1].state, RemoteHealthState::unreachable("gone"));

  // Too few classes: the rest are unknown; the earlier entry state is dropped.
  b.apply_health({Class::same_app("origin/main"), Class::foreign("not ours")}, std::nullopt);
  // This is a copy, so it has to be fetched again after each later apply_health.
  auto h = b.remote_health();
  EXPECT_EQ(h[0].state, RemoteHealthState::ok());
  EXPECT_EQ(h[1].state, RemoteHealthState::foreign("not ours"));
  EXPECT_EQ(h[2].state, RemoteHealthState::unreachable("unknown"));
  EXPECT_EQ(h[3].state, RemoteHealthState::unreachable("unknown"));

  // One class for each tracked remote, in the same order: two with data, one empty, one
  // unreachable.
  const std::vector<Class> all = {Class::same_app("origin/main"), Class::same_app("backup-1/main"),
                                  Class::empty(), Class::unreachable("down")};
  // One diverging remote (named twice) stays Ok.
  b.apply_health(all, std::vector<DivergingRemote>{{"c1", 0, "main"}, {"c1", 0, "main"}});
  EXPECT_EQ(b.remote_health()[0].state, RemoteHealthState::ok());
  // Two diverging: both data remotes conflict; a named remote without data keeps its class.
  b.apply_health(all, std::vector<DivergingRemote>{{"c1", 0, "main"}, {"c2", 1, "main"}, {"c3", 2, "main"}});
  h = b.remote_health();
  EXPECT_EQ(h[0].state, RemoteHealthState::conflicting());
  EXPECT_EQ(h[1].state, RemoteHealthState::conflicting());
  EXPECT_EQ(h[2].state, RemoteHealthState::empty());
  EXPECT_EQ(h[3].state, RemoteHealthState::unreachable("down"));
  // An index beyond the tracked remotes still counts toward two.
  b.apply_health(all, std::vector<DivergingRemote>{{"c1", 1, "main"}, {"c9", 9, "main"}});
  EXPECT_EQ(b.remote_health()[1].state, RemoteHealthState::conflicting());

  // No classes at all for four remotes: each turns unknown, so the conflict from the previous call
  // does not linger.
  b.apply_health({}, std::nullopt);
  for (const auto& e : b.remote_health()) EXPECT_EQ(e.state, RemoteHealthState::unreachable("unknown"));
}

TEST(RemoteHealth, PushFailuresAndNeedsEdit) {
  auto b = make_backend("/nonexistent/w", {tracked("/a", "origin"), tracked("/b", "backup-1")});
  // The text counts as a permission failure, so it is stored twice: as the write-denied message
  // and as the health of remote 0.
  b.record_push_failure(0, "remote: error 403 forbidden");
  EXPECT_EQ(b.write_denied_message(), "remote: error 403 forbidden");
  EXPECT_EQ(b.remote_health()[0].state, RemoteHealthState::unreachable("remote: error 403 forbidden"));

  // Not a permission failure: only the health changes, the message stays.
  b.record_push_failure(0, "connection reset");
  EXPECT_EQ(b.write_denied_message(), "remote: error 403 forbidden");
  EXPECT_EQ(b.remote_health()[0].state, RemoteHealthState::unreachable("connection reset"));

  // Without a registered handle: the message decides the primary row, health the rest.
  auto rows = b.listed_remote_rows();
  ASSERT_EQ(rows.size(), 2u);
  // The last field is needs_edit. It is true although this remote's health now reads "connection
  // reset", because the 403 message is still stored.
  EXPECT_EQ(rows[0], (RemoteListingRow{"/a", "origin", true}));
  EXPECT_EQ(rows[1], (RemoteListingRow{"/b", "backup-1", false}));
  // A backup's flag follows its current health text: a login failure raises it, and the timeout
  // that replaces it lowers it again.
  b.set_health_unreachable(1, "Authentication failed");
  EXPECT_TRUE(b.listed_remote_rows()[1].needs_edit);
  b.set_health_unreachable(1, "timeout");
  EXPECT_FALSE(b.listed_remote_rows()[1].needs_edit);

  // A good push clears the stored message, and the primary row's flag goes with it.
  b.mark_push_ok();
  EXPECT_EQ(b.write_denied_message(), std::nullopt);
  EXPECT_FALSE(b.listed_remote_rows()[0].needs_edit);
  // With no handle registered there is no round to report on, so a default report comes back.
  EXPECT_EQ(b.own_sync_report(), git_core::SyncReport{});
}

TEST(SyncMetricsRecord, JsonAndTotal) {
  SyncMetrics m;
  // Zero times and an empty skipped list are still written, and the keys come out in alphabetical
  // order.
  EXPECT_EQ(m.to_json().dump(),
            R"({"classify_ms":0,"commit_ms":0,"flush_ms":0,"load_ms":0,"pull_ms":0,"push_ms":0,)"
            R"("skipped":[],"status_ms":0,"total_ms":0})");
  auto b = make_backend("/nonexistent/w");
  EXPECT_EQ(b.last_sync_metrics(), SyncMetrics{});
  m.flush_ms = 7;
  m.skipped = {"push", "load"};
  // The second argument is the start time. A start 100000 ms ahead of now gives a negative span,
  // which has to be recorded as 0 and not wrap round to a huge unsigned number; flush_ms is kept
  // as given.
  b.record_metrics(m, git_core::now_ms() + 100000);  // a clock set back
  EXPECT_EQ(b.last_sync_metrics().total_ms, 0u);
  EXPECT_EQ(b.last_sync_metrics().flush_ms, 7u);
  // A start of 0 makes the span the whole value of now_ms(), so the total is positive without the
  // test having to wait.
  b.record_metrics(m, 0);
  EXPECT_GT(b.last_sync_metrics().total_ms, 0u);
  // The skipped steps keep the order they were added in; sorting would put "load" first.
  EXPECT_EQ(b.last_sync_metrics().to_json().find("skipped")->dump(), R"(["push","load"])");
}

TEST(RemoteOptions, CleaningProxiesAndCredentials) {
  ConnectOpts c;
  c.remotes = {{"  https://a/r  ", "u1", "t1"}, {"https://a/r", "u2", "t2"}, {"", "x", "y"},
               {"   ", "x", "y"},           {"https://b/r", "", ""},      {"https://A/r", "", ""},
               {"https://b/r/", "", ""}};
  const auto cleaned = c.normalized_remotes();
  ASSERT_EQ(cleaned.size(), 4u);
  // Of two entries with the same url the first wins, credentials included, so u2 and t2 are lost.
  EXPECT_EQ(cleaned[0], (RemoteSpec{"https://a/r", "u1", "t1"}));
  EXPECT_EQ(cleaned[1].url, "https://b/r");
  EXPECT_EQ(cleaned[2].url, "https://A/r");
  EXPECT_EQ(cleaned[3].url, "https://b/r/");
  EXPECT_TRUE(ConnectOpts{}.normalized_remotes().empty());

  // Blank proxies count as not set, and an empty remote name becomes "origin".
  auto o = remote_opts({"u", " user ", " tok "}, std::string("  "), std::string(" "), "");
  EXPECT_EQ(o.remote_name(), "origin");
  EXPECT_EQ(o.cors_proxy, std::nullopt);
  EXPECT_EQ(o.socks_proxy, std::nullopt);
  ASSERT_TRUE(o.auth);
  EXPECT_EQ(o.auth->username, " user ");  // handed on untrimmed
  // Credentials need both parts: a blank token here, or an empty username below, gives no auth at
  // all.
  EXPECT_FALSE(remote_opts({"u", "user", "  "}, std::nullopt, std::nullopt, "origin").auth);
  EXPECT_FALSE(remote_opts({"u", "", "tok"}, std::nullopt, std::nullopt, "origin").auth);

  auto b = GitBackend::from_parts("/nonexistent/w", {tracked("/a", "backup-1")}, std::string("http://cors"),
                                  std::nullopt, gitfx::mailbox_schema());
  // No SOCKS proxy has been set on the backend yet, so the options carry none.
  EXPECT_EQ(b.opts_for(b.remotes()[0]).socks_proxy, std::nullopt);
  for (const char* blank : {"", "   "}) {
    b.set_socks_proxy(std::string(blank));
    EXPECT_EQ(b.socks_proxy(), std::nullopt);
  }
  // Surrounding spaces are trimmed from the proxy, unlike the username above.
  b.set_socks_proxy(std::string("  socks5h://127.0.0.1:9050 "));
  EXPECT_EQ(b.socks_proxy(), "socks5h://127.0.0.1:9050");
  // The options are built anew after the change: both proxies come from the backend, the name from
  // the tracked remote.
  const auto opts = b.opts_for(b.remotes()[0]);
  EXPECT_EQ(opts.socks_proxy, "socks5h://127.0.0.1:9050");
  EXPECT_EQ(opts.cors_proxy, "http://cors");
  EXPECT_EQ(opts.remote_name(), "backup-1");
  // Here a proxy is in place, so this shows that std::nullopt clears it; the blank values above
  // were tried with none set.
  b.set_socks_proxy(std::nullopt);
  EXPECT_EQ(b.socks_proxy(), std::nullopt);
}

// A backend that was never attached has no handle, and its calls must still answer with defaults.
TEST(BackendState, NoHandleAndLocalOnlyDriveDocs) {
  auto b = make_backend("/nonexistent/w");
  EXPECT_TRUE(b.remote_health().empty());
  b.mark_dirty();  // no handle: nothing happens, nothing fails
  b.request_force();
  EXPECT_EQ(b.status(), SyncStatus::idle());
  EXPECT_EQ(b.signature().name, "db");
  // Without remotes there is nothing to conflict with, so the answer is an empty list and not an
  // error.
  EXPECT_TRUE(b.conflicts_in(MemoryBackend()).value().empty());

  struct Case {
    const char* path;
    const char* body;
    bool local;
  };
  // A document is local only when its path starts with "drive/", at any depth, ends in ".json",
  // and its syncPolicy is exactly the string "local". So "drive-blobs/a.json" fails on the folder
  // and "Local" on its case. A number as the policy, or a body that does not parse, gives false
  // and no error.
  const Case cases[] = {
      {"drive/a.json", R"({"syncPolicy":"local"})", true},
      {"drive/notes/a.json", R"({"syncPolicy":"local","name":"n"})", true},
      {"drive/a.json", R"({"syncPolicy":"Local"})", false},
      {"drive/a.json", R"({"syncPolicy":"synced"})", false},
      {"drive/a.json", R"({"name":"x"})", false},
      {"drive/a.json", R"({"syncPolicy":1})", false},
      {"drive/a.json", "not json", false},
      {"drive/a.txt", R"({"syncPolicy":"local"})", false},
      {"drive-blobs/a.json", R"({"syncPolicy":"local"})", false},
      {"a.json", R"({"syncPolicy":"local"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_only_drive_doc(c.path, gitfx::bytes(c.body)), c.local) << c.path;
}

}  // namespace
