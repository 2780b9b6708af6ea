// A poll over contacts whose mailboxes sit on real remotes: bare
// repositories on the disk and behind an HTTP server with basic
// authentication on 127.0.0.1, some of them gone, refusing or hostile. Each
// contact's remote is listed first and its clone fetched only when it moved.
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "api_core/db_ops.hpp"
#include "git_core/run.hpp"
#include "git_home.hpp"
#include "git_http_server.hpp"
#include "people/peer_reader.hpp"

namespace api_core {
namespace {

using namespace testing_home;
using test_process::accepts_connections;
using test_process::HelperProcess;
using test_process::unused_port;

// One contact of the poll and what its entry must say.
struct Row {
  const char* what;
  std::string url;
  std::string username{}, token{};
  bool moves = false;         // the mailbox gets a commit before the second poll
  bool vanishes = false;      // the mailbox is deleted before the second poll
  std::string error{};        // a text the contact's error holds; empty: none
  std::uint64_t listing = 0;  // git processes its listing starts on every poll
};

class PollRemotes : public Remotes {
 protected:
  void SetUp() override {
    Remotes::SetUp();
    fs::create_directories(dir_ / "served");
    served_ = bare("served/box.git");
    commit_to(served_, "seed");
    server_ = std::make_unique<GitHttpServer>(dir_ / "served", dir_ / "server.log");
    ASSERT_FALSE(server_->port().empty()) << "the test git server did not start";
    ASSERT_NO_FATAL_FAILURE(open_local(app_, dir_ / "me"));
    git_core::set_network_timeout(std::chrono::seconds(2));
  }
  void TearDown() override {
    git_core::set_network_timeout(std::chrono::seconds(120));
    std::error_code ec;
    for (const std::string& url : urls_) fs::remove_all(peer::peer_workdir(url), ec);
  }

  // A local bare repository with one commit.
  std::string local_mailbox(const std::string& name) {
    const fs::path p = bare(name + ".git");
    commit_to(p, name);
    return p.string();
  }

  std::string add_contact(const Row& row, int n) {
    urls_.push_back(row.url);
    auto response = db_ops::query(
        app_.database(),
        "mutation($p: ID!, $u: String!, $n: String, $t: String) { createContact(peerProfileId: $p, gitUrl: $u, "
        "displayName: \"c\", username: $n, token: $t, connectionStatus: \"active\") { id } }",
        Json::object({{"p", "peer-" + std::to_string(n)},
                      {"u", row.url},
                      {"n", row.username.empty() ? Json() : Json(row.username)},
                      {"t", row.token.empty() ? Json() : Json(row.token)}}));
    EXPECT_TRUE(response.has_value());
    auto data = db_ops::gql_ok(*response);
    EXPECT_TRUE(data.has_value());
    const Json* c = data ? (*data)->find("createContact") : nullptr;
    return c != nullptr && c->find("id") != nullptr ? c->find("id")->as_string() : std::string();
  }

  struct Poll {
    std::map<std::string, Json> contacts;  // by contact id
    std::uint64_t processes = 0;
  };
  Poll poll() {
    Poll out;
    // A remote that answers slowly or never ends at the engine's network
    // time limit; the test program's own timeout catches a poll that hangs.
    Response r = app_.dispatch("POST", "/messages/poll", Json::object());
    EXPECT_EQ(r.status, 200) << r.body.dump();
    const Json* metrics = r.body.find("metrics");
    if (metrics == nullptr) return out;
    out.processes = static_cast<std::uint64_t>(metrics->find("git_processes")->as_int());
    for (const Json& d : metrics->find("contacts_detail")->items()) out.contacts[d.find("id")->as_string()] = d;
    return out;
  }

  // Every row a contact; a poll to make the clones, a poll with nothing new,
  // the rows' changes and a poll that must fetch just those that moved, then
  // again a poll with nothing new.
  void run_table(const std::vector<Row>& rows) {
    std::vector<std::string> ids;
    for (const Row& row : rows) ids.push_back(add_contact(row, static_cast<int>(ids.size())));
    poll();

    auto check = [&](const Poll& p, bool changed, bool vanished) {
      std::uint64_t listings = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string(row.what) + (changed ? ", after the changes" : vanished ? ", later" : ", nothing new"));
        ASSERT_TRUE(p.contacts.contains(ids[i]));
        const Json& entry = p.contacts.at(ids[i]);
        const std::string error = vanished && row.vanishes ? "does not appear to be a git repository" : row.error;
        const Json* e = entry.find("error");
        if (error.empty()) {
          EXPECT_TRUE(e->is_null()) << entry.dump();
        } else {
          ASSERT_TRUE(e->is_string()) << entry.dump();
          EXPECT_NE(e->as_string().find(error), std::string::npos) << e->as_string();
          EXPECT_EQ(e->as_string().find("s3cret"), std::string::npos) << e->as_string();
        }
        EXPECT_EQ(*entry.find("fetched"), Json(changed && row.moves)) << entry.dump();
        listings += row.listing;
      }
      // Listing runs in process: with nothing new, git runs only to list
      // where git alone knows how to reach the remote. (What moved is
      // fetched and read with git.)
      if (!changed) {
        EXPECT_EQ(p.processes, listings);
      }
    };
    check(poll(), false, false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      if (row.moves) commit_to(row.url.starts_with("http") ? served_ : fs::path(row.url), "news-" + std::to_string(i));
      if (row.vanishes) fs::remove_all(row.url);
    }
    check(poll(), true, true);
    check(poll(), false, true);
  }

  ApiApp app_;
  fs::path served_;
  std::unique_ptr<GitHttpServer> server_;
  std::vector<std::string> urls_;
};

TEST_F(PollRemotes, EachContactIsListedAndFetchedOnlyWhenItMovedAndFailsAlone) {
  const std::vector<Row> rows = {
      {"unchanged", local_mailbox("steady")},
      {"one changed", local_mailbox("moving"), "", "", true},
      {"a remote gone", local_mailbox("gone"), "", "", false, true},
      {"with credentials, changed", server_->url("private", "box.git"), "alice", "s3cret", true},
      // Only git's own credential helpers could answer: git is asked, once.
      {"credentials needed", server_->url("private", "nologin.git"), "", "", false, false,
       "could not read Username", 1},
      {"credentials refused", server_->url("private", "wrong.git"), "alice", "nope", false, false,
       "Authentication failed"},
      {"a listing refused", server_->url("forbidden", "box.git"), "", "", false, false, "returned error: 403"},
      {"never answers", server_->url("hang", "box.git"), "", "", false, false, "timed out"},
      {"answers garbage", server_->url("garbage", "box.git"), "", "", false, false, "storage: "},
      {"lists 12000 branches", server_->url("many", "box.git"), "", "", false, false, "more than a mailbox holds"},
  };
  run_table(rows);
}

// libgit2 does not speak SOCKS: behind the session's SOCKS proxy each
// contact's listing is one `git ls-remote` through it.
TEST_F(PollRemotes, BehindASocksProxyEachListingIsOneGitProcess) {
  const int port = unused_port();
  HelperProcess socks({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)}, dir_ / "socks.log");
  ASSERT_TRUE(accepts_connections(port)) << "microsocks did not start";
  app_.session().socks_proxy = "socks5h://127.0.0.1:" + std::to_string(port);
  commit_to(bare("served/quiet.git"), "quiet");
  run_table({
      {"unchanged", server_->url("public", "quiet.git"), "", "", false, false, "", 1},
      {"with credentials, changed", server_->url("private", "box.git"), "alice", "s3cret", true, false, "", 1},
  });
}

}  // namespace
}  // namespace api_core
