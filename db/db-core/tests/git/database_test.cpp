// A database opened on a mailbox working tree with envelopes, written through
// its GraphQL API and committed by the write pass; the facade with and
// without a git backend.
#include "db_core/encryption.hpp"
#include "db_core/git/database_git.hpp"
#include "git_fixture.hpp"

using namespace db_core;
using namespace gitfx;

namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  fs::path origin() const { return t_ / "origin.git"; }
  fs::path work() const { return t_ / "work"; }
  void SetUp() override { make_bare(origin()); }

  DbResult<Database> open_mailbox(std::optional<std::string> password = std::string("pw"),
                                  Schema schema = mailbox_schema()) {
    auto backend = GitBackend::from_parts(work().native(), {tracked(origin(), "origin")}, std::nullopt,
                                          std::move(password), mailbox_schema());
    if (auto a = backend.attach_worker(); !a) return std::unexpected(a.error());
    return open_with_git_plan(std::move(backend), std::move(schema), nullptr);
  }
  std::string status_text() const { return sh_out("git -C " + q(work()) + " status --porcelain"); }
  static void mutate(const Database& db, const std::string& query) {
    auto r = db.execute({query, support::Json::object(), ""});
    ASSERT_TRUE(r.errors.empty()) << r.to_json().dump();
  }

  TempDir t_;
};

TEST_F(DatabaseTest, OpenWriteThroughApiAndCommitOnce) {
  auto db = open_mailbox();
  ASSERT_TRUE(db) << db.error().message();
  // The bootstrap reached the working tree, uncommitted.
  EXPECT_TRUE(fs::exists(work() / "schema.json"));
  EXPECT_TRUE(fs::exists(work() / "schemaVersion.json"));
  EXPECT_NE(read_text(work() / ".gitignore").find(".drive-local/"), std::string::npos);
  EXPECT_EQ(commit_count(work()), 0);
  EXPECT_EQ(git_workdir(*db), work().native());

  mutate(*db, R"(mutation { updateSecret(value: "hush") { value } })");
  mutate(*db, R"(mutation { updateProfile(name: "Ada") { name } })");
  mutate(*db, R"(mutation { createDriveEntry(id: "mine", name: "n", syncPolicy: "local") { id } })");
  auto out = push_local(*db);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, SyncOutcome::Synced);
  EXPECT_EQ(commit_count(work()), 1);
  EXPECT_EQ(subjects(work()), "Sync from database");
  EXPECT_EQ(status_text(), "");
  const std::string files = committed_files(work());
  EXPECT_EQ(files.find("drive/mine.json"), std::string::npos) << files;
  EXPECT_EQ(files.find(".drive-local"), std::string::npos) << files;
  EXPECT_TRUE(fs::exists(work() / ".drive-local/drive/mine.json"));
  const Bytes secret = bytes(read_text(work() / "secret.json"));
  ASSERT_TRUE(is_envelope(secret));
  EXPECT_NE(text(db_core::open("pw", secret).value()).find("hush"), std::string::npos);

  // Nothing changed: no commit.
  ASSERT_TRUE(push_local(*db));
  EXPECT_EQ(commit_count(work()), 1);
  ASSERT_TRUE(last_sync_metrics(*db));
  EXPECT_EQ(last_sync_metrics(*db)->skipped.front(), "flush");

  // The facade with a backend.
  EXPECT_EQ(git_remotes(*db), (std::vector<std::pair<std::string, std::string>>{{origin().native(), "origin"}}));
  ASSERT_TRUE(own_sync_report(*db));
  EXPECT_TRUE(own_sync_report(*db)->dirty);
  ASSERT_TRUE(git_supervisor(*db));
  EXPECT_TRUE(git_supervisor(*db)->get(work().native()));
  EXPECT_EQ(git_remote_listings(*db), (std::vector<RemoteListingRow>{{origin().native(), "origin", false}}));
  set_socks_proxy(*db, std::string(" socks5h://127.0.0.1:9 "));
  EXPECT_EQ(db->git->socks_proxy(), "socks5h://127.0.0.1:9");
  ASSERT_TRUE(conflicts(*db));
  EXPECT_TRUE(conflicts(*db)->empty());
  auto res = resolve_conflict(*db, "secret.json", ConflictChoice::first_remote());
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "not found: secret.json");

  // Reopened on the same tree: the envelope is opened, the local copy laid
  // over, and the write-back leaves every file as it was.
  db->git.reset();
  auto again = open_mailbox();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(status_text(), "");
  EXPECT_EQ(bytes(read_text(work() / "secret.json")), secret);
  EXPECT_TRUE(again->backend().read("drive/mine.json"));
  auto q = again->execute({"{ secret { value } }", support::Json::object(), ""});
  EXPECT_EQ(q.to_json().dump(), R"({"data":{"secret":{"value":"hush"}}})");

  // Removing the local-only document removes its local copy as well.
  mutate(*again, R"(mutation { deleteDriveEntry(id: "mine") })");
  ASSERT_TRUE(push_local(*again));
  EXPECT_FALSE(fs::exists(work() / ".drive-local/drive/mine.json"));
  again->git.reset();
  auto third = open_mailbox();
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->backend().read("drive/mine.json"));
}

TEST_F(DatabaseTest, FailedOpeningsLeaveTheTree) {
  ASSERT_TRUE(open_mailbox());
  // Plain text of an encrypted type comes out of the write-back sealed.
  write_text(work() / "secret.json", R"({"id":"x","value":"plain"})");
  {
    auto db = open_mailbox();
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_TRUE(is_envelope(bytes(read_text(work() / "secret.json"))));
  }
  ASSERT_EQ(sh("cd " + q(work()) + " && git add -A && git -c user.name=x -c user.email=x@y commit -q -m base"), 0);

  Schema other = mailbox_schema();
  other.app = "other";
  Schema older = mailbox_schema();
  older.version = 0;
  struct Case {
    std::optional<std::string> password;
    Schema schema;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, mailbox_schema(), "storage: encryption password is required for encrypted schema types"},
      {std::string(" "), mailbox_schema(), "storage: encryption password is required for encrypted schema types"},
      {std::string("wrong"), mailbox_schema(), "storage: wrong encryption password or corrupted ciphertext"},
      {std::string("pw"), other, "app mismatch: found messaging, expected other"},
      {std::string("pw"), older, "schema version 1 is newer than supported 0"},
  };
  for (const auto& c : cases) {
    auto db = open_mailbox(c.password, c.schema);
    ASSERT_FALSE(db) << c.error;
    EXPECT_EQ(db.error().message(), c.error);
    EXPECT_EQ(status_text(), "") << c.error;
  }
}

TEST(DatabaseWithoutGit, FacadeAnswersEmpty) {
  auto db = Database::memory(mailbox_schema());
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_TRUE(git_remotes(*db).empty());
  EXPECT_TRUE(git_remote_listings(*db).empty());
  EXPECT_EQ(git_workdir(*db), std::nullopt);
  EXPECT_FALSE(git_supervisor(*db));
  EXPECT_EQ(own_sync_report(*db), std::nullopt);
  EXPECT_EQ(last_sync_metrics(*db), std::nullopt);
  mark_git_dirty(*db);
  set_socks_proxy(*db, std::string("socks5h://127.0.0.1:9"));
  auto out = push_local(*db);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, SyncOutcome::Synced);
  EXPECT_EQ(db->backend().status(), SyncStatus::synced("just now"));
  EXPECT_TRUE(conflicts(*db)->empty());
  auto r = resolve_conflict(*db, "", ConflictChoice::local());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "not found: ");
}

}  // namespace

namespace {

// A kill in the middle of a write used to leave a row file cut short; a file
// that holds no readable document must not stop the mailbox from opening or
// from taking writes.
TEST_F(DatabaseTest, UnreadableRowFilesAreReadFromTheLastCommit) {
  {
    auto db = open_mailbox();
    ASSERT_TRUE(db) << db.error().message();
    mutate(*db, R"(mutation { updateSecret(value: "hush") { value } })");
    mutate(*db, R"(mutation { createDriveEntry(id: "a", name: "kept") { id } })");
    ASSERT_TRUE(push_local(*db));
    db->git.reset();
  }
  // Cut where the commit knows better; a row that no commit holds.
  write_text(work() / "secret.json", "");
  write_text(work() / "drive/a.json", "{\"id\": \"a\", \"na");
  write_text(work() / "drive/b.json", "not json");
  auto db = open_mailbox();
  ASSERT_TRUE(db) << db.error().message();
  std::vector<RecoveredFile> found = db->git->recovered_files();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].path, "drive/a.json");
  EXPECT_TRUE(found[0].from_commit);
  EXPECT_EQ(found[1].path, "drive/b.json");
  EXPECT_FALSE(found[1].from_commit);
  EXPECT_TRUE(found[1].problem.starts_with("invalid json")) << found[1].problem;
  EXPECT_EQ(found[2].path, "secret.json");
  EXPECT_TRUE(found[2].from_commit);

  auto q = db->execute({"{ secret { value } driveEntry(id: \"a\") { id name } }", support::Json::object(), ""});
  EXPECT_EQ(q.to_json().dump(), R"({"data":{"driveEntry":{"id":"a","name":"kept"},"secret":{"value":"hush"}}})");
  // The opening's write-back already put readable files in their place, and
  // writes go on.
  EXPECT_TRUE(is_envelope(bytes(read_text(work() / "secret.json"))));
  EXPECT_EQ(read_text(work() / "drive/b.json"), "not json") << "nothing better to read: left for the user";
  mutate(*db, R"(mutation { updateSecret(value: "again") { value } })");
  ASSERT_TRUE(push_local(*db));
  EXPECT_EQ(status_text(), "");
  db->git.reset();
  auto reopened = open_mailbox();
  ASSERT_TRUE(reopened);
  ASSERT_EQ(reopened->git->recovered_files().size(), 1u);
  EXPECT_EQ(reopened->git->recovered_files()[0].path, "drive/b.json");
}

}  // namespace
