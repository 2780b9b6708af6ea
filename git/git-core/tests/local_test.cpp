// Work-tree operations in process, checked against what the git program sees.
#include <sys/stat.h>

#include <fstream>

#include "fixture.hpp"

using namespace git_core;
using namespace testutil;

namespace {

NativeRepo fresh_repo(const TempDir& t, const std::string& name = "w") {
  auto r = NativeRepo::init(t / name);
  EXPECT_TRUE(r) << r.error();
  return *r;
}

std::string ls_files(const NativeRepo& r) { return sh_out("git -C " + q(r.workdir()) + " ls-files -s"); }

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(LocalRepo, InitOpenExistsAndRemove) {
  TempDir t;
  EXPECT_FALSE(NativeRepo::exists_sync(t / "a/b"));
  auto opened = NativeRepo::open(t / "a/b");
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().message.empty());

  auto r = NativeRepo::init(t / "a/b");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(NativeRepo::exists_sync(t / "a/b"));
  EXPECT_TRUE(NativeRepo::open(t / "a/b"));
  EXPECT_FALSE(NativeRepo::open(t / "a")) << "parents are not searched";

  // A linked work tree has a ".git" file.
  commit_file(t / "a/b", "f", "x");
  ASSERT_EQ(sh("git -C " + q(t / "a/b") + " worktree add -q " + q(t / "linked") + " -b other"), 0);
  EXPECT_TRUE(fs::is_regular_file(t / "linked/.git"));
  EXPECT_TRUE(NativeRepo::exists_sync(t / "linked"));

  EXPECT_TRUE(NativeRepo::remove_workdir_sync(t / "a"));
  EXPECT_FALSE(fs::exists(t / "a"));
  EXPECT_TRUE(NativeRepo::remove_workdir_sync(t / "never-there")) << "missing counts as removed";
}

TEST(LocalRepo, PathRules) {
  struct Case { const char* in; const char* norm; const char* error; };
  const Case cases[] = {
      {"a.txt", "a.txt", nullptr}, {"  /a.txt ", "a.txt", nullptr}, {"///d/e", "d/e", nullptr},
      {"", "", nullptr}, {"/", "", nullptr}, {".", "", nullptr}, {" . ", "", nullptr},
      {"a..b", "a..b", nullptr}, {"d/./e/", "d/./e/", nullptr}, {"a\\..\\b", "a\\..\\b", nullptr},
      {"..", nullptr, "path must not contain '..'"}, {"a/../b", nullptr, "path must not contain '..'"},
      {"a/..", nullptr, "path must not contain '..'"}, {"/../etc/passwd", nullptr, "path must not contain '..'"},
  };
  for (const Case& c : cases) {
    auto n = normalize_rel_str(c.in);
    if (c.error) {
      ASSERT_FALSE(n) << c.in;
      EXPECT_EQ(n.error().message, c.error);
    } else {
      ASSERT_TRUE(n) << c.in;
      EXPECT_EQ(*n, c.norm);
      auto a = abs_path("/w", c.in);
      ASSERT_TRUE(a);
      EXPECT_EQ(*a, *n == "" ? fs::path("/w") : fs::path("/w") / c.norm);
    }
  }
}

TEST(LocalRepo, WriteStagesReadsBackAndRewritesOneEntry) {
  TempDir t;
  NativeRepo r = fresh_repo(t);
  const std::string binary("\x00\xff\xfe" "abc\x80\n", 8);
  ASSERT_TRUE(r.write_file(" /docs/a.bin", bytes(binary)));
  auto back = r.read_file("docs/a.bin");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(text(*back), binary) << "bytes come back exactly";
  EXPECT_EQ(read_text(t / "w/docs/a.bin"), binary);

  auto st = r.status();
  ASSERT_TRUE(st) << st.error();
  ASSERT_EQ(st->size(), 1u);
  EXPECT_EQ((*st)[0], (StatusEntry{"docs/a.bin", "staged"}));

  ASSERT_TRUE(r.write_file("docs/a.bin", bytes("second")));
  const std::string blob = sh_out("printf second | git hash-object --stdin");
  const std::string idx = ls_files(r);
  EXPECT_EQ(idx, "100644 " + blob + " 0\tdocs/a.bin") << "one entry, holding the second content";
  // git sees the stat data we recorded as current: nothing modified.
  EXPECT_EQ(sh_out("git -C " + q(r.workdir()) + " status --porcelain"), "A  docs/a.bin");
}

// What the program writes is ciphertext: blobs are stored uncompressed, in
// the form git reads back, and a blob already there is not written again.
TEST(LocalRepo, BlobsAreWrittenStoredAndReadByGit) {
  TempDir t;
  NativeRepo r = fresh_repo(t);
  const std::string content(300000, 'a');  // zlib would make this tiny
  ASSERT_TRUE(r.write_file("big.txt", bytes(content)));
  const std::string blob = sh_out("git -C " + q(r.workdir()) + " hash-object big.txt");
  const fs::path object = t / "w/.git/objects" / blob.substr(0, 2) / blob.substr(2);
  ASSERT_TRUE(fs::exists(object)) << object;
  EXPECT_GT(fs::file_size(object), content.size()) << "stored, not compressed";
  EXPECT_EQ(sh_out("git -C " + q(r.workdir()) + " cat-file -s " + blob), std::to_string(content.size()));
  EXPECT_EQ(sh_out("git -C " + q(r.workdir()) + " cat-file -p " + blob + " | md5sum"),
            sh_out("md5sum < " + q(r.workdir() / "big.txt")));
  EXPECT_EQ(sh_out("git -C " + q(r.workdir()) + " fsck --no-dangling 2>&1 | grep -v '^notice'"), "");
  const auto written = fs::last_write_time(object);
  ASSERT_TRUE(r.write_file("again.txt", bytes(content)));
  EXPECT_EQ(fs::last_write_time(object), written) << "the same blob is not written twice";
  auto back = r.read_file("big.txt");
  ASSERT_TRUE(back);
  EXPECT_EQ(text(*back).size(), content.size());
}

TEST(LocalRepo, IgnoredFilesAreWrittenButNotStaged) {
  TempDir t;
  NativeRepo r = fresh_repo(t);
  ASSERT_TRUE(r.write_file(".gitignore", bytes("local/\n*.tmp\n")));
  ASSERT_TRUE(r.write_file("local/cache/x.json", bytes("{}")));
  ASSERT_TRUE(r.write_file("deep/a.tmp", bytes("t")));
  ASSERT_TRUE(r.write_file("kept.json", bytes("k")));
  EXPECT_TRUE(fs::exists(t / "w/local/cache/x.json"));
  const std::string idx = ls_files(r);
  EXPECT_EQ(idx.find("local/"), std::string::npos);
  EXPECT_EQ(idx.find("a.tmp"), std::string::npos);
  auto st = r.status();
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, (std::vector<StatusEntry>{{".gitignore", "staged"}, {"kept.json", "staged"}}));
}

TEST(LocalRepo, StatusKindsAfterCommits) {
  TempDir t;
  NativeRepo r = fresh_repo(t);
  ASSERT_TRUE(r.write_file("a", bytes("1")));
  ASSERT_TRUE(r.write_file("b", bytes("1")));
  ASSERT_TRUE(r.write_file("c", bytes("1")));
  ASSERT_TRUE(r.commit("first", Signature("T", "t@example.invalid")));
  auto clean = r.status();
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->empty()) << "committed tree without changes";

  std::ofstream(t / "w/a") << "changed";
  fs::remove(t / "w/b");
  std::ofstream(t / "w/new") << "n";
  fs::create_directories(t / "w/newdir/sub");
  std::ofstream(t / "w/newdir/sub/f") << "n";
  ASSERT_TRUE(r.write_file("c", bytes("staged change")));
  std::ofstream(t / "w/c") << "and changed again";
  auto st = r.status();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(*st, (std::vector<StatusEntry>{{"a", "modified"},
                                           {"b", "deleted"},
                                           {"c", "modified"},
                                           {"c", "modified"},
                                           {"new", "untracked"},
                                           {"newdir/", "untracked"}}));
}

TEST(LocalRepo, RemoveFile) {
  TempDir t;
  NativeRepo r = fresh_repo(t);
  ASSERT_TRUE(r.write_file("x/gone", bytes("1")));
  ASSERT_TRUE(r.write_file("x/kept", bytes("1")));
  ASSERT_TRUE(r.remove_file("x/gone"));
  EXPECT_FALSE(fs::exists(t / "w/x/gone"));
  EXPECT_EQ(ls_files(r).find("x/gone"), std::string::npos);

  // Already deleted from disk: still leaves the index.
  fs::remove(t / "w/x/kept");
  ASSERT_TRUE(r.remove_file("x/kept"));
  EXPECT_EQ(ls_files(r), "");
  EXPECT_TRUE(r.remove_file("never/was")) << "missing parent folder is fine";

  fs::create_directories(t / "w/folder");
  auto f = r.remove_file("folder");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message, "Is a directory");
  auto dots = r.remove_file("a/../b");
  ASSERT_FALSE(dots);
  EXPECT_EQ(dots.error().message, "path must not contain '..'");

  auto not_repo = NativeRepo::open(t / "w");
  ASSERT_TRUE(not_repo);
  fs::remove_all(t / "w/.git");
  std::ofstream(t / "w/still") << "s";
  EXPECT_FALSE(not_repo->remove_file("still"));
  EXPECT_TRUE(fs::exists(t / "w/still")) << "nothing deleted when the repository cannot be opened";
}

TEST(LocalRepo, ManyChangesLandWithOneIndexWrite) {
  TempDir t;
  NativeRepo r = fresh_repo(t);
  ASSERT_TRUE(r.write_file(".gitignore", bytes("local/\n")));
  ASSERT_TRUE(r.write_file("old/a", bytes("a")));
  for (bool each_on_disk_first : {false, true}) {
    std::vector<FileChange> changes;
    for (int i = 0; i < 300; ++i) changes.push_back({"rows/" + std::to_string(i), bytes("row " + std::to_string(i))});
    changes.push_back({"old/a", std::nullopt});
    changes.push_back({"local/copy", bytes("not staged")});
    changes.push_back({"never/was", std::nullopt});
    ASSERT_TRUE(r.apply_changes(changes, each_on_disk_first));
    EXPECT_EQ(read_text(t / "w/rows/299"), "row 299");
    EXPECT_FALSE(fs::exists(t / "w/old/a"));
    EXPECT_TRUE(fs::exists(t / "w/local/copy"));
    // The index holds exactly what the files are: git sees nothing to add.
    EXPECT_EQ(sh_out("git -C " + q(r.workdir()) + " status --porcelain --untracked-files=all | grep -v '^A ' | wc -l"), "0");
    EXPECT_EQ(sh_out("git -C " + q(r.workdir()) + " ls-files | grep -c '^rows/'"), "300");
    EXPECT_EQ(ls_files(r).find("old/a"), std::string::npos);
    EXPECT_EQ(ls_files(r).find("local/"), std::string::npos);
    ASSERT_TRUE(r.write_file("old/a", bytes("a")));
  }
  // The rules of one file hold for every file, and a refused one stops the
  // rest.
  auto refused = r.apply_changes({{"rows/0", bytes("changed")}, {".git/config", bytes("x")}}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "path must not be inside .git");
  EXPECT_TRUE(r.apply_changes({}, false));
  // Ignore rules written by a change hold for the changes after it.
  ASSERT_TRUE(r.apply_changes({{".gitignore", bytes("local/\nlater/\n")}, {"later/x", bytes("x")}}, false));
  EXPECT_EQ(ls_files(r).find("later/"), std::string::npos);
}

// Contents stored as objects ahead of their files: the ids are git's own,
// nothing is stored for removals, refused or ignored paths (a change's
// ignore rules holding for the changes after it), and applying the changes
// with those ids stages exactly what git would.
TEST(LocalRepo, ObjectsStoredAheadNameWhatApplyStages) {
  TempDir t;
  NativeRepo r = fresh_repo(t);
  const std::string git = "git -C " + q(r.workdir());
  ASSERT_TRUE(r.write_file(".gitignore", bytes("local/\n")));
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::vector<FileChange> changes{{"rows/big", bytes(big)},
                                        {"local/copy", bytes("never an object")},
                                        {"gone", std::nullopt},
                                        {".gitignore", bytes("local/\nlater/\n")},
                                        {"later/x", bytes("ignored from here")},
                                        {"rows/small", bytes("small")},
                                        {".git/hooks/x", bytes("refused")}};
  auto ids = r.store_objects(changes);
  ASSERT_TRUE(ids) << ids.error();
  ASSERT_EQ(ids->size(), changes.size());
  std::vector<bool> stored;
  for (const auto& id : *ids) stored.push_back(id.has_value());
  EXPECT_EQ(stored, (std::vector<bool>{true, false, false, true, false, true, false}));
  EXPECT_EQ(*(*ids)[5], sh_out("printf small | " + git + " hash-object --stdin"));
  auto back = r.read_object(*(*ids)[0]);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, bytes(big));
  EXPECT_EQ(sh_out(git + " cat-file -s " + *(*ids)[0]), std::to_string(big.size()));
  auto absent = r.read_object(std::string(40, 'e'));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  std::vector<FileChange> applied(changes.begin(), changes.end() - 1);
  ASSERT_TRUE(r.apply_changes(applied, false, *ids));
  EXPECT_EQ(sh_out(git + " ls-files -s rows/big | cut -d' ' -f2"), *(*ids)[0]);
  EXPECT_EQ(sh_out(git + " status --porcelain --untracked-files=all | grep -v '^A ' | wc -l"), "0");
  EXPECT_EQ(ls_files(r).find("later/"), std::string::npos);
  EXPECT_EQ(sh_out(git + " fsck --no-dangling --no-progress 2>&1 | grep -v ^notice: | wc -l"), "0");
}

// The write pass's commit: made in process from the index, on top of HEAD,
// only when the tree moved; untouched folders keep their trees, and only
// the named untracked files join it.
TEST(LocalRepo, ApplyAndCommitCommitsOnlyWhatMoved) {
  TempDir t;
  NativeRepo r = fresh_repo(t);
  const Signature sig("db", "db@quarn.invalid");
  const std::string git = "git -C " + q(r.workdir());
  auto commits = [&] { return sh_out(git + " rev-list --count HEAD 2>/dev/null || echo 0"); };
  auto tree_of = [&](const std::string& rev) { return sh_out(git + " rev-parse " + rev); };

  // Nothing staged before the first commit: git's "nothing to commit".
  auto none = r.apply_and_commit({}, true, "Sync from database", sig);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(commits(), "0");

  std::vector<FileChange> seed{{".gitignore", bytes("local/\n")}, {"local/copy", bytes("mine")}};
  for (int i = 0; i < 20; ++i) seed.push_back({"d" + std::to_string(i % 4) + "/" + std::to_string(i), bytes("v0")});
  auto first = r.apply_and_commit(seed, false, "Sync from database", sig);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first);
  EXPECT_EQ(commits(), "1");
  EXPECT_EQ(sh_out(git + " log -1 --format=%an/%ae/%B"), "db/db@quarn.invalid/Sync from database");
  EXPECT_EQ(sh_out(git + " ls-tree -r --name-only HEAD | wc -l"), "21");  // the ignored copy stays out
  EXPECT_EQ(sh_out(git + " status --porcelain"), "");

  // The same bytes again make no commit; one changed file makes one, whose
  // parent is the last and whose untouched folders keep their trees.
  ASSERT_TRUE(r.apply_and_commit({{"d1/5", bytes("v0")}}, true, "Sync from database", sig).value_or(true) == false);
  EXPECT_EQ(commits(), "1");
  const std::string d2 = tree_of("HEAD:d2"), d1 = tree_of("HEAD:d1"), head = tree_of("HEAD");
  auto second = r.apply_and_commit({{"d1/5", bytes("v1")}, {"d3/7", std::nullopt}}, true, "Sync from database", sig);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(*second);
  EXPECT_EQ(commits(), "2");
  EXPECT_EQ(tree_of("HEAD^"), head);
  EXPECT_EQ(tree_of("HEAD:d2"), d2);
  EXPECT_NE(tree_of("HEAD:d1"), d1);
  EXPECT_EQ(sh_out(git + " show HEAD:d1/5"), "v1");
  EXPECT_EQ(sh_out(git + " status --porcelain"), "");

  // Files the index does not name are left out unless adopted: a regular
  // file is staged, an ignored one, a link and a missing one are not.
  std::ofstream(t / "w/byhand") << "hand";
  std::ofstream(t / "w/local/more") << "ignored";
  fs::create_symlink(t / "w/byhand", t / "w/link");
  auto left_out = r.apply_and_commit({}, true, "Sync from database", sig);
  ASSERT_TRUE(left_out);
  EXPECT_FALSE(*left_out);
  auto adopted = r.apply_and_commit({}, true, "Sync from database", sig, {"byhand", "local/more", "link", "gone", "d1/5"});
  ASSERT_TRUE(adopted) << adopted.error();
  EXPECT_TRUE(*adopted);
  EXPECT_EQ(sh_out(git + " show HEAD --name-status --format="), "A\tbyhand");
  EXPECT_EQ(sh_out(git + " status --porcelain --untracked-files=all"), "?? link");

  // A change the pass refuses commits nothing.
  ASSERT_FALSE(r.apply_and_commit({{"d0/0", bytes("x")}, {".git/config", bytes("x")}}, true, "Sync from database", sig));
  EXPECT_EQ(commits(), "3");
}

TEST(LocalRepo, ListSortsBytewiseAndSkipsGit) {
  TempDir t;
  NativeRepo r = fresh_repo(t);
  ASSERT_TRUE(r.write_file("b.txt", bytes("12345")));
  ASSERT_TRUE(r.write_file("A.txt", bytes("1")));
  ASSERT_TRUE(r.write_file("a/inner", bytes("1")));
  fs::create_symlink(t / "w/a", t / "w/link");
  const std::vector<DirEntry> want{{"A.txt", false, 1}, {"a", true, std::nullopt}, {"b.txt", false, 5},
                                   {"link", false, (t / "w/a").native().size()}};
  for (const char* root : {"", "/", ".", " ./ "}) {
    auto l = r.list(root);
    ASSERT_TRUE(l) << root << ": " << l.error();
    EXPECT_EQ(*l, want) << "'" << root << "'";
  }
  auto file = r.list("b.txt");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "Not a directory");
  auto missing = r.list("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(LocalRepo, SymbolicLinksAreRefusedEverywhere) {
  TempDir t;
  NativeRepo r = fresh_repo(t);
  fs::create_directories(t / "outside");
  std::ofstream(t / "outside/secret") << "secret";
  fs::create_directory_symlink(t / "outside", t / "w/escape");
  fs::create_symlink(t / "outside/secret", t / "w/file-link");
  const std::string refused = "path must not contain a symbolic link";

  for (const char* p : {"escape/secret", "file-link"}) {
    auto rd = r.read_file(p);
    ASSERT_FALSE(rd) << p;
    EXPECT_EQ(rd.error().message, refused);
    auto wr = r.write_file(p, bytes("overwritten"));
    ASSERT_FALSE(wr) << p;
    EXPECT_EQ(wr.error().message, refused);
    auto rm = r.remove_file(p);
    ASSERT_FALSE(rm) << p;
    EXPECT_EQ(rm.error().message, refused);
  }
  auto nested = r.write_file("escape/new/file", bytes("x"));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, refused);
  auto l = r.list("escape");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message, refused);

  EXPECT_EQ(read_text(t / "outside/secret"), "secret");
  EXPECT_FALSE(fs::exists(t / "outside/new"));
  EXPECT_TRUE(fs::is_symlink(t / "w/file-link"));
}

TEST(LocalRepo, RepositoryFolderAndSpecialFilesAreNotWritten) {
  TempDir t;
  NativeRepo r = fresh_repo(t);
  for (const char* p : {".git/hooks/pre-commit", "sub/.GIT/config"}) {
    auto w = r.write_file(p, bytes("#!/bin/sh\n"));
    ASSERT_FALSE(w) << p;
    EXPECT_EQ(w.error().message, "path must not be inside .git");
  }
  EXPECT_FALSE(fs::exists(t / "w/.git/hooks/pre-commit"));

  ASSERT_EQ(::mkfifo((t / "w/pipe").c_str(), 0600), 0);
  auto fifo = r.write_file("pipe", bytes("x"));
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(fifo.error().message == "can only stage regular files" ||
              fifo.error().message == "No such device or address")
      << fifo.error();
  fs::create_directories(t / "w/dir");
  auto dir = r.write_file("dir", bytes("x"));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, "Is a directory");
}

TEST(LocalRepo, GitignoreTextOnlyTopLevelValidUtf8) {
  TempDir t;
  fresh_repo(t);
  EXPECT_EQ(NativeRepo::gitignore_text(t / "w"), "");
  std::ofstream(t / "w/.gitignore") << "a/\n";
  EXPECT_EQ(NativeRepo::gitignore_text(t / "w"), "a/\n");
  std::ofstream(t / "w/.gitignore") << "a/\n\xff\n";
  EXPECT_EQ(NativeRepo::gitignore_text(t / "w"), "");
}

// A write replaces the file by a new one under the same name, so a reader
// (or a kill) never meets a cut file; what a kill leaves is cleared when the
// tree is next opened.
TEST(LocalRepo, WritesReplaceWholeFilesAndCrashLeftoversAreCleared) {
  TempDir t;
  NativeRepo r = fresh_repo(t);
  const fs::path w = r.workdir();
  ASSERT_TRUE(r.write_file("rows/a.json", std::vector<std::uint8_t>{'1'}));
  ASSERT_EQ(::chmod((w / "rows/a.json").c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat((w / "rows/a.json").c_str(), &before), 0);
  ASSERT_TRUE(r.write_file("rows/a.json", std::vector<std::uint8_t>{'2', '2'}));
  struct stat after {};
  ASSERT_EQ(::stat((w / "rows/a.json").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file took the name";
  EXPECT_EQ(after.st_mode & 07777, 0640u) << "the file keeps its mode";
  EXPECT_EQ(read_text(w / "rows/a.json"), "22");
  EXPECT_EQ(sh_out("ls -A " + q(w / "rows")), "a.json") << "no temporary file stays";
  EXPECT_NE(ls_files(r).find("rows/a.json"), std::string::npos);

  // A kill left the locks of a commit (index, HEAD, the branch) and a
  // temporary file of a writer that is gone.
  fs::create_directories(w / ".git/refs/heads");
  std::ofstream(w / ".git/index.lock") << "";
  std::ofstream(w / ".git/HEAD.lock") << "";
  std::ofstream(w / ".git/refs/heads/main.lock") << "";
  std::ofstream(w / "rows/.quarn-write-999999999-0-a.json") << "2";
  auto cleared = NativeRepo::clear_crash_leftovers(w);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, (std::vector<std::string>{".git/HEAD.lock", ".git/index.lock", ".git/refs/heads/main.lock",
                                                "rows/.quarn-write-999999999-0-a.json"}));
  EXPECT_FALSE(fs::exists(w / ".git/index.lock"));
  EXPECT_FALSE(fs::exists(w / ".git/HEAD.lock"));
  ASSERT_TRUE(r.write_file("rows/b.json", std::vector<std::uint8_t>{'3'}));
  // Should one be left between a kill and the next opening, git skips it.
  std::ofstream(w / "rows/.quarn-write-999999999-1-b.json") << "3";
  EXPECT_EQ(sh_out("git -C " + q(w) + " status --porcelain --untracked-files=all"), "A  rows/a.json\nA  rows/b.json");
  ASSERT_TRUE(NativeRepo::clear_crash_leftovers(w));
  EXPECT_EQ(sh_out("grep -c quarn-write " + q(w / ".git/info/exclude")), "1") << "the pattern is added once";

  // A lock that a running git process in the tree holds is left to it.
  std::ofstream(w / ".git/index.lock") << "";
  const std::string held = "cd " + q(w) + " && exec git -c alias.hold='!sleep 5' hold";
  FILE* p = ::popen(("sh -c " + q(held) + " & echo $!").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char pid[32] = {};
  ASSERT_NE(std::fgets(pid, sizeof pid, p), nullptr);
  ::pclose(p);
  const std::string git_pid = std::to_string(std::atoi(pid));
  for (int i = 0; i < 200 && read_text("/proc/" + git_pid + "/comm").rfind("git", 0) != 0; ++i) ::usleep(10000);
  auto kept = NativeRepo::clear_crash_leftovers(w, 200);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->empty());
  EXPECT_TRUE(fs::exists(w / ".git/index.lock"));
  sh("kill " + git_pid);
  std::filesystem::remove(w / ".git/index.lock");
}
