// Bootstrap over a scripted control port: the statuses the daemon reports
// become progress reports in order, and a daemon that goes away fails it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "test_util.hpp"
#include "tor_core/client.hpp"
#include "tor_core/session.hpp"

namespace tor_core::client {
namespace {

// What the scripted daemon plays back. The events go out in one run, right behind the answer to
// the bootstrap-phase query, so they follow the progress-0 status that this answer carries.
struct Script {
  std::vector<std::string> after_setconf;  // events sent once networking is turned on
  bool hang_up = false;                    // close instead of reaching 100
};

struct Run {
  std::vector<std::string> reports;
  std::optional<std::string> error;
  net::SocketAddr socks;
};

// Runs one whole bootstrap against a thread that plays the daemon on the other end of a socket
// pair, and returns what the caller of bootstrap() would see. The thread gets its own copy of the
// script and closes its own end when it leaves the loop.
Run bootstrap_with(const Script& script) {
  auto [ours, theirs] = test::socket_pair();
  std::thread daemon([fd = theirs, script] {
    std::string in;
    char buf[1024];
    // A read can bring half a command or several at once, so the buffer is searched for a full
    // line first and the socket is read only when there is none.
    for (;;) {
      auto pos = in.find("\r\n");
      if (pos == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      std::string cmd = in.substr(0, pos);
      in.erase(0, pos + 2);
      if (cmd == "SETCONF DisableNetwork=0") {
        test::write_all(fd, "250 OK\r\n");
      } else if (cmd == "GETINFO net/listeners/socks") {
        test::write_all(fd, "250-net/listeners/socks=\"127.0.0.1:9150\"\r\n250 OK\r\n");
      } else if (cmd == "GETINFO status/bootstrap-phase") {
        test::write_all(fd, "250-status/bootstrap-phase=NOTICE BOOTSTRAP PROGRESS=0 TAG=starting SUMMARY=\"Starting\"\r\n250 OK\r\n");
        for (const auto& e : script.after_setconf) test::write_all(fd, "650 STATUS_CLIENT " + e + "\r\n");
        if (script.hang_up) break;
      } else {
        test::write_all(fd, "510 Unrecognized command\r\n");
      }
    }
    ::close(fd);
  });
  auto client = TorClient::attach(std::make_unique<control::ControlClient>(ours), "/nonexistent", {});
  Run run;
  auto r = client->bootstrap([&](const BootstrapStatus& s) {
    run.reports.push_back(std::to_string(s.progress) + " " + session::bootstrap_message(s));
  });
  if (!r) run.error = r.error().message();
  run.socks = client->socks_address();
  // The client has to go before the join: unless the script hangs up, the daemon thread leaves its
  // loop only when its read ends, which needs our end closed.
  client.reset();
  daemon.join();
  return run;
}

TEST(BootstrapTest, ReportsEachStatusChangeUntilDone) {
  // Six events give four reports after "0 Starting". The repeated line adds nothing, the circuit
  // event is no bootstrap status, and the WARN line counts as a change although its progress is
  // still 5, because it brings a warning.
  auto run = bootstrap_with({{
      "NOTICE BOOTSTRAP PROGRESS=5 TAG=conn SUMMARY=\"Connecting to a relay\"",
      "NOTICE BOOTSTRAP PROGRESS=5 TAG=conn SUMMARY=\"Connecting to a relay\"",
      "WARN BOOTSTRAP PROGRESS=5 TAG=conn SUMMARY=\"Connecting to a relay\" WARNING=\"Connection refused\" REASON=CONNECTREFUSED COUNT=1 RECOMMENDATION=warn",
      "NOTICE CIRCUIT_ESTABLISHED",
      "NOTICE BOOTSTRAP PROGRESS=75 TAG=enough_dirinfo SUMMARY=\"Loaded enough directory info to build circuits\"",
      "NOTICE BOOTSTRAP PROGRESS=100 TAG=done SUMMARY=\"Done\"",
  }});
  EXPECT_EQ(run.error, std::nullopt);
  EXPECT_EQ(run.reports, (std::vector<std::string>{
                             "0 Starting",
                             "5 Connecting to a relay",
                             "5 Connecting to a relay (blocked: Connection refused)",
                             "75 Loaded enough directory info to build circuits",
                             "100 Done",
                         }));
  EXPECT_EQ(run.socks, (net::SocketAddr{"127.0.0.1", 9150}));
}

TEST(BootstrapTest, ADaemonThatGoesAwayFailsIt) {
  auto run = bootstrap_with({{"NOTICE BOOTSTRAP PROGRESS=10 TAG=conn_done SUMMARY=\"Connected to a relay\""}, true});
  ASSERT_TRUE(run.error);
  // The text after the colon is the control client's own error for a closed connection; bootstrap
  // puts its context in front.
  EXPECT_EQ(*run.error, "tor control connection closed: control connection closed");
  EXPECT_EQ(run.reports, (std::vector<std::string>{"0 Starting", "10 Connected to a relay"}));
}

TEST(BootstrapTest, ReadsBootstrapArguments) {
  // No value means that the status must be refused: 101 and -1 lie outside 0 to 100, "5x" has text
  // after its number, and the last case has no PROGRESS at all.
  struct Case {
    std::string text;
    std::optional<int> progress;
  } cases[] = {
      {"NOTICE BOOTSTRAP PROGRESS=100 TAG=done SUMMARY=\"Done\"", 100},
      {"NOTICE BOOTSTRAP PROGRESS=101 TAG=x", std::nullopt},
      {"NOTICE BOOTSTRAP PROGRESS=-1", std::nullopt},
      {"NOTICE BOOTSTRAP PROGRESS=5x", std::nullopt},
      {"NOTICE BOOTSTRAP TAG=x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto args = control::parse_args(c.text);
    // Each text is well-formed as arguments, so a refusal can come only from parse_bootstrap.
    ASSERT_TRUE(args);
    auto s = parse_bootstrap(*args);
    EXPECT_EQ(s ? std::optional<int>(s->progress) : std::nullopt, c.progress) << c.text;
  }
}

}  // namespace
}  // namespace tor_core::client
