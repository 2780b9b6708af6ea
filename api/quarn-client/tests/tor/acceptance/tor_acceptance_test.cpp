// Two devices, each a process of its own with a real API application on a
// bare-repository mailbox, start Tor after login on a private tor network on
// 127.0.0.1, learn each other's onion address from the mailboxes and talk
// over onion links; a third device that knows one address and the other's
// profile id tries to speak as that contact. Every daemon is ended by pid.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "../../line_process.hpp"
#include "interop/private_network.hpp"
#include "support/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Json;

tor_core::test::PrivateNetwork* g_network = nullptr;

class NetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto started = net_.start(false);
    ASSERT_TRUE(started) << started.error().message();
    g_network = &net_;
  }
  void TearDown() override { net_.stop(::testing::Test::HasFailure()); }
  tor_core::test::PrivateNetwork net_;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

std::string text_of(const Json& j, std::string_view key) {
  const Json* v = j.is_object() ? j.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// One device process, spoken to in JSON lines.
class Peer {
 public:
  Peer(const std::string& name, const fs::path& base) : name_(name) {
    bare_ = base / (name + ".git");
    EXPECT_EQ(std::system(("git init -q --bare '" + bare_.string() + "'").c_str()), 0);
    // The mailbox takes a push two seconds late, as a remote over a busy
    // network does: a device that answered before what it wrote reached its
    // mailbox would leave the other device reading an old mailbox.
    {
      std::ofstream hook(bare_ / "hooks" / "pre-receive");
      hook << "#!/bin/sh\nsleep 2\n";
    }
    fs::permissions(bare_ / "hooks" / "pre-receive", fs::perms::owner_all);
    const fs::path settings = base / (name + "-network");
    {
      std::ofstream out(settings);
      for (const auto& [k, v] : g_network->settings()) out << k << ' ' << v << '\n';
    }
    // The device stops Tor before it exits: it is given the time for that.
    proc_.emplace(std::vector<std::string>{QUARN_TOR_PEER_PROGRAM, (base / (name + "-home")).string(), settings.string()},
                  std::vector<std::string>{}, R"({"op":"quit"})", 10s);
  }

  std::uint64_t post(std::string op, std::vector<std::pair<std::string, Json>> args = {}) {
    Json cmd = Json::object({{"op", Json(std::move(op))}});
    for (auto& [k, v] : args) cmd.set(k, std::move(v));
    return proc_->post(std::move(cmd));
  }
  Json wait(std::uint64_t id, std::chrono::milliseconds limit = 120s) {
    if (auto r = proc_->reply(id, limit)) return std::move(*r);
    ADD_FAILURE() << name_ << ": no reply to command " << id;
    return Json::object({{"error", "no reply"}});
  }
  Json call(std::string op, std::vector<std::pair<std::string, Json>> args = {}, std::chrono::milliseconds limit = 120s) {
    return wait(post(std::move(op), std::move(args)), limit);
  }
  // A command that must succeed.
  Json ok(std::string op, std::vector<std::pair<std::string, Json>> args = {}, std::chrono::milliseconds limit = 120s) {
    Json r = call(op, std::move(args), limit);
    EXPECT_EQ(r.find("error"), nullptr) << name_ << " " << op << ": " << r.dump();
    return r;
  }
  const fs::path& bare() const { return bare_; }

 private:
  std::string name_;
  fs::path bare_;
  std::optional<quarn_client::testing::LineProcess> proc_;
};

std::vector<std::string> texts(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Json& v : list.items()) out.push_back(v.is_string() ? v.as_string() : "#" + std::to_string(v.as_int()));
  return out;
}
std::vector<std::string> frames_under(const Json& drained, const std::string& key) {
  const Json* frames = drained.find("frames");
  const Json* list = frames != nullptr ? frames->find(key) : nullptr;
  return list != nullptr ? texts(*list) : std::vector<std::string>{};
}
Json drain(Peer& p, int count, int ms = 60000) {
  return p.ok("drain", {{"count", Json(count)}, {"ms", Json(ms)}}, std::chrono::milliseconds(ms + 60000));
}
std::string chat(int n) { return R"({"body":"m)" + std::to_string(n) + R"(","kind":"chat"})"; }

// Sends until a send succeeds (a link may need a fresh dial), within the bound.
Json send_until_sent(Peer& p, const std::string& contact, const std::string& op, std::vector<std::pair<std::string, Json>> args,
                     std::chrono::seconds bound) {
  args.emplace_back("contact", Json(contact));
  const auto end = std::chrono::steady_clock::now() + bound;
  Json r;
  do {
    r = p.call(op, args, 300s);
  } while (r.find("error") != nullptr && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(r.find("error"), nullptr) << r.dump();
  return r;
}

// A hello and a chat frame from `from` until both arrive at `to` under the
// contact id, within the bound. A send only queues: a frame queued on a link
// whose far end went away before the link noticed is lost, and the next
// send opens a new link, as the live engine's next hello would.
void resend_until_received(Peer& from, const std::string& contact, Peer& to, const std::string& as, int n,
                           std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  std::vector<std::string> got;
  std::string hello;
  while (std::chrono::steady_clock::now() < end) {
    hello = text_of(send_until_sent(from, contact, "hello", {}, bound), "frame");
    from.call("send", {{"contact", Json(contact)}, {"frame", Json(chat(n))}});
    Json drained = drain(to, 2, 20000);
    for (auto& f : frames_under(drained, as)) got.push_back(f);
    if (got.size() >= 2 && got.back() == chat(n)) break;
  }
  ASSERT_GE(got.size(), 2u) << "nothing arrived within the bound";
  EXPECT_EQ(got.back(), chat(n));
  EXPECT_TRUE(got[got.size() - 2].find("\"onionHelloSignature\"") != std::string::npos) << got[got.size() - 2];
}

TEST(TorAcceptance, TwoDevicesTalkOverOnionLinksAndRecover) {
  const fs::path base = g_network->base();
  Peer a("alice", base), b("bob", base), c("carol", base);
  const std::string a_profile = text_of(a.ok("setup", {{"name", Json("alice")}, {"bare", Json(a.bare().string())}}), "profileId");
  const std::string b_profile = text_of(b.ok("setup", {{"name", Json("bob")}, {"bare", Json(b.bare().string())}}), "profileId");
  c.ok("setup", {{"name", Json("carol")}, {"bare", Json(c.bare().string())}});
  const std::string b_on_a = text_of(a.ok("add", {{"name", Json("bob")}, {"bare", Json(b.bare().string())}}), "contactId");
  const std::string a_on_b = text_of(b.ok("add", {{"name", Json("alice")}, {"bare", Json(a.bare().string())}}), "contactId");
  ASSERT_FALSE(b_on_a.empty());
  ASSERT_FALSE(a_on_b.empty());

  // All three start at once.
  const auto sa = a.post("start"), sb = b.post("start"), sc = c.post("start");
  Json started_a = a.wait(sa, 400s), started_b = b.wait(sb, 400s), started_c = c.wait(sc, 400s);
  for (const Json* s : {&started_a, &started_b, &started_c}) ASSERT_EQ(s->find("error"), nullptr) << s->dump();
  std::fprintf(stderr, "start took %.1f s and %.1f s\n", started_a.find("seconds")->as_float(),
               started_b.find("seconds")->as_float());

  // The status line of a start, in order; the proxy; the folders.
  const auto lines = texts(*started_a.find("status"));
  const std::string state_dir = text_of(started_a, "stateDir");
  const std::string proxy = text_of(started_a, "proxy");
  ASSERT_TRUE(proxy.starts_with("socks5h://127.0.0.1:")) << proxy;
  const std::string port = proxy.substr(std::string("socks5h://127.0.0.1:").size());
  EXPECT_FALSE(port.empty());
  EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << port;
  ASSERT_GE(lines.size(), 8u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Starting Tor\u2026");
  EXPECT_EQ(lines[1], "Using state dir " + state_dir);
  EXPECT_EQ(lines[2], "Starting the tor daemon with networking off");
  EXPECT_EQ(lines[3], "0% \u2014 Connecting to the Tor network");
  const auto n = lines.size();
  for (std::size_t i = 4; i + 4 < n; ++i) EXPECT_NE(lines[i].find("% \u2014 "), std::string::npos) << lines[i];
  EXPECT_EQ(lines[n - 4], "Bootstrapped");
  EXPECT_EQ(lines[n - 3], "Binding SOCKS5 on 127.0.0.1");
  EXPECT_TRUE(lines[n - 2].starts_with("100% \u2014 SOCKS5 listening on 127.0.0.1:")) << lines[n - 2];
  EXPECT_EQ(lines[n - 1], "Bootstrapped");
  EXPECT_TRUE(state_dir.ends_with("/amber-lantern-works/api")) << state_dir;
  for (const auto& [dir, mode] : started_a.find("modes")->members()) EXPECT_EQ(mode.as_int(), 0700) << dir;
  const std::string a_onion = text_of(started_a, "onion"), b_onion = text_of(started_b, "onion");
  ASSERT_TRUE(a_onion.ends_with(".onion")) << a_onion;
  ASSERT_TRUE(b_onion.ends_with(".onion")) << b_onion;

  // Each reads the other's address from the other's mailbox.
  Json a_knows = a.ok("contact", {{"contact", Json(b_on_a)}});
  Json b_knows = b.ok("contact", {{"contact", Json(a_on_b)}});
  EXPECT_EQ(texts(*a_knows.find("onions")), std::vector<std::string>{b_onion});
  EXPECT_EQ(texts(*b_knows.find("onions")), std::vector<std::string>{a_onion});
  EXPECT_TRUE(a_knows.find("ready")->as_bool());

  // Hellos and chat frames both ways, in order, under the contact ids; the
  // largest frame arrives and one byte more is refused.
  const std::string a_hello = text_of(send_until_sent(a, b_on_a, "hello", {}, 300s), "frame");
  for (int i = 1; i <= 3; ++i) a.ok("send", {{"contact", Json(b_on_a)}, {"frame", Json(chat(i))}});
  a.ok("send", {{"contact", Json(b_on_a)}, {"repeat", Json(1048576)}});
  Json too_big = a.call("send", {{"contact", Json(b_on_a)}, {"repeat", Json(1048577)}});
  EXPECT_EQ(text_of(too_big, "error"), "frame payload is 1048577 bytes; max is 1048576");
  const std::string b_hello = text_of(send_until_sent(b, a_on_b, "hello", {}, 300s), "frame");
  b.ok("send", {{"contact", Json(a_on_b)}, {"frame", Json(chat(10))}});

  Json at_b = drain(b, 5);
  if (frames_under(at_b, a_on_b).empty())
    std::fprintf(stderr, "at bob: %s\n", b.call("explain", {{"frame", Json(a_hello)}}).dump().c_str());
  EXPECT_EQ(frames_under(at_b, a_on_b), (std::vector<std::string>{a_hello, chat(1), chat(2), chat(3), "#1048576"}))
      << at_b.dump();
  Json at_a = drain(a, 2);
  EXPECT_EQ(frames_under(at_a, b_on_a), (std::vector<std::string>{b_hello, chat(10)})) << at_a.dump();

  // A stranger who knows B's address and A's profile id is not taken for A.
  c.ok("remember", {{"contact", Json("bob-by-address")}, {"url", Json("onion://" + b_onion)}});
  const std::string forged =
      text_of(send_until_sent(c, "bob-by-address", "hello", {{"as", Json(a_profile)}}, 300s), "frame");
  c.ok("send", {{"contact", Json("bob-by-address")}, {"frame", Json(chat(66))}});
  Json forged_at_b = drain(b, 2);
  EXPECT_EQ(frames_under(forged_at_b, "onion"), (std::vector<std::string>{forged, chat(66)})) << forged_at_b.dump();
  EXPECT_TRUE(frames_under(forged_at_b, a_on_b).empty());

  // Pairing codes read on the other device give the same address.
  Json invite = a.ok("invite");
  EXPECT_EQ(text_of(b.ok("read_code", {{"code", invite.find("code")->as_string()}}), "onion"), a_onion);
  Json reply = b.ok("reply");
  Json read_reply = a.ok("read_code", {{"code", reply.find("code")->as_string()}});
  EXPECT_EQ(text_of(read_reply, "onion"), b_onion);
  EXPECT_EQ(text_of(read_reply, "type"), "reply");

  // B's tor restarts: the same address; A's next sends reopen the link.
  EXPECT_EQ(text_of(b.ok("shutdown"), "status"), "");
  Json restarted = b.ok("start", {}, 400s);
  EXPECT_EQ(text_of(restarted, "onion"), b_onion);
  b.ok("contact", {{"contact", Json(a_on_b)}});
  // The restarted service publishes its descriptor again first (half a
  // minute on a busy machine): the bound is a hang guard only.
  const auto resend = std::chrono::steady_clock::now();
  resend_until_received(a, b_on_a, b, a_on_b, 4, 240s);
  std::fprintf(stderr, "the frame after the restart arrived %.1f s after the first send\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - resend).count());

  // A's daemon is killed: the next send fails clearly and soon; stop and
  // start recover. The sends go on until one fails, the 30 s a hang guard
  // only (a send fails within a second or two of the kill).
  a.ok("kill_daemon");
  std::string failure;
  const auto killed = std::chrono::steady_clock::now();
  while (failure.empty() && std::chrono::steady_clock::now() - killed < 30s) {
    Json r = a.call("send", {{"contact", Json(b_on_a)}, {"frame", Json(chat(5))}}, 30s);
    failure = text_of(r, "error");
    if (failure.empty()) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(failure.starts_with("tor exited")) << failure;
  a.ok("shutdown");
  Json recovered = a.ok("start", {}, 400s);
  EXPECT_EQ(text_of(recovered, "onion"), a_onion);
  a.ok("contact", {{"contact", Json(b_on_a)}});
  resend_until_received(a, b_on_a, b, a_on_b, 6, 300s);
}

}  // namespace
