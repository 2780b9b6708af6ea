/*
 * Runs onion services without a tor daemon: a fake control port answers ADD_ONION with a fixed
 * service id and, if asked, reports the descriptor as uploaded. The fixture stacks a client on
 * that port and a session on the client, and the tests play the visitor by connecting straight to
 * the service's unix socket, where tor would deliver a stream. Results are checked from several
 * sides: commands the fake port received, session events, bytes on the socket and log entries. The
 * later tests need no fixture and check the status wait, the mapping of descriptor events, the
 * naming helpers and the retry rule. The log sink is shared by the whole process, so a test that
 * replaces it puts the old one back.
 */
#include "tor_core/onion.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "test_util.hpp"
#include "tor_core/client.hpp"
#include "tor_core/log.hpp"
#include "tor_core/session.hpp"

namespace tor_core::onion {
namespace {

namespace fs = std::filesystem;
using session::SessionEvent;

using test::FakeControlPort;

// Takes what is queued at this moment without waiting, so call it once the work that sends the
// events is over.
std::vector<std::string> messages(session::EventReceiver& rx) {
  std::vector<std::string> out;
  while (auto e = rx.try_recv()) out.push_back(e->message);
  return out;
}

class OnionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tor-core-onion-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  // The order follows the dependencies: the session uses the client, the client talks to the fake
  // port, and the folder goes last because keys and sockets live in it.
  void TearDown() override {
    session_.reset();
    client_.reset();
    fake_.reset();
    fs::remove_all(root_);
  }
  // ADD_ONION answers a fixed service id; a new key is handed out once.
  void start(bool publish = true) {
    // With `publish` false no upload is ever reported, so a launch stays unpublished until its
    // limit runs out.
    fake_ = std::make_unique<FakeControlPort>([this, publish](const std::string& cmd) -> std::string {
      if (cmd.starts_with("ADD_ONION ")) {
        std::string reply = "250-ServiceID=" + id_ + "\r\n";
        // A launch with a stored key gets no PrivateKey line, so the test can tell whether the
        // session kept the first one.
        if (cmd.starts_with("ADD_ONION NEW:")) reply += "250-PrivateKey=ED25519-V3:c2VjcmV0\r\n";
        reply += "250 OK\r\n";
        if (publish) {
          // The descriptor goes up a moment later, from another thread.
          std::thread([this] {
            // The pause lets the reply with the service id go out before the events that refer to
            // it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            fake_->send("650 HS_DESC UPLOAD " + id_ + " UNKNOWN $AA~r1 x\r\n");
            fake_->send("650 HS_DESC UPLOADED " + id_ + " UNKNOWN $AA~r1\r\n");
          }).detach();
        }
        return reply;
      }
      return "250 OK\r\n";
    });
    client_ = client::TorClient::attach(std::make_unique<control::ControlClient>(fake_->take_client_fd()), root_,
                                        net::SocketAddr{"127.0.0.1", 9});
    session_ = session::TorSession::from_client(root_, client_);
    // Far above the 20 ms the fake upload takes; the timeout test lowers it to 1 s.
    session_->publish_limit = std::chrono::seconds(10);
  }

  fs::path root_;
  // 26 + 6 + 24 = 56 base32 characters, the length of a v3 onion name without its suffix.
  std::string id_ = "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwx";
  std::unique_ptr<FakeControlPort> fake_;
  std::shared_ptr<client::TorClient> client_;
  std::shared_ptr<session::TorSession> session_;
};

TEST_F(OnionTest, LaunchPublishesKeepsTheKeyAndHandsStreamsToTheInbox) {
  start();
  auto [tx, rx] = channel::make_channel<SessionEvent>(64);
  auto address = session_->launch_named_duplex_with_events("device-1", tx);
  ASSERT_TRUE(address) << address.error().message();
  EXPECT_EQ(*address, id_ + ".onion");
  // Whether the wait still saw the descriptor being published depends on timing.
  auto events = messages(rx);
  // An extra event about publishing may or may not sit in the middle, so the checks below use the
  // first two and the last.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "Launching duplex onion service");
  EXPECT_EQ(events[1], "Address " + id_ + ".onion; waiting until the descriptor is published");
  EXPECT_EQ(events.back(), "Onion service running");
  EXPECT_EQ(session_->onion_address("device-1"), *address);
  auto commands = fake_->commands();
  ASSERT_FALSE(commands.empty());
  const fs::path socket = root_ / "onion-sockets" / "device-1.sock";
  // No key file exists on the first launch, hence NEW. Port 80 of the onion address is mapped to
  // the unix socket the session listens on.
  EXPECT_EQ(commands.back(), "ADD_ONION NEW:ED25519-V3 Port=80,unix:" + socket.string());

  struct stat st{};
  // The private key must be readable by its owner alone, and the folders around it closed to
  // others.
  ASSERT_EQ(::stat((root_ / "onion-keys" / "device-1.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (auto dir : {root_ / "onion-keys", root_ / "onion-sockets"}) {
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  std::ifstream key(root_ / "onion-keys" / "device-1.key");
  std::string stored;
  std::getline(key, stored);
  // The file keeps the type prefix along with the key, so the line can go into the next ADD_ONION
  // unchanged.
  EXPECT_EQ(stored, "ED25519-V3:c2VjcmV0");

  // A visitor's stream becomes a frame link in the inbox; frames go both ways.
  int visitor = *net::unix_connect(socket);
  // A frame is a four-byte big-endian length followed by the payload, here 5 and "hello".
  test::write_all(visitor, test::bytes({0, 0, 0, 5}) + "hello");
  std::vector<std::shared_ptr<frame::FrameLink>> links;
  // Links are gathered outside the poll because `take_inbound` hands over what has arrived so far.
  ASSERT_TRUE(test::wait_for([&] {
    for (auto& l : session_->take_inbound("device-1")) links.push_back(l);
    return !links.empty();
  }));
  ASSERT_TRUE(test::wait_for([&] {
    auto got = links[0]->try_take();
    return got == std::vector<std::string>{"hello"};
  }));
  ASSERT_TRUE(links[0]->send("back"));
  char reply[8];
  // Waits for the whole frame, 4 length bytes and 4 of "back", so a split delivery cannot fail the
  // comparison.
  ASSERT_EQ(::recv(visitor, reply, 8, MSG_WAITALL), 8);
  EXPECT_EQ(std::string(reply, 8), test::bytes({0, 0, 0, 4}) + "back");

  // Launching again stops the first service and reuses the stored key.
  ASSERT_TRUE(session_->launch_named_duplex("device-1"));
  commands = fake_->commands();
  ASSERT_GE(commands.size(), 2u);
  // The old service must go before the new one is added, since both use the same key and therefore
  // the same address.
  EXPECT_EQ(commands[commands.size() - 2], "DEL_ONION " + id_);
  EXPECT_EQ(commands.back(), "ADD_ONION ED25519-V3:c2VjcmV0 Port=80,unix:" + socket.string());
  // The link accepted by the first service keeps working.
  ASSERT_TRUE(links[0]->send("still"));
  char more[9];
  // 4 length bytes plus the 5 of "still". The visitor's stream was accepted before the relaunch,
  // so this shows that stopping a service leaves its open links alone.
  ASSERT_EQ(::recv(visitor, more, 9, MSG_WAITALL), 9);
  ::close(visitor);

  session_->drop_named("device-1");
  EXPECT_EQ(fake_->commands().back(), "DEL_ONION " + id_);
  EXPECT_EQ(session_->onion_address("device-1"), std::nullopt);
  EXPECT_FALSE(fs::exists(socket));
}

TEST_F(OnionTest, LaunchFailuresLeaveNothingBehind) {
  start(false);
  auto bad = session_->launch_named_duplex("bad name");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("invalid onion nickname \"bad name\": ")) << bad.error().message();
  EXPECT_FALSE(onion_service_config("x\"y\n").has_value());
  // The message shows the nickname quoted and escaped: the quote comes out as \" and the newline
  // as \n, which keeps the error on one line.
  EXPECT_TRUE(onion_service_config("x\"y\n").error().message().starts_with("invalid onion nickname \"x\\\"y\\n\": "));
  EXPECT_TRUE(onion_service_config("device_01-A"));
  // Nicknames made from device ids may keep a "+".
  EXPECT_TRUE(onion_service_config("c+device+1"));
  // The nickname becomes part of the key and socket file names, so a slash would point into
  // another folder. Empty names and names of 65 characters are refused as well.
  EXPECT_FALSE(onion_service_config("a/b"));
  EXPECT_FALSE(onion_service_config(""));
  EXPECT_FALSE(onion_service_config(std::string(65, 'a')));

  // Broken: the service stops and no address is recorded.
  auto service = launch_duplex(client_, "dev", channel::make_channel<std::shared_ptr<frame::FrameLink>>().first);
  ASSERT_TRUE(service);
  (*service)->status()->set(ServiceState::Broken);
  auto [tx, rx] = channel::make_channel<SessionEvent>(64);
  // Takes the service over; on failure it is destroyed, which sends the DEL_ONION checked below.
  auto r = session_->finish_launch("dev", std::move(*service), tx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "onion service failed: broken");
  EXPECT_EQ(session_->onion_address("dev"), std::nullopt);
  EXPECT_EQ(fake_->commands().back(), "DEL_ONION " + id_);
}

TEST_F(OnionTest, APublishTimeoutKeepsTheService) {
  start(false);
  // The fake port reports no upload, so the wait uses up the full second.
  session_->publish_limit = std::chrono::seconds(1);
  auto [tx, rx] = channel::make_channel<SessionEvent>(64);
  auto address = session_->launch_named_duplex_with_events("dev", tx);
  // Running out of time counts as success here: the address is returned and recorded, and no
  // DEL_ONION follows, because the descriptor may still go up later.
  ASSERT_TRUE(address) << address.error().message();
  auto got = messages(rx);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "onion service did not become reachable within 1s; keeping the service so it can finish publishing");
  EXPECT_EQ(session_->onion_address("dev"), *address);
  EXPECT_NE(fake_->commands().back(), "DEL_ONION " + id_);
}

TEST_F(OnionTest, ServesHttpAndFramesModes) {
  start(false);
  std::vector<log::Entry> entries;
  // Entries are written from service threads while the test runs, so the list needs a lock.
  std::mutex m;
  auto old = log::set_sink([&](const log::Entry& e) {
    std::lock_guard lock(m);
    entries.push_back(e);
  });
  auto http = launch_with_mode(client_, "web", HttpMode{"abc"});
  ASSERT_TRUE(http);
  int visitor = *net::unix_connect((*http)->socket_path());
  test::write_all(visitor, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // Reads until the service closes the stream, so a service that kept it open would fail here.
  std::string answer = test::read_all(visitor);
  ::close(visitor);
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  // 98 bytes of status line and headers plus the 3 of "abc"; the same number is expected in the
  // log below.
  EXPECT_EQ(answer.size(), 101u);
  // A visitor that sends nothing gets the same answer once the read gives up
  // after its five seconds; the read's bound is a hang guard only, at ten
  // times that.
  const auto quiet_start = std::chrono::steady_clock::now();
  visitor = *net::unix_connect((*http)->socket_path());
  EXPECT_EQ(test::read_all(visitor, std::chrono::seconds(50)), answer);
  ::close(visitor);
  // The lower bound proves that the answer came from the read giving up and not at once; it sits
  // 100 ms under five seconds to leave room for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - quiet_start, std::chrono::milliseconds(4900));

  auto [sink, texts] = channel::make_channel<std::string>();
  auto frames = launch_with_mode(client_, "frames", FramesMode{sink});
  ASSERT_TRUE(frames);
  visitor = *net::unix_connect((*frames)->socket_path());
  // Two frames in a single write, followed by an immediate close: the service has to split them
  // and still deliver both after the visitor has gone.
  test::write_all(visitor, test::bytes({0, 0, 0, 1, 'a', 0, 0, 0, 1, 'b'}));
  ::close(visitor);
  // A poll that takes some other text drops it, so "b" arriving before "a" would fail one of these
  // two waits.
  ASSERT_TRUE(test::wait_for([&] { return texts.try_recv() == std::optional<std::string>("a"); }));
  ASSERT_TRUE(test::wait_for([&] { return texts.try_recv() == std::optional<std::string>("b"); }));
  visitor = *net::unix_connect((*frames)->socket_path());
  // 0x00100001 is 1048577, one more than the limit of 1048576. No payload follows, so the refusal
  // must come from the length alone.
  test::write_all(visitor, test::bytes({0, 0x10, 0, 1}));
  EXPECT_EQ(test::read_all(visitor), "");
  ::close(visitor);

  // A duplex service whose inbox is gone closes the stream.
  auto [inbox, inbox_rx] = channel::make_channel<std::shared_ptr<frame::FrameLink>>();
  auto duplex = launch_duplex(client_, "gone", inbox);
  ASSERT_TRUE(duplex);
  // Dropped after the launch, so the service starts normally and fails only when it tries to hand
  // over a link.
  inbox_rx.reset();
  visitor = *net::unix_connect((*duplex)->socket_path());
  EXPECT_EQ(test::read_all(visitor), "");
  ::close(visitor);
  // A plain pause of 100 ms that gives the service threads time to log their last lines before the
  // sink is put back.
  test::wait_for([&] { return false; }, std::chrono::milliseconds(100));
  log::set_sink(old);

  std::lock_guard lock(m);
  // Looks at the first field of an entry only; without a field name the message alone decides.
  auto has = [&](std::string_view message, std::string_view field = {}, std::string_view value = {}) {
    for (const auto& e : entries)
      if (e.message == message && (field.empty() || (!e.fields.empty() && e.fields[0].name == field && e.fields[0].value == value)))
        return true;
    return false;
  };
  EXPECT_TRUE(has("accepted BEGIN", "port", "80"));
  EXPECT_TRUE(has("onion HTTP 200 written", "bytes", "101"));
  EXPECT_TRUE(has("onion HTTP read timed out; sending banner anyway"));
  EXPECT_TRUE(has("onion service stream error: duplex inbox closed"));
  EXPECT_TRUE(has("onion service stream error: frame length 1048577 exceeds max 1048576"));
  // The count is exact, so an additional warning for a visitor who simply leaves would fail the
  // test.
  int warnings = 0;
  for (const auto& e : entries) warnings += e.level == log::Level::Warn;
  EXPECT_EQ(warnings, 2) << "a visitor that sends two frames and leaves is no failure";
}

TEST(ServiceStatusTest, WaitFollowsScriptedStates) {
  using S = ServiceState;
  // The limits of the cases that end on a state are hang guards only; the
  // one that times out has every state seen long before its two seconds.
  constexpr std::chrono::milliseconds kHangGuard = std::chrono::seconds(30);
  struct Case {
    const char* name;
    std::vector<S> states;  // the first is current at the start, the rest follow
    // Ends the status stream once the last state has been reported, for the case where no further
    // state can come.
    bool end_after = false;
    std::chrono::milliseconds limit{kHangGuard};
    // Empty means that the wait must succeed; otherwise it is the exact error text.
    std::string error;
    std::vector<std::string> events;
  } cases[] = {
      {"running at once", {S::Running}, false, kHangGuard, "", {"Onion service running"}},
      {"degraded but reachable",
       {S::Bootstrapping, S::DegradedReachable},
       false,
       kHangGuard,
       "",
       {"Onion service publishing descriptor", "Onion service reachable (degraded)"}},
      {"broken", {S::Bootstrapping, S::Broken}, false, kHangGuard, "onion service failed: broken",
       {"Onion service publishing descriptor", "Onion service broken"}},
      {"stream ends", {S::Bootstrapping}, true, kHangGuard, "onion service status stream ended",
       {"Onion service publishing descriptor"}},
      {"times out",
       {S::Bootstrapping, S::DegradedUnreachable, S::Recovering},
       false,
       std::chrono::milliseconds(2000),
       "onion service did not become reachable within 2s",
       {"Onion service publishing descriptor", "Onion service degraded (not fully published)", "Onion service recovering"}},
  };
  for (const auto& c : cases) {
    ServiceStatus status;
    // Set before the wait begins, so the first event comes from a state that is already there.
    status.set(c.states[0]);
    auto [tx, rx] = channel::make_channel<SessionEvent>(64);
    // The next state comes once the wait has reported the one before it: the
    // wait sees only the state of the moment, and a busy machine could let
    // two changes pass between two of its looks.
    std::vector<std::string> seen;
    // The wait blocks this thread, so the states are changed from a second one. `seen` belongs to
    // that thread until the join and needs no lock.
    std::thread script([&] {
      const auto reported = [&](std::size_t n) {
        return test::wait_for([&] {
          while (auto e = rx.try_recv()) seen.push_back(e->message);
          return seen.size() >= n;
        });
      };
      // State i is set once i events have been seen. In the timeout case DegradedUnreachable
      // follows the first event and Recovering the second; then the script ends and the two
      // seconds run out.
      for (std::size_t i = 1; i < c.states.size(); ++i) {
        if (!reported(i)) return;
        status.set(c.states[i]);
      }
      // Waits for the last state's event first, as ending the stream earlier could hide it.
      if (c.end_after && reported(c.states.size())) status.end();
    });
    auto r = wait_until_reachable(status, tx, c.limit);
    script.join();
    if (c.error.empty()) EXPECT_TRUE(r) << c.name;
    else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    // Picks up events sent after the script's last look, such as the one for the final state.
    for (auto& m : messages(rx)) seen.push_back(std::move(m));
    EXPECT_EQ(seen, c.events) << c.name;
  }
  ServiceStatus broken;
  // A reason given with the state takes the place of the word "broken" in the error.
  broken.set(S::Broken, "IntroPointsFailed");
  auto [tx, rx] = channel::make_channel<SessionEvent>(8);
  EXPECT_EQ(wait_until_reachable(broken, tx, std::chrono::seconds(1)).error().message(),
            "onion service failed: IntroPointsFailed");
}

TEST(ServiceStatusTest, DescriptorEventsMapToStates) {
  using S = ServiceState;
  // One successful upload is enough for Running, and a later FAILED or UPLOAD does not take it
  // back, while a failure with no success so far means unreachable. REQUESTED and RECEIVED concern
  // fetching a descriptor and leave the state as it was.
  struct Case {
    std::vector<std::string> actions;
    S state;
  } cases[] = {
      {{"CREATED"}, S::Bootstrapping},
      {{"CREATED", "UPLOAD"}, S::Bootstrapping},
      {{"UPLOAD", "UPLOADED"}, S::Running},
      {{"UPLOAD", "FAILED"}, S::DegradedUnreachable},
      {{"UPLOAD", "FAILED", "UPLOADED"}, S::Running},
      {{"UPLOADED", "FAILED", "UPLOAD"}, S::Running},
      {{"REQUESTED", "RECEIVED"}, S::Bootstrapping},
  };
  for (const auto& c : cases) {
    ServiceStatus status;
    // The reason goes along with each action, including those that are no failure, and must not
    // influence their state.
    for (const auto& a : c.actions) status.apply_descriptor_event(a, "UPLOAD_REJECTED");
    EXPECT_EQ(status.state(), c.state) << c.actions.back();
  }
}

TEST(OnionNamesTest, SuffixAndProxyUrl) {
  // The suffix check is case-sensitive: "abc.ONION" gets a second suffix, while a bare ".onion"
  // stays as it is and an empty name becomes ".onion".
  struct Case {
    std::string in, out;
  } cases[] = {{"abc", "abc.onion"}, {"abc.onion", "abc.onion"}, {".onion", ".onion"}, {"abc.ONION", "abc.ONION.onion"}, {"", ".onion"}};
  for (const auto& c : cases) EXPECT_EQ(ensure_onion_suffix(c.in), c.out);
  EXPECT_EQ(session::socks5h_proxy_url({"127.0.0.1", 9050}), "socks5h://127.0.0.1:9050");
  // Two calls must give different user names, because tor keeps streams with different SOCKS
  // credentials on separate circuits.
  EXPECT_NE(session::onion_stream_prefs().username, session::onion_stream_prefs().username);
}

TEST(RetryTest, RetriesEndCellsOfReasonMiscAndUnansweredDials) {
  struct Case {
    const char* name;
    std::vector<std::string> failures;  // one per attempt before success; "" = success
    int attempts_made;
    // One fewer than the attempts when all three fail, since the last failure is returned and not
    // retried.
    int warnings;
    std::string error;
  } cases[] = {
      {"two MISC then success", {"END cell MISC", "END cell misc", ""}, 3, 2, ""},
      {"not retryable", {"connection refused", ""}, 1, 0, "connection refused"},
      {"MISC three times", {"END cell MISC 1", "END cell MISC 2", "END cell MISC 3", ""}, 3, 2, "END cell MISC 3"},
      {"MISC without END cell", {"MISC", ""}, 1, 0, "MISC"},
      {"unanswered then success", {"no answer from a.onion:80 within 45 s", ""}, 2, 1, ""},
      {"unanswered three times",
       {"no answer from a.onion:80 within 45 s", "no answer from a.onion:80 within 45 s",
        "no answer from a.onion:80 within 45 s", ""},
       3, 2, "no answer from a.onion:80 within 45 s"},
      {"TTL expired", {"could not connect to a.onion:80: TTL expired", ""}, 1, 0,
       "could not connect to a.onion:80: TTL expired"},
  };
  for (const auto& c : cases) {
    int warnings = 0;
    // Counts just the messages that announce another attempt; other log lines are ignored.
    auto old = log::set_sink([&](const log::Entry& e) {
      if (e.message.ends_with("; retrying")) ++warnings;
    });
    int made = 0;
    std::function<Result<int>()> attempt = [&]() -> Result<int> {
      // The attempt number picks the scripted result. The success left at the end of the failing
      // cases would turn one attempt too many into a wrong result.
      const auto& f = c.failures[static_cast<std::size_t>(made++)];
      if (f.empty()) return 7;
      return fail(f);
    };
    // Three attempts at most, with a delay of 1 ms to keep the test short.
    auto r = session::retry_onion_connect_with_delay<int>(3, std::chrono::milliseconds(1), attempt);
    log::set_sink(old);
    EXPECT_EQ(made, c.attempts_made) << c.name;
    EXPECT_EQ(warnings, c.warnings) << c.name;
    // The fallback 0 differs from the 7 of a success, so an error shows up as a failed comparison
    // and its missing value is not read.
    if (c.error.empty()) EXPECT_EQ(r.value_or(0), 7) << c.name;
    else EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
  // The reason matches in any case, but "END cell" has to be spelled exactly so: "END cell misc"
  // is retried and "end cell misc" is not.
  EXPECT_TRUE(session::is_retryable_hs_end(Error("END cell (Misc)")));
  EXPECT_FALSE(session::is_retryable_hs_end(Error("end cell misc")));
}

}  // namespace
}  // namespace tor_core::onion
