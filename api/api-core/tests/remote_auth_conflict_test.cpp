// Attaching a remote behind basic authentication (git http-backend behind a
// small server on 127.0.0.1), and the conflict routes on a git mailbox.
#include "quarn_test_paths.hpp"

#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "git_home.hpp"
#include "git_http_server.hpp"
#include "json_text.hpp"

namespace api_core {
namespace {

using testing::parse;

using namespace testing_home;

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RemoteAuth : public Remotes {
 protected:
  void SetUp() override {
    Remotes::SetUp();
    const fs::path repo = dir_ / "root" / "box.git";
    fs::create_directories(repo.parent_path());
    sh("git init -q --bare -b main '" + repo.string() + "'");
    sh("git -C '" + repo.string() + "' config http.receivepack true");
    server_ = std::make_unique<GitHttpServer>(dir_ / "root", dir_ / "server.log");
    ASSERT_FALSE(server_->port().empty()) << "the test git server did not start";
    work_ = dir_ / "work";
    open_local(app_, work_);
  }
  std::string url(const std::string& area) const { return server_->url(area, "box.git"); }
  Response attach_as(const std::string& url, std::optional<std::string> user, std::optional<std::string> token) {
    Json body = Json::object({{"url", url}});
    if (user) body.set("username", *user);
    if (token) body.set("token", *token);
    return app_.dispatch("POST", "/sync/attach-remote", std::move(body));
  }

  std::unique_ptr<GitHttpServer> server_;
  ApiApp app_;
  fs::path work_;
};

constexpr const char* kRefused = R"({"authFailed":true,"error":"storage: authentication failed; check username and token"})";

TEST_F(RemoteAuth, RefusedLoginAnswersAuthFailedAndLeavesNoRemoteBehind) {
  struct Case {
    const char* what;
    std::string url;
    std::optional<std::string> user, token;
  };
  const std::vector<Case> cases = {
      {"wrong password", url("private"), "alice", "nope"},
      {"unknown user", url("private"), "mallory", "s3cret"},
      {"the remote forbids this user", url("forbidden"), "alice", "s3cret"},
  };
  for (const Case& c : cases) {
    Response r = attach_as(c.url, c.user, c.token);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.body.dump(), kRefused) << c.what;
    EXPECT_EQ(remote_count(work_), 0) << c.what;
    EXPECT_EQ(app_.remotes_json().dump(), "[]") << c.what;
    EXPECT_TRUE(app_.session().connect.remotes.empty()) << c.what;
  }

  // Without a user name git has nothing to answer the server's challenge
  // with: the login fails like a wrong one, and the token never shows.
  for (const std::optional<std::string>& token : {std::optional<std::string>(), std::optional<std::string>("s3cret")}) {
    Response r = attach_as(url("private"), std::nullopt, token);
    EXPECT_EQ(r.status, 400) << r.body.dump();
    EXPECT_EQ(r.body.dump(), kRefused);
    EXPECT_EQ(remote_count(work_), 0);
  }

  // The same remote with the right login is attached and receives the mailbox.
  Response ok = attach_as(url("private"), "alice", "s3cret");
  ASSERT_EQ(ok.status, 200) << ok.body.dump();
  EXPECT_EQ(ok.body.find("remotes")->dump(),
            R"([{"gitName":"origin","needsEdit":false,"url":")" + url("private") + R"("}])");
  const std::string branch = sh_line("git -C '" + work_.string() + "' symbolic-ref --short HEAD");
  EXPECT_EQ(sh_line("git -C '" + (dir_ / "root" / "box.git").string() + "' rev-parse --verify " + branch), head_of(work_));
  EXPECT_EQ(read_text(work_ / ".git" / "config").find("s3cret"), std::string::npos) << "no secret in the git config";
}

TEST_F(RemoteAuth, ReattachingWithARefusedTokenKeepsTheRemoteTracked) {
  ASSERT_EQ(attach_as(url("private"), "alice", "s3cret").status, 200);
  Response refused = attach_as("  " + url("private") + " ", "alice", "stale");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body.dump(), kRefused);
  EXPECT_EQ(remote_count(work_), 1);
  EXPECT_EQ(app_.remotes_json().size(), 1u);

  // A token that works again is taken over and the remote keeps its name.
  Response again = attach_as(url("private"), "alice", "s3cret");
  ASSERT_EQ(again.status, 200) << again.body.dump();
  EXPECT_EQ(again.body.find("remotes")->items().at(0).find("gitName")->as_string(), "origin");
  EXPECT_EQ(remote_count(work_), 1);
}

class GitConflicts : public Remotes {};

TEST_F(GitConflicts, ListingStaysEmptyThroughWritesAndSyncPasses) {
  ApiApp app;
  const fs::path work = dir_ / "work";
  open_local(app, work);
  const fs::path origin = bare("origin.git");
  ASSERT_EQ(attach(app, origin.string()).status, 200);
  EXPECT_EQ(app.dispatch("GET", "/sync/conflicts", Json::object()).body.dump(), R"({"items":[]})");

  // Another device adds to the remote while this one changes a document.
  const std::string branch = sh_line("git -C '" + work.string() + "' symbolic-ref --short HEAD");
  const fs::path other = dir_ / "other";
  sh("git clone -q -b " + branch + " '" + origin.string() + "' '" + other.string() + "'");
  std::ofstream(other / "elsewhere.txt") << "theirs";
  sh("git -C '" + other.string() + "' add -A && git -C '" + other.string() + "' commit -q -m theirs && git -C '" +
     other.string() + "' push -q origin HEAD:" + branch);
  ASSERT_TRUE(app.database().backend().write("contacts/c1.json", "{\n  \"v\": \"mine\"\n}"));
  for (const char* route : {"/sync", "/push", "/sync"}) {
    Response r = app.dispatch("POST", route, Json::object());
    EXPECT_EQ(r.status, 200) << route << ": " << r.body.dump();
    Response list = app.dispatch("GET", "/sync/conflicts", Json::object());
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body.dump(), R"({"items":[]})") << route;
  }
}

TEST_F(GitConflicts, EveryResolutionIsNotFoundAndChangesNothing) {
  ApiApp app;
  const fs::path work = dir_ / "work";
  open_local(app, work);
  const std::string doc = "{\n  \"v\": \"mine\"\n}";
  ASSERT_TRUE(app.database().backend().write("contacts/c1.json", doc));
  ASSERT_EQ(app.dispatch("POST", "/push", Json::object()).status, 200);
  const std::string head = head_of(work);
  const std::string status = app.dispatch("GET", "/sync/status", Json::object()).body.dump();
  const std::string on_disk = read_text(work / "contacts" / "c1.json");
  ASSERT_FALSE(on_disk.empty()) << "the document is in the work tree";

  struct Case {
    const char* body;
    int status;
    const char* error;
  } cases[] = {
      {R"({"path": "contacts/c1.json", "choice": "remote"})", 500, "storage: not found: contacts/c1.json"},
      {R"({"path": "contacts/c1.json", "choice": "local"})", 500, "storage: not found: contacts/c1.json"},
      {R"({"path": "contacts/c1.json", "choice": "Remote"})", 500, "storage: not found: contacts/c1.json"},
      {R"({"path": "contacts/c1.json", "choice": 1})", 400,
       "bad request: choice: invalid type: integer `1`, expected a string"},
      {R"({"path": "contacts/c1.json"})", 500, "storage: not found: contacts/c1.json"},
      {R"({"path": "./contacts/c1.json", "choice": "remote"})", 500, "storage: not found: ./contacts/c1.json"},
      {R"({"path": "", "choice": "remote"})", 500, "storage: not found: "},
      {R"({"choice": "remote"})", 400, "bad request: path required"},
      {R"({"path": ["contacts/c1.json"]})", 400, "bad request: path: invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    Response r = app.dispatch("POST", "/sync/conflicts/resolve", parse(c.body));
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body.dump(), Json::object({{"error", c.error}}).dump()) << c.body;
  }
  EXPECT_EQ(head_of(work), head);
  EXPECT_EQ(sh_line("git -C '" + work.string() + "' status --porcelain"), "");
  EXPECT_EQ(read_text(work / "contacts" / "c1.json"), on_disk);
  auto stored = app.database().backend().read("contacts/c1.json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::string(stored->begin(), stored->end()), doc);
  EXPECT_EQ(app.dispatch("GET", "/sync/status", Json::object()).body.dump(), status);
  EXPECT_EQ(app.dispatch("GET", "/sync/conflicts", Json::object()).body.dump(), R"({"items":[]})");
}

}  // namespace
}  // namespace api_core
