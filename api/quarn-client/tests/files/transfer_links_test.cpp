// One road over both links: files between two users' transfer managers,
// once over the in-memory pipe and once over the process's native data
// channels in a network namespace this test makes (needs root; the native
// half is skipped otherwise).
#include <gtest/gtest.h>

#include "private_net.hpp"
#include "webrtc_core/native_peer.hpp"
#include "transfer_world.hpp"

namespace transfer_test {
namespace {

using webrtc_core::transfer::TransferPhase;

std::string g_net_error;
bool g_net_ok = false;

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override { g_net_ok = quarn_test_net::enter_private_network(g_net_error); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

enum class Link { Pipe, Native };

std::string describe(const User& u) {
  std::string out = u.name + ":";
  for (const auto& snap : u.t->mux.snapshots())
    out += " [" + snap.id + " " + std::string(webrtc_core::transfer::phase_name(snap.phase)) + " " +
           std::to_string(snap.bytes_done) + "/" + std::to_string(snap.ciphertext_len) + " in=" +
           std::to_string(snap.incoming) + "]";
  for (const auto& e : u.errors) out += " error: " + e;
  return out + "\n";
}

class BothLinks : public ::testing::TestWithParam<Link> {
 protected:
  void SetUp() override {
    if (GetParam() == Link::Native) {
      if (!g_net_ok) GTEST_SKIP() << "no private network: " << g_net_error;
      ::setenv(webrtc_core::native_peer::kStunEnvVar, quarn_test_net::kStunUrl, 1);
      std::string why;
      ASSERT_TRUE(stun_.start(why)) << why;
    }
  }
  quarn_test_net::StunResponder stun_;
};

TEST_P(BothLinks, FilesArriveWhole) {
  World w;
  User& a = w.add_user("alice");
  User& b = w.add_user("bob");
  if (GetParam() == Link::Pipe) {
    w.befriend(a, b);
  } else {
    std::string why;
    ASSERT_TRUE(w.befriend_native(a, b, why)) << why;
  }
  const std::vector<files::OutgoingFile> sent = {
      {"random.bin", "application/octet-stream", random_bytes(3 << 20, 11)},
      {"notes.txt", "text/plain", "Grüße — a line\n"},
      {"empty.dat", "", ""},
  };
  std::vector<std::string> ids;
  for (const auto& f : sent) ids.push_back(start(w, a, b, f));
  w.pump(a, b);
  ASSERT_TRUE(w.run_until([&] {
    for (const std::string& id : ids) {
      const auto* s = b.t->mux.get(id);
      if (s == nullptr || s->phase() != TransferPhase::Complete) return false;
    }
    return true;
  }, std::chrono::seconds(240))) << describe(a) << describe(b);
  ASSERT_TRUE(w.settle());
  EXPECT_TRUE(b.errors.empty()) << b.errors.front();
  for (std::size_t i = 0; i < sent.size(); ++i) expect_arrived(w, a, b, ids[i], sent[i]);
  // Chunks grew to the largest size on either link.
  EXPECT_EQ(b.t->mux.get(ids[0])->snapshot().bytes_done, b.t->mux.get(ids[0])->meta().ciphertext_len);
  EXPECT_EQ(a.t->mux.get(ids[0])->chunk_size(), webrtc_core::transfer::CHUNK_MAX);
}

INSTANTIATE_TEST_SUITE_P(Links, BothLinks, ::testing::Values(Link::Pipe, Link::Native),
                         [](const auto& info) { return info.param == Link::Pipe ? "Pipe" : "Native"; });

}  // namespace
}  // namespace transfer_test
