// History and network operations against the real git program.
#include <fstream>

#include "fixture.hpp"
#include "git_core/listing.hpp"
#include "git_core/run.hpp"

using namespace git_core;
using namespace testutil;

namespace {

const Signature kSig("Sync Bot", "bot@example.invalid");

NativeRepo init_at(const fs::path& p) {
  auto r = NativeRepo::init(p);
  EXPECT_TRUE(r) << r.error();
  return *r;
}

int commit_count(const fs::path& repo) {
  return std::stoi(sh_out("git -C " + q(repo) + " rev-list --count HEAD"));
}

std::string detail_lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

TEST(History, CommitsEverythingButIgnoredFiles) {
  TempDir t;
  NativeRepo r = init_at(t / "w");
  EXPECT_EQ(r.rev_parse("HEAD").value(), std::nullopt) << "no commit yet is none, not an error";
  EXPECT_TRUE(r.list_branches().value().empty());

  ASSERT_TRUE(r.write_file(".gitignore", bytes("local/\n")));
  ASSERT_TRUE(r.write_file("doc.json", bytes("{}")));
  fs::create_directories(t / "w/local");
  std::ofstream(t / "w/local/secret.db") << "local only";
  std::ofstream(t / "w/plain.txt") << "not staged in process, added by commit";

  auto first = r.commit("Sync from database", kSig);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, head_of(t / "w"));
  EXPECT_EQ(sh_out("git -C " + q(t / "w") + " ls-tree -r --name-only HEAD"), ".gitignore\ndoc.json\nplain.txt")
      << "ignored local-only folder is not committed";
  EXPECT_EQ(sh_out("git -C " + q(t / "w") + " log -1 --format=%an/%ae/%cn/%ce/%s"),
            "Sync Bot/bot@example.invalid/Sync Bot/bot@example.invalid/Sync from database");

  // Deletions are committed, and a commit without changes is still made.
  fs::remove(t / "w/plain.txt");
  auto second = r.commit("again", kSig);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  auto third = r.commit("empty", kSig);
  ASSERT_TRUE(third);
  EXPECT_EQ(commit_count(t / "w"), 3);
  EXPECT_EQ(sh_out("git -C " + q(t / "w") + " ls-tree -r --name-only HEAD"), ".gitignore\ndoc.json");
  auto st = r.status();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->empty());
}

TEST(History, FilesAtRevisionsAreRawAndUnquoted) {
  TempDir t;
  NativeRepo r = init_at(t / "w");
  const std::string binary("\x89PNG\r\n\x1a\n\x00\xff\xc3\x28", 12);
  const std::vector<std::string> names = {"bin.dat", "d/tab\tname", "d/new\nline", "quote\"d", "\xc3\xbcn\xc3\xaf" "code",
                                          " lead space"};
  for (const auto& n : names) ASSERT_TRUE(r.write_file(n == " lead space" ? "x" : n, bytes(n == "bin.dat" ? binary : n)));
  std::ofstream(t / "w/ lead space") << "s";
  ASSERT_TRUE(r.commit("c", kSig));

  auto got = r.read_file_at("HEAD", "bin.dat");
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(*got);
  EXPECT_EQ(text(**got), binary) << "bytes at a revision come back exactly";
  auto tabbed = r.read_file_at(" HEAD ", "/d/tab\tname");
  ASSERT_TRUE(tabbed && *tabbed);
  EXPECT_EQ(text(**tabbed), "d/tab\tname");

  auto files = r.list_files_at("HEAD");
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> want = {" lead space", "bin.dat", "d/new\nline", "d/tab\tname", "quote\"d", "x",
                                   "\xc3\xbcn\xc3\xaf" "code"};
  EXPECT_EQ(*files, want);

  struct Missing { const char* rev; const char* path; };
  for (const Missing& m : {Missing{"HEAD", "nope"}, Missing{"no-such-rev", "bin.dat"}, Missing{"HEAD", "d/nope/x"},
                           Missing{"0123456789012345678901234567890123456789", "x"}}) {
    auto none = r.read_file_at(m.rev, m.path);
    ASSERT_TRUE(none) << m.rev << ":" << m.path << " " << none.error();
    EXPECT_FALSE(*none) << m.rev << ":" << m.path;
  }
  auto bad = r.list_files_at("no-such-rev");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("no-such-rev"), std::string::npos) << bad.error();
}

TEST(History, RevisionsAndAncestry) {
  TempDir t;
  NativeRepo r = init_at(t / "w");
  ASSERT_TRUE(r.write_file("a", bytes("1")));
  const std::string c1 = r.commit("1", kSig).value();
  ASSERT_TRUE(r.write_file("a", bytes("2")));
  const std::string c2 = r.commit("2", kSig).value();
  EXPECT_EQ(r.rev_parse(" HEAD ").value(), c2);
  EXPECT_EQ(r.rev_parse("HEAD~1").value(), c1);
  EXPECT_EQ(r.rev_parse("nope").value(), std::nullopt);
  EXPECT_TRUE(r.is_ancestor(c1, c2).value());
  EXPECT_FALSE(r.is_ancestor(c2, c1).value());
  EXPECT_TRUE(r.is_ancestor("HEAD", "HEAD").value());
  auto err = r.is_ancestor("no-such", "HEAD");
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().message.find("no-such"), std::string::npos) << err.error();

  // Revisions that look like options stay revisions.
  const fs::path planted = t / "planted";
  const std::string opt = "--output=" + planted.native();
  EXPECT_EQ(r.rev_parse(opt).value(), std::nullopt);
  EXPECT_FALSE(r.is_ancestor(opt, "HEAD"));
  EXPECT_FALSE(r.list_files_at(opt));
  auto shown = r.read_file_at(opt, "a");
  EXPECT_TRUE(!shown || !*shown);
  EXPECT_FALSE(fs::exists(planted));

  ASSERT_EQ(sh("git -C " + q(t / "w") + " branch zeta && git -C " + q(t / "w") + " branch Alpha"), 0);
  auto branches = r.list_branches();
  ASSERT_TRUE(branches);
  EXPECT_EQ(*branches, (std::vector<BranchInfo>{{"Alpha", false}, {"main", true}, {"zeta", false}}));
}

TEST(History, RemotesFetchPullPush) {
  TempDir t;
  make_bare(t / "origin.git");
  NativeRepo r = init_at(t / "w");
  ASSERT_TRUE(r.add_remote("origin", (t / "nowhere").native()));
  ASSERT_TRUE(r.add_remote(" origin ", (t / "origin.git").native())) << "existing remote gets the new URL";
  EXPECT_EQ(remote_get_url(t / "w", "origin"), (t / "origin.git").native());
  EXPECT_EQ(remote_get_url(t / "w", "missing"), "");
  EXPECT_TRUE(r.remove_remote("missing"));

  ASSERT_TRUE(r.write_file("a", bytes("1")));
  const std::string c1 = r.commit("1", kSig).value();
  auto pushed = r.push(RemoteOpts{});
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(head_of(t / "origin.git", "main"), c1);
  EXPECT_EQ(sh_out("git -C " + q(t / "w") + " rev-parse --abbrev-ref main@{upstream}"), "origin/main");

  // A second clone moves ahead; fetch then fast-forward pull.
  git_clone((t / "origin.git").native(), t / "other");
  commit_file(t / "other", "b", "2");
  ASSERT_EQ(sh("git -C " + q(t / "other") + " push -q origin main"), 0);
  ASSERT_TRUE(r.fetch(RemoteOpts{}.with_remote("  ")));
  EXPECT_EQ(r.rev_parse("origin/main").value(), head_of(t / "other"));
  EXPECT_EQ(r.rev_parse("HEAD").value(), c1);
  ASSERT_TRUE(r.pull(RemoteOpts{}));
  EXPECT_EQ(r.rev_parse("HEAD").value(), head_of(t / "other"));

  // Divergence: the pull refuses to merge; a plain push is rejected; a lease push wins.
  commit_file(t / "other", "c", "3");
  ASSERT_EQ(sh("git -C " + q(t / "other") + " push -q origin main"), 0);
  ASSERT_TRUE(r.write_file("local", bytes("mine")));
  ASSERT_TRUE(r.commit("mine", kSig));
  ASSERT_TRUE(r.fetch(RemoteOpts{}));
  auto pulled = r.pull(RemoteOpts{});
  ASSERT_FALSE(pulled);
  EXPECT_NE(detail_lower(pulled.error().message).find("fast-forward"), std::string::npos) << pulled.error();
  auto rejected = r.push(RemoteOpts{});
  ASSERT_FALSE(rejected);
  EXPECT_NE(rejected.error().message.find("rejected"), std::string::npos) << rejected.error();
  ASSERT_TRUE(r.push_force_with_lease(RemoteOpts{}));
  EXPECT_EQ(head_of(t / "origin.git", "main"), r.rev_parse("HEAD").value().value());

  ASSERT_TRUE(r.remove_remote("origin"));
  EXPECT_EQ(remote_get_url(t / "w", "origin"), "");
  auto no_remote = r.fetch(RemoteOpts{});
  ASSERT_FALSE(no_remote);
  EXPECT_NE(no_remote.error().message.find("does not appear to be a git repository"), std::string::npos);
}

TEST(History, CloneCreatesParentsAndReportsGitErrors) {
  TempDir t;
  make_bare(t / "origin.git");
  git_clone((t / "origin.git").native(), t / "seed");
  commit_file(t / "seed", "a", "1");
  ASSERT_EQ(sh("git -C " + q(t / "seed") + " push -q origin main"), 0);
  auto c = NativeRepo::clone((t / "origin.git").native(), t / "x/y/clone", RemoteOpts{});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(text(c->read_file("a").value()), "1");
  auto missing = NativeRepo::clone((t / "missing.git").native(), t / "x/none", RemoteOpts{});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("does not exist"), std::string::npos) << missing.error();
  EXPECT_FALSE(fs::exists(t / "x/none"));
}

TEST(History, ConfiguredRemotesUseOnlyAllowedTransports) {
  TempDir t;
  NativeRepo r = init_at(t / "w");
  // A transport git would otherwise accept from the configuration.
  ASSERT_EQ(sh("git -C " + q(t / "w") + " config remote.origin.url fd::7"), 0);
  auto f = r.fetch(RemoteOpts{});
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().message.find("not allowed"), std::string::npos) << f.error();
}

// What a poll reads from a clone, in process: the same answers git gives.
TEST(History, ATreeReaderAnswersWhatGitAnswers) {
  TempDir t;
  make_bare(t / "remote.git");
  git_clone((t / "remote.git").native(), t / "seed");
  commit_file(t / "seed", "profile-public.json", "{\"id\":\"p\"}");
  commit_file(t / "seed", "outbound/a.json", "{\"id\":\"a\"}");
  commit_file(t / "seed", "outbound/deep/b.json", std::string("\0\x01\xff", 3));
  ASSERT_EQ(sh("git -C " + q(t / "seed") + " push -q origin main"), 0);
  const std::string first = head_of(t / "seed");
  commit_file(t / "seed", "outbound/c.json", "{}");
  ASSERT_EQ(sh("git -C " + q(t / "seed") + " push -q origin main"), 0);
  git_clone((t / "remote.git").native(), t / "clone");
  ASSERT_EQ(sh("git -C " + q(t / "clone") + " fetch -q origin"), 0);
  ASSERT_EQ(sh("git -C " + q(t / "clone") + " checkout -q --detach " + first), 0);

  auto native = NativeRepo::open(t / "clone");
  ASSERT_TRUE(native) << native.error();
  auto reader = TreeReader::open(t / "clone");
  ASSERT_TRUE(reader) << reader.error();
  for (const char* rev : {"origin/main", "origin/master", "FETCH_HEAD", "HEAD", "main", first.c_str(), "no-such",
                          "origin/main~1", ""}) {
    SCOPED_TRACE(rev);
    EXPECT_EQ(reader->resolve(rev), native->rev_parse(rev).value());
    const std::string commit = reader->resolve(rev).value_or("");
    if (commit.empty()) continue;
    EXPECT_EQ(reader->list_files(commit).value(), native->list_files_at(commit).value());
    for (const char* path : {"profile-public.json", "outbound/a.json", "outbound/deep/b.json", "/outbound/c.json",
                             "outbound", "missing.json", "outbound/deep/none.json"}) {
      SCOPED_TRACE(path);
      auto mine = reader->read_file(commit, path);
      ASSERT_TRUE(mine) << mine.error();
      // A folder is no file to read.
      if (std::string_view(path) == "outbound") {
        EXPECT_EQ(*mine, std::nullopt);
        continue;
      }
      EXPECT_EQ(*mine, native->read_file_at(commit, path).value());
    }
  }
  EXPECT_FALSE(reader->read_file("HEAD", "../escape").has_value());
  // HEAD detached names no branch; on a branch it names that one.
  EXPECT_EQ(reader->current_branch(), "");
  ASSERT_EQ(sh("git -C " + q(t / "clone") + " checkout -q main"), 0);
  EXPECT_EQ(TreeReader::open(t / "clone")->current_branch(), "main");
  // An unborn branch is none to read from.
  init_at(t / "empty");
  EXPECT_EQ(TreeReader::open(t / "empty")->current_branch(), "");
  EXPECT_FALSE(TreeReader::open(t / "nowhere").has_value());
}
