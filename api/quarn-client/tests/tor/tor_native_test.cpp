// The client side of the onion transport over a scripted daemon: a control
// port that answers ADD_ONION and publishes at once, and a SOCKS port that
// hands every dialled stream to the test as the far end of a frame link.
#include "quarn_client/tor_native.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "../task_runner.hpp"
#include "crypto_core/rsa.hpp"
#include "support/encoding.hpp"
#include "test_util.hpp"
#include "tor_core/client.hpp"
#include "tor_core/socks.hpp"

namespace quarn_client::tor_native {
namespace {

namespace fs = std::filesystem;
using quarn_client::testing::run;
using support::Json;
using tor_core::frame::FrameLink;

// Must run first: nothing has touched the state yet.
TEST(TorStateCellTest, TheProxyIsReadWithoutCreatingTheCellOrWaiting) {
  ASSERT_FALSE(state_created());
  EXPECT_EQ(current_socks_proxy(), std::nullopt);
  EXPECT_FALSE(state_created());

  auto& cell = state();
  EXPECT_TRUE(state_created());
  EXPECT_EQ(current_socks_proxy(), std::nullopt);
  {
    auto guard = cell.lock.try_lock();
    ASSERT_TRUE(guard);
    cell.value.emplace();
    cell.value->socks_proxy = "socks5h://127.0.0.1:9050";
    // Held by someone else: no answer, and no wait.
    EXPECT_EQ(current_socks_proxy(), std::nullopt);
  }
  EXPECT_EQ(current_socks_proxy(), "socks5h://127.0.0.1:9050");
  {
    auto guard = cell.lock.try_lock();
    cell.value->socks_proxy.clear();
  }
  EXPECT_EQ(current_socks_proxy(), std::nullopt);
  {
    auto guard = cell.lock.try_lock();
    cell.value.reset();
  }
}

TEST(TorRuntimeTest, WorkRunsOnThePoolAndOutlivesACallerThatStopsWaiting) {
  EXPECT_FALSE(dedicated_runtime_built());
  const auto caller = std::this_thread::get_id();
  auto where = run(on_tor_runtime([] { return std::make_pair(std::this_thread::get_id(), TorPool::on_pool_thread()); }));
  EXPECT_TRUE(dedicated_runtime_built());
  EXPECT_NE(where.first, caller);
  EXPECT_TRUE(where.second);
  EXPECT_FALSE(TorPool::on_pool_thread());

  // A caller that gives up: the work still runs to its end. It holds until
  // the caller has gone, so the order does not rest on a machine's speed.
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto caller_gone = std::make_shared<std::atomic<bool>>(false);
  {
    quarn_client::testing::Loop loop([&]() -> ui_runtime::Task<void> {
      auto work = [started, finished, caller_gone] {
        started->store(true);
        // A hang guard only: the test lets it go at once.
        (void)tor_core::test::wait_for([&] { return caller_gone->load(); }, std::chrono::seconds(60));
        finished->store(true);
        return 1;
      };
      ui_runtime::spawn_app(
          [](auto w) -> ui_runtime::Task<void> { (void)co_await on_tor_runtime(std::move(w)); }(std::move(work)));
      co_return;
    });
    ASSERT_TRUE(loop.run_until([&] { return started->load(); }));
    // The loop and its waiting task go here.
  }
  EXPECT_FALSE(finished->load());
  caller_gone->store(true);
  EXPECT_TRUE(tor_core::test::wait_for([&] { return finished->load(); }));

  // What the work holds is let go before the caller hears back (a start
  // that ends a daemon next must hold its last session).
  struct SlowToLetGo {
    std::shared_ptr<std::atomic<bool>> gone;
    ~SlowToLetGo() {
      if (!gone) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gone->store(true);
    }
  };
  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto holder = std::make_shared<SlowToLetGo>();
  holder->gone = gone;
  EXPECT_EQ(run(on_tor_runtime([holder = std::move(holder)] { return 3; })), 3);
  EXPECT_TRUE(gone->load());

  // Long work does not hold up short work. The long job may look at its flag
  // once more after the test has returned, so the flag is shared with it.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto slow = std::thread([release] {
    dedicated_runtime().post([release] {
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  });
  slow.join();
  EXPECT_EQ(run(on_tor_runtime([] { return 7; })), 7);
  release->store(true);
}

// ---- a scripted daemon ----

// The daemon's SOCKS port: every CONNECT is granted (or refused for the host
// "refused.onion") and the stream becomes a frame link the test holds.
class FakeSocks {
 public:
  FakeSocks() {
    auto l = tor_core::net::tcp_listen_loopback();
    listen_fd_ = l->fd;
    address_ = l->address;
    thread_ = std::thread([this] {
      for (;;) {
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        auto conn = std::make_shared<tor_core::stream::FdStream>(fd);
        auto request = tor_core::socks::drive_socks_proxy_handshake(*conn);
        if (!request) continue;
        const bool refuse = request->host == "refused.onion";
        // The dial is counted and its link kept before the grant goes out:
        // the caller's send may return as soon as it reads the reply.
        if (!refuse) {
          std::lock_guard lock(mutex_);
          dialled_.push_back(request->host + ":" + std::to_string(request->port));
          peers_.push_back(FrameLink::from_stream(conn, tor_core::frame::kFrameLimit));
        }
        (void)tor_core::stream::write_text(*conn, tor_core::socks::encode_reply(*request, refuse ? 4 : 0));
      }
    });
  }
  ~FakeSocks() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    thread_.join();
  }
  const tor_core::net::SocketAddr& address() const { return address_; }
  std::vector<std::string> dialled() {
    std::lock_guard lock(mutex_);
    return dialled_;
  }
  std::shared_ptr<FrameLink> peer(std::size_t i) {
    std::lock_guard lock(mutex_);
    return i < peers_.size() ? peers_[i] : nullptr;
  }
  // The far end hangs up.
  void drop(std::size_t i) {
    std::lock_guard lock(mutex_);
    peers_.at(i).reset();
  }

 private:
  int listen_fd_ = -1;
  tor_core::net::SocketAddr address_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> dialled_;
  std::vector<std::shared_ptr<FrameLink>> peers_;
};

const std::string kServiceId = "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwx";
const std::string kLocalOnion = kServiceId + ".onion";

struct Keys {
  crypto_core::rsa::RsaKeyPair contact, stranger, own;
};
const Keys& keys() {
  static const Keys k = [] {
    Keys out;
    out.contact = *crypto_core::rsa::generate_key_pair();
    out.stranger = *crypto_core::rsa::generate_key_pair();
    out.own = *crypto_core::rsa::generate_key_pair();
    return out;
  }();
  return k;
}
std::string b64(const support::SecretBytes& bytes) {
  return support::base64_encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

ui_runtime::Task<api_core::Response> answer(api_core::Response r) { co_return r; }

// The local API as the start flow sees it: answers by path, requests kept.
struct FakeApi {
  struct Seen {
    std::string method, path;
    Json body;
  };
  std::vector<Seen> seen;
  std::map<std::string, api_core::Response> answers;
  const crypto_core::rsa::RsaKeyPair* signer = nullptr;

  RequestFn fn() {
    return [this](std::string_view method, std::string_view path, Json body) {
      seen.push_back({std::string(method), std::string(path), body});
      if (path == "/peer/hello-signature" && signer != nullptr) {
        const std::string& m = body.find("message")->as_string();
        auto sig = crypto_core::rsa::sign(signer->private_key,
                                          std::span(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()));
        return answer(api_core::Response::ok(Json::object({{"signature", support::base64_encode(*sig)}})));
      }
      auto it = answers.find(std::string(method) + " " + std::string(path));
      return answer(it != answers.end() ? it->second : api_core::Response::ok(Json::object()));
    };
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.method + " " + s.path);
    return out;
  }
};

Json contact_row(std::string id, std::string git_url, std::string devices, std::string profile,
                 std::string key = {}) {
  Json row = Json::object({{"id", std::move(id)}, {"gitUrl", std::move(git_url)}});
  if (!devices.empty()) row.set("peerDevices", Json(std::move(devices)));
  if (!profile.empty()) row.set("peerProfileId", Json(std::move(profile)));
  if (!key.empty()) row.set("peerPublicKey", Json(std::move(key)));
  return row;
}

class TorNativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quarn-tor-native-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    socks_ = std::make_unique<FakeSocks>();
    set_bootstrap_hook([this](const fs::path& dir, tor_core::session::EventSender events) {
      return scripted_bootstrap(dir, std::move(events));
    });
    {
      std::lock_guard lock(status_cell().mutex);
      status_cell().observer = [this](const std::string& t) {
        std::lock_guard l(lines_mutex_);
        lines_.push_back(t);
      };
    }
    set_clock_for_tests([this] { return clock_ms_.load(); });
  }
  void TearDown() override {
    run(shutdown_tor());
    set_bootstrap_hook({});
    set_clock_for_tests({});
    {
      std::lock_guard lock(status_cell().mutex);
      status_cell().observer = nullptr;
    }
    fakes_.clear();
    socks_.reset();
    fs::remove_all(root_);
  }

  tor_core::Result<std::shared_ptr<tor_core::session::TorSession>> scripted_bootstrap(
      const fs::path& dir, tor_core::session::EventSender events) {
    {
      // Like tor, one daemon per state folder: a start must end the running
      // one before it bootstraps.
      std::lock_guard lock(daemons_mutex_);
      if (live_daemons_locked() > 0)
        return tor_core::fail("tor exited: another Tor process is running with the same data directory");
    }
    if (auto guard = state().lock.try_lock(); !guard || state().value) record_at_bootstrap_ = true;
    if (fail_bootstrap_) return tor_core::fail("tor exited: scripted");
    bootstrap_root_ = dir;
    using tor_core::session::SessionEvent;
    tor_core::session::emit(SessionEvent::info("Using state dir " + dir.string()), events);
    tor_core::session::emit(SessionEvent::at_progress("Connecting to the Tor network", 0.0f), events);
    tor_core::session::emit(SessionEvent::at_progress("Handshaking with a relay", 0.125f), events);
    tor_core::session::emit(SessionEvent::at_progress("Bootstrapped", 1.0f), events);
    auto fake = std::make_unique<tor_core::test::FakeControlPort>([this](const std::string& cmd) -> std::string {
      if (!cmd.starts_with("ADD_ONION ")) return "250 OK\r\n";
      if (fail_launch_) return "250 OK\r\n";  // no ServiceID: the launch fails
      std::string reply = "250-ServiceID=" + kServiceId + "\r\n";
      if (cmd.starts_with("ADD_ONION NEW:")) reply += "250-PrivateKey=ED25519-V3:c2VjcmV0\r\n";
      auto* port = fakes_.back().get();
      std::thread([port] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        port->send("650 HS_DESC UPLOADED " + kServiceId + " UNKNOWN $AA~r1\r\n");
      }).detach();
      return reply + "250 OK\r\n";
    });
    auto client = tor_core::client::TorClient::attach(
        std::make_unique<tor_core::control::ControlClient>(fake->take_client_fd()), dir, socks_->address());
    fakes_.push_back(std::move(fake));
    {
      std::lock_guard lock(daemons_mutex_);
      daemons_.push_back(client);
    }
    in_bootstrap_ = true;
    while (hold_bootstrap_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto session = tor_core::session::TorSession::from_client(dir, client);
    session->publish_limit = std::chrono::seconds(10);
    session->retry_pause = std::chrono::milliseconds(10);
    return session;
  }

  // A started Tor with these contacts.
  void start(std::vector<Json> contacts, std::string device_id = "device-1") {
    api_.answers["GET /auth/session"] = api_core::Response::ok(Json::object({{"deviceId", device_id}}));
    api_.answers["GET /contacts"] = api_core::Response::ok(Json::object({{"contacts", Json::array(std::move(contacts))}}));
    auto started = run(start_tor_after_login_with(api_.fn()));
    ASSERT_TRUE(started) << started.error();
  }
  // The scripted daemons not yet ended.
  std::size_t live_daemons() {
    std::lock_guard lock(daemons_mutex_);
    return live_daemons_locked();
  }
  std::size_t live_daemons_locked() {
    return static_cast<std::size_t>(
        std::count_if(daemons_.begin(), daemons_.end(), [](const auto& d) { return !d.expired(); }));
  }
  std::vector<std::string> lines() {
    std::lock_guard l(lines_mutex_);
    return lines_;
  }
  template <typename F>
  auto with_state(F f) {
    auto guard = state().lock.try_lock();
    EXPECT_TRUE(guard);
    return f(state().value);
  }
  // A visitor of this device's service: a frame link over its socket.
  std::shared_ptr<FrameLink> visit() {
    const fs::path socket = bootstrap_root_ / "onion-sockets" / (nickname_ + ".sock");
    auto fd = tor_core::net::unix_connect(socket);
    EXPECT_TRUE(fd) << socket;
    return FrameLink::from_stream(std::make_shared<tor_core::stream::FdStream>(*fd), tor_core::frame::kFrameLimit);
  }
  // Drains until `count` frames came, or the bound passes.
  Drained drain_until(std::size_t count) {
    Drained all;
    std::size_t got = 0;
    tor_core::test::wait_for([&] {
      for (auto& [k, v] : run(take_all_onion_messages())) {
        got += v.size();
        for (auto& f : v) all[k].push_back(std::move(f));
      }
      return got >= count;
    });
    return all;
  }
  // A hello from `profile` to `to`, signed with `key`, as the sender would make it.
  std::string signed_hello(const std::string& profile, const crypto_core::rsa::RsaKeyPair& key, const std::string& to,
                           std::int64_t now) {
    const std::string hello = tor::hello_json_with_local_onion(
        Json::object({{"kind", "hello"}, {"now", now}, {"profile", Json::object({{"id", profile}})}}).dump(),
        "sender.onion");
    auto text = tor::hello_signing_text(hello);
    const std::string m = tor::hello_signature_message(text->text, to, text->now);
    auto sig = crypto_core::rsa::sign(key.private_key, std::span(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()));
    return tor::hello_with_signature(text->text, support::base64_encode(*sig));
  }

  fs::path root_, bootstrap_root_;
  std::string nickname_ = "device-1";
  std::unique_ptr<FakeSocks> socks_;
  std::vector<std::unique_ptr<tor_core::test::FakeControlPort>> fakes_;
  FakeApi api_;
  std::atomic<bool> fail_bootstrap_ = false;
  std::atomic<bool> fail_launch_ = false;
  // The bootstrap waits here, its daemon running, while this is set.
  std::atomic<bool> hold_bootstrap_ = false;
  std::atomic<bool> in_bootstrap_ = false;
  // A bootstrap ran while the state still held a record (or was busy).
  std::atomic<bool> record_at_bootstrap_ = false;
  std::mutex daemons_mutex_;
  std::vector<std::weak_ptr<tor_core::client::TorClient>> daemons_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
  std::atomic<std::int64_t> clock_ms_{1'700'000'000'000};
};

TEST_F(TorNativeTest, StartRecordsTheProxyTheServiceAndTheContactsInOrder) {
  const std::string key = b64(keys().contact.public_key);
  start({contact_row("c1", "onion://aaa.onion/repo", "", "p1", key),
         contact_row("c2", "https://git.example/x", R"([{"onionAddress":"bbb"}])", "p2"),
         contact_row("c3", "https://git.example/y", "", "p3"),
         contact_row("c4", "", R"([{"onionAddress":"ddd.onion"}])", "pending"),
         contact_row("c5", "onion:eee.onion", "", "dup"), contact_row("c6", "onion:fff.onion", "", "dup"),
         Json::object({{"gitUrl", "onion://nobody.onion"}}), contact_row("c7", "onion://pairing", "", ""),
         contact_row("c8", "", "[{\"onionAddress\":\"\u00a0ggg.onion.onion \"},{\"onionAddress\":\"nodot\"}]", "")},
        "  device-1  ");

  // The line, in order, from the start to its end.
  const std::vector<std::string> expected = {"Starting Tor\u2026",
                                             "Using state dir " + bootstrap_root_.string(),
                                             "0% \u2014 Connecting to the Tor network",
                                             "12% \u2014 Handshaking with a relay",
                                             "Bootstrapped",
                                             "Binding SOCKS5 on 127.0.0.1"};
  auto seen = lines();
  ASSERT_EQ(seen.size(), expected.size() + 2) << ::testing::PrintToString(seen);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i], expected[i]);
  EXPECT_TRUE(seen[6].starts_with("100% \u2014 SOCKS5 listening on 127.0.0.1:")) << seen[6];
  EXPECT_EQ(seen[7], "Bootstrapped");
  EXPECT_EQ(tor_status_text(), "Bootstrapped");
  EXPECT_EQ(bootstrap_root_, root_ / "amber-lantern-works" / "api");

  // The API heard of the proxy, the device and the onion contacts.
  const auto proxy = current_socks_proxy();
  ASSERT_TRUE(proxy);
  EXPECT_TRUE(proxy->starts_with("socks5h://127.0.0.1:")) << *proxy;
  EXPECT_EQ(api_.paths(), (std::vector<std::string>{"POST /sync/socks", "GET /auth/session", "POST /devices/ensure",
                                                    "GET /contacts", "POST /contacts/c1/onion", "POST /contacts/c5/onion",
                                                    "POST /contacts/c6/onion", "POST /contacts/c7/onion"}));
  EXPECT_EQ(api_.seen[0].body, Json::object({{"socksProxy", *proxy}}));
  EXPECT_EQ(api_.seen[2].body, Json::object({{"id", "device-1"},
                                             {"label", "This device"},
                                             {"platform", "native"},
                                             {"onionAddress", kLocalOnion}}));
  EXPECT_EQ(api_.seen[4].body, Json::object({{"localOnionAddress", kLocalOnion}}));

  with_state([&](std::optional<TorRuntime>& rt) {
    ASSERT_TRUE(rt);
    EXPECT_EQ(rt->service_nickname, "device-1");
    EXPECT_EQ(rt->local_onion, kLocalOnion);
    EXPECT_EQ(rt->onion_by_contact, (std::unordered_map<std::string, std::string>{
                                        {"c1", "aaa.onion"}, {"c2", "bbb.onion"}, {"c4", "ddd.onion"},
                                        {"c5", "eee.onion"}, {"c6", "fff.onion"}, {"c8", "ggg.onion"}}));
    EXPECT_EQ(rt->contact_by_profile, (std::unordered_map<std::string, std::string>{
                                          {"p1", "c1"}, {"p2", "c2"}, {"dup", "c6"}}));
    EXPECT_EQ(rt->key_by_contact, (std::unordered_map<std::string, std::string>{{"c1", key}}));
  });
}

TEST_F(TorNativeTest, ASecondStartEndsTheRunningTorBeforeItsBootstrap) {
  start({contact_row("c1", "onion://aaa/x", "", "p1")});
  ASSERT_TRUE(run(onion_send("c1", "first")));
  auto old_link = with_state([](std::optional<TorRuntime>& rt) { return rt->links.get("c1"); });
  ASSERT_TRUE(old_link);
  ASSERT_EQ(live_daemons(), 1u);
  {
    std::lock_guard l(lines_mutex_);
    lines_.clear();
  }

  // The scripted daemon refuses a folder in use, as tor does: this start
  // succeeds only because the first daemon ended before the bootstrap,
  // with the record gone from the state.
  start({contact_row("c1", "onion://aaa/x", "", "p1")});
  EXPECT_FALSE(record_at_bootstrap_);
  EXPECT_EQ(live_daemons(), 1u);
  {
    std::lock_guard lock(daemons_mutex_);
    ASSERT_EQ(daemons_.size(), 2u);
    EXPECT_TRUE(daemons_.front().expired());
  }
  EXPECT_EQ(old_link.use_count(), 1);
  EXPECT_TRUE(current_socks_proxy());
  // Ending the first Tor writes nothing: the line reads as a first start's.
  auto seen = lines();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Starting Tor\u2026");
  EXPECT_EQ(seen[1], "Using state dir " + bootstrap_root_.string());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), ""), 0);
  EXPECT_EQ(seen.back(), "Bootstrapped");

  // The new Tor works: a send dials again.
  ASSERT_TRUE(run(onion_send("c1", "second")));
  EXPECT_EQ(socks_->dialled().size(), 2u);
}

ui_runtime::Task<void> start_into(RequestFn request, std::shared_ptr<std::optional<Reply<void>>> out) {
  auto starting = start_tor_after_login_with(std::move(request));
  out->emplace(co_await std::move(starting));
}

// Stops once the bootstrap is under way.
ui_runtime::Task<void> stop_into(const std::atomic<bool>* bootstrapping, std::shared_ptr<bool> done) {
  while (!bootstrapping->load()) co_await ui_runtime::sleep_ms(5);
  co_await shutdown_tor();
  *done = true;
}

TEST_F(TorNativeTest, AStopDuringAStartEndsItsDaemonAndStoresNothing) {
  api_.answers["GET /auth/session"] = api_core::Response::ok(Json::object({{"deviceId", "device-1"}}));
  hold_bootstrap_ = true;
  auto started = std::make_shared<std::optional<Reply<void>>>();
  auto stopped = std::make_shared<bool>(false);
  quarn_client::testing::Loop loop([this, started, stopped]() -> ui_runtime::Task<void> {
    ui_runtime::spawn_app(start_into(api_.fn(), started));
    ui_runtime::spawn_app(stop_into(&in_bootstrap_, stopped));
    co_return;
  });
  ASSERT_TRUE(loop.run_until([stopped] { return *stopped; }));
  // The daemon the bootstrap started runs until the bootstrap returns.
  EXPECT_EQ(live_daemons(), 1u);
  hold_bootstrap_ = false;
  ASSERT_TRUE(loop.run_until([started] { return started->has_value(); }));
  ASSERT_FALSE(**started);
  EXPECT_EQ((*started)->error(), kTorStopped);
  EXPECT_EQ(live_daemons(), 0u);
  with_state([](std::optional<TorRuntime>& rt) { EXPECT_FALSE(rt); });
  EXPECT_EQ(current_socks_proxy(), std::nullopt);
  // The stop's empty line stays: nothing says Tor did not start.
  EXPECT_EQ(tor_status_text(), "");
  // Nothing reached the API after the bootstrap.
  EXPECT_TRUE(api_.seen.empty()) << ::testing::PrintToString(api_.paths());

  // A start after the stop runs as usual.
  start({});
  EXPECT_EQ(live_daemons(), 1u);
  EXPECT_TRUE(current_socks_proxy());
}

TEST_F(TorNativeTest, StartFailuresLeaveNoTorRunningAndSayWhy) {
  // Unusable answers do not stop a start; the device id falls back.
  api_.answers["GET /auth/session"] = api_core::Response{Json::object({{"deviceId", 5}}), 500};
  api_.answers["GET /contacts"] = api_core::Response{Json::object({{"contacts", "x"}}), 500};
  api_.answers["POST /devices/ensure"] = api_core::Response{Json::object({{"error", "x"}}), 500};
  nickname_ = "this-device";
  ASSERT_TRUE(run(start_tor_after_login_with(api_.fn())));
  EXPECT_EQ(api_.seen[2].body.find("id")->as_string(), "this-device");
  with_state([](std::optional<TorRuntime>& rt) {
    ASSERT_TRUE(rt);
    EXPECT_EQ(rt->service_nickname, "this-device");
    EXPECT_TRUE(rt->onion_by_contact.empty());
  });

  // Whichever step fails, the Tor that ran has ended and so has the new
  // daemon; the line says why.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the bootstrap", [this] { fail_bootstrap_ = true; }, "tor exited: scripted"},
      {"the proxy's registration (any status but 200)",
       [this] { api_.answers["POST /sync/socks"] = api_core::Response{Json::object({{"error", "nope"}}), 201}; },
       R"(socks attach: {"error":"nope"})"},
      {"the service's launch", [this] { fail_launch_ = true; }, "tor answered ADD_ONION without a ServiceID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool running : {true, false}) {
      if (running) start({});
      ASSERT_EQ(live_daemons(), running ? 1u : 0u);
      c.arrange();
      auto failed = run(start_tor_after_login_with(api_.fn()));
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error(), c.error);
      EXPECT_EQ(current_socks_proxy(), std::nullopt);
      with_state([](std::optional<TorRuntime>& rt) { EXPECT_FALSE(rt); });
      EXPECT_EQ(live_daemons(), 0u);
      EXPECT_EQ(tor_status_text(), "Tor did not start: " + c.error);
      fail_bootstrap_ = false;
      fail_launch_ = false;
      api_.answers.erase("POST /sync/socks");
    }
  }

  // Stopping empties the state and the line, also when nothing runs.
  start({});
  run(shutdown_tor());
  EXPECT_EQ(current_socks_proxy(), std::nullopt);
  EXPECT_EQ(live_daemons(), 0u);
  EXPECT_EQ(tor_status_text(), "");
  set_status("x");
  run(shutdown_tor());
  EXPECT_EQ(tor_status_text(), "");
}

TEST_F(TorNativeTest, SendsReuseALinkUntilItClosesAndFailuresSayWhy) {
  // Stopped: every operation says so.
  auto stopped = run(onion_send("c1", "{}"));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Tor is not bootstrapped");
  EXPECT_EQ(run(local_onion_for("c1")), std::nullopt);
  EXPECT_TRUE(run(take_all_onion_messages()).empty());

  start({contact_row("c1", "onion://aaa/x", "", "p1"), contact_row("c9", "onion:refused.onion", "", "")});
  EXPECT_EQ(run(local_onion_for("anyone")), kLocalOnion);

  ASSERT_TRUE(run(onion_send("c1", R"({"kind":"chat","n":1})")));
  ASSERT_TRUE(run(onion_send("c1", R"({"kind":"chat","n":2})")));
  EXPECT_EQ(socks_->dialled(), std::vector<std::string>{"aaa.onion:80"});
  auto peer = socks_->peer(0);
  ASSERT_TRUE(peer);
  std::vector<std::string> got;
  ASSERT_TRUE(tor_core::test::wait_for([&] {
    for (auto& f : peer->try_take()) got.push_back(f);
    return got.size() == 2;
  }));
  EXPECT_EQ(got, (std::vector<std::string>{R"({"kind":"chat","n":1})", R"({"kind":"chat","n":2})"}));

  // The contact answers on the same link: its frames come under its id.
  ASSERT_TRUE(peer->send("back"));
  EXPECT_EQ(drain_until(1), (Drained{{"c1", {"back"}}}));

  // The link closes: the next send dials again and replaces it.
  peer.reset();
  socks_->drop(0);
  ASSERT_TRUE(tor_core::test::wait_for([&] {
    return with_state([](std::optional<TorRuntime>& rt) {
      auto l = rt->links.get("c1");
      return !l || l->is_closed();
    });
  }));
  ASSERT_TRUE(run(onion_send("c1", "again")));
  EXPECT_EQ(socks_->dialled().size(), 2u);

  // No address, a refused dial, an oversized frame.
  auto none = run(onion_send("c2", "{}"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no onion address for contact");
  auto refused = run(onion_send("c9", "{}"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not connect to refused.onion:80: " + tor_core::socks::reply_code_text(4));
  auto big = run(onion_send("c1", std::string(tor_core::frame::kFrameLimit + 1, 'x')));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "frame payload is 1048577 bytes; max is 1048576");
  EXPECT_TRUE(run(onion_send("c1", std::string(tor_core::frame::kFrameLimit, 'x'))));

  // A second start replaces the state: the old links go with it.
  auto old = with_state([](std::optional<TorRuntime>& rt) { return rt->links.get("c1"); });
  start({contact_row("c1", "onion://aaa/x", "", "p1")});
  EXPECT_EQ(with_state([](std::optional<TorRuntime>& rt) { return rt->links.size(); }), 0u);
  EXPECT_EQ(old.use_count(), 1);
}

// A contact tells a dialled link by the signed hello at its start: two sends
// that find no link share one dial, and a link dialled again (the one before
// closed) begins with the last hello sent.
TEST_F(TorNativeTest, EveryDialledLinkBeginsWithTheContactsHello) {
  start({contact_row("c1", "onion://aaa/x", "", "p1")});
  const auto frames_of = [&](std::size_t i, std::size_t count) {
    auto peer = socks_->peer(i);
    std::vector<std::string> got;
    if (!peer) return got;
    (void)tor_core::test::wait_for([&] {
      for (auto& f : peer->try_take()) got.push_back(f);
      return got.size() >= count;
    });
    return got;
  };

  // Two sends at once, neither finding a link: one dial carries both.
  auto sent = std::make_shared<std::atomic<int>>(0);
  {
    quarn_client::testing::Loop loop([sent]() -> ui_runtime::Task<void> {
      for (const char* text : {"one", "two"}) {
        ui_runtime::spawn_app([](std::shared_ptr<std::atomic<int>> n, std::string t) -> ui_runtime::Task<void> {
          auto sending = onion_send("c1", std::move(t));
          if (co_await std::move(sending)) n->fetch_add(1);
        }(sent, text));
      }
      co_return;
    });
    ASSERT_TRUE(loop.run_until([&] { return sent->load() == 2; }));
  }
  EXPECT_EQ(socks_->dialled().size(), 1u);
  auto both = frames_of(0, 2);
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"one", "two"}));

  const auto drop_and_wait = [&](std::size_t i) {
    socks_->drop(i);
    ASSERT_TRUE(tor_core::test::wait_for([&] {
      return with_state([](std::optional<TorRuntime>& rt) {
        auto l = rt->links.get("c1");
        return !l || l->is_closed();
      });
    }));
  };
  // Without a hello sent yet, a new link carries only the frame.
  drop_and_wait(0);
  ASSERT_TRUE(run(onion_send("c1", "three")));
  EXPECT_EQ(frames_of(1, 1), std::vector<std::string>{"three"});

  const std::string hello = R"({"kind":"hello","onionHelloSignature":"sig-1"})";
  ASSERT_TRUE(run(onion_send("c1", hello)));
  EXPECT_EQ(frames_of(1, 1), std::vector<std::string>{hello});
  drop_and_wait(1);
  ASSERT_TRUE(run(onion_send("c1", "four")));
  EXPECT_EQ(frames_of(2, 2), (std::vector<std::string>{hello, "four"}));

  // A hello that dials goes alone, and is the one later links begin with.
  drop_and_wait(2);
  const std::string newer = R"({"kind":"hello","onionHelloSignature":"sig-2"})";
  ASSERT_TRUE(run(onion_send("c1", newer)));
  EXPECT_EQ(frames_of(3, 1), std::vector<std::string>{newer});
  drop_and_wait(3);
  ASSERT_TRUE(run(onion_send("c1", "five")));
  EXPECT_EQ(frames_of(4, 2), (std::vector<std::string>{newer, "five"}));
  EXPECT_EQ(socks_->dialled().size(), 5u);
}

TEST_F(TorNativeTest, AnInboundLinkCountsAsAContactsOnlyOnceItsHelloIsSigned) {
  const std::string key = b64(keys().contact.public_key);
  start({contact_row("c1", "onion://aaa.onion", "", "p1", key), contact_row("c2", "onion://bbb.onion", "", "p2")});
  const std::int64_t now = clock_ms_.load();

  struct Case {
    const char* what;
    std::string hello;
    const char* key;  // where the link's frames go
  };
  const std::vector<Case> cases = {
      {"signed by the contact", signed_hello("p1", keys().contact, kLocalOnion, now), "c1"},
      {"dialled without the suffix", signed_hello("p1", keys().contact, kServiceId, now + 60'000), "c1"},
      {"a stranger who knows the profile id", signed_hello("p1", keys().stranger, kLocalOnion, now), "onion"},
      {"signed for another device", signed_hello("p1", keys().contact, "other.onion", now), "onion"},
      {"too old", signed_hello("p1", keys().contact, kLocalOnion, now - 11 * 60'000), "onion"},
      {"a contact without a stored key", signed_hello("p2", keys().contact, kLocalOnion, now), "onion"},
      {"unsigned", Json::object({{"kind", "hello"}, {"now", now}, {"profile", Json::object({{"id", "p1"}})}}).dump(),
       "onion"},
      {"a chat frame naming the sender", R"({"kind":"chat","senderId":"p1"})", "onion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto link = visit();
    ASSERT_TRUE(link->send(c.hello));
    ASSERT_TRUE(link->send(R"({"kind":"chat","n":1})"));
    auto got = drain_until(2);
    EXPECT_EQ(got, (Drained{{c.key, {c.hello, R"({"kind":"chat","n":1})"}}}));
    // Later frames keep going where the hello put them.
    ASSERT_TRUE(link->send("later"));
    EXPECT_EQ(drain_until(1), (Drained{{c.key, {"later"}}}));
  }

  // A tampered hello (the signature kept, a member changed) proves nothing.
  std::string tampered = signed_hello("p1", keys().contact, kLocalOnion, now);
  tampered.replace(tampered.find("sender.onion"), 12, "attack.onion");
  auto link = visit();
  ASSERT_TRUE(link->send(tampered));
  EXPECT_EQ(drain_until(1), (Drained{{"onion", {tampered}}}));

  // Frames before the hello stay unattributed; the hello and what follows go to the contact.
  auto late = visit();
  const std::string hello = signed_hello("p1", keys().contact, kLocalOnion, now);
  ASSERT_TRUE(late->send("first"));
  ASSERT_TRUE(late->send(hello));
  ASSERT_TRUE(late->send("after"));
  EXPECT_EQ(drain_until(3), (Drained{{"onion", {"first"}}, {"c1", {hello, "after"}}}));
}

// The keys the records hold now prove links: one that came after the start
// (with the first text), and one of a contact whose address is not known here.
TEST_F(TorNativeTest, KeysLearnedAfterTheStartProveTheContactsLinks) {
  const std::string key = b64(keys().contact.public_key);
  start({contact_row("c2", "onion://bbb.onion", "", "p2")});
  const std::string hello = signed_hello("p2", keys().contact, kLocalOnion, clock_ms_.load());
  auto before = visit();
  ASSERT_TRUE(before->send(hello));
  EXPECT_EQ(drain_until(1), (Drained{{"onion", {hello}}}));

  // An answer that lists no contacts changes nothing.
  run(learn_contact_keys(Json::object({{"error", "busy"}})));
  EXPECT_EQ(with_state([](std::optional<TorRuntime>& rt) { return rt->contact_by_profile.size(); }), 1u);

  run(learn_contact_keys(Json::object({{"contacts", Json::array({contact_row("c2", "onion://bbb.onion", "", "p2", key),
                                                                  contact_row("c9", "https://git.example/z", "", "p9", key),
                                                                  contact_row("c3", "", "", "pending", "K3")})}})));
  with_state([&](std::optional<TorRuntime>& rt) {
    EXPECT_EQ(rt->contact_by_profile, (std::unordered_map<std::string, std::string>{{"p2", "c2"}, {"p9", "c9"}}));
    EXPECT_EQ(rt->key_by_contact,
              (std::unordered_map<std::string, std::string>{{"c2", key}, {"c9", key}, {"c3", "K3"}}));
    EXPECT_EQ(rt->onion_by_contact, (std::unordered_map<std::string, std::string>{{"c2", "bbb.onion"}}));
  });
  // The link whose hello came first is proven by that hello at the next
  // drain, which hands it over again; a new link at once.
  EXPECT_EQ(drain_until(1), (Drained{{"c2", {hello}}}));
  ASSERT_TRUE(before->send("after"));
  EXPECT_EQ(drain_until(1), (Drained{{"c2", {"after"}}}));
  const std::string unknown_address = signed_hello("p9", keys().contact, kLocalOnion, clock_ms_.load());
  auto other = visit();
  ASSERT_TRUE(other->send(unknown_address));
  EXPECT_EQ(drain_until(1), (Drained{{"c9", {unknown_address}}}));

  // Sends to a contact whose address is not known here go back over the
  // link it proved, without a dial.
  const auto dials = socks_->dialled().size();
  ASSERT_TRUE(run(onion_send("c9", "answer")));
  std::vector<std::string> back;
  ASSERT_TRUE(tor_core::test::wait_for([&] {
    for (auto& f : other->try_take()) back.push_back(f);
    return !back.empty();
  }));
  EXPECT_EQ(back, std::vector<std::string>{"answer"});
  EXPECT_EQ(socks_->dialled().size(), dials);

  // A contact gone from the list no longer proves a link.
  run(learn_contact_keys(Json::object({{"contacts", Json::array({contact_row("c2", "onion://bbb.onion", "", "p2", key)})}})));
  auto gone = visit();
  ASSERT_TRUE(gone->send(unknown_address));
  EXPECT_EQ(drain_until(1), (Drained{{"onion", {unknown_address}}}));
}

TEST_F(TorNativeTest, TheDrainPutsOutboundFramesFirstAndLetsClosedLinksGo) {
  const std::string key = b64(keys().contact.public_key);
  start({contact_row("c1", "onion://aaa.onion", "", "p1", key)});
  ASSERT_TRUE(run(onion_send("c1", "out")));
  ASSERT_TRUE(tor_core::test::wait_for([&] { return socks_->peer(0) != nullptr; }));
  auto inbound = visit();
  const std::string hello = signed_hello("p1", keys().contact, kLocalOnion, clock_ms_.load());
  ASSERT_TRUE(inbound->send(hello));
  ASSERT_TRUE(socks_->peer(0)->send("on outbound"));
  // Both links deliver in the same drain: outbound first. The drain starts
  // once the outbound frame is queued (the visitor's hello went before it);
  // were the hello still on its way, it would come in a later drain, after
  // it, all the same.
  ASSERT_TRUE(tor_core::test::wait_for([&] {
    return with_state([](std::optional<TorRuntime>& rt) { return rt->links.get("c1")->queued_bytes() > 0; });
  }));
  EXPECT_EQ(drain_until(2), (Drained{{"c1", {"on outbound", hello}}}));

  // A visitor that leaves: its link is dropped once drained, names never repeat.
  auto names = [&] { return with_state([](std::optional<TorRuntime>& rt) { return rt->links.names(); }); };
  const auto before = names();
  auto gone = visit();
  ASSERT_TRUE(gone->send("bye"));
  EXPECT_EQ(drain_until(1), (Drained{{"onion", {"bye"}}}));
  const auto with_visitor = names();
  EXPECT_EQ(with_visitor.size(), before.size() + 1);
  gone.reset();
  ASSERT_TRUE(tor_core::test::wait_for([&] {
    (void)run(take_all_onion_messages());
    return names() == before;
  }));
  auto next = visit();
  ASSERT_TRUE(next->send("new"));
  EXPECT_EQ(drain_until(1), (Drained{{"onion", {"new"}}}));
  // The departed visitor's name is not handed out again.
  std::string departed;
  for (const auto& n : with_visitor)
    if (std::find(before.begin(), before.end(), n) == before.end()) departed = n;
  ASSERT_FALSE(departed.empty());
  const auto now_names = names();
  EXPECT_EQ(now_names.size(), before.size() + 1);
  EXPECT_EQ(std::find(now_names.begin(), now_names.end(), departed), now_names.end());
}

TEST_F(TorNativeTest, SignedHellosCarryTheAddressAndVerify) {
  const std::string key = b64(keys().own.public_key);
  api_.signer = &keys().own;
  const std::string hello =
      Json::object({{"kind", "hello"}, {"now", clock_ms_.load()}, {"profile", Json::object({{"id", "me"}})}}).dump();
  auto stopped = run(signed_hello_for_with(api_.fn(), "c1", hello));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Tor is not bootstrapped");

  start({contact_row("c1", "onion://aaa", "", "p1")});
  auto signed_text = run(signed_hello_for_with(api_.fn(), "c1", hello));
  ASSERT_TRUE(signed_text) << signed_text.error();
  auto doc = support::parse_json(*signed_text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find("localOnionAddress")->as_string(), kLocalOnion);
  EXPECT_EQ(doc->find("profile")->find("localOnionAddress")->as_string(), kLocalOnion);
  EXPECT_TRUE(doc->find(tor::kHelloSignatureKey)->is_string());
  EXPECT_EQ(api_.seen.back().path, "/peer/hello-signature");

  // The receiver at "aaa.onion" that stores this device's key reads it as ours.
  TorRuntime receiver;
  receiver.local_onion = "aaa.onion";
  receiver.contact_by_profile["me"] = "them";
  receiver.key_by_contact["them"] = key;
  EXPECT_EQ(contact_for_frame(receiver, *signed_text), "them");
  receiver.local_onion = "zzz.onion";
  EXPECT_EQ(contact_for_frame(receiver, *signed_text), std::nullopt);

  auto none = run(signed_hello_for_with(api_.fn(), "c2", hello));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no onion address for contact");
  api_.signer = nullptr;
  api_.answers["POST /peer/hello-signature"] = api_core::Response{Json::object({{"error", "no profile key"}}), 401};
  auto unsigned_hello = run(signed_hello_for_with(api_.fn(), "c1", hello));
  ASSERT_FALSE(unsigned_hello);
  EXPECT_EQ(unsigned_hello.error(), R"(hello signature: {"error":"no profile key"})");
}

TEST_F(TorNativeTest, ApplicationOperationsFollowTheRunningState) {
  FakeApi api;
  api.answers["GET /contacts"] =
      api_core::Response::ok(Json::object({{"contacts", Json::array({contact_row("c1", "", R"([{"onionAddress":"new"}])", "pending"),
                                                                       contact_row("c2", "onion://two", "", "p2", "K2")})}}));
  // Stopped: nothing changes, nothing is announced.
  EXPECT_FALSE(run(onion_ready("c1")));
  run(remember_peer_onion("c1", "onion://x.onion"));
  auto stopped = run(ensure_onion_contact_with(api.fn(), "c1"));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Tor is not bootstrapped");
  EXPECT_EQ(api.paths(), std::vector<std::string>{"GET /contacts"});

  start({});
  EXPECT_FALSE(run(onion_ready("c1")));
  run(remember_peer_onion("c1", "https://not-onion"));
  run(remember_peer_onion("c1", "onion://pairing"));
  EXPECT_FALSE(run(onion_ready("c1")));
  run(remember_peer_onion("c1", " onion://x.onion/path "));
  EXPECT_TRUE(run(onion_ready("c1")));
  EXPECT_EQ(with_state([](std::optional<TorRuntime>& rt) { return rt->onion_by_contact.at("c1"); }), "x.onion");

  // Reachable needs both the proxy and this device's address.
  for (auto field : {&TorRuntime::socks_proxy, &TorRuntime::local_onion}) {
    auto saved = with_state([&](std::optional<TorRuntime>& rt) { return std::exchange((*rt).*field, ""); });
    EXPECT_FALSE(run(onion_ready("c1")));
    if (field == &TorRuntime::local_onion) {
      auto unpublished = run(ensure_onion_contact_with(api.fn(), "c1"));
      ASSERT_FALSE(unpublished);
      EXPECT_EQ(unpublished.error(), "onion service is not published");
    }
    with_state([&](std::optional<TorRuntime>& rt) { (*rt).*field = saved; });
  }

  api.seen.clear();
  ASSERT_TRUE(run(ensure_onion_contact_with(api.fn(), "c1")));
  ASSERT_TRUE(run(ensure_onion_contact_with(api.fn(), "c2")));
  ASSERT_TRUE(run(ensure_onion_contact_with(api.fn(), "missing")));
  EXPECT_EQ(api.paths(), (std::vector<std::string>{"GET /contacts", "POST /contacts/c1/onion", "GET /contacts",
                                                   "POST /contacts/c2/onion", "GET /contacts",
                                                   "POST /contacts/missing/onion"}));
  EXPECT_EQ(api.seen[1].body, Json::object({{"localOnionAddress", kLocalOnion}}));
  with_state([](std::optional<TorRuntime>& rt) {
    EXPECT_EQ(rt->onion_by_contact.at("c1"), "new.onion");
    EXPECT_EQ(rt->onion_by_contact.at("c2"), "two");
    EXPECT_FALSE(rt->onion_by_contact.contains("missing"));
    EXPECT_EQ(rt->contact_by_profile, (std::unordered_map<std::string, std::string>{{"p2", "c2"}}));
    EXPECT_EQ(rt->key_by_contact.at("c2"), "K2");
  });

  run(shutdown_tor());
  EXPECT_FALSE(run(onion_ready("c1")));
}

}  // namespace
}  // namespace quarn_client::tor_native

namespace quarn_client::tor_native {
namespace {

// The handle-taking forms keep the caller's handle working (a released
// handle would end the API thread under the caller).
TEST_F(TorNativeTest, HandleFormsLeaveTheHandleToTheCaller) {
  auto made = run(handle::ApiHandle::memory());
  ASSERT_TRUE(made) << made.error();
  handle::ApiHandlePtr api = std::move(*made);
  auto stopped = run(ensure_onion_contact(api, "c1"));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Tor is not bootstrapped");
  auto unsigned_hello = run(signed_hello_for(api, "c1", "{}"));
  EXPECT_FALSE(unsigned_hello);
  // Not logged in: the start ends at "/sync/socks"'s refusal, after the bootstrap.
  auto refused = run(start_tor_after_login(api));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("socks attach: ")) << refused.error();
  EXPECT_EQ(api.use_count(), 1);
  EXPECT_EQ(run(api->dispatch("GET", "/auth/session")).status, 200);
}

}  // namespace
}  // namespace quarn_client::tor_native
