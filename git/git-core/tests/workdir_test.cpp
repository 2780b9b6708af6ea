/*
 * Checks where working folders are put and how they are named. The data root comes from the
 * environment, the base is quarn/work below it, and a folder under the base is named either from a
 * hash of a key or with a fresh name on each call. Tests that change the environment hold an
 * EnvGuard, as the variables are shared by the whole process; the others run against whatever
 * environment they are given.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "fixture.hpp"
#include "git_core/workdir.hpp"

using namespace git_core;

namespace {

// Remembers one variable and puts it back on scope exit, even when an ASSERT returns early. An
// empty optional means it was unset, so it is unset again rather than left as an empty string.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  explicit EnvGuard(std::string n) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
  }
  ~EnvGuard() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

}  // namespace

TEST(Workdir, DataRootFollowsXdgThenHome) {
  EnvGuard x("XDG_DATA_HOME"), h("HOME");
  ::setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(app_data_root(), fs::path("/data/xdg"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(app_data_root(), fs::path("/home/someone/.local/share"));
  ::unsetenv("HOME");
  EXPECT_EQ(app_data_root(), testutil::test_tmp()) << "falls back to TMPDIR";
}

TEST(Workdir, StableNamesHashTheKey) {
  struct Case { const char* name; const char* key; const char* folder; };
  for (const Case& c : {Case{"peer", "", "al-peer-cbf29ce484222325"}, Case{"peer", "abc", "al-peer-e71fa2190541574b"},
                        Case{"peer", "aa", "al-peer-089c4307b54596b7"}}) {
    fs::path p = stable_workdir(c.name, c.key);
    EXPECT_EQ(p.filename(), c.folder);
    EXPECT_EQ(p.parent_path(), workdir_base());
  }
  EXPECT_EQ(stable_workdir("db", "https://x/a.git"), stable_workdir("db", "https://x/a.git"));
  // A set drops duplicates, so a size of 4 proves that case, a trailing space and the name part
  // each change the folder.
  std::set<std::string> distinct{stable_workdir("peer", "Key"), stable_workdir("peer", "key"),
                                 stable_workdir("peer", "key "), stable_workdir("db", "key")};
  EXPECT_EQ(distinct.size(), 4u);
}

TEST(Workdir, BaseIsPrivateToThisUserAndNotInSharedTemp) {
  fs::path base = workdir_base();
  EXPECT_EQ(base, app_data_root() / "quarn" / "work");
  struct stat st {};
  // lstat does not follow links, so a symlink here would fail the directory check.
  ASSERT_EQ(::lstat(base.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // A loosened folder is tightened again.
  ::chmod(base.c_str(), 0777);
  (void)workdir_base();
  ASSERT_EQ(::lstat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Workdir, PlantedLinkIsNotUsedAsBase) {
  EnvGuard x("XDG_DATA_HOME");
  testutil::TempDir root, elsewhere;
  ::setenv("XDG_DATA_HOME", root.path().c_str(), 1);
  fs::create_directories(root / "quarn");
  // The link points to a real directory, so a check that follows links would accept it.
  fs::create_symlink(elsewhere.path(), root / "quarn" / "work");
  fs::path base = workdir_base();
  EXPECT_NE(base, root.path() / "quarn" / "work");
  EXPECT_EQ(base.parent_path(), testutil::test_tmp()) << "a fresh private folder for this run instead";
  struct stat st {};
  ASSERT_EQ(::lstat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Workdir, SuggestedNamesAreFresh) {
  std::string a = suggest_workdir("api-messaging");
  std::string b = suggest_workdir("api-messaging");
  EXPECT_NE(a, b);
  auto name = fs::path(a).filename().native();
  ASSERT_TRUE(name.starts_with("api-messaging-"));
  // Searching from index 13 skips the dash inside the prefix: for api-messaging-1f-a the dashes
  // found are at 13 and 16, and ns is 1f.
  auto first_dash = name.find('-', std::string("api-messaging").size());
  auto last_dash = name.rfind('-');
  ASSERT_NE(first_dash, last_dash);
  std::string ns = name.substr(first_dash + 1, last_dash - first_dash - 1);
  EXPECT_EQ(ns.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(ns[0], '0');
  unsigned long c1 = std::stoul(name.substr(last_dash + 1), nullptr, 16);
  unsigned long c2 = std::stoul(fs::path(b).filename().native().substr(fs::path(b).filename().native().rfind('-') + 1), nullptr, 16);
  EXPECT_EQ(c2, c1 + 1);
  EXPECT_EQ(fs::path(a).parent_path(), workdir_base());
}
