// What a crash, a hostile peer or a stall does to transfers, over both links
// (the in-memory pipe, and native data channels in a network namespace this
// test makes; the native half needs root): a send ends complete only once
// the receiver keeps the file and failed when the receiver fails; a repeated
// offer is answered with where the receive stands; two sends under one id
// fail both; unfinished receives are bounded per contact and in all; and a
// transfer without progress ends failed on both sides.
#include <cstdio>

#include "both_links.hpp"
#include "watch.hpp"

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

bool holds_more_than(const User& u, const std::string& id, double share) {
  const auto* s = u.t->mux.get(id);
  return s != nullptr && s->snapshot().bytes_done > s->meta().ciphertext_len * share;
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

TEST_P(Faults, ARepeatedOfferIsAnsweredWithWhereTheReceiveStands) {
  World w;
  User& a = w.add_user("alice");
  User& b = w.add_user("bob");
  ASSERT_NO_FATAL_FAILURE(join(w, a, b));
  const files::OutgoingFile f{"again.bin", "", random_bytes(1 << 20, 23)};
  const std::string id = start(w, a, b, f);
  w.pump(a, b);
  ASSERT_TRUE(w.run_until([&] { return holds_more_than(b, id, 1.0 / 3); })) << describe(b);
  // Alice's offer comes again mid-file, as after a restart of hers: bob
  // keeps what he holds and tells her, and the file goes on from there.
  const std::string offer = *a.t->mux.get(id)->offer_frame().to_json();
  ASSERT_TRUE(w.send_raw(a, b, offer));
  ASSERT_TRUE(w.run_until([&] {
    return phase_of(a, id) == TransferPhase::Complete && phase_of(b, id) == TransferPhase::Complete;
  }, 120s)) << describe(a) << describe(b);
  ASSERT_TRUE(w.settle());
  EXPECT_TRUE(b.errors.empty()) << b.errors.front();
  expect_arrived(w, a, b, id, f);
  // Once more after the end: answered as whole, and nothing changes.
  ASSERT_TRUE(w.send_raw(a, b, offer));
  ASSERT_TRUE(w.run_until([&] { return b.frames_in.back() == offer; }, 30s));
  ASSERT_TRUE(w.settle());
  EXPECT_TRUE(a.errors.empty() && b.errors.empty()) << describe(a) << describe(b);
  EXPECT_EQ(phase_of(a, id), TransferPhase::Complete);
  EXPECT_EQ(find_by(inbox(w, b), "outboundMessageId", id) != nullptr, true);
}

TEST_P(Faults, TwoSendsUnderOneIdFailBothWithAClearText) {
  World w;
  User& a = w.add_user("alice");
  User& b = w.add_user("bob");
  ASSERT_NO_FATAL_FAILURE(join(w, a, b));
  // Neither offer gets through, and bob's send happens to take the id of alice's.
  w.cut(a, b);
  (void)w.run(files::start_outgoing(a.api, a.t, a.contact_of["bob"], a.profile_id, {"a.bin", "", "from alice"}));
  ASSERT_EQ(a.t->mux.order().size(), 1u);
  const std::string id = a.t->mux.order().front();
  const std::string text(4000, 'B');
  auto bobs = TransferSession::sender(FileOfferMeta{id, b.profile_id, "b.bin", "", "", 10, text.size(), 1}, text);
  ASSERT_TRUE(bobs);
  b.t->remember_contact(id, b.contact_of["alice"]);
  b.t->mux.insert(std::move(*bobs));
  std::string why;
  ASSERT_TRUE(w.restore(a, b, why)) << why;
  // The link is back: each side offers again and hears the other's offer.
  w.greet(a, b);
  ASSERT_TRUE(w.run_until([&] {
    return phase_of(a, id) == TransferPhase::Failed && phase_of(b, id) == TransferPhase::Failed;
  }, 60s)) << describe(a) << describe(b);
  ASSERT_TRUE(w.settle());
  for (User* u : {&a, &b}) {
    EXPECT_EQ(u->t->failure(id).value_or(""), "both sides sent a file under the same transfer id; send it again")
        << u->name;
    EXPECT_EQ(record_phase(w, *u, id), "failed") << u->name;
  }
}

TEST_P(Faults, UnfinishedReceivesAreBoundedPerContactAndInAll) {
  World w;
  User& a = w.add_user("alice");
  User& b = w.add_user("bob");
  User& c = w.add_user("carol");
  ASSERT_NO_FATAL_FAILURE(join(w, a, b));
  ASSERT_NO_FATAL_FAILURE(join(w, c, b));
  b.t->set_receive_bounds(files::kMaxReceivesPerContact, 6);

  // Alice offers five files: bob takes four, and she hears that he holds
  // too many for the fifth.
  std::vector<std::string> ids;
  std::vector<files::OutgoingFile> sent;
  for (int i = 0; i < 5; ++i) {
    sent.push_back({"f" + std::to_string(i) + ".bin", "", random_bytes(30000, 30 + i)});
    ids.push_back(start(w, a, b, sent.back()));
  }
  ASSERT_TRUE(w.run_until([&] { return phase_of(a, ids[4]) == TransferPhase::Failed; }, 60s)) << describe(a);
  EXPECT_EQ(a.t->failure(ids[4]).value_or(""),
            "the receiver holds too many unfinished transfers; send the file again later");

  // Carol floods: eight offers at the largest length a text may announce,
  // each followed by 512 KiB of chunks. Two fit under the bound in all.
  const std::uint64_t announced = webrtc_core::transfer::max_sealed_len(webrtc_core::transfer::MAX_TRANSFER_BYTES);
  const std::size_t rss_before = quarn_test_net::resident_bytes();
  const std::string data(48000, 'Q');
  const std::size_t chunks = (1 << 19) / data.size() + 1;
  const std::size_t frames_before = b.frames_in.size();
  std::size_t frames = 0;
  for (int i = 0; i < 8; ++i) {
    const std::string hid = "flood-" + std::to_string(i);
    ASSERT_TRUE(w.send_raw(c, b, *ChatFrame::file_offer(hid, "x", "big.bin", "", 1 << 25, announced, 1).to_json()));
    ++frames;
    for (std::size_t k = 0; k < chunks; ++k, ++frames)
      ASSERT_TRUE(w.send_raw(c, b, *ChatFrame{chat::FileChunk{hid, k * data.size(), data}}.to_json()));
  }
  ASSERT_TRUE(w.run_until([&] { return b.frames_in.size() >= frames_before + frames; }, 120s))
      << b.frames_in.size() - frames_before << " of " << frames << " frames arrived";
  ASSERT_TRUE(w.settle());
  std::size_t unfinished = 0, held = 0;
  for (const auto& snap : b.t->mux.snapshots()) {
    if (!snap.incoming || webrtc_core::transfer::is_terminal(snap.phase)) continue;
    ++unfinished;
    held += b.t->mux.get(snap.id)->ciphertext().size();
  }
  EXPECT_EQ(unfinished, 6u) << describe(b);
  const std::size_t bound = 2 * chunks * data.size();
  const std::size_t now = quarn_test_net::resident_bytes();
  std::printf("unfinished receives: %zu, holding %zu bytes (bound %zu); the process grew %zu KiB\n", unfinished, held,
              bound, (now - std::min(now, rss_before)) >> 10);
  EXPECT_LE(held, bound);

  // The bounds keep nothing from finishing: alice's four arrive.
  w.pump(a, b);
  ASSERT_TRUE(w.run_until([&] {
    for (int i = 0; i < 4; ++i)
      if (phase_of(a, ids[i]) != TransferPhase::Complete) return false;
    return true;
  }, 120s)) << describe(a) << describe(b);
  ASSERT_TRUE(w.settle());
  for (int i = 0; i < 4; ++i) expect_arrived(w, a, b, ids[i], sent[i]);
}

TEST_P(Faults, ATransferWithoutProgressEndsFailedAndThePeerHearsIt) {
  World w;
  User& a = w.add_user("alice");
  User& b = w.add_user("bob");
  ASSERT_NO_FATAL_FAILURE(join(w, a, b));
  const files::OutgoingFile f{"stall.bin", "", random_bytes(1 << 20, 24)};

  // Alice goes quiet mid-file (her program restarts, and the link is back
  // before she greets): bob's receive ends failed at his timeout; at the
  // greeting alice takes her send up again and hears why it cannot go on.
  // The timeout is the test's own short one, yet long enough that a loaded
  // machine's pause between two chunks of a running send never reaches it.
  constexpr auto kIdle = 1s;
  b.t->set_idle_timeout(kIdle);
  const std::string quiet = start(w, a, b, f);
  w.pump(a, b);
  ASSERT_TRUE(w.run_until([&] { return holds_more_than(b, quiet, 1.0 / 4); })) << describe(b);
  w.cut(a, b);
  w.open(a);
  a.t->set_idle_timeout(kIdle);
  std::string why;
  ASSERT_TRUE(w.restore(a, b, why)) << why;
  ASSERT_TRUE(w.run_until([&] { return phase_of(b, quiet) == TransferPhase::Failed; }, 30s)) << describe(b);
  EXPECT_EQ(b.t->failure(quiet).value_or(""), files::kStalledHere);
  w.greet(a, b);
  ASSERT_TRUE(w.run_until([&] { return phase_of(a, quiet) == TransferPhase::Failed; }, 60s)) << describe(a);
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(a.t->failure(quiet).value_or(""), "the receiver saw no progress for too long; send the file again");
  for (User* u : {&a, &b}) EXPECT_EQ(record_phase(w, *u, quiet), "failed") << u->name;

  // The link goes mid-file: each side ends failed at its own timeout, and
  // nothing comes back when the link does.
  const std::string cut = start(w, a, b, {"cut.bin", "", f.bytes});
  w.pump(a, b);
  ASSERT_TRUE(w.run_until([&] { return holds_more_than(b, cut, 1.0 / 4); })) << describe(b);
  w.cut(a, b);
  ASSERT_TRUE(w.run_until([&] {
    return phase_of(a, cut) == TransferPhase::Failed && phase_of(b, cut) == TransferPhase::Failed;
  }, 30s)) << describe(a) << describe(b);
  ASSERT_TRUE(w.restore(a, b, why)) << why;
  w.greet(a, b);
  ASSERT_TRUE(w.settle());
  for (User* u : {&a, &b}) {
    EXPECT_EQ(phase_of(*u, cut), TransferPhase::Failed) << u->name;
    EXPECT_EQ(u->t->failure(cut).value_or(""), files::kStalledHere) << u->name;
  }
  EXPECT_EQ(find_by(inbox(w, b), "outboundMessageId", cut), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Links, Faults, ::testing::Values(Link::Pipe, Link::Native), link_name);

}  // namespace
}  // namespace transfer_test
