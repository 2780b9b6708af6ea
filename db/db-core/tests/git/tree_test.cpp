// The store and the working tree of one repository: walks, flush, the commit
// step and loading, against real working trees.
#include "db_core/bootstrap.hpp"
#include "db_core/encryption.hpp"
#include "git/journal.hpp"
#include "git_fixture.hpp"

using namespace db_core;
using namespace gitfx;

namespace {

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    git_init(work());
    write_text(work() / ".gitignore", ".drive-cas/\n.drive-local/\n");
  }
  fs::path work() const { return t_ / "work"; }
  git_core::NativeRepo repo() const { return git_core::NativeRepo::open(work()).value(); }
  std::string file(const std::string& rel) const { return read_text(work() / rel); }
  bool exists(const std::string& rel) const { return fs::exists(work() / rel); }

  TempDir t_;
};

TEST_F(TreeTest, WalksSkipGitAndSidecarsAtAnyDepth) {
  write_text(work() / "a/b.json", "1");
  write_text(work() / "a/.drive-local/x", "hidden");
  write_text(work() / ".drive-cas/blob", "hidden");
  write_text(work() / ".drive-local/drive/d.json", "local");
  write_text(work() / ".Drive-Local/kept", "case differs");
  write_text(work() / "schema.json", "{}");
  fs::create_directories(work() / "empty/inner");
  auto files = collect_repo_files(repo(), "");
  ASSERT_TRUE(files) << files.error().message();
  std::vector<std::string> keys;
  for (const auto& [k, v] : *files) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{".Drive-Local/kept", ".gitignore", "a/b.json", "schema.json"}));
  EXPECT_EQ(text(files->at("a/b.json")), "1");

  auto local = collect_repo_files_under(repo(), ".drive-local");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(text(local.at(".drive-local/drive/d.json")), "local");
  EXPECT_TRUE(collect_repo_files_under(repo(), "missing").empty());

  // A link to a folder is read as a file and fails the strict walk only.
  fs::create_directory_symlink(work() / "a", work() / "link");
  EXPECT_FALSE(collect_repo_files(repo(), ""));
  fs::remove(work() / "link");

  MemoryBackend store;
  put(store, "x", "doc");
  put(store, "x/y", "below");
  auto sf = collect_store_files(store, "");
  ASSERT_TRUE(sf);
  EXPECT_EQ(sf->size(), 2u);
  EXPECT_TRUE(collect_store_files(MemoryBackend(), "")->empty());

  auto b = make_backend(t_ / "nowhere");
  auto r = b.repo();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("storage: ")) << r.error().message();
}

TEST_F(TreeTest, FlushWritesEncryptsMovesLocalCopiesAndRemovesStale) {
  auto b = make_backend(work());
  MemoryBackend store;
  put(store, ".gitignore", ".drive-cas/\n.drive-local/\n");
  put(store, "profile.json", R"({"name":"p"})");
  put(store, "secret.json", R"({"value":"hush"})");
  put(store, "drive/a.json", R"({"name":"a","syncPolicy":"local"})");
  put(store, "drive/b.json", R"({"name":"b","syncPolicy":"Local"})");
  put(store, "drive-blobs/c.json", R"({"syncPolicy":"local"})");
  write_text(work() / "stale.txt", "old");
  write_text(work() / "drive/a.json", "tracked copy");
  ASSERT_TRUE(b.flush_from(store));

  EXPECT_EQ(file("profile.json"), R"({"name":"p"})");
  EXPECT_FALSE(exists("stale.txt"));
  EXPECT_FALSE(exists("drive/a.json"));
  EXPECT_EQ(file(".drive-local/drive/a.json"), R"({"name":"a","syncPolicy":"local"})");
  EXPECT_TRUE(exists("drive/b.json"));
  EXPECT_TRUE(exists("drive-blobs/c.json"));
  const Bytes envelope = bytes(file("secret.json"));
  EXPECT_TRUE(is_envelope(envelope));
  EXPECT_EQ(text(open("pw", envelope).value()), R"({"value":"hush"})");
  EXPECT_EQ(b.flushed_snapshot().size(), 6u);

  // Unchanged documents are neither compared nor rewritten, even if the
  // tree changed behind the store's back; an unchanged envelope is kept.
  write_text(work() / "profile.json", "edited elsewhere");
  put(store, "drive-blobs/c.json", "{}");
  ASSERT_TRUE(b.flush_from(store));
  EXPECT_EQ(file("profile.json"), "edited elsewhere");
  EXPECT_EQ(bytes(file("secret.json")), envelope);

  // A changed encrypted document gets a new envelope.
  put(store, "secret.json", R"({"value":"new"})");
  ASSERT_TRUE(b.flush_from(store));
  EXPECT_NE(bytes(file("secret.json")), envelope);
  EXPECT_EQ(text(open("pw", bytes(file("secret.json"))).value()), R"({"value":"new"})");

  // Removing a local-only document removes its local copy, so no later load
  // brings it back; so does sharing it again.
  put(store, "drive/z.json", R"({"syncPolicy":"local"})");
  ASSERT_TRUE(b.flush_from(store));
  ASSERT_TRUE(exists(".drive-local/drive/z.json"));
  ASSERT_TRUE(store.remove("drive/a.json"));
  put(store, "drive/z.json", R"({"syncPolicy":"synced"})");
  ASSERT_TRUE(b.flush_from(store));
  EXPECT_FALSE(exists(".drive-local/drive/a.json"));
  EXPECT_FALSE(exists(".drive-local/drive/z.json"));
  EXPECT_TRUE(exists("drive/z.json"));

  // An empty store leaves nothing but .git and the sidecar folders.
  write_text(work() / ".drive-cas/blob", "x");
  ASSERT_TRUE(b.flush_from(MemoryBackend()));
  EXPECT_TRUE(collect_repo_files(repo(), "")->empty());
  EXPECT_TRUE(exists(".drive-cas/blob"));
}

// A pass takes only the documents written since the last one from a store
// that stamps its writes (every document from one that does not, and after
// a load), and still lands every change, removal and rewrite of the same bytes.
TEST_F(TreeTest, APassTakesOnlyWhatWasWrittenSince) {
  for (const bool stamped : {true, false}) {
    SCOPED_TRACE(stamped ? "stamped" : "not stamped");
    fs::remove_all(work());
    SetUp();
    auto b = make_backend(work());
    NotingStore store(stamped);
    for (const char* path : {"a.json", "b.json", "c.json", "secret.json"}) put(store, path, "{}");
    ASSERT_TRUE(b.flush_from(store));
    const std::vector<std::string> all{"a.json", "b.json", "secret.json"};
    store.take();

    put(store, "b.json", R"({"v":2})");
    put(store, "secret.json", R"({"v":"new"})");
    ASSERT_TRUE(store.remove("c.json"));
    ASSERT_TRUE(b.flush_from(store));
    EXPECT_EQ(store.take(), stamped ? (std::vector<std::string>{"b.json", "secret.json"}) : all);
    EXPECT_EQ(file("a.json"), "{}");
    EXPECT_EQ(file("b.json"), R"({"v":2})");
    EXPECT_FALSE(exists("c.json"));
    EXPECT_EQ(text(open("pw", bytes(file("secret.json"))).value()), R"({"v":"new"})");
    const std::string envelope = file("secret.json");

    // The same bytes written again leave the file as it is.
    put(store, "secret.json", R"({"v":"new"})");
    ASSERT_TRUE(b.flush_from(store));
    EXPECT_EQ(store.take(), stamped ? (std::vector<std::string>{"secret.json"}) : all);
    EXPECT_EQ(file("secret.json"), envelope);

    // After a load the next pass takes every document again.
    NotingStore loaded(stamped);
    ASSERT_TRUE(b.load_into(loaded));
    loaded.take();
    put(loaded, "a.json", R"({"v":3})");
    ASSERT_TRUE(b.flush_from(loaded));
    EXPECT_EQ(loaded.take(), all);
    EXPECT_EQ(file("a.json"), R"({"v":3})");
    EXPECT_EQ(file("secret.json"), envelope);
  }
}

TEST_F(TreeTest, FlushFailuresKeepTheSnapshot) {
  auto b = make_backend(work(), {}, std::nullopt);
  MemoryBackend store;
  put(store, "a.json", "1");
  put(store, "secret.json", "{}");
  put(store, "z.json", "2");
  auto r = b.flush_from(store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "storage: encryption password is required for encrypted schema types");
  // The pass lands whole or not at all: nothing of it is written.
  EXPECT_FALSE(exists("a.json"));
  EXPECT_FALSE(exists("z.json"));
  EXPECT_TRUE(b.flushed_snapshot().empty());
}

// A pass writes its files after its journal, so that a kill between two of
// them is finished at the next opening; a journal never wholly written, or
// not one of ours, is dropped and changes nothing.
TEST_F(TreeTest, APassCutShortIsFinishedAtTheNextLoad) {
  const fs::path journal = work() / ".git" / "quarn-flush-journal";
  auto b = make_backend(work());
  MemoryBackend store;
  put(store, "a.json", "1");
  put(store, "old.json", "gone soon");
  ASSERT_TRUE(b.flush_from(store));
  EXPECT_FALSE(fs::exists(journal));

  // A pass that could not place one of its files keeps its journal, which
  // holds what the tree holds: no secret in the clear.
  ASSERT_TRUE(store.write("a.json", std::string_view("2")));
  ASSERT_TRUE(store.write("secret.json", std::string_view(R"({"value":"hush-hush"})")));
  ASSERT_TRUE(store.remove("old.json"));
  fs::create_directories(work() / "z.json");
  ASSERT_TRUE(store.write("z.json", std::string_view("3")));
  ASSERT_FALSE(b.flush_from(store));
  ASSERT_TRUE(fs::exists(journal));
  const std::string kept = read_text(journal);
  EXPECT_EQ(kept.find("hush-hush"), std::string::npos);
  const auto steps = flush_journal::decode(kept);
  ASSERT_TRUE(steps);
  std::vector<std::string> paths;
  for (const auto& step : *steps) {
    // What git is to hold is named by its object, stored before the journal.
    EXPECT_FALSE(step.bytes) << step.path;
    paths.push_back(step.path + (step.object ? "" : " (removed)"));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"a.json", "secret.json", "z.json", "old.json (removed)"}));

  // The next opening finishes the pass before it reads anything.
  fs::remove(work() / "z.json");
  MemoryBackend reopened;
  ASSERT_TRUE(b.load_into(reopened));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(file("a.json"), "2");
  EXPECT_EQ(file("z.json"), "3");
  EXPECT_FALSE(exists("old.json"));
  EXPECT_EQ(text(reopened.read("secret.json").value()), R"({"value":"hush-hush"})");
  EXPECT_FALSE(reopened.read("old.json"));

  // Cut, foreign or only half-named journals are dropped untouched.
  const std::string whole = flush_journal::encode({{"a.json", bytes("9")}, {"z.json", std::nullopt}});
  // A journal naming an object the repository lacks cannot be finished.
  const std::string missing_object =
      flush_journal::encode({{"a.json", bytes("9")}, {"z.json", std::nullopt}}, {std::string(40, 'e')});
  for (const std::string& bad : {whole.substr(0, whole.size() - 1), std::string("{}"), whole + "x", missing_object}) {
    write_text(journal, bad);
    MemoryBackend again;
    ASSERT_TRUE(b.load_into(again));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(file("a.json"), "2");
    EXPECT_EQ(file("z.json"), "3");
  }
  write_text(journal.string() + ".tmp", whole);
  MemoryBackend again;
  ASSERT_TRUE(b.load_into(again));
  EXPECT_FALSE(fs::exists(journal.string() + ".tmp"));
  EXPECT_EQ(file("a.json"), "2");
}

TEST_F(TreeTest, CommitStepMakesOneCommitAndSkipsWhenClean) {
  auto b = make_backend(work());
  MemoryBackend store;
  put(store, ".gitignore", ".drive-cas/\n.drive-local/\n");
  put(store, "profile.json", R"({"name":"p"})");
  put(store, "drive/l.json", R"({"syncPolicy":"local"})");
  SyncMetrics m;
  ASSERT_TRUE(b.flush_and_commit(store, m));
  EXPECT_EQ(commit_count(work()), 1);
  EXPECT_EQ(subjects(work()), "Sync from database");
  EXPECT_EQ(committed_files(work()), ".gitignore\nprofile.json");  // the local copy is never committed
  EXPECT_EQ(b.status(), SyncStatus::committing());
  EXPECT_TRUE(m.skipped.empty());

  b.mark_synced_generation(store.mutation_generation());
  SyncMetrics clean;
  ASSERT_TRUE(b.flush_and_commit(store, clean));
  EXPECT_EQ(clean.skipped, (std::vector<std::string>{"flush", "status", "commit"}));
  EXPECT_EQ(clean.flush_ms + clean.status_ms + clean.commit_ms, 0u);
  EXPECT_EQ(commit_count(work()), 1);

  // A write that brings back the same bytes makes no commit: an empty one
  // would travel to the remote and to every contact.
  put(store, "profile.json", R"({"name":"p"})");
  SyncMetrics same;
  ASSERT_TRUE(b.flush_and_commit(store, same));
  EXPECT_EQ(same.skipped, (std::vector<std::string>{std::string(kStatusEmptySkip), "commit"}));
  EXPECT_EQ(commit_count(work()), 1);

  // No synced generation: never clean, so the tree is looked at, and a
  // tree that holds what the last commit holds still makes none.
  b.mark_synced_generation(std::nullopt);
  SyncMetrics again;
  ASSERT_TRUE(b.flush_and_commit(store, again));
  EXPECT_EQ(again.skipped, (std::vector<std::string>{std::string(kStatusEmptySkip), "commit"}));
  EXPECT_EQ(commit_count(work()), 1);
  put(store, "profile.json", R"({"name":"q"})");
  SyncMetrics changed;
  ASSERT_TRUE(b.flush_and_commit(store, changed));
  EXPECT_TRUE(changed.skipped.empty());
  EXPECT_EQ(commit_count(work()), 2);

  // A missing repository fails even a clean pass.
  auto gone = make_backend(t_ / "nowhere");
  gone.mark_synced_generation(store.mutation_generation());
  SyncMetrics m2;
  EXPECT_FALSE(gone.flush_and_commit(store, m2));
}

TEST_F(TreeTest, LoadOpensEnvelopesLaysLocalCopiesOverAndSeedsTheSnapshot) {
  const Schema schema = mailbox_schema();
  const Bytes envelope = transform_for_flush(schema, "secret.json", bytes(R"({"value":"s"})"), "pw").value();
  write_text(work() / "secret.json", text(envelope));
  write_text(work() / "profile.json", "{}");
  write_text(work() / "schema.json", "{\"x\":1}");
  write_text(work() / "drive/a.json", "tracked");
  write_text(work() / ".drive-local/drive/a.json", R"({"syncPolicy":"local"})");
  write_text(work() / ".drive-local/drive/b.json", R"({"syncPolicy":"local"})");
  auto b = make_backend(work());
  MemoryBackend store;
  ASSERT_TRUE(b.load_into(store));
  EXPECT_EQ(text(store.read("secret.json").value()), R"({"value":"s"})");
  EXPECT_EQ(text(store.read("drive/a.json").value()), R"({"syncPolicy":"local"})");
  EXPECT_TRUE(store.read("drive/b.json"));
  EXPECT_TRUE(store.read(".gitignore"));
  EXPECT_EQ(store.mutation_generation(), 6u);
  EXPECT_EQ(b.flushed_snapshot().size(), 6u);

  // The write-back of an unchanged store touches nothing: the envelope stays.
  ASSERT_TRUE(b.flush_from(store));
  EXPECT_EQ(bytes(file("secret.json")), envelope);
  EXPECT_EQ(file("drive/a.json"), "tracked");

  // Plain text of an encrypted type loads unchanged, is not current, and the
  // next flush turns it into an envelope.
  write_text(work() / "secret.json", R"({"value":"plain"})");
  MemoryBackend again;
  ASSERT_TRUE(b.load_into(again));
  EXPECT_FALSE(b.flushed_snapshot().contains("secret.json"));
  ASSERT_TRUE(b.flush_from(again));
  EXPECT_TRUE(is_envelope(bytes(file("secret.json"))));
}

TEST_F(TreeTest, LoadFailuresLeaveStoreAndSnapshot) {
  const Schema schema = mailbox_schema();
  write_text(work() / "secret.json",
             text(transform_for_flush(schema, "secret.json", bytes("{}"), "right").value()));
  // A local copy that does not open is skipped without a message.
  write_text(work() / ".drive-local/secret.json", "{\"version\":1,\"kdf\":1,\"aead\":1,\"salt\":1,\"nonce\":1,"
                                                  "\"ciphertext\":1}");
  struct Case {
    std::optional<std::string> password;
    const char* error;
  };
  const Case cases[] = {
      {std::nullopt, "storage: encryption password is required for encrypted schema types"},
      {std::string("  "), "storage: encryption password is required for encrypted schema types"},
      {std::string("wrong"), "storage: wrong encryption password or corrupted ciphertext"},
  };
  for (const auto& c : cases) {
    auto b = make_backend(work(), {}, c.password);
    b.set_flushed_snapshot({{"keep", bytes("k")}});
    MemoryBackend store;
    put(store, "old", "x");
    auto r = b.load_into(store);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_TRUE(store.read("old"));
    EXPECT_EQ(b.flushed_snapshot().size(), 1u);
  }
  auto b = make_backend(work(), {}, std::string("right"));
  MemoryBackend store;
  put(store, "old", "x");
  ASSERT_TRUE(b.load_into(store));
  EXPECT_FALSE(store.read("old"));  // the store holds exactly the tree
  EXPECT_EQ(text(store.read("secret.json").value()), "{}");
}

}  // namespace
