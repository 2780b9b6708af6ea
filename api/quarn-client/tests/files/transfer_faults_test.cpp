// What a crash or a failing receiver does to transfers, over both links (the
// in-memory pipe, and native data channels in a network namespace this test
// makes; the native half needs root): a send ends complete only once the
// receiver keeps the file and failed when the receiver fails.
#include "both_links.hpp"

namespace transfer_test {
namespace {

using webrtc_core::transfer::FileOfferMeta;
using webrtc_core::transfer::TransferPhase;
using webrtc_core::transfer::TransferSession;
namespace chat = webrtc_core::chat;
using namespace std::chrono_literals;

using Faults = OverBothLinks;

TransferPhase phase_of(const User& u, const std::string& id) {
  const auto* s = u.t->mux.get(id);
  return s != nullptr ? s->phase() : TransferPhase::Encrypting;
}

std::string record_phase(World& w, User& u, const std::string& id) {
  const Json rows = records(w, u);
  const Json* rec = find_by(rows, "id", id);
  return rec != nullptr ? text_of(*rec, "phase") : "(none)";
}

TEST_P(Faults, ASendEndsCompleteOnlyOnceTheReceiverKeepsTheFileAndFailedWhenItFails) {
  World w;
  User& a = w.add_user("alice");
  User& b = w.add_user("bob");
  ASSERT_NO_FATAL_FAILURE(join(w, a, b));
  const files::OutgoingFile f{"kept.bin", "", random_bytes(600000, 21)};
  const std::string id = start(w, a, b, f);
  w.pump(a, b);
  // The moment alice's send turns complete, bob has stored the file: his
  // session is complete and no delivery is under way.
  ASSERT_TRUE(w.run_until([&] { return phase_of(a, id) == TransferPhase::Complete; })) << describe(a) << describe(b);
  EXPECT_EQ(phase_of(b, id), TransferPhase::Complete) << describe(b);
  EXPECT_TRUE(b.t->delivering.empty());
  ASSERT_TRUE(w.settle());
  expect_arrived(w, a, b, id, f);

  // A text that does not open: bob ends failed, and so does alice, who hears why.
  const std::string bad = start(w, a, b, {"bad.bin", "", random_bytes(2000, 22)});
  // Offered, nothing sent yet (alice's pump is not running for it); the
  // offer has to be with bob before the spoilt text is.
  ASSERT_TRUE(w.run_until([&] { return b.t->mux.get(bad) != nullptr; }, 30s)) << describe(b);
  std::string text = a.t->mux.get(bad)->ciphertext();
  text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
  w.inject(b, a, *ChatFrame{chat::FileChunk{bad, 0, text}}.to_json());
  ASSERT_TRUE(w.run_until([&] { return phase_of(a, bad) == TransferPhase::Failed; }, 60s)) << describe(a);
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(phase_of(b, bad), TransferPhase::Failed);
  EXPECT_EQ(b.t->failure(bad).value_or(""), files::kNotOpenedReason);
  EXPECT_EQ(a.t->failure(bad).value_or(""), "the receiver could not open the file; send it again");
  for (User* u : {&a, &b}) EXPECT_EQ(record_phase(w, *u, bad), "failed") << u->name;
  EXPECT_EQ(find_by(inbox(w, b), "outboundMessageId", bad), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Links, Faults, ::testing::Values(Link::Pipe, Link::Native), link_name);

}  // namespace
}  // namespace transfer_test
