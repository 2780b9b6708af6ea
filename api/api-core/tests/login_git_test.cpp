// Logging in to mailboxes in git repositories on the local disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "api_core/app.hpp"
#include "api_core/open.hpp"
#include "git_home.hpp"

namespace api_core {
namespace {

namespace fs = std::filesystem;
using support::Json;

using namespace testing_home;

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
  commit_to(origin, "base", "inbox");
  const fs::path work = dir_ / "work";
  // This device commits on its own; another device pushes something else.
  // The user keeps a file of their own in the folder.
  clone_and_commit_locally(origin, work, "local");
  std::ofstream(work / "notes.txt") << "the user's";
  fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  commit_to(origin, "other", "inbox");
  const std::string remote_head = head_of(origin);

  ApiApp app;
  Response refused = login(app, remotes_body({origin.string()}, work));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body.dump(),
            R"({"action":"adoptRemote","error":"storage: storage: local workdir diverges from remote; confirm to adopt remote","needsOverwrite":true})");
  EXPECT_FALSE(app.session().is_logged_in());
  EXPECT_TRUE(fs::exists(work / "inbox" / "local.txt"));

  // The remote's history replaces the mailbox's; what is none of the
  // mailbox's stays and is named, and the folder is the owner's alone.
  Response adopted = login(app, remotes_body({origin.string()}, work, true));
  ASSERT_EQ(adopted.status, 200) << adopted.body.dump();
  EXPECT_FALSE(fs::exists(work / "inbox" / "local.txt"));
  EXPECT_TRUE(fs::exists(work / "inbox" / "other.txt"));
  EXPECT_TRUE(fs::exists(work / "notes.txt"));
  EXPECT_EQ(adopted.body.find("keptFiles")->dump(), R"(["notes.txt"])");
  EXPECT_EQ(head_of(work), remote_head);
  EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const auto& e : fs::directory_iterator(work)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".quarn-adopt-")) << e.path();
  }
}

TEST_F(LoginGit, AnAdoptDeletesNothingWhenTheFolderIsNoMailboxOrAFileStandsInTheWay) {
  // A folder with a history of its own but no mailbox in it.
  const fs::path origin = bare("origin.git");
  commit_to(origin, "base", "inbox");
  const fs::path plain = dir_ / "plain";
  sh("git init -q -b main '" + plain.string() + "' && echo x > '" + plain.string() + "/inbox' && git -C '" +
     plain.string() + "' add -A && git -C '" + plain.string() + "' commit -q -m plain");
  {
    ApiApp app;
    Response r = login(app, remotes_body({origin.string()}, plain, true));
    EXPECT_EQ(r.status, 500) << r.body.dump();
    EXPECT_NE(r.body.dump().find("holds no mailbox"), std::string::npos) << r.body.dump();
    EXPECT_TRUE(fs::is_regular_file(plain / "inbox"));
    EXPECT_TRUE(fs::exists(plain / ".git"));
  }

  // A mailbox whose remote now holds a file by the name of one of the user's.
  const fs::path work = dir_ / "work";
  clone_and_commit_locally(origin, work, "local");
  std::ofstream(work / "notes.txt") << "the user's";
  commit_to(origin, "notes");
  const std::string local_head = head_of(work);
  ApiApp app;
  Response r = login(app, remotes_body({origin.string()}, work, true));
  EXPECT_EQ(r.status, 500) << r.body.dump();
  EXPECT_NE(r.body.dump().find("notes.txt"), std::string::npos) << r.body.dump();
  EXPECT_EQ(head_of(work), local_head);
  EXPECT_TRUE(fs::exists(work / "inbox" / "local.txt"));
  std::ifstream in(work / "notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's");
}

TEST_F(LoginGit, AFolderThatIsALinkIsRefusedAndATrailingSlashIsNoOtherFolder) {
  const fs::path real = dir_ / "real";
  {
    ApiApp app;
    ASSERT_EQ(login(app, Json::object({{"password", "pw"}, {"localOnly", true}, {"workdir", real.string() + "/"}})).status,
              200);
  }
  fs::create_directory_symlink(real, dir_ / "link");
  for (const std::string& given : {(dir_ / "link").string(), (dir_ / "link").string() + "/"}) {
    ApiApp app;
    Response r = login(app, Json::object({{"password", "pw"}, {"localOnly", true}, {"workdir", given}}));
    EXPECT_EQ(r.status, 500) << given;
    EXPECT_NE(r.body.dump().find("is a link to " + real.string()), std::string::npos) << r.body.dump();
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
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


TEST_F(Remotes, AttachNamesRemotesInTurnAndDetachRenamesByPosition) {
  ApiApp app;
  const fs::path work = dir_ / "a";
  open_local(app, work);
  const std::string r1 = bare("r1.git").string(), r2 = bare("r2.git").string(), r3 = bare("r3.git").string();
  for (const std::string& url : {r1, r2, r3}) {
    Response r = attach(app, url);
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body.find("attached")->as_bool(), true);
  }
  Response again = app.dispatch("POST", "/sync/attach-remote", Json::object({{"url", "  " + r2 + " "}, {"token", "t"}}));
  EXPECT_EQ(again.status, 200) << again.body.dump();
  Json names = app.remotes_json();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.items()[0].find("gitName")->as_string(), "origin");
  EXPECT_EQ(names.items()[1].find("gitName")->as_string(), "backup-2");
  EXPECT_EQ(names.items()[2].find("gitName")->as_string(), "backup-3");
  EXPECT_EQ(remote_count(work), 3);
  ASSERT_EQ(app.session().connect.remotes.size(), 3u);

  Response detached = app.dispatch("POST", "/sync/detach-remote", Json::object({{"url", r1}}));
  ASSERT_EQ(detached.status, 200) << detached.body.dump();
  EXPECT_EQ(detached.body.find("remotes")->dump(),
            R"([{"gitName":"origin","needsEdit":false,"url":")" + r2 + R"("},{"gitName":"backup-2","needsEdit":false,"url":")" +
                r3 + R"("}])");
  EXPECT_EQ(remote_count(work), 2);
  EXPECT_EQ(app.session().connect.remotes.front().url, r2);

  Response unknown = app.dispatch("POST", "/sync/detach-remote", Json::object({{"url", r1}}));
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body.find("error")->as_string(), "bad request: storage: remote not attached");
  ASSERT_EQ(app.dispatch("POST", "/sync/detach-remote", Json::object({{"url", r2}})).status, 200);
  Response last = app.dispatch("POST", "/sync/detach-remote", Json::object({{"url", r3}}));
  ASSERT_EQ(last.status, 200);
  EXPECT_EQ(last.body.find("localOnly")->as_bool(), true);
  EXPECT_EQ(last.body.find("remotes")->dump(), "[]");
  EXPECT_EQ(remote_count(work), 0);
}

TEST_F(Remotes, ForeignDataAndForeignHistoryAreRefused) {
  ApiApp app;
  const fs::path work = dir_ / "a";
  open_local(app, work);

  const fs::path foreign = bare("foreign.git");
  commit_to(foreign, "readme");
  Response r = attach(app, foreign.string());
  EXPECT_EQ(r.status, 400) << r.body.dump();
  const std::string text = r.body.find("error")->as_string();
  EXPECT_NE(text.find("remote already has data ("), std::string::npos) << text;
  EXPECT_NE(text.find("this backup is not a"), std::string::npos) << text;
  EXPECT_EQ(remote_count(work), 0);

  // Another device's mailbox with a history of its own.
  const fs::path other = bare("other.git");
  {
    ApiApp b;
    const fs::path bwork = dir_ / "b";
    open_local(b, bwork);
    sh("git -C '" + bwork.string() + "' push -q '" + other.string() + "' HEAD:main");
  }
  Response diverged = attach(app, other.string());
  EXPECT_EQ(diverged.status, 409) << diverged.body.dump();
  EXPECT_EQ(diverged.body.find("action")->as_string(), "forcePush");
  EXPECT_EQ(diverged.body.find("needsOverwrite")->as_bool(), true);
  EXPECT_EQ(diverged.body.find("error")->as_string(),
            "storage: remote already has commits that are not this device's history");
  EXPECT_EQ(remote_count(work), 0);

  Response forced = attach(app, other.string(), true);
  EXPECT_EQ(forced.status, 200) << forced.body.dump();
  EXPECT_EQ(remote_count(work), 1);
  EXPECT_EQ(forced.body.find("remotes")->items().at(0).find("gitName")->as_string(), "origin");
}

TEST_F(Remotes, WithoutAProfileOrAGitSideTheRequestsAreRefused) {
  ApiApp app;
  EXPECT_EQ(attach(app, "x").status, 401);
  app.session().logged_in = true;
  app.session().password = "pw";
  app.session().profile_id = "p";
  app.session().private_key = {1};
  Response r = attach(app, "x");
  EXPECT_EQ(r.body.find("error")->as_string(), "bad request: no local git repo to attach a remote to");
  Response d = app.dispatch("POST", "/sync/detach-remote", Json::object({{"url", "x"}}));
  EXPECT_EQ(d.status, 500);
  EXPECT_EQ(d.body.find("error")->as_string(), "storage: storage: no git sidecar");
  EXPECT_EQ(app.dispatch("POST", "/sync/detach-remote", Json::object({{"url", " "}})).body.find("error")->as_string(),
            "bad request: url required");
}

TEST_F(Remotes, ARefusedPushIsReportedBySyncStatus) {
  ApiApp app;
  const fs::path work = dir_ / "a";
  open_local(app, work);
  const fs::path refusing = bare("refusing.git");
  std::ofstream(refusing / "hooks" / "pre-receive") << "#!/bin/sh\necho 'permission denied to push' >&2\nexit 1\n";
  fs::permissions(refusing / "hooks" / "pre-receive", fs::perms::owner_all);
  Response r = attach(app, refusing.string());
  ASSERT_EQ(r.status, 200) << r.body.dump();
  Response status = app.dispatch("GET", "/sync/status", Json::object());
  ASSERT_EQ(status.status, 200);
  const Json* own = status.body.find("own_push");
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(own->find("error")->is_null()) << status.body.dump();
  EXPECT_NE(head_of(refusing), head_of(work));
}


TEST_F(Remotes, SyncRoutesOnAGitMailbox) {
  ApiApp app;
  open_local(app, dir_ / "a");
  Response status = app.dispatch("GET", "/sync/status", Json::object());
  ASSERT_EQ(status.status, 200);
  const Json* own = status.body.find("own_push");
  ASSERT_NE(own, nullptr);
  for (const char* key : {"last_pushed", "head", "error", "dirty", "diverged", "write_denied"}) {
    EXPECT_NE(own->find(key), nullptr) << key;
  }
  Response push = app.dispatch("POST", "/push", Json::object());
  ASSERT_EQ(push.status, 200) << push.body.dump();
  ASSERT_TRUE(push.body.find("metrics")->is_object()) << push.body.dump();
  EXPECT_NE(push.body.find("metrics")->find("total_ms"), nullptr);
  EXPECT_EQ(app.dispatch("GET", "/sync/conflicts", Json::object()).body.dump(), R"({"items":[]})");
}

}  // namespace
}  // namespace api_core
