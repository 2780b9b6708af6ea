#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "db_core/storage.hpp"
#include "support/json.hpp"

namespace db_core {
namespace {

using support::Json;

std::string text(const DbResult<Bytes>& r) { return r ? std::string(r->begin(), r->end()) : "<error>"; }
std::uint64_t generation(const MemoryBackend& b) { return b.mutation_generation().value(); }

TEST(MemoryBackendTest, ReadWriteUnderNormalisedPaths) {
  MemoryBackend b;
  EXPECT_EQ(b.status(), SyncStatus::idle());
  EXPECT_EQ(generation(b), 0u);
  ASSERT_TRUE(b.write("/a.json", "{}"));
  EXPECT_EQ(text(b.read("a.json")), "{}");
  EXPECT_EQ(text(b.read("  a.json ")), "{}");
  EXPECT_EQ(b.read("c.json").error(), DbError(DbError::NotFound{"c.json"}));
  EXPECT_EQ(b.read("/x\\y.json").error(), DbError(DbError::NotFound{"x/y.json"}));
  EXPECT_EQ(b.read("").error(), DbError(DbError::NotFound{""}));
  EXPECT_EQ(b.read("a//b").error(), DbError(DbError::InvalidPath{"a//b"}));
  // Empty content and binary content are stored as they are.
  const Bytes binary = {0x00, 0xFF, 0x80, 0x0A};
  ASSERT_TRUE(b.write("bin", binary));
  EXPECT_EQ(b.read("bin").value(), binary);
  ASSERT_TRUE(b.write("empty", ""));
  EXPECT_TRUE(b.read("empty").value().empty());
}

TEST(MemoryBackendTest, GenerationCountsEverySuccessfulChange) {
  MemoryBackend b;
  ASSERT_TRUE(b.write("a.json", "1"));
  ASSERT_TRUE(b.write("a.json", "1"));  // same content still counts
  EXPECT_EQ(generation(b), 2u);
  (void)b.read("a.json");
  (void)b.list("");
  (void)b.sync();
  EXPECT_EQ(generation(b), 2u);
  // Failures change nothing.
  EXPECT_EQ(b.write("", "x").error(), DbError(DbError::InvalidPath{""}));
  EXPECT_EQ(b.write("/ ", "x").error(), DbError(DbError::InvalidPath{""}));
  EXPECT_EQ(b.write("..", "x").error(), DbError(DbError::InvalidPath{".."}));
  EXPECT_EQ(b.remove("").error(), DbError(DbError::InvalidPath{""}));
  EXPECT_EQ(b.remove("missing").error(), DbError(DbError::NotFound{"missing"}));
  EXPECT_EQ(generation(b), 2u);
  b.bump_generation();
  EXPECT_EQ(generation(b), 3u);
}

TEST(MemoryBackendTest, ListingDirectoriesFirstThenFiles) {
  MemoryBackend b;
  for (const char* p : {"drive/x.json", "drive/y/z.json", "drive/y/w.json", "drivers.json",
                        "drive/a/b/c.json", "drive/y"})
    ASSERT_TRUE(b.write(p, "12345"));
  const std::vector<StoreEntry> drive = {
      {"a", true, std::nullopt}, {"y", true, std::nullopt}, {"x.json", false, 5}, {"y", false, 5}};
  EXPECT_EQ(b.list("drive").value(), drive);
  EXPECT_EQ(b.list(" /drive").value(), drive);
  EXPECT_EQ(b.list("drive/").error(), DbError(DbError::InvalidPath{"drive/"}));
  const std::vector<StoreEntry> root = {{"drive", true, std::nullopt}, {"drivers.json", false, 5}};
  EXPECT_EQ(b.list("").value(), root);
  EXPECT_EQ(b.list("/").value(), root);
  EXPECT_TRUE(b.list("drive/x.json").value().empty());
  EXPECT_TRUE(b.list("nothing").value().empty());
  EXPECT_TRUE(b.list("dri").value().empty());
  EXPECT_EQ(b.list("a//b").error(), DbError(DbError::InvalidPath{"a//b"}));
}

TEST(MemoryBackendTest, RemoveFileOrWholeDirectory) {
  MemoryBackend b;
  for (const char* p : {"drive/x.json", "drive/y/z.json", "drive/y/w.json", "drivers.json"})
    ASSERT_TRUE(b.write(p, "1"));
  std::uint64_t before = generation(b);
  ASSERT_TRUE(b.remove("drive"));
  EXPECT_EQ(generation(b), before + 1);
  EXPECT_EQ(b.list("").value(), (std::vector<StoreEntry>{{"drivers.json", false, 1}}));
  EXPECT_EQ(b.remove("drive").error(), DbError(DbError::NotFound{"drive"}));
  ASSERT_TRUE(b.remove("/drivers.json"));
  EXPECT_EQ(b.read("drivers.json").error(), DbError(DbError::NotFound{"drivers.json"}));
}

TEST(MemoryBackendTest, CopiesShareTheSameStore) {
  MemoryBackend a;
  MemoryBackend b = a;
  StorageBackend& as_interface = b;
  ASSERT_TRUE(as_interface.write("x.json", "1"));
  EXPECT_EQ(text(a.read("x.json")), "1");
  EXPECT_EQ(generation(a), 1u);
  a.set_status(SyncStatus::error("push failed"));
  EXPECT_EQ(b.status(), SyncStatus::error("push failed"));
}

DocumentConflict conflict(std::string path, std::vector<RemoteDocument> remotes) {
  Json local = Json::object();
  local.push("id", "c1");
  return {std::move(path), "Contact", "c1", std::move(remotes), local};
}

Json object_ba() {
  Json nested = Json::object();
  nested.push("z", 1);
  nested.push("y", Json::array());
  Json o = Json::object();
  o.push("b", 2);
  o.push("a", std::move(nested));
  return o;
}

TEST(MemoryBackendTest, SyncAnswersByPendingConflicts) {
  MemoryBackend b;
  EXPECT_EQ(b.sync().value(), SyncOutcome::Synced);
  EXPECT_EQ(b.status(), SyncStatus::synced("just now"));
  b.set_conflicts({conflict("contacts/c1.json", {})});
  EXPECT_EQ(b.sync().value(), SyncOutcome::Conflict);
  EXPECT_EQ(b.status(), SyncStatus::conflict());
  EXPECT_EQ(b.conflicts().value().size(), 1u);
  EXPECT_EQ(sync_outcome_text(SyncOutcome::Synced), "Synced");
  EXPECT_EQ(sync_outcome_text(SyncOutcome::Conflict), "Conflict");
}

TEST(MemoryBackendTest, ResolveConflictByChoice) {
  struct Case {
    const char* what;
    ConflictChoice choice;
    std::vector<RemoteDocument> remotes;
    bool writes;
  };
  const std::vector<Case> cases = {
      {"local", ConflictChoice::local(), {{"origin", object_ba()}}, false},
      {"first remote", ConflictChoice::first_remote(), {{"origin", object_ba()}, {"backup-1", Json(1)}}, true},
      {"remote without versions", ConflictChoice::first_remote(), {}, false},
      {"named remote", ConflictChoice::remote_named("backup-1"), {{"origin", Json(1)}, {"backup-1", object_ba()}}, true},
  };
  const std::string pretty = "{\n  \"a\": {\n    \"y\": [],\n    \"z\": 1\n  },\n  \"b\": 2\n}";
  for (const auto& c : cases) {
    MemoryBackend b;
    ASSERT_TRUE(b.write("contacts/c1.json", "local"));
    b.set_conflicts({conflict("contacts/c1.json", c.remotes), conflict("contacts/c2.json", {})});
    (void)b.sync();
    std::uint64_t before = generation(b);
    ASSERT_TRUE(b.resolve_conflict("contacts/c1.json", c.choice)) << c.what;
    EXPECT_EQ(text(b.read("contacts/c1.json")), c.writes ? pretty : "local") << c.what;
    EXPECT_EQ(generation(b), before + (c.writes ? 1 : 0)) << c.what;
    auto left = b.conflicts().value();
    ASSERT_EQ(left.size(), 1u) << c.what;
    EXPECT_EQ(left[0].path, "contacts/c2.json");
    // One of two resolved: the status stays.
    EXPECT_EQ(b.status(), SyncStatus::conflict()) << c.what;
    ASSERT_TRUE(b.resolve_conflict("contacts/c2.json", ConflictChoice::local()));
    EXPECT_EQ(b.status(), SyncStatus::synced("just now")) << c.what;
  }
}

TEST(MemoryBackendTest, ResolveConflictFailuresChangeNothing) {
  MemoryBackend b;
  b.set_conflicts({conflict("contacts/c1.json", {{"origin", Json(1)}})});
  (void)b.sync();
  // The given path is compared as it is, not normalised.
  EXPECT_EQ(b.resolve_conflict("/contacts/c1.json", ConflictChoice::local()).error(),
            DbError(DbError::NotFound{"/contacts/c1.json"}));
  EXPECT_EQ(b.resolve_conflict("contacts/c1.json", ConflictChoice::remote_named("backup-9")).error(),
            DbError(DbError::NotFound{"contacts/c1.json@backup-9"}));
  EXPECT_EQ(b.conflicts().value().size(), 1u);
  EXPECT_EQ(b.status(), SyncStatus::conflict());
  EXPECT_EQ(generation(b), 0u);
}

TEST(MemoryBackendTest, ResolveWriteFailureComesAfterTheConflictIsGone) {
  MemoryBackend b;
  b.set_conflicts({conflict("a//b.json", {{"origin", Json(1)}})});
  EXPECT_EQ(b.resolve_conflict("a//b.json", ConflictChoice::first_remote()).error(),
            DbError(DbError::InvalidPath{"a//b.json"}));
  EXPECT_TRUE(b.conflicts().value().empty());
}

TEST(MemoryBackendTest, ConcurrentWritersAndReaders) {
  MemoryBackend b;
  constexpr int kThreads = 4;
  constexpr int kWrites = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([b, t]() mutable {
      for (int i = 0; i < kWrites; ++i) {
        std::string path = "rows/t" + std::to_string(t) + "/" + std::to_string(i) + ".json";
        EXPECT_TRUE(b.write(path, "x"));
        EXPECT_TRUE(b.read(path));
        EXPECT_TRUE(b.list("rows"));
        (void)b.sync();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(generation(b), static_cast<std::uint64_t>(kThreads * kWrites));
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(b.list("rows/t" + std::to_string(t)).value().size(), static_cast<std::size_t>(kWrites));
}

}  // namespace
}  // namespace db_core
