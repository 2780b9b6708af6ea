// A user who sends message after message while the program is killed at
// random moments: whatever a send answered as sent survives in the store and
// in the repository, the repository stays sound, the next start sends, and
// the contact opens every message that was answered as sent, once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api_core/open.hpp"
#include "crypto_cascade/bundles.hpp"
#include "crypto_cascade/peer.hpp"
#include "crypto_cascade/secrets.hpp"
#include "crypto_core/cascade.hpp"
#include "messaging_keys.hpp"
#include "people_fixture.hpp"
#include "support/encoding.hpp"

namespace people_test {
namespace {

using support::Json;

constexpr const char* kChildDir = "QUARN_CRASH_CHILD";
constexpr const char* kChildTest = "CrashSafetyChild.DISABLED_SendsUntilKilled";
constexpr const char* kSealChildTest = "CrashSafetyChild.DISABLED_SealsUntilKilled";

// What the child needs, in files of the folder it is handed.
Json login_body(const fs::path& bare, const fs::path& work) {
  return Json::object({{"password", "pw"},
                       {"remotes", Json::array({Json::object({{"url", bare.string()}})})},
                       {"workdir", work.string()}});
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_all(p));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The child: logs in on the mailbox and sends until it is killed, noting each
// message the application answered as sent.
TEST(CrashSafetyChild, DISABLED_SendsUntilKilled) {
  const char* dir_text = std::getenv(kChildDir);
  ASSERT_NE(dir_text, nullptr);
  const fs::path dir(dir_text);
  const Json setup = parse(read_all(dir / "setup.json"));
  api_core::ApiApp app;
  auto login = call(app, "POST", "/auth/login", *setup.find("login"));
  ASSERT_EQ(login.status, 200) << login.body.dump();
  const int log = ::open((dir / "sent.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(log, 0);
  const std::string round = str(setup, "round");
  const Json* once = setup.find("once");
  const bool one_send = once != nullptr && once->is_bool() && once->as_bool();
  // Live texts recorded as the chat thread records them, waiting for their
  // receipt, a few at most.
  const Json* direct = setup.find("direct");
  const bool live = direct != nullptr && direct->is_bool() && direct->as_bool();
  // The parent times its kill from here.
  std::ofstream(dir / "ready") << "ready\n";
  for (int i = 0;; ++i) {
    if ((one_send && i == 1) || (live && i == 4)) {
      for (;;) ::pause();
    }
    const std::string text = round + "-" + std::to_string(i);
    auto r = live ? call(app, "POST", "/messages/direct",
                         Json::object({{"toContactId", str(setup, "contact")}, {"body", text}, {"id", text},
                                       {"awaitReceipt", true}}))
                  : call(app, "POST", "/messages/send", Json::object({{"toContactId", str(setup, "contact")}, {"body", text}}));
    ASSERT_EQ(r.status, 200) << r.body.dump();
    const std::string line = (live ? text : str(r.body, "id")) + "\n";
    ASSERT_EQ(::write(log, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
}

// The child of the seal rounds: logs in and runs its plan, each "seal" a
// text sealed for the contact as the live link seals it and put on the
// wire (a file of its own, whole or not at all) once the seal answered,
// each "reset" the session reset a key rotation makes; then waits for the
// kill.
TEST(CrashSafetyChild, DISABLED_SealsUntilKilled) {
  const char* dir_text = std::getenv(kChildDir);
  ASSERT_NE(dir_text, nullptr);
  const fs::path dir(dir_text);
  const Json setup = parse(read_all(dir / "setup.json"));
  api_core::ApiApp app;
  auto login = call(app, "POST", "/auth/login", *setup.find("login"));
  ASSERT_EQ(login.status, 200) << login.body.dump();
  const std::string round = str(setup, "round");
  const std::string contact = str(setup, "contact");
  std::ofstream(dir / "ready") << "ready\n";
  int seq = 0;
  for (const Json& step : setup.find("plan")->items()) {
    if (step.as_string() == "reset") {
      auto r = call(app, "POST", "/peer/reset-session", Json::object({{"contactId", contact}}));
      ASSERT_EQ(r.status, 200) << r.body.dump();
      std::ofstream(dir / "reset-done") << "reset\n";
      continue;
    }
    const std::string body = round + "-" + std::to_string(seq);
    auto r = call(app, "POST", "/messages/seal", Json::object({{"toContactId", contact}, {"body", body}}));
    ASSERT_EQ(r.status, 200) << r.body.dump();
    const fs::path part = dir / "wire" / (body + ".part");
    std::ofstream(part) << str(r.body, "ciphertext");
    fs::rename(part, dir / "wire" / (round + "-" + (seq < 10 ? "0" : "") + std::to_string(seq) + ".json"));
    ++seq;
  }
  for (;;) ::pause();
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    for (User* u : {&alice_, &bob_}) {
      Mailbox box(home_.root(), u->name);
      box.publish({{"README", "mailbox\n"}});
      u->bare = box.url();
      u->work = home_.root() / (u->name + "-mailbox");
      auto r = call(u->app, "POST", "/auth/login", login_body(u->bare, u->work));
      ASSERT_EQ(r.status, 200) << r.body.dump();
      const auto& pair = api_core::testing::rsa_pair(u == &alice_ ? 0 : 1);
      fs::create_directories(api_core::data_dir());
      std::ofstream(api_core::data_dir() / "demo-keys.json")
          << Json::object({{"publicKey", support::base64_encode(pair.public_key)},
                           {"privateKey", support::base64_encode(pair.private_key)}})
                 .dump();
      auto setup = call(u->app, "POST", "/profile/setup", Json::object({{"useDemoKeys", true}, {"displayName", u->name}}));
      ASSERT_EQ(setup.status, 200) << setup.body.dump();
      u->profile_id = str(setup.body, "id");
      u->public_key = str(setup.body, "publicKey");
    }
    // Each adds the other by the address of the other's repository and greets
    // it: the hello matches the keys the other's mailbox publishes.
    auto add = [](User& from, User& to) {
      auto added = call(from.app, "POST", "/contacts", Json::object({{"gitUrl", to.bare.string()}}));
      EXPECT_EQ(added.status, 200) << added.body.dump();
      const std::string contact = str(added.body, "id");
      auto hello = call(from.app, "POST", "/peer/hello",
                        Json::object({{"contactId", contact},
                                      {"publicKey", to.public_key},
                                      {"protocolBundles", to.app.session().protocol_bundles},
                                      {"peerProfileId", to.profile_id}}));
      EXPECT_EQ(hello.status, 200) << hello.body.dump();
      return contact;
    };
    contact_ = add(alice_, bob_);
    bob_contact_ = add(bob_, alice_);
    alice_bundles_ = alice_.app.session().protocol_bundles;
    // The mailbox is the child's from now on.
    ASSERT_EQ(call(alice_.app, "POST", "/auth/logout").status, 200);
  }

  struct User {
    explicit User(std::string n) : name(std::move(n)) {}
    std::string name;
    fs::path bare;
    fs::path work;
    api_core::ApiApp app;
    std::string profile_id;
    std::string public_key;
  };

  pid_t start_child(const fs::path& dir, const char* test = kChildTest) {
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = std::string("--gtest_filter=") + test;
    std::vector<std::string> args{exe, filter, "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv(kChildDir, dir.c_str(), 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Its own group, so that the kill takes the git children it runs too.
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    if (pid > 0) ::setpgid(pid, pid);
    ::unsetenv(kChildDir);
    return pid;
  }

  // Starts the child on the round's setup and waits until it has logged in
  // and is about to send; 0 when it never got there.
  pid_t start_round(const fs::path& dir, const Json& setup, const char* test = kChildTest) {
    std::ofstream(dir / "setup.json") << setup.dump();
    fs::remove(dir / "sent.log");
    fs::remove(dir / "ready");
    const pid_t child = start_child(dir, test);
    if (child <= 0) return 0;
    // A hang guard: a login takes a second or two.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (!fs::exists(dir / "ready")) {
      if (::waitpid(child, &status, WNOHANG) == child || std::chrono::steady_clock::now() > deadline) {
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the child never came to its send (status " << status << ")";
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return child;
  }

  static void kill_child(pid_t child) {
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
  }

  HermeticHome home_;
  User alice_{"alice"};
  User bob_{"bob"};
  std::string contact_;
  std::string bob_contact_;
  std::string alice_bundles_;
};

unsigned crash_seed() {
  // QUARN_CRASH_SEED replays the kill points of a failed run.
  const char* given = std::getenv("QUARN_CRASH_SEED");
  return given != nullptr ? static_cast<unsigned>(std::stoul(given)) : std::random_device()();
}

TEST_F(CrashSafety, KilledWhileSendingLosesNothingAndSendsAgain) {
  const fs::path dir = home_.root() / "crash";
  fs::create_directories(dir);
  const unsigned seed = crash_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::string> sent;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::ofstream(dir / "setup.json")
        << Json::object({{"login", login_body(alice_.bare, alice_.work)},
                         {"contact", contact_},
                         {"round", "r" + std::to_string(round)}})
               .dump();
    fs::remove(dir / "sent.log");
    const pid_t child = start_child(dir);
    ASSERT_GT(child, 0);
    // Killed after a few sends, somewhere inside the next one.
    const std::size_t after = std::uniform_int_distribution<std::size_t>(0, 2)(random);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool exited = false;
    while (lines_of(dir / "sent.log").size() < after && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(exited) << "the sending child ended by itself (status " << status << ")";
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 600)(random)));
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const std::string& id : lines_of(dir / "sent.log")) sent.push_back(id);

    api_core::ApiApp app;
    auto login = call(app, "POST", "/auth/login", login_body(alice_.bare, alice_.work));
    ASSERT_EQ(login.status, 200) << login.body.dump();
    std::set<std::string> stored;
    const api_core::Response listed = call(app, "GET", "/messages/sent");
    ASSERT_EQ(listed.status, 200) << listed.body.dump();
    for (const Json& row : listed.body.find("messages")->items()) stored.insert(str(row, "outboundMessageId"));
    const std::string committed =
        output_of("git -C " + q(alice_.work) + " ls-tree -r --name-only HEAD -- outbound 2>/dev/null");
    for (const std::string& id : sent) {
      EXPECT_TRUE(stored.contains(id)) << id << " was answered as sent; the store lists " << listed.body.dump();
      EXPECT_NE(committed.find("outbound/" + id + ".json"), std::string::npos) << id << " is not committed";
    }
    EXPECT_EQ(sh("git -C " + q(alice_.work) + " fsck --no-progress >/dev/null 2>&1"), 0);
    auto next = call(app, "POST", "/messages/send", Json::object({{"toContactId", contact_}, {"body", "after"}}));
    ASSERT_EQ(next.status, 200) << next.body.dump();
    sent.push_back(str(next.body, "id"));
    ASSERT_EQ(call(app, "POST", "/auth/logout").status, 200);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GE(sent.size(), 20u);
}

// One send at a time, killed anywhere from its start to well past its end;
// after each kill the sender starts again, polls and pushes, and the contact
// polls. Every send answered as sent reaches the contact exactly once, and
// everything the contact received is in the sender's own history.
// QUARN_CRASH_ROUNDS sets the number of rounds (the full run takes 40).
TEST_F(CrashSafety, EverySendAnsweredReachesTheContactOnce) {
  const fs::path dir = home_.root() / "crash-once";
  fs::create_directories(dir);
  const unsigned seed = crash_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const char* rounds_text = std::getenv("QUARN_CRASH_ROUNDS");
  const int rounds = rounds_text != nullptr ? std::stoi(rounds_text) : 12;
  std::vector<std::string> answered;
  auto sender_restarts = [&] {
    api_core::ApiApp app;
    auto login = call(app, "POST", "/auth/login", login_body(alice_.bare, alice_.work));
    ASSERT_EQ(login.status, 200) << login.body.dump();
    auto polled = call(app, "POST", "/messages/poll");
    ASSERT_EQ(polled.status, 200) << polled.body.dump();
    auto pushed = call(app, "POST", "/sync");
    ASSERT_EQ(pushed.status, 200) << pushed.body.dump();
    EXPECT_EQ(sh("git -C " + q(alice_.work) + " fsck --no-progress >/dev/null 2>&1"), 0);
    ASSERT_EQ(call(app, "POST", "/auth/logout").status, 200);
  };
  auto contact_polls = [&] {
    auto polled = call(bob_.app, "POST", "/messages/poll");
    ASSERT_EQ(polled.status, 200) << polled.body.dump();
    EXPECT_EQ(polled.body.find("skippedOutbound")->as_uint(), 0u) << polled.body.dump();
  };
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = start_round(dir, Json::object({{"login", login_body(alice_.bare, alice_.work)},
                                                       {"contact", contact_},
                                                       {"round", "o" + std::to_string(round)},
                                                       {"once", true}}));
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
    kill_child(child);
    for (const std::string& id : lines_of(dir / "sent.log")) answered.push_back(id);
    sender_restarts();
    contact_polls();
    if (::testing::Test::HasFatalFailure()) return;
  }
  // A last send unkilled: it must not reuse what a killed one spent.
  {
    api_core::ApiApp app;
    ASSERT_EQ(call(app, "POST", "/auth/login", login_body(alice_.bare, alice_.work)).status, 200);
    auto last = call(app, "POST", "/messages/send", Json::object({{"toContactId", contact_}, {"body", "last"}}));
    ASSERT_EQ(last.status, 200) << last.body.dump();
    answered.push_back(str(last.body, "id"));
    ASSERT_EQ(call(app, "POST", "/auth/logout").status, 200);
  }
  contact_polls();

  std::map<std::string, int> received;
  auto inbox = call(bob_.app, "GET", "/messages/inbox");
  ASSERT_EQ(inbox.status, 200);
  for (const Json& row : inbox.body.find("messages")->items()) {
    if (str(row, "fromContactId") == bob_contact_) ++received[str(row, "outboundMessageId")];
  }
  for (const std::string& id : answered) {
    const auto at = received.find(id);
    EXPECT_EQ(at == received.end() ? 0 : at->second, 1) << id << " was answered as sent";
  }
  api_core::ApiApp app;
  ASSERT_EQ(call(app, "POST", "/auth/login", login_body(alice_.bare, alice_.work)).status, 200);
  std::set<std::string> history;
  auto listed = call(app, "GET", "/messages/sent");
  ASSERT_EQ(listed.status, 200);
  for (const Json& row : listed.body.find("messages")->items()) history.insert(str(row, "outboundMessageId"));
  for (const auto& [id, times] : received) {
    EXPECT_TRUE(history.contains(id)) << id << " reached the contact but is not in the sender's history";
    EXPECT_EQ(times, 1) << id;
  }
}

// The sender is killed at random moments around the seal that starts a
// contact's session, or around a key rotation's reset and the new start
// that follows it; each time it starts again and seals once more. The
// contact opens every text put on the wire, in the order sealed, exactly
// once (a second copy opens nothing), and no two texts anywhere share a
// ratchet key: the PQXDH layer's header (ratchet key and message number),
// read from the sealed bytes, is never seen twice.
class SealRestarts : public CrashSafety {
 protected:
  // The ratchet key and message number of the outermost ratchet of a text
  // the sender sealed, read as the contact reads it, and the session start
  // it carries (empty when none).
  std::pair<std::string, std::string> ratchet_header(const std::string& text) {
    auto secrets = crypto_cascade::ProtocolSecrets::from_json(bob_.app.session().protocol_secrets);
    auto key = support::base64_decode(alice_.public_key);
    EXPECT_TRUE(secrets && key);
    if (!secrets || !key) return {};
    auto material = crypto_cascade::PeerPublicMaterial::from_profile(*key, alice_bundles_);
    auto envelope = crypto_cascade::wire::read_cascade_wire(text);
    EXPECT_TRUE(material && envelope);
    if (!material || !envelope) return {};
    auto inner = crypto_cascade::open_outer_cascade(*envelope, material->rsa_public_key,
                                                    bob_.app.session().private_key, material->mlkem_public,
                                                    secrets->mlkem_private);
    EXPECT_TRUE(inner.has_value());
    if (!inner) return {};
    auto chunks = crypto_core::cascade::decode_chunk_views(*inner);
    EXPECT_TRUE(chunks && chunks->size() == 2);
    if (!chunks || chunks->size() != 2) return {};
    const std::string payload_text(reinterpret_cast<const char*>((*chunks)[1].data()), (*chunks)[1].size());
    auto parameters = support::base64_decode(str(parse(payload_text), "outerParameters"));
    EXPECT_TRUE(parameters.has_value());
    if (!parameters) return {};
    auto header = crypto_core::cascade::decode_chunks(*parameters);
    EXPECT_TRUE(header && header->size() == 3);
    if (!header || header->size() != 3) return {};
    return {support::base64_encode((*header)[0]) + "/" + support::base64_encode((*header)[1]),
            support::base64_encode((*chunks)[0])};
  }

  // The sender started again in the parent, for one thing, and signed out.
  void alice_call(const std::function<void(api_core::ApiApp&)>& body) {
    api_core::ApiApp app;
    auto login = call(app, "POST", "/auth/login", login_body(alice_.bare, alice_.work));
    EXPECT_EQ(login.status, 200) << login.body.dump();
    if (login.status == 200) body(app);
    EXPECT_EQ(call(app, "POST", "/auth/logout").status, 200);
  }

  void reset(api_core::ApiApp& app, const std::string& contact) {
    auto r = call(app, "POST", "/peer/reset-session", Json::object({{"contactId", contact}}));
    EXPECT_EQ(r.status, 200) << r.body.dump();
  }

  void put_on_wire(const fs::path& wire, const std::string& name, const std::string& text) {
    std::ofstream(wire / (name + ".json")) << text;
  }

  // Each round: `before` runs with the sender in the parent (its sessions
  // as the round needs them), the child runs `plan` and is killed, the
  // sender starts again and seals once more, and the contact opens
  // everything on the wire.
  void run_rounds(const std::string& name, const Json& plan, bool rotation) {
    const fs::path dir = home_.root() / name;
    const fs::path wire = dir / "wire";
    fs::create_directories(wire);
    const unsigned seed = crash_seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::set<std::string> headers;
    std::map<std::string, int> opened;
    std::vector<std::string> expected;
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::string label = name + std::to_string(round);
      for (const auto& entry : fs::directory_iterator(wire)) fs::remove(entry.path());
      fs::remove(dir / "reset-done");
      // The sender reads the contact's mailbox, as it does between texts:
      // a start takes the prekeys published there. Around a session start
      // both sides start over, so that the child's first seal starts it;
      // around a rotation the contact accepted it, and its side resets
      // first.
      alice_call([&](api_core::ApiApp& app) {
        auto polled = call(app, "POST", "/messages/poll");
        EXPECT_EQ(polled.status, 200) << polled.body.dump();
        if (!rotation) reset(app, contact_);
      });
      reset(bob_.app, bob_contact_);
      const pid_t child = start_round(
          dir, Json::object({{"login", login_body(alice_.bare, alice_.work)}, {"contact", contact_},
                             {"round", label}, {"plan", plan}}),
          kSealChildTest);
      ASSERT_GT(child, 0);
      // Once a random number of texts is on the wire, within the next seal
      // or just after it (a seal takes some milliseconds). A hang guard of
      // a minute: the seals take well under a second.
      const std::size_t after = std::uniform_int_distribution<std::size_t>(0, 2)(random);
      const auto on_wire = [&] {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(wire), fs::directory_iterator()));
      };
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (on_wire() < after && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      const int delay = std::uniform_int_distribution<int>(0, 20)(random);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      kill_child(child);
      std::printf("%s round %d: killed %d ms after text %zu, after %zu seals%s\n", name.c_str(), round, delay, after,
                  on_wire(), fs::exists(dir / "reset-done") ? " and the reset" : "");
      alice_call([&](api_core::ApiApp& app) {
        auto r = call(app, "POST", "/messages/seal",
                      Json::object({{"toContactId", contact_}, {"body", label + "-after"}}));
        ASSERT_EQ(r.status, 200) << r.body.dump();
        put_on_wire(wire, label + "-zz", str(r.body, "ciphertext"));
      });
      std::vector<fs::path> texts;
      for (const auto& entry : fs::directory_iterator(wire))
        if (entry.path().extension() == ".json") texts.push_back(entry.path());
      std::sort(texts.begin(), texts.end());
      std::set<std::string> starts;
      for (const fs::path& path : texts) {
        const std::string text = read_all(path);
        const auto [header, start] = ratchet_header(text);
        EXPECT_TRUE(headers.insert(header).second) << path.filename() << " reuses the ratchet key " << header;
        if (!start.empty()) starts.insert(start);
        auto r = call(bob_.app, "POST", "/messages/unseal",
                      Json::object({{"fromContactId", bob_contact_}, {"ciphertext", text}}));
        EXPECT_EQ(r.status, 200) << path.filename() << ": " << r.body.dump();
        if (r.status == 200) ++opened[str(r.body, "body")];
      }
      for (const fs::path& path : texts) {
        auto again = call(bob_.app, "POST", "/messages/unseal",
                          Json::object({{"fromContactId", bob_contact_}, {"ciphertext", read_all(path)}}));
        EXPECT_NE(again.status, 200) << path.filename() << " opened a second time";
      }
      // A restart goes on with the session a text on the wire started: it
      // never starts another (a rotation's texts carry the old session's
      // start and the new one's).
      EXPECT_LE(starts.size(), rotation ? 2u : 1u) << "the restart started the session again";
      // The contact's mailbox publishes the prekeys it has left for the
      // next start.
      auto synced = call(bob_.app, "POST", "/sync");
      EXPECT_EQ(synced.status, 200) << synced.body.dump();
      for (const fs::path& path : texts) {
        std::string body = path.stem().string();
        if (body.ends_with("-zz")) body = label + "-after";
        else body = label + "-" + std::to_string(std::stoi(body.substr(label.size() + 1)));
        expected.push_back(body);
      }
      if (rotation && std::uniform_int_distribution<int>(0, 1)(random) == 1) {
        // Now and then the contact answers, so that some rotations find the
        // sender's start answered and some find it still unanswered.
        auto answer = call(bob_.app, "POST", "/messages/seal",
                           Json::object({{"toContactId", bob_contact_}, {"body", label + "-answer"}}));
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
        alice_call([&](api_core::ApiApp& app) {
          auto r = call(app, "POST", "/messages/unseal",
                        Json::object({{"fromContactId", contact_}, {"ciphertext", str(answer.body, "ciphertext")}}));
          EXPECT_EQ(r.status, 200) << r.body.dump();
          EXPECT_EQ(str(r.body, "body"), label + "-answer");
        });
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(opened.size(), expected.size());
    for (const std::string& body : expected) EXPECT_EQ(opened[body], 1) << body;
  }
};

TEST_F(SealRestarts, AroundASessionStart) {
  run_rounds("start", Json::array({"seal", "seal", "seal"}), false);
}

TEST_F(SealRestarts, AroundARotation) {
  run_rounds("rotation", Json::array({"seal", "reset", "seal", "seal"}), true);
}

// Live texts recorded while the program is killed at random: every text the
// record answered still waits for its receipt after the kill, the next run
// carries each waiting text by mailbox under its own id (as the live
// engine's first settle does), after which none waits, and the contact
// reads each text once, a text carried twice included.
TEST_F(CrashSafety, LiveTextsWaitingForTheirReceiptOutliveAKillAndArriveOnce) {
  const fs::path dir = home_.root() / "crash-live";
  fs::create_directories(dir);
  const unsigned seed = crash_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::string> answered;
  std::set<std::string> carried;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = start_round(dir, Json::object({{"login", login_body(alice_.bare, alice_.work)},
                                                       {"contact", contact_},
                                                       {"round", "w" + std::to_string(round)},
                                                       {"direct", true}}));
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
    kill_child(child);
    const std::vector<std::string> logged = lines_of(dir / "sent.log");
    answered.insert(answered.end(), logged.begin(), logged.end());

    api_core::ApiApp app;
    ASSERT_EQ(call(app, "POST", "/auth/login", login_body(alice_.bare, alice_.work)).status, 200);
    const api_core::Response waiting = call(app, "GET", "/messages/awaiting-receipt");
    ASSERT_EQ(waiting.status, 200) << waiting.body.dump();
    std::set<std::string> waits;
    for (const Json& row : waiting.body.find("messages")->items()) {
      waits.insert(str(row, "id"));
      EXPECT_EQ(str(row, "body"), str(row, "id"));
      auto sent = call(app, "POST", "/messages/send",
                       Json::object({{"toContactId", str(row, "contactId")}, {"body", str(row, "body")},
                                     {"directId", str(row, "id")}}));
      ASSERT_EQ(sent.status, 200) << sent.body.dump();
      carried.insert(str(row, "id"));
    }
    for (const std::string& id : logged) EXPECT_TRUE(waits.contains(id)) << id << " was answered as recorded";
    // One of them once more, as a run killed after its mailbox copy left
    // would carry it again.
    if (!logged.empty()) {
      auto again = call(app, "POST", "/messages/send",
                        Json::object({{"toContactId", contact_}, {"body", logged.front()}, {"directId", logged.front()}}));
      ASSERT_EQ(again.status, 200) << again.body.dump();
    }
    const api_core::Response after = call(app, "GET", "/messages/awaiting-receipt");
    EXPECT_EQ(after.body.find("messages")->size(), 0u) << after.body.dump();
    ASSERT_EQ(call(app, "POST", "/sync").status, 200);
    ASSERT_EQ(call(app, "POST", "/auth/logout").status, 200);
    auto polled = call(bob_.app, "POST", "/messages/poll");
    ASSERT_EQ(polled.status, 200) << polled.body.dump();
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::printf("%zu texts answered, %zu carried by mailbox\n", answered.size(), carried.size());
  std::map<std::string, int> received;
  auto inbox = call(bob_.app, "GET", "/messages/inbox");
  ASSERT_EQ(inbox.status, 200);
  for (const Json& row : inbox.body.find("messages")->items()) {
    if (str(row, "fromContactId") == bob_contact_) ++received[str(row, "body")];
  }
  for (const std::string& id : answered) EXPECT_EQ(received[id], 1) << id;
  for (const std::string& id : carried) EXPECT_EQ(received[id], 1) << id;
}

}  // namespace
}  // namespace people_test
