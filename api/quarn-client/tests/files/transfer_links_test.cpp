// One road over both links: files between two users' transfer managers,
// once over the in-memory pipe and once over the process's native data
// channels in a network namespace this test makes (needs root; the native
// half is skipped otherwise).
#include "both_links.hpp"

namespace transfer_test {
namespace {

using webrtc_core::transfer::TransferPhase;

using BothLinks = OverBothLinks;

TEST_P(BothLinks, FilesArriveWhole) {
  World w;
  User& a = w.add_user("alice");
  User& b = w.add_user("bob");
  ASSERT_NO_FATAL_FAILURE(join(w, a, b));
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

INSTANTIATE_TEST_SUITE_P(Links, BothLinks, ::testing::Values(Link::Pipe, Link::Native), link_name);

}  // namespace
}  // namespace transfer_test
