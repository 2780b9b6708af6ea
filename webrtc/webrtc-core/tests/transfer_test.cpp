#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webrtc_core/transfer.hpp"

namespace {

using namespace webrtc_core;
using namespace webrtc_core::transfer;
using chat::FileAck;
using chat::FileChunk;
using chat::FileComplete;

FileOfferMeta meta(std::string id, std::uint64_t size, std::uint64_t len) {
  return FileOfferMeta{std::move(id), "sender", "f.bin", "application/octet-stream", "", size, len, 1};
}

TransferSession send_session(std::string id, std::string text) {
  auto s = TransferSession::sender(meta(std::move(id), text.size(), text.size()), text);
  EXPECT_TRUE(s);
  return std::move(*s);
}

TransferSession recv_session(std::uint64_t len) {
  auto s = TransferSession::receiver_from_offer(meta("r", len, len));
  EXPECT_TRUE(s);
  return std::move(*s);
}

const FileChunk& chunk_of(const std::optional<ChatFrame>& f) {
  static const FileChunk none{};
  EXPECT_TRUE(f && f->is<FileChunk>());
  return f && f->is<FileChunk>() ? *f->get<FileChunk>() : none;
}

TEST(TransferSession, SizeLimitsAndMismatch) {
  EXPECT_TRUE(TransferSession::sender(meta("a", MAX_TRANSFER_BYTES, 0), ""));
  auto big = TransferSession::sender(meta("a", MAX_TRANSFER_BYTES + 1, 0), "");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "transfer: plaintext 33554433 exceeds 33554432");
  auto big_in = TransferSession::receiver_from_offer(meta("a", MAX_TRANSFER_BYTES + 1, 0));
  ASSERT_FALSE(big_in);
  EXPECT_EQ(big_in.error().text(), "transfer: plaintext 33554433 exceeds 33554432");
  auto mismatch = TransferSession::sender(meta("a", 3, 3), "abcd");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().text(), "transfer: ciphertextLen mismatch");
  EXPECT_EQ(FileOfferMeta::from_frame(ChatFrame{FileComplete{"x"}}).error().text(), "transfer: expected fileOffer");
}

TEST(TransferSession, OfferLengthBoundedBySealing) {
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1000}, MAX_TRANSFER_BYTES}) {
    const std::uint64_t bound = max_sealed_len(size);
    EXPECT_GT(bound, size + size / 2) << size;
    EXPECT_TRUE(TransferSession::receiver_from_offer(meta("a", size, bound))) << size;
    auto over = TransferSession::receiver_from_offer(meta("a", size, bound + 1));
    ASSERT_FALSE(over) << size;
    EXPECT_EQ(over.error().kind, WebrtcErrorKind::Transfer);
  }
  EXPECT_FALSE(TransferSession::receiver_from_offer(meta("a", 0, UINT64_MAX)));
}

TEST(TransferSession, StopAndWaitChunksThenCompleteOnce) {
  auto s = send_session("a", std::string(40000, 'x'));
  std::vector<std::pair<std::uint64_t, std::size_t>> got;
  for (int i = 0; i < 3; ++i) {
    auto f = s.next_chunk(0, 0);
    const auto& c = chunk_of(f);
    got.emplace_back(c.offset, c.data.size());
    EXPECT_FALSE(s.next_chunk(0, 0)) << "a second chunk before the acknowledgement";
    s.on_ack(c.offset + c.data.size(), 1000);  // 1000 ms keeps the size
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 16384}, {16384, 16384}, {32768, 7232}}));
  auto done = s.next_chunk(0, 0);
  ASSERT_TRUE(done && done->is<FileComplete>());
  EXPECT_EQ(s.phase(), TransferPhase::Complete);
  EXPECT_FALSE(s.next_chunk(0, 0));
}

TEST(TransferSession, ChunkSizeFollowsBufferAndRoundTrip) {
  {
    auto s = send_session("a", std::string(100000, 'x'));
    EXPECT_FALSE(s.next_chunk(0, 32769));
    EXPECT_EQ(s.chunk_size(), 8192u);
    auto t = send_session("b", std::string(100000, 'x'));
    EXPECT_EQ(chunk_of(t.next_chunk(0, 32768)).data.size(), 16384u);
    s.set_chunk_size(4096);
    EXPECT_FALSE(s.next_chunk(0, 9000));
    EXPECT_EQ(s.chunk_size(), 4096u);
  }
  struct Case {
    std::int64_t rtt;
    std::uint64_t start, after;
  };
  const std::vector<Case> cases = {{599, 16384, 32768}, {600, 16384, 16384}, {1500, 16384, 16384},
                                   {1501, 16384, 8192}, {0, 32768, 49152},   {0, 49152, 49152},
                                   {5000, 4096, 4096},  {-10, 16384, 32768}};
  for (const auto& c : cases) {
    auto s = send_session("a", std::string(200000, 'x'));
    s.set_chunk_size(c.start);
    auto f = s.next_chunk(1000, 0);
    s.on_ack(chunk_of(f).data.size(), 1000 + c.rtt);
    EXPECT_EQ(s.chunk_size(), c.after) << c.rtt << " from " << c.start;
  }
  // The acknowledgement of the whole file comes after the receiver stored
  // it: however late, it keeps the size.
  {
    auto s = send_session("a", std::string(10000, 'x'));
    auto f = s.next_chunk(1000, 0);
    s.on_ack(chunk_of(f).data.size(), 1000 + 60000);
    EXPECT_EQ(s.chunk_size(), 16384u);
    auto done = s.next_chunk(0, 0);
    EXPECT_TRUE(done && done->is<FileComplete>());
  }
  // Nothing in flight: only the count moves.
  auto s = send_session("a", std::string(50000, 'x'));
  auto f = s.next_chunk(0, 0);
  s.on_ack(16384, 100);
  EXPECT_EQ(s.chunk_size(), 32768u);
  s.on_ack(16384, 100000);
  EXPECT_EQ(s.chunk_size(), 32768u);
  EXPECT_EQ(s.acked(), 16384u);
}

TEST(TransferSession, AcknowledgementsNeverFallNorPassSent) {
  auto s = send_session("a", std::string(40000, 'x'));
  s.on_ack(chunk_of(s.next_chunk(0, 0)).data.size(), 1000);
  ASSERT_EQ(s.acked(), 16384u);
  s.on_ack(10, 1000);  // stale
  EXPECT_EQ(s.acked(), 16384u);
  s.on_ack(39999, 1000);  // past what was handed out
  EXPECT_EQ(s.acked(), 16384u);
  // A short answer for the chunk in flight sends again from there.
  auto f = s.next_chunk(0, 0);
  EXPECT_EQ(chunk_of(f).offset, 16384u);
  s.on_ack(20000, 1000);
  EXPECT_EQ(s.acked(), 20000u);
  EXPECT_EQ(s.sent(), 20000u);
  EXPECT_EQ(chunk_of(s.next_chunk(0, 0)).offset, 20000u);
  // A failed send rewinds to what is confirmed.
  s.rewind_to_acked();
  EXPECT_FALSE(s.in_flight());
  EXPECT_EQ(chunk_of(s.next_chunk(0, 0)).offset, 20000u);
  // Whatever the answers, the session ends.
  for (int i = 0; i < 10 && s.phase() != TransferPhase::Complete; ++i) {
    if (s.in_flight()) s.on_ack(s.sent(), 0);
    s.next_chunk(0, 0);
  }
  EXPECT_EQ(s.phase(), TransferPhase::Complete);
}

TEST(TransferSession, ChunkFramesFitTheChannelAfterEscaping) {
  for (char c : {'"', '\x01', 'a'}) {
    auto s = send_session("a", std::string(200000, c));
    s.set_chunk_size(CHUNK_MAX);
    for (int i = 0; i < 3; ++i) {
      auto f = s.next_chunk(0, 0);
      ASSERT_TRUE(f);
      EXPECT_LE(f->to_json()->size(), MAX_FRAME_BYTES);
      if (c != 'a') {
        EXPECT_GT(f->to_json()->size(), MAX_FRAME_BYTES - 6) << "the chunk is cut no shorter than it must be";
      }
      s.on_ack(s.sent(), 1000);
    }
    if (c == 'a') {
      EXPECT_EQ(s.sent(), 3 * CHUNK_MAX);
    }
  }
}

TEST(TransferSession, ReceivingChunks) {
  auto r = recv_session(30);
  auto ack = [](const Result<ChatFrame>& f) { return f && f->is<FileAck>() ? f->get<FileAck>()->bytes_received : 0; };
  EXPECT_EQ(ack(r.on_chunk(0, "0123456789")), 10u);
  EXPECT_EQ(ack(r.on_chunk(0, "0123456789")), 10u);
  EXPECT_EQ(r.snapshot().bytes_done, 10u);
  EXPECT_EQ(ack(r.on_chunk(5, "56789abcde")), 15u);
  EXPECT_EQ(r.ciphertext(), "0123456789abcde");
  EXPECT_EQ(r.on_chunk(20, "x").error().text(), "transfer: gap at 20, have 15");
  EXPECT_EQ(r.on_chunk(15, std::string(16, 'y')).error().text(), "transfer: ciphertext overflow");
  EXPECT_EQ(r.ciphertext().size(), 15u) << "an overflowing chunk is not appended";
  EXPECT_EQ(r.on_chunk(15, "\xc3\xa9").error().text(), "transfer: chunk data is not ASCII");
  EXPECT_EQ(ack(r.on_chunk(15, std::string(15, 'z'))), 30u);

  auto s = send_session("a", "abc");
  EXPECT_EQ(s.on_chunk(0, "a").error().text(), "transfer: chunk on send session");
  EXPECT_EQ(r.apply_resume(0).error().text(), "transfer: resume on receive session");
  r.cancel("user");
  EXPECT_EQ(r.on_chunk(30, "a").error().text(), "transfer: chunk on finished session");
}

TEST(TransferSession, ResumeAndCancel) {
  auto s = send_session("a", std::string(100, 'x'));
  EXPECT_EQ(s.apply_resume(101).error().text(), "transfer: resume past ciphertext");
  ASSERT_TRUE(s.apply_resume(100));
  EXPECT_EQ(s.phase(), TransferPhase::Complete);
  EXPECT_FALSE(s.next_chunk(0, 0));
  auto c = s.cancel("user");
  EXPECT_EQ(c, ChatFrame::file_cancel("a", "user"));
  EXPECT_EQ(s.phase(), TransferPhase::Cancelled);
  EXPECT_FALSE(s.next_chunk(0, 0));
  ASSERT_TRUE(s.apply_resume(40));
  EXPECT_EQ(s.phase(), TransferPhase::Transferring);
  EXPECT_EQ(chunk_of(s.next_chunk(0, 0)).offset, 40u);
  auto r = TransferSession::resume_sender(meta("b", 10, 10), std::string(10, 'y'), 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->phase(), TransferPhase::Complete);
  s.drop_text();
  EXPECT_EQ(s.ciphertext().size(), 100u) << "an unfinished session keeps its text";
  s.cancel("user");
  s.drop_text();
  EXPECT_TRUE(s.ciphertext().empty());
  EXPECT_EQ(s.snapshot().ciphertext_len, 100u);
}

TEST(TransferMux, RoundRobinAndReplaceInPlace) {
  TransferMux mux;
  EXPECT_FALSE(mux.next_chunk(0, 0));
  for (const char* id : {"A", "B", "C"}) mux.insert(send_session(id, std::string(1000000, 'x')));
  auto take = [&](TransferMux& m, bool ack_b) {
    auto f = m.next_chunk(0, 0);
    const auto& c = chunk_of(f);
    if (c.id != "B" || ack_b) m.get(c.id)->on_ack(c.offset + c.data.size(), 1000);
    return c.id;
  };
  std::vector<std::string> seq;
  for (int i = 0; i < 4; ++i) seq.push_back(take(mux, true));
  EXPECT_EQ(seq, (std::vector<std::string>{"A", "B", "C", "A"}));
  seq.clear();
  for (int i = 0; i < 4; ++i) seq.push_back(take(mux, false));
  EXPECT_EQ(seq, (std::vector<std::string>{"B", "C", "A", "C"}));
  seq.clear();
  for (int i = 0; i < 4; ++i) seq.push_back(take(mux, false));
  EXPECT_EQ(seq, (std::vector<std::string>{"A", "C", "A", "C"}));

  // Only the given ids: another peer's sessions are never touched.
  std::vector<std::string> among;
  for (int i = 0; i < 3; ++i) {
    auto f = mux.next_chunk_among({"A"}, 0, 0);
    among.push_back(chunk_of(f).id);
    mux.get("A")->on_ack(mux.get("A")->sent(), 1000);
  }
  EXPECT_EQ(among, (std::vector<std::string>{"A", "A", "A"}));
  EXPECT_FALSE(mux.next_chunk_among({"B"}, 0, 0)) << "B's chunk is still in flight";

  mux.insert(send_session("B", "short"));
  auto snaps = mux.snapshots();
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_EQ(snaps[1].id, "B");
  EXPECT_EQ(snaps[1].ciphertext_len, 5u);
  mux.get("C")->cancel("user");
  auto open = mux.incomplete();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0]->meta().id, "A");
  EXPECT_EQ(open[1]->meta().id, "B");
  EXPECT_EQ(phase_name(TransferPhase::Cancelled), "Cancelled");
}

}  // namespace
