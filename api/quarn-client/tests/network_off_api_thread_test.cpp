// The API thread is never held by a remote: a poll lists and fetches on the
// sync supervisor's threads and runs only its reading and ingest as a
// request, and a write's push goes to those threads too. Two users on bare
// repositories on the local disk, one remote that accepts a connection and
// never answers, and a push that waits on a hook until the test lets it go.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "facade_road.hpp"
#include "git_core/run.hpp"
#include "people_fixture.hpp"

namespace quarn_client {
namespace {

using namespace road;
using people_test::HermeticHome;

// A TCP port on 127.0.0.1 that takes connections and never says a word.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() {
    for (int c : accepted_) ::close(c);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/box.git"; }
  // Whether someone connected since the last look (the connection is kept
  // open, unanswered).
  bool connected() {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    accepted_.push_back(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

class OffTheApiThread : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_.name = "alice";
    bob_.name = "bob";
    ASSERT_NO_FATAL_FAILURE(start(alice_, home_.root()));
    ASSERT_NO_FATAL_FAILURE(start(bob_, home_.root()));
    add(alice_, bob_);
    add(bob_, alice_);
    git_core::set_network_timeout(std::chrono::seconds(2));
  }
  void TearDown() override { git_core::set_network_timeout(std::chrono::seconds(120)); }

  HermeticHome home_;
  Client alice_;
  Client bob_;
};

TEST_F(OffTheApiThread, APollWaitingOnASilentRemoteLeavesTheApiThreadFree) {
  SilentServer silent;
  Json made = ok(bob_, "POST", "/resources/contacts",
                 Json::object({{"displayName", "Mute"}, {"gitUrl", silent.url()}, {"peerProfileId", "mute"},
                               {"connectionStatus", "active"}}));
  const std::string mute = text_of(*made.find("item"), "id");
  ASSERT_FALSE(mute.empty()) << made.dump();

  std::vector<std::string> answered;
  Response polled;
  bool done = false;
  testing::Loop loop([&]() -> ui_runtime::Task<void> {
    auto polling = ops::poll_mailboxes(bob_.api);
    ui_runtime::spawn_app([](ui_runtime::Task<Response> p, std::vector<std::string>* log, Response* out,
                             bool* finished) -> ui_runtime::Task<void> {
      *out = co_await std::move(p);
      log->push_back("poll");
      *finished = true;
    }(std::move(polling), &answered, &polled, &done));
    // Once the silent remote has a listing waiting on it, a request still
    // runs at once.
    while (!silent.connected()) co_await ui_runtime::sleep_ms(5);
    auto reading = bob_.api->dispatch("GET", "/contacts");
    Response contacts = co_await std::move(reading);
    EXPECT_EQ(contacts.status, 200) << contacts.body.dump();
    answered.push_back("contacts");
  });
  ASSERT_TRUE(loop.run_until([&] { return done; }, std::chrono::seconds(60)));
  EXPECT_EQ(answered, (std::vector<std::string>{"contacts", "poll"}));

  // The silent remote is the mute contact's failure alone.
  ASSERT_EQ(polled.status, 200) << polled.body.dump();
  for (const Json& d : polled.body.find("metrics")->find("contacts_detail")->items()) {
    const Json* error = d.find("error");
    if (text_of(d, "id") == mute) {
      ASSERT_TRUE(error->is_string()) << d.dump();
      EXPECT_NE(error->as_string().find("timed out"), std::string::npos) << d.dump();
    } else {
      EXPECT_TRUE(error->is_null()) << d.dump();
    }
  }
}

TEST_F(OffTheApiThread, ASendAnswersBeforeItsPushAndThePushLandsLater) {
  const fs::path release = home_.root() / "release";
  const fs::path hook = alice_.bare / "hooks" / "pre-receive";
  // The hook holds the push until the release file appears (a minute at most).
  std::ofstream(hook) << "#!/bin/sh\ncat >/dev/null\nn=0\nwhile [ ! -e " << q(release) << " ] && [ $n -lt 1200 ]; do "
                      << "sleep 0.05; n=$((n+1)); done\nexit 0\n";
  fs::permissions(hook, fs::perms::owner_all);

  auto sent = run(ops::send_text(alice_.api, ops::SendRequest{alice_.contact_of["bob"], "held back", std::nullopt,
                                                              std::nullopt, std::nullopt, false}));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  // The answer came while the push still waits on the remote; the API
  // thread answers other requests meanwhile.
  auto running = run(alice_.api->with_app([](api_core::ApiApp& app) { return app.database().own_round_running(); }));
  EXPECT_EQ(running, std::optional<bool>(true));
  Response listed = run(alice_.api->dispatch("GET", "/messages/sent"));
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body.find("messages")->size(), 1u) << listed.body.dump();

  std::ofstream(release) << "go";
  settle(alice_.api);
  poll(bob_);
  EXPECT_FALSE(got_id_of(bob_, "held back").empty());
}

}  // namespace
}  // namespace quarn_client
