// Logging in to mailboxes in git repositories on the local disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "api_core/app.hpp"
#include "api_core/open.hpp"

namespace api_core {
namespace {

namespace fs = std::filesystem;
using support::Json;

// Every test of this program runs with its own home, data folder and git
// configuration, so nothing reads or writes the user's.
class IsolatedHome : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("api-core-home-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "data");
    std::ofstream(root_ / "gitconfig") << "[user]\n\tname = Test\n\temail = test@example.invalid\n"
                                       << "[init]\n\tdefaultBranch = main\n";
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("GIT_CONFIG_GLOBAL", (root_ / "gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static const fs::path& root() { return root_; }

 private:
  static inline fs::path root_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

void sh(const std::string& cmd) {
  ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
}

std::string head_of(const fs::path& repo) {
  std::string out = (IsolatedHome::root() / "head.txt").string();
  EXPECT_EQ(std::system(("git -C '" + repo.string() + "' rev-parse HEAD > '" + out + "' 2>/dev/null").c_str()), 0);
  std::ifstream in(out);
  std::string head;
  std::getline(in, head);
  return head;
}

class LoginGit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = IsolatedHome::root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }
  fs::path bare(const std::string& name) {
    fs::path p = dir_ / name;
    sh("git init -q --bare -b main '" + p.string() + "'");
    return p;
  }
  // A commit on the bare repository's main branch, made in a scratch clone.
  void commit_to(const fs::path& bare_repo, const std::string& file) {
    fs::path scratch = dir_ / ("scratch-" + file);
    if (!fs::exists(scratch)) sh("git clone -q '" + bare_repo.string() + "' '" + scratch.string() + "'");
    sh("git -C '" + scratch.string() + "' pull -q origin main || true");
    std::ofstream(scratch / (file + ".txt")) << file;
    sh("git -C '" + scratch.string() + "' add -A && git -C '" + scratch.string() + "' commit -q -m " + file);
    sh("git -C '" + scratch.string() + "' push -q origin HEAD:main");
  }
  Response login(ApiApp& app, Json body) { return app.dispatch("POST", "/auth/login", std::move(body)); }

  fs::path dir_;
};

Json remotes_body(std::initializer_list<std::string> urls, const fs::path& workdir, bool overwrite = false) {
  std::vector<Json> remotes;
  for (const std::string& u : urls) remotes.push_back(Json::object({{"url", u}}));
  return Json::object({{"password", "pw"},
                       {"remotes", Json::array(std::move(remotes))},
                       {"workdir", workdir.string()},
                       {"overwriteLocal", overwrite}});
}

TEST_F(LoginGit, LocalMailboxInAGivenFolderOpensAgainNextTime) {
  const fs::path work = dir_ / "local";
  for (int round = 0; round < 2; ++round) {
    ApiApp app;
    Response r = login(app, Json::object({{"password", "pw"}, {"localOnly", true}, {"workdir", work.string()}}));
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body.find("localOnly")->as_bool(), true);
    EXPECT_EQ(r.body.find("hasProfile")->as_bool(), false);
    EXPECT_EQ(r.body.find("workdir")->as_string(), work.string());
    EXPECT_EQ(r.body.find("remotes")->dump(), "[]");
    EXPECT_TRUE(fs::exists(work / ".git"));
    EXPECT_TRUE(fs::exists(work / "schemaVersion.json"));
    // The mailbox is the application's store now.
    Response put = app.dispatch("PUT", "/resources/profile-public", Json::object({{"publicKey", "AQID"}}));
    EXPECT_EQ(put.status, 401);  // no profile yet: the profile guard holds
  }
}

TEST_F(LoginGit, LocalMailboxWithoutAFolderLivesInTheDataDirectory) {
  ApiApp app;
  Response r = login(app, Json::object({{"password", "pw"}, {"localOnly", true}}));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_TRUE(r.body.find("workdir")->is_null());
  EXPECT_TRUE(fs::exists(fs::path(default_mailbox_dir()) / ".git"));
  EXPECT_TRUE(default_mailbox_dir().starts_with(IsolatedHome::root().string()));
}

TEST_F(LoginGit, RemoteMailboxIsClonedAndNamedOrigin) {
  const fs::path origin = bare("origin.git");
  commit_to(origin, "first");
  const fs::path work = dir_ / "work";
  ApiApp app;
  Response r = login(app, remotes_body({origin.string()}, work));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body.find("localOnly")->as_bool(), false);
  EXPECT_EQ(r.body.find("workdir")->as_string(), work.string());
  EXPECT_EQ(r.body.find("remotes")->dump(),
            R"([{"gitName":"origin","needsEdit":false,"url":")" + origin.string() + R"("}])");
  EXPECT_TRUE(fs::exists(work / "first.txt"));
  EXPECT_EQ(app.dispatch("GET", "/auth/session", Json::object()).body.find("remotes")->size(), 1u);
}

TEST_F(LoginGit, FirstRemoteUnreachableFallsBackToTheSecond) {
  const fs::path second = bare("second.git");
  commit_to(second, "seed");
  const fs::path work = dir_ / "work";
  const std::string missing = (dir_ / "missing.git").string();
  ApiApp app;
  Response r = login(app, remotes_body({missing, second.string()}, work));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_TRUE(fs::exists(fs::path(work.string() + "-1") / "seed.txt"));
  EXPECT_FALSE(fs::exists(work / ".git"));
  EXPECT_EQ(r.body.find("remotes")->dump(),
            R"([{"gitName":"backup-1","needsEdit":false,"url":")" + missing +
                R"("},{"gitName":"origin","needsEdit":false,"url":")" + second.string() + R"("}])");
}

TEST_F(LoginGit, EveryRemoteUnreachableIsAStorageError) {
  ApiApp app;
  Response r = login(app, remotes_body({(dir_ / "a.git").string(), (dir_ / "b.git").string()}, dir_ / "w"));
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.find("error")->as_string().starts_with("storage: storage: ")) << r.body.dump();
  Response blank = login(app, Json::object({{"password", "pw"}, {"remotes", Json::array({Json::object({{"url", " "}})})}}));
  EXPECT_EQ(blank.status, 400);
}

TEST_F(LoginGit, DivergedLocalCopyIsRefusedUntilOverwriteIsAllowed) {
  const fs::path origin = bare("origin.git");
  commit_to(origin, "base");
  const fs::path work = dir_ / "work";
  {
    ApiApp first;
    ASSERT_EQ(login(first, remotes_body({origin.string()}, work)).status, 200);
  }
  // This device commits on its own; another device pushes something else.
  std::ofstream(work / "local.txt") << "mine";
  sh("git -C '" + work.string() + "' add -A && git -C '" + work.string() + "' commit -q -m local");
  commit_to(origin, "other");
  const std::string remote_head = head_of(origin);

  ApiApp app;
  Response refused = login(app, remotes_body({origin.string()}, work));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body.dump(),
            R"({"action":"adoptRemote","error":"storage: storage: local workdir diverges from remote; confirm to adopt remote","needsOverwrite":true})");
  EXPECT_FALSE(app.session().is_logged_in());
  EXPECT_TRUE(fs::exists(work / "local.txt"));

  Response adopted = login(app, remotes_body({origin.string()}, work, true));
  ASSERT_EQ(adopted.status, 200) << adopted.body.dump();
  EXPECT_FALSE(fs::exists(work / "local.txt"));
  EXPECT_TRUE(fs::exists(work / "other.txt"));
  EXPECT_EQ(head_of(work), remote_head);
}

TEST_F(LoginGit, ALocalCopyBehindOrAheadOpensNormally) {
  const fs::path origin = bare("origin.git");
  commit_to(origin, "base");
  const fs::path work = dir_ / "work";
  {
    ApiApp first;
    ASSERT_EQ(login(first, remotes_body({origin.string()}, work)).status, 200);
  }
  commit_to(origin, "later");  // the local copy is now behind
  ApiApp app;
  Response r = login(app, remotes_body({origin.string()}, work));
  EXPECT_EQ(r.status, 200) << r.body.dump();
}

}  // namespace
}  // namespace api_core
