// One work tree used from several threads at once, as the program does: a
// write pass stages and commits in process while the supervisor's threads
// push and list, and readers open the repository, its files and objects.
// libgit2 sizes a file by its path before it opens it, so any file it reads
// that changes size under it fails that read (or reads part of the new file).
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "git_core/listing.hpp"

using namespace git_core;
using namespace testutil;

namespace {

struct FileStamp {
  ino_t ino = 0;
  std::int64_t mtime_ns = 0;
  off_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, st.st_size};
}

// A work tree whose "main" already went to its bare origin once.
struct Pushed {
  TempDir t;
  fs::path origin = t / "origin.git";
  fs::path work = t / "work";
  NativeRepo repo = [this] {
    make_bare(origin);
    auto r = NativeRepo::init(work);
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(r->add_remote("origin", origin.native()));
    EXPECT_TRUE(r->write_file("seed.json", bytes("{}")));
    EXPECT_TRUE(r->write_file("docs/last.json", bytes("{}")));
    EXPECT_TRUE(r->commit("seed", Signature("Db", "db@example.invalid")));
    auto pushed = r->push(RemoteOpts{});
    EXPECT_TRUE(pushed) << pushed.error();
    return *r;
  }();
};

}  // namespace

// What a push sets up it sets once: once the branch follows its remote, a
// push leaves the repository's configuration file as it was, so readers in
// process never see it replaced.
TEST(SharedWorkTree, APushOnceTrackingLeavesTheConfigurationAlone) {
  Pushed p;
  const fs::path config = p.work / ".git" / "config";
  EXPECT_EQ(sh_out("git -C " + q(p.work) + " rev-parse --abbrev-ref main@{upstream}"), "origin/main");
  const FileStamp before = stamp_of(config);
  ASSERT_TRUE(p.repo.write_file("a.json", bytes("1")));
  ASSERT_TRUE(p.repo.commit("a", Signature("Db", "db@example.invalid")));
  for (auto push : {&NativeRepo::push, &NativeRepo::push_force_with_lease}) {
    auto pushed = (p.repo.*push)(RemoteOpts{});
    ASSERT_TRUE(pushed) << pushed.error();
  }
  EXPECT_EQ(stamp_of(config), before);
  EXPECT_EQ(head_of(p.origin, "main"), head_of(p.work));

  // A branch that follows another remote, or none, is set to follow this
  // one, as before.
  ASSERT_EQ(sh("git -C " + q(p.work) + " remote add other " + q(p.origin)), 0);
  for (const std::string& unset : {"git -C " + q(p.work) + " config branch.main.remote other",
                                  "git -C " + q(p.work) + " config --unset branch.main.merge",
                                  "git -C " + q(p.work) + " config --remove-section branch.main"}) {
    SCOPED_TRACE(unset);
    ASSERT_EQ(sh(unset), 0);
    auto pushed = p.repo.push(RemoteOpts{});
    ASSERT_TRUE(pushed) << pushed.error();
    EXPECT_EQ(sh_out("git -C " + q(p.work) + " rev-parse --abbrev-ref main@{upstream}"), "origin/main");
  }
  auto other = p.repo.push(RemoteOpts{}.with_remote("other"));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(sh_out("git -C " + q(p.work) + " rev-parse --abbrev-ref main@{upstream}"), "other/main");
}

// Writes, pushes and reads of one work tree on threads of their own for a
// few seconds: no read fails and every read sees what was written.
TEST(SharedWorkTree, ReadersBesideWritesAndPushesNeverFail) {
  Pushed p;
  std::atomic<bool> stop{false};
  std::mutex errors_lock;
  std::vector<std::string> errors;
  auto fail = [&](std::string what) {
    std::lock_guard lock(errors_lock);
    if (errors.size() < 20) errors.push_back(std::move(what));
  };
  std::atomic<int> pushes{0}, passes{0}, reads{0};

  // The write pass: objects first, then the files staged and committed.
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      const std::string doc = "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(i % 97, 'x') + "\"}";
      std::vector<FileChange> changes{{"docs/" + std::to_string(i % 5) + ".json", bytes(doc)},
                                      {"docs/last.json", bytes(doc)}};
      auto stored = p.repo.store_objects(changes);
      if (!stored) {
        fail("storing objects: " + stored.error().message);
        continue;
      }
      auto done = p.repo.apply_and_commit(changes, false, "pass", Signature("Db", "db@example.invalid"), {}, *stored);
      if (!done) fail("write pass: " + done.error().message);
      ++passes;
    }
  });
  // The supervisor's half: pushes, lease pushes and listings.
  std::thread pusher([&] {
    for (int i = 0; !stop; ++i) {
      auto pushed = i % 3 == 2 ? p.repo.push_force_with_lease(RemoteOpts{}) : p.repo.push(RemoteOpts{});
      // A push may meet a commit under way; only libgit2's readers must not fail.
      if (!pushed && pushed.error().message.find("could not read") != std::string::npos) fail(pushed.error().message);
      auto reader = TreeReader::open(p.work);
      if (!reader) fail("opening to list: " + reader.error().message);
      else if (auto listed = reader->list_remote(RemoteOpts{}); !listed) fail("listing: " + listed.error().message);
      ++pushes;
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; !stop; ++i) {
        auto opened = NativeRepo::open(p.work);
        if (!opened) {
          fail("opening: " + opened.error().message);
          continue;
        }
        // Most rounds only open: an opening reads the configuration.
        if (i % 8 != 0) continue;
        if (auto bytes = opened->read_file("seed.json"); !bytes || text(*bytes) != "{}")
          fail("reading a file: " + (bytes ? text(*bytes) : bytes.error().message));
        auto reader = TreeReader::open(p.work);
        if (!reader) {
          fail("opening the tree reader: " + reader.error().message);
          continue;
        }
        const std::optional<std::string> head = reader->resolve("HEAD");
        if (!head) {
          fail("resolving HEAD");
          continue;
        }
        auto last = reader->read_file(*head, "docs/last.json");
        if (!last || !*last) fail("reading at HEAD: " + (last ? std::string("missing") : last.error().message));
        ++reads;
      }
    });
  }
  // Three seconds of it (dozens of pushes on a loaded machine), and on until
  // each side has done its work at least once, which a starved machine may
  // take longer for: the minute is a hang guard only.
  const auto start = std::chrono::steady_clock::now();
  const auto enough = [&] {
    const auto ran = std::chrono::steady_clock::now() - start;
    if (ran >= std::chrono::minutes(1)) return true;
    return pushes > 0 && passes > 0 && reads > 0 && (pushes >= 200 || ran >= std::chrono::seconds(3));
  };
  while (!enough()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  writer.join();
  pusher.join();
  for (std::thread& t : readers) t.join();
  EXPECT_GT(pushes.load(), 0);
  EXPECT_GT(passes.load(), 0);
  EXPECT_GT(reads.load(), 0);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  std::printf("%d pushes, %d write passes, %d reads\n", pushes.load(), passes.load(), reads.load());
}
