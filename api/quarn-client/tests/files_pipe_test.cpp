// The in-memory pipe stands in for a data channel between two transfer
// managers, so it must behave like one: one message per frame, in order, a
// buffer that drains at its rate, large messages refused, and a cut that
// loses what was in flight. A sealed text carried between two multiplexers
// over it shows the chunk size growing on a fast link and the transfer
// surviving a cut by a resume from what was acknowledged.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quarn_client/files/frame_link.hpp"
#include "webrtc_core/transfer.hpp"

namespace {

using namespace quarn_client::files;
using namespace webrtc_core;
using namespace webrtc_core::transfer;

TEST(FramePipe, BehavesLikeAChannel) {
  FramePipe pipe(1000);  // 1000 bytes per millisecond
  pipe.set_peer_ids("a", "b");
  std::vector<std::string> got;
  pipe.on_receive(1, [&](std::string t) { got.push_back(std::move(t)); });
  FrameLink& a = pipe.end(0);

  ASSERT_TRUE(a.dc_send("b", std::string(3000, 'x')));
  ASSERT_TRUE(a.dc_send("b", "second"));
  EXPECT_EQ(pipe.buffered(0), 3006u);
  EXPECT_TRUE(got.empty()) << "nothing arrives before it drained";
  const std::int64_t t0 = pipe.now();
  EXPECT_EQ(a.wait_buffered_amount_low("b", 10), 6u);
  EXPECT_EQ(pipe.now() - t0, 3);
  EXPECT_EQ(got.size(), 1u);
  pipe.run_until_idle();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "second");

  EXPECT_TRUE(a.dc_send("b", std::string(FramePipe::kMaxMessage, 'y')));
  EXPECT_EQ(a.dc_send("b", std::string(FramePipe::kMaxMessage + 1, 'y')).error().kind, WebrtcErrorKind::Channel);
  EXPECT_FALSE(a.dc_send("c", "to a stranger"));
  pipe.cut();
  EXPECT_EQ(pipe.buffered(0), 0u) << "frames in flight are lost";
  EXPECT_FALSE(a.dc_send("b", "while cut"));
  pipe.run_until_idle();
  EXPECT_EQ(got.size(), 2u);
  pipe.restore();
  EXPECT_TRUE(a.dc_send("b", "again"));
  pipe.advance(1);
  EXPECT_EQ(got.back(), "again");
}

// Sender and receiver multiplexers joined by the pipe; the receiver answers
// every chunk at once as the manager does.
struct Link {
  FramePipe pipe{60};  // 60 KB/s per ms: a chunk of 49152 takes under a second
  TransferMux sender, receiver;
  std::uint64_t max_chunk = 0;
  bool complete_seen = false;

  Link() {
    pipe.set_peer_ids("a", "b");
    pipe.on_receive(1, [this](std::string text) {
      auto f = ChatFrame::from_json(text);
      ASSERT_TRUE(f);
      if (f->is<chat::FileOffer>()) {
        auto s = TransferSession::receiver_from_offer(*FileOfferMeta::from_frame(*f));
        ASSERT_TRUE(s);
        receiver.insert(std::move(*s));
      } else if (auto* c = f->get<chat::FileChunk>()) {
        max_chunk = std::max<std::uint64_t>(max_chunk, c->data.size());
        auto ack = receiver.get(c->id)->on_chunk(c->offset, c->data);
        ASSERT_TRUE(ack) << ack.error().text();
        (void)pipe.end(1).dc_send("a", *ack->to_json());
      } else if (f->is<chat::FileComplete>()) {
        complete_seen = true;
      }
    });
    pipe.on_receive(0, [this](std::string text) {
      auto f = ChatFrame::from_json(text);
      ASSERT_TRUE(f);
      if (auto* a = f->get<chat::FileAck>()) sender.get(a->id)->on_ack(a->bytes_received, pipe.now());
    });
  }

  // The pump: frames from the multiplexer until the send ends or `limit` frames.
  void pump(const std::string& id, int limit) {
    FrameLink& link = pipe.end(0);
    for (int i = 0; i < limit && !complete_seen; ++i) {
      const std::uint64_t buffered = link.wait_buffered_amount_low("b", 65536);
      auto f = sender.next_chunk_among({id}, link.now_ms(), buffered);
      if (!f) {
        pipe.advance(5);
        continue;
      }
      if (!link.dc_send("b", *f->to_json())) sender.get(id)->rewind_to_acked();
    }
  }
};

TEST(FramePipe, CarriesATransferThroughACut) {
  std::mt19937 rng(3);
  std::string text(2'000'000, 'A');
  for (char& c : text) c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
  Link l;
  FileOfferMeta meta{"file-1", "a", "f.bin", "", "", 1'400'000, text.size(), 1};
  auto s = TransferSession::sender(meta, text);
  ASSERT_TRUE(s);
  ASSERT_TRUE(l.pipe.end(0).dc_send("b", *s->offer_frame().to_json()));
  l.sender.insert(std::move(*s));
  l.pump("file-1", 15);
  l.pipe.cut();  // the chunk in flight and its answer are lost
  l.pump("file-1", 5);
  l.pipe.restore();
  // The peers greet again: the send goes on from what was confirmed.
  l.sender.get("file-1")->rewind_to_acked();
  l.pump("file-1", 100000);
  ASSERT_TRUE(l.complete_seen);
  EXPECT_EQ(l.receiver.get("file-1")->ciphertext(), text);
  EXPECT_EQ(l.max_chunk, CHUNK_MAX);
  EXPECT_EQ(l.sender.get("file-1")->phase(), TransferPhase::Complete);
}

}  // namespace
