// A file acknowledged is a file kept: two devices, each a process with a
// real API application and the transfer manager, over native data channels
// in a network namespace this test makes (needs root; skipped otherwise).
// The receiver is killed right after it sends the last acknowledgement of a
// file, three times over; each time the restarted receiver has the file,
// once, with its record, and the sender's session and record say complete.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "../../line_process.hpp"
#include "crash_words.hpp"
#include "private_net_env.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace {

using namespace std::chrono_literals;
using support::Json;
namespace fs = std::filesystem;

using files_crash::sha256_hex;
using files_crash::text_of;

// One device: its process, and what it needs to start again after a crash.
struct Device {
  std::string name;
  fs::path home, bare, work;
  std::unique_ptr<quarn_client::testing::LineProcess> proc;
  std::string contact;  // its contact id of the other device

  void start(bool fresh) {
    proc = std::make_unique<quarn_client::testing::LineProcess>(
        std::vector<std::string>{QUARN_FILES_PEER_PROGRAM, home.string()},
        std::vector<std::string>{std::string("QUARN_WEBRTC_STUN=") + quarn_test_net::kStunUrl}, R"({"op":"quit"})");
    Json r = op(Json::object({{"op", "setup"}, {"name", name}, {"bare", bare.string()}, {"work", work.string()},
                              {"fresh", fresh}}));
    ASSERT_FALSE(r.find("error")) << name << ": " << r.dump();
  }
  // A command's reply (a test failure when there is none within the hang
  // guard of 2 minutes, far above the seconds any command takes).
  Json op(Json cmd) { return proc->call(std::move(cmd), 120s); }
};

// The sender offers, the receiver answers, the sender takes the answer, and
// both channels open (hang guard 30 s; it takes about one).
void link(Device& from, Device& to) {
  Json offer = from.op(Json::object({{"op", "offer"}, {"peer", from.contact}}));
  ASSERT_FALSE(offer.find("error")) << offer.dump();
  Json answer = to.op(Json::object({{"op", "accept_offer"}, {"peer", to.contact}, {"text", text_of(offer, "text")}}));
  ASSERT_FALSE(answer.find("error")) << answer.dump();
  Json taken =
      from.op(Json::object({{"op", "accept_answer"}, {"peer", from.contact}, {"text", text_of(answer, "text")}}));
  ASSERT_FALSE(taken.find("error")) << taken.dump();
  const auto until = std::chrono::steady_clock::now() + 30s;
  auto open = [](Device& d) {
    const Json status = d.op(Json::object({{"op", "open"}, {"peer", d.contact}}));
    const Json* o = status.find("open");
    return o != nullptr && o->is_bool() && o->as_bool();
  };
  while (!(open(from) && open(to))) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the data channels did not open";
    std::this_thread::sleep_for(50ms);
  }
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string base64(const std::string& bytes) {
  return support::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(ReceiverCrash, AFileAcknowledgedIsKeptThoughTheReceiverDiesRightAfter) {
  QUARN_SKIP_WITHOUT_PRIVATE_NETWORK();
  quarn_test_net::StunResponder stun;
  std::string why;
  ASSERT_TRUE(stun.start(why)) << why;
  const fs::path root = fs::temp_directory_path() / ("quarn-crash-" + std::to_string(::getpid()));
  fs::remove_all(root);
  Device alice{"alice", root / "alice", root / "alice.git", root / "alice-mailbox", nullptr, ""};
  Device bob{"bob", root / "bob", root / "bob.git", root / "bob-mailbox", nullptr, ""};
  for (Device* d : {&alice, &bob}) {
    fs::create_directories(d->home);
    ASSERT_EQ(std::system(("git init -q --bare '" + d->bare.string() + "'").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(d->start(true));
  }
  for (auto [d, other] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}}) {
    Json added = d->op(Json::object({{"op", "add"}, {"bare", other->bare.string()}, {"name", other->name}}));
    ASSERT_FALSE(added.find("error")) << added.dump();
    d->contact = text_of(added, "contactId");
  }
  ASSERT_NO_FATAL_FAILURE(link(alice, bob));

  for (unsigned round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string bytes = random_bytes(200000 + 50000 * round, round + 1);
    const std::uint64_t armed = bob.proc->post(Json::object({{"op", "arm_kill"}}));
    Json sent = alice.op(Json::object({{"op", "send_file"},
                                       {"contact", alice.contact},
                                       {"name", "round" + std::to_string(round) + ".bin"},
                                       {"b64", base64(bytes)}}));
    const std::string id = text_of(sent, "transferId");
    ASSERT_FALSE(id.empty()) << sent.dump();
    // Bob stops right after his last acknowledgement has left (hang guard
    // 2 minutes; the file takes about a second), and is killed once Alice
    // has heard it: her send is complete (a hang guard only; it takes
    // milliseconds), and so is its record.
    auto last = bob.proc->reply(armed, 120s);
    ASSERT_TRUE(last.has_value()) << "bob never sent the last acknowledgement";
    EXPECT_EQ(text_of(*last, "lastAck"), id);
    Json send;
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      send = alice.op(Json::object({{"op", "transfer"}, {"transferId", id}}));
      if (text_of(send, "phase") == "Complete" || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(20ms);
    }
    bob.proc->kill9();
    EXPECT_EQ(text_of(send, "phase"), "Complete") << send.dump();

    // Bob starts again on the same mailbox and device folder, the link is
    // made again and both greet: the file is there, once, as sent.
    ASSERT_NO_FATAL_FAILURE(bob.start(false));
    ASSERT_NO_FATAL_FAILURE(link(alice, bob));
    for (Device* d : {&alice, &bob}) d->op(Json::object({{"op", "greet"}, {"contact", d->contact}}));
    Json kept = bob.op(Json::object({{"op", "stored"}, {"transferId", id}}));
    EXPECT_EQ(kept.find("copies")->as_int(), 1) << kept.dump();
    EXPECT_EQ(text_of(kept, "sha256"), sha256_hex(bytes));
    EXPECT_EQ(text_of(kept, "record"), "complete") << kept.dump();
    Json own = alice.op(Json::object({{"op", "stored"}, {"transferId", id}}));
    EXPECT_EQ(text_of(own, "record"), "complete") << own.dump();
  }
  alice.proc.reset();
  bob.proc.reset();
  fs::remove_all(root);
}

}  // namespace
