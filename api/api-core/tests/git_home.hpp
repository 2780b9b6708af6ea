// A home, data folder and git configuration of the test program's own, so
// nothing reads or writes the user's, and shell helpers for the git
// repositories the tests build.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "api_core/app.hpp"

namespace api_core::testing_home {

namespace fs = std::filesystem;
using support::Json;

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

// One registration for the whole program, whichever files include this.
inline const auto* const kIsolatedHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

inline void sh(const std::string& cmd) {
  ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
}

// The first line a shell command prints.
inline std::string sh_line(const std::string& cmd) {
  const std::string out = (IsolatedHome::root() / "out.txt").string();
  EXPECT_EQ(std::system((cmd + " > '" + out + "' 2>/dev/null").c_str()), 0) << cmd;
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  return line;
}

inline std::string head_of(const fs::path& repo) { return sh_line("git -C '" + repo.string() + "' rev-parse HEAD"); }

// How many remotes the repository in the folder has configured.
inline int remote_count(const fs::path& repo) {
  std::string out = (IsolatedHome::root() / "remotes.txt").string();
  EXPECT_EQ(std::system(("git -C '" + repo.string() + "' remote > '" + out + "'").c_str()), 0);
  std::ifstream in(out);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty();
  return n;
}

// A folder of its own for each test, with bare repositories made in it.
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
  // A commit on the bare repository's main branch, made in a scratch clone;
  // the file "<file>.txt" goes into `folder` when one is named.
  void commit_to(const fs::path& bare_repo, const std::string& file, const std::string& folder = "") {
    fs::path scratch = dir_ / ("scratch-" + file);
    if (!fs::exists(scratch)) sh("git clone -q '" + bare_repo.string() + "' '" + scratch.string() + "'");
    sh("git -C '" + scratch.string() + "' pull -q origin main || true");
    fs::create_directories(scratch / folder);
    std::ofstream(scratch / folder / (file + ".txt")) << file;
    sh("git -C '" + scratch.string() + "' add -A && git -C '" + scratch.string() + "' commit -q -m " + file);
    sh("git -C '" + scratch.string() + "' push -q origin HEAD:main");
  }
  Response login(ApiApp& app, Json body) { return app.dispatch("POST", "/auth/login", std::move(body)); }
  // A first login that clones `origin` into `work`, then a commit this
  // device makes on its own there ("inbox/<file>.txt").
  void clone_and_commit_locally(const fs::path& origin, const fs::path& work, const std::string& file) {
    {
      ApiApp first;
      Response r = login(first, Json::object({{"password", "pw"},
                                              {"remotes", Json::array({Json::object({{"url", origin.string()}})})},
                                              {"workdir", work.string()}}));
      ASSERT_EQ(r.status, 200) << r.body.dump();
    }
    std::ofstream(work / "inbox" / (file + ".txt")) << file;
    sh("git -C '" + work.string() + "' add -A && git -C '" + work.string() + "' commit -q -m " + file);
  }

  fs::path dir_;
};

class Remotes : public LoginGit {
 protected:
  // A local mailbox with a profile in the session and one commit.
  void open_local(ApiApp& app, const fs::path& work) {
    Response r = login(app, Json::object({{"password", "pw"}, {"localOnly", true}, {"workdir", work.string()}}));
    ASSERT_EQ(r.status, 200) << r.body.dump();
    app.session().profile_id = "p1";
    app.session().private_key = {1, 2};
    Response pushed = app.dispatch("POST", "/push", Json::object());
    ASSERT_EQ(pushed.status, 200) << pushed.body.dump();
  }
  Response attach(ApiApp& app, const std::string& url, bool force = false) {
    return app.dispatch("POST", "/sync/attach-remote", Json::object({{"url", url}, {"force", force}}));
  }
};

}  // namespace api_core::testing_home
