/*
 * Checks the frame format, four length bytes with the highest first and then a UTF-8 payload, and
 * the links that carry such frames. The codec and reader tests feed scripted chunks, so they
 * control exactly where a read ends. The link tests run a FrameLink over a connected pair, with a
 * second link or a bare socket at the far end. A link reads and writes in the background: send
 * hands a frame over, and received frames wait in a queue until try_take collects them. That is
 * why these tests poll with a time limit before they compare.
 */
#include "tor_core/frame.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <utility>

#include "test_util.hpp"
#include "tor_core/net.hpp"

namespace tor_core::frame {
namespace {

using test::bytes;

TEST(ErrorTest, DisplaysItsMessageAndTellsPublishTimeouts) {
  EXPECT_EQ(Error("frame link closed").to_string(), "frame link closed");
  EXPECT_EQ(Error::from_io(std::make_error_code(std::errc::connection_reset)).message(),
            std::make_error_code(std::errc::connection_reset).message());
  // The kind of error is told by its text alone. The phrase may stand anywhere in the message, as
  // the x and y around it show, but its case must match.
  struct Case {
    std::string message;
    bool timeout;
  } cases[] = {
      {"onion service did not become reachable within 300s", true},
      {"xdid not become reachable withiny", true},
      {"Did not become reachable within 300s", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Error(c.message).is_publish_timeout(), c.timeout) << c.message;
}

TEST(FrameCodecTest, EncodesLengthThenPayload) {
  EXPECT_EQ(*encode_frame_limited("", kFrameLimit), bytes({0, 0, 0, 0}));
  EXPECT_EQ(*encode_frame_limited("hi", kFrameLimit), bytes({0, 0, 0, 2, 'h', 'i'}));
  // The limit counts the payload only, so a full frame is four bytes longer than the limit.
  EXPECT_EQ(encode_frame_limited(std::string(kFrameLimit, 'a'), kFrameLimit)->size(), kFrameLimit + 4);
  auto over = encode_frame_limited(std::string(kFrameLimit + 1, 'a'), kFrameLimit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "frame payload is 1048577 bytes; max is 1048576");
}

TEST(FrameCodecTest, ReadsFramesFromAnyChunking) {
  // C3 needs a continuation byte and 28 is none; ED A0 80 would encode the surrogate U+D800, which
  // UTF-8 forbids. The multibyte case cuts one character between two chunks, so text can't be
  // judged chunk by chunk. A stream that ends before any byte gives the same "early eof" as one
  // that ends inside a frame.
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::size_t limit;
    std::string payload;  // expected when error is empty
    std::string error;
  } cases[] = {
      {"whole", {bytes({0, 0, 0, 2, 'h', 'i'})}, 10, "hi", ""},
      {"byte by byte", {bytes({0}), bytes({0}), bytes({0}), bytes({2}), "h", "i"}, 10, "hi", ""},
      {"empty payload", {bytes({0, 0, 0, 0})}, 10, "", ""},
      {"exactly the limit", {bytes({0, 0, 0, 3}), "abc"}, 3, "abc", ""},
      {"over the limit", {bytes({0, 0, 0, 4}), "abcd"}, 3, "", "frame length 4 exceeds max 3"},
      {"ends inside the length", {bytes({0, 0})}, 10, "", "early eof"},
      {"ends before anything", {}, 10, "", "early eof"},
      {"ends inside the payload", {bytes({0, 0, 0, 5}), "ab"}, 10, "", "early eof"},
      {"invalid UTF-8", {bytes({0, 0, 0, 2, 0xC3, 0x28})}, 10, "", "frame payload is not valid UTF-8"},
      {"surrogate", {bytes({0, 0, 0, 3, 0xED, 0xA0, 0x80})}, 10, "", "frame payload is not valid UTF-8"},
      {"multibyte", {bytes({0, 0, 0, 3}), "\xE2\x80", "\xA6"}, 10, "\xE2\x80\xA6", ""},
  };
  for (const auto& c : cases) {
    test::ChunkReader reader(c.chunks);
    auto got = read_frame(reader, c.limit);
    // The links' buffered reader gives the same frame or the same failure.
    test::ChunkReader again(c.chunks);
    FrameReader buffered(again, c.limit);
    std::vector<std::string> frames;
    auto status = buffered.read_frames(frames);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.payload) << c.name;
      ASSERT_TRUE(status) << c.name << ": " << status.error().message();
      EXPECT_EQ(frames, std::vector<std::string>{c.payload}) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error().message(), c.error) << c.name;
      EXPECT_TRUE(frames.empty()) << c.name;
    }
  }
}

TEST(FrameReaderTest, GivesEveryBufferedFrameAndTheFailureAfterThem) {
  // The first chunk holds "a", an empty frame, and the length and first byte of "bc". The second
  // brings the missing "c" and then a one-byte payload, FF, that is not UTF-8.
  test::ChunkReader reader({bytes({0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 2, 'b'}), bytes({'c', 0, 0, 0, 1, 0xFF})});
  FrameReader frames(reader, kFrameLimit);
  std::vector<std::string> got;
  ASSERT_TRUE(frames.read_frames(got));
  EXPECT_EQ(got, (std::vector<std::string>{"a", ""}));
  // Frames are appended to the vector, not put in place of what it holds. This call succeeds
  // although the bad frame is already buffered: the good frame before it is handed out first.
  ASSERT_TRUE(frames.read_frames(got));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "", "bc"}));
  // Asking again gives the same failure and adds no frame.
  for (int i = 0; i < 2; ++i) {
    auto bad = frames.read_frames(got);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "frame payload is not valid UTF-8");
  }
  EXPECT_EQ(got.size(), 3u);
}

TEST(FrameReaderTest, ReadsLargePayloadsAcrossChunksAndChecksAllOfTheirText) {
  // Past the read buffer, with a character split between two reads and the
  // non-ASCII bytes far from the start.
  std::string text(200'000, 'x');
  // With the four length bytes in front, the character starts at wire offset 150,004. The chunks
  // are cut at 150,005, so its first byte ends one read and the other two start the next.
  text.replace(150'000, 3, "\xE2\x80\xA6");
  // An empty payload stands for the long text with its wire cut off early.
  struct Case {
    const char* name;
    std::string payload;
    std::string error;
  } cases[] = {
      {"ASCII", std::string(kFrameLimit, 'a'), ""},
      {"multibyte late", text, ""},
      {"bad byte late", std::string(150'000, 'x') + "\xFF" + std::string(10, 'x'), "frame payload is not valid UTF-8"},
      {"cut short", "", "early eof"},
  };
  // A vectored read also takes the next frame's start with a payload's end.
  for (const bool vectored : {false, true}) {
    for (const auto& c : cases) {
      std::string wire = *encode_frame_limited(c.payload.empty() ? text : c.payload, kFrameLimit) + bytes({0, 0, 0, 1, 'z'});
      // The length still announces 200,000 bytes, but only 99,996 of the payload follow.
      if (c.payload.empty()) wire.resize(100'000);
      std::vector<std::string> chunks;
      for (std::size_t at = 0; at < wire.size(); at += 150'005) chunks.push_back(wire.substr(at, 150'005));
      test::ChunkReader reader(chunks, vectored);
      FrameReader frames(reader, kFrameLimit);
      std::vector<std::string> got;
      auto status = frames.read_frames(got);
      if (c.error.empty()) {
        ASSERT_TRUE(status) << c.name << ": " << status.error().message();
        // The large payload comes back alone, even where the small frame behind it arrived in the
        // same chunk; the next call gives that one.
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_TRUE(got[0] == c.payload) << c.name;
        ASSERT_TRUE(frames.read_frames(got)) << c.name;
        EXPECT_EQ(got.back(), "z") << c.name;
      } else {
        ASSERT_FALSE(status) << c.name;
        EXPECT_EQ(status.error().message(), c.error) << c.name;
        EXPECT_TRUE(got.empty()) << c.name;
      }
    }
  }
}

TEST(StreamTest, WritesEveryPieceInOrderThroughShortWrites) {
  // A writer that takes at most three bytes a call and has no vectored write.
  struct Trickle : stream::Writer {
    std::string out;
    Result<std::size_t> write_some(std::span<const char> bytes) override {
      const std::size_t n = std::min<std::size_t>(3, bytes.size());
      out.append(bytes.data(), n);
      return n;
    }
  } trickle;
  // The second piece is empty. It must be stepped over, neither ending the write nor being taken
  // for a stream that accepts nothing, while "hello" and "orld!" need more than one call each.
  const std::string a = "hello", b, c = "w", d = "orld!";
  const std::span<const char> pieces[] = {a, b, c, d};
  ASSERT_TRUE(stream::write_all_of(trickle, pieces));
  EXPECT_EQ(trickle.out, "helloworld!");
}

// A send buffer with room for a full frame lets a sender finish although the peer isn't reading
// yet. On a TCP socket the link has to leave the size alone, because on Linux a fixed SO_SNDBUF
// switches off the kernel's own tuning.
TEST(StreamTest, AUnixSocketHoldsAWholeFrameUnreadAndATcpSocketKeepsItsOwnSizing) {
  const auto send_buffer = [](int fd) {
    int size = 0;
    socklen_t length = sizeof size;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length), 0);
    return size;
  };
  // What the system lets a socket be given (it reports twice that).
  int cap = 0;
  if (std::ifstream in("/proc/sys/net/core/wmem_max"); !(in >> cap)) GTEST_SKIP() << "no wmem_max to read";
  const int frame = static_cast<int>(kFrameLimit + 4);

  auto [a, b] = test::socket_pair();
  auto unix_stream = std::make_shared<stream::FdStream>(a);
  // Taken before the link exists, since creating the link is what changes the size.
  const int before = send_buffer(a);
  auto link = FrameLink::from_stream(unix_stream, kFrameLimit);
  // Linux reports twice the size asked for and cuts the request at the cap. A full frame would
  // show as 2,097,160; with a cap of 212,992 only 425,984 can be reached, or the starting size if
  // that was larger.
  EXPECT_GE(send_buffer(a), std::min(2 * frame, std::max(before, 2 * cap)));
  EXPECT_GE(send_buffer(a), before);
  ::close(b);

  auto listener = net::tcp_listen_loopback();
  ASSERT_TRUE(listener);
  // Nobody accepts this connection, nor needs to: the kernel completes the handshake for a
  // listening socket.
  auto tcp = net::tcp_connect(listener->address);
  ASSERT_TRUE(tcp);
  const int tcp_before = send_buffer(*tcp);
  auto tcp_link = FrameLink::from_stream(std::make_shared<stream::FdStream>(*tcp), kFrameLimit);
  EXPECT_EQ(send_buffer(*tcp), tcp_before);
  ::close(listener->fd);
}

// The end of a stream is also told by message text, in two wordings and with case that counts.
TEST(FrameCodecTest, TellsEndOfStreamFromFailures) {
  EXPECT_TRUE(is_eof(Error("early eof")));
  EXPECT_TRUE(is_eof(Error("read: unexpected end of file")));
  EXPECT_FALSE(is_eof(Error("frame payload is not valid UTF-8")));
  EXPECT_FALSE(is_eof(Error("Early EOF")));
}

// Collects frames until there are at least count of them. If the wait runs out it returns what it
// has, so callers must check the size before they index. The result may be longer than count,
// since each try_take hands over everything queued.
std::vector<std::string> take_until(FrameLink& link, std::size_t count) {
  std::vector<std::string> got;
  test::wait_for([&] {
    for (auto& t : link.try_take()) got.push_back(std::move(t));
    return got.size() >= count;
  });
  return got;
}

TEST(FrameLinkTest, CarriesFramesBothWaysUpToTheLimit) {
  auto [a, b] = test::stream_pair();
  auto left = FrameLink::from_stream(a, kFrameLimit);
  auto right = FrameLink::from_stream(b, kFrameLimit);
  std::string big(kFrameLimit, 'x');
  big[0] = 'y';
  ASSERT_TRUE(left->send("one"));
  ASSERT_TRUE(left->send(""));
  ASSERT_TRUE(left->send(big));
  ASSERT_TRUE(right->send("back"));
  // A payload over the limit is refused at the sender and nothing of it reaches the wire, so the
  // link stays usable and "after" still arrives.
  auto over = left->send(std::string(kFrameLimit + 1, 'x'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "frame payload is 1048577 bytes; max is 1048576");
  ASSERT_TRUE(left->send("after"));

  auto got = take_until(*right, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "one");
  EXPECT_EQ(got[1], "");
  EXPECT_EQ(got[2], big);
  EXPECT_EQ(got[3], "after");
  EXPECT_EQ(take_until(*left, 1), std::vector<std::string>{"back"});
  EXPECT_TRUE(left->try_take().empty());
  EXPECT_FALSE(left->is_closed());
}

TEST(FrameLinkTest, CarriesManyQueuedFramesInOrder) {
  // More frames than one vectored write takes, some past the read buffer.
  auto [a, b] = test::stream_pair();
  auto left = FrameLink::from_stream(a, kFrameLimit);
  auto right = FrameLink::from_stream(b, kFrameLimit);
  std::vector<std::string> sent;
  // Frames 7, 507 and 1007 have 100,000 bytes; the others have 0 to 36, empty ones included.
  // Length and letter follow different cycles, so a swapped or lost frame shows up in the
  // comparison.
  for (int i = 0; i < 1500; ++i)
    sent.push_back(std::string(i % 500 == 7 ? 100'000 : static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26)));
  for (const auto& s : sent) ASSERT_TRUE(left->send(s));
  auto got = take_until(*right, sent.size());
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(got[i], sent[i]) << i;
}

TEST(FrameLinkTest, WhatTheSendersOwnWriteLeavesGoesOutBeforeFramesSentMeanwhile) {
  // A large frame is written from its sender's thread when nothing else is
  // on its way; the stream may take all of it, part of its length, part of
  // its payload or nothing, and a frame sent during that write must follow
  // the whole of it on the wire.
  struct Capture : stream::Writer {
    std::mutex mutex;
    std::string out;
    std::size_t takes_now = 0;
    std::function<void()> during_now;
    Result<std::size_t> write_some(std::span<const char> bytes) override {
      std::lock_guard lock(mutex);
      out.append(bytes.data(), bytes.size());
      return bytes.size();
    }
    Result<std::size_t> write_now_of(std::span<const std::span<const char>> pieces) override {
      // The hook runs before the mutex is taken, because it sends on the same link and that send
      // may end up in this writer. It is emptied first so that a nested call doesn't run it again.
      if (auto hook = std::exchange(during_now, nullptr)) hook();
      std::lock_guard lock(mutex);
      std::size_t taken = 0;
      for (const auto& piece : pieces) {
        // The allowance is shared by all pieces. With 2 allowed, a four-byte length gives 2 bytes
        // and the payload after it gives 0.
        const std::size_t n = std::min(piece.size(), takes_now - taken);
        out.append(piece.data(), n);
        taken += n;
      }
      return taken;
    }
    std::string written() {
      std::lock_guard lock(mutex);
      return out;
    }
  };
  std::string big(200'000, 'b');
  big.back() = 'e';
  const std::string wire = *encode_frame_limited(big, kFrameLimit) + *encode_frame_limited("after", kFrameLimit) +
                           *encode_frame_limited("last", kFrameLimit);
  // In turn the stream takes nothing, half the length, the whole length only, the length with
  // 69,996 payload bytes, and the complete frame.
  for (const std::size_t takes : {std::size_t{0}, std::size_t{2}, std::size_t{4}, std::size_t{70'000}, big.size() + 4}) {
    auto [a, b] = test::stream_pair();
    auto capture = std::make_shared<Capture>();
    capture->takes_now = takes;
    auto link = FrameLink::from_split(a, capture, kFrameLimit);
    // Set only after the link exists, since the hook uses it. "after" is thus sent while the large
    // frame is still being written.
    capture->during_now = [&] { ASSERT_TRUE(link->send("after")); };
    ASSERT_TRUE(link->send(big)) << takes;
    ASSERT_TRUE(link->send("last")) << takes;
    ASSERT_TRUE(test::wait_for([&] { return capture->written().size() >= wire.size(); })) << takes;
    EXPECT_TRUE(capture->written() == wire) << takes;
  }
}

TEST(FrameLinkTest, WritesTheWireFormatExactly) {
  auto [a, b] = test::socket_pair();
  auto link = FrameLink::from_stream(std::make_shared<stream::FdStream>(a), kFrameLimit);
  ASSERT_TRUE(link->send("hi"));
  ASSERT_TRUE(link->send(""));
  std::string got;
  test::wait_for([&] {
    char buf[64];
    // The call must not block, or wait_for could not apply its time limit. Ten bytes are expected:
    // 4 + 2 for "hi" and 4 for the empty frame.
    ssize_t n = ::recv(b, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    return got.size() >= 10;
  });
  EXPECT_EQ(got, bytes({0, 0, 0, 2, 'h', 'i', 0, 0, 0, 0}));
  ::close(b);
}

TEST(FrameLinkTest, BadInputClosesTheLinkAndKeepsEarlierFrames) {
  // Each tail follows one good frame. The first announces 0x00100001, that is 1,048,577 bytes, one
  // more than the limit.
  struct Case {
    const char* name;
    std::string tail;
  } cases[] = {
      {"announced length over the limit", bytes({0x00, 0x10, 0x00, 0x01})},
      {"invalid UTF-8", bytes({0, 0, 0, 1, 0xFF})},
      {"ends inside a length", bytes({0, 0})},
      {"ends inside a payload", bytes({0, 0, 0, 9, 'a'})},
  };
  for (const auto& c : cases) {
    auto [a, b] = test::socket_pair();
    auto link = FrameLink::from_stream(std::make_shared<stream::FdStream>(a), kFrameLimit);
    // The shutdown that follows ends only this direction, so the link sees the end of its input
    // while its own writes still have somewhere to go.
    test::write_all(b, bytes({0, 0, 0, 2, 'o', 'k'}) + c.tail);
    ::shutdown(b, SHUT_WR);
    ASSERT_TRUE(test::wait_for([&] { return link->is_closed(); })) << c.name;
    // Closing must not throw away what was already queued.
    EXPECT_EQ(link->try_take(), std::vector<std::string>{"ok"}) << c.name;
    // The writer still runs after the reader stopped.
    EXPECT_TRUE(link->send("still")) << c.name;
    ::close(b);
  }
}

TEST(FrameLinkTest, ALargePayloadThatIsNotTextClosesTheLinkAfterTheFramesBeforeIt) {
  // A payload past the read buffer is checked as it arrives: a bad byte
  // anywhere in one (first, last, at the read buffer's end and at the ASCII
  // pass's steps) closes the link while the peer keeps it open; frames
  // before it arrive and none after it.
  const std::string big(300'000, 'b');
  // Offsets count within the payload. With the four length bytes added, 65,532 is byte 65,536 of
  // the frame, the first one past 64 KiB, and 65,531 is the last one before it.
  for (std::size_t at : {std::size_t{0}, std::size_t{255}, std::size_t{256}, std::size_t{65'531}, std::size_t{65'532},
                         std::size_t{150'000}, big.size() - 1}) {
    auto [a, b] = test::socket_pair();
    auto link = FrameLink::from_stream(std::make_shared<stream::FdStream>(a), kFrameLimit);
    std::string bad = big;
    // The byte C0 never occurs in valid UTF-8, whatever stands next to it.
    bad[at] = '\xC0';
    const std::string wire = *encode_frame_limited("ok", kFrameLimit) + *encode_frame_limited(big, kFrameLimit) +
                             *encode_frame_limited(bad, kFrameLimit) + *encode_frame_limited("after", kFrameLimit) +
                             *encode_frame_limited(big, kFrameLimit);
    // The link may stop reading before the end, and then the write fails.
    std::thread peer([fd = b, &wire] {
      for (std::size_t done = 0; done < wire.size();) {
        // Without MSG_NOSIGNAL, a write after the link has closed its end would raise SIGPIPE and
        // kill the test process instead of returning an error.
        const ssize_t n = ::send(fd, wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    });
    std::vector<std::string> got;
    const bool closed = test::wait_for([&] {
      // The state is read before the queue is emptied, so frames queued before the link closed are
      // picked up in the same pass.
      const bool closed = link->is_closed();
      for (auto& t : link->try_take()) got.push_back(std::move(t));
      return closed;
    });
    for (auto& t : link->try_take()) got.push_back(std::move(t));
    // The peer may still be blocked in send with nobody reading. Dropping the link closes its end,
    // which makes that send fail and lets the join return.
    link.reset();
    peer.join();
    ::close(b);
    EXPECT_TRUE(closed) << at;
    // Two is the exact count: the bad frame must not be delivered, nor the good ones sent behind
    // it.
    ASSERT_EQ(got.size(), 2u) << at;
    EXPECT_EQ(got[0], "ok") << at;
    EXPECT_TRUE(got[1] == big) << at;
  }
}

TEST(FrameLinkTest, LargeFramesStopAtTheByteCapAndLoseNothing) {
  auto [a, b] = test::socket_pair();
  // Every frame here is about a hundred times the cap. If the cap were strict, none could ever be
  // queued and the link would stall, so one is let in when the queue is empty.
  auto link = FrameLink::from_stream(std::make_shared<stream::FdStream>(a), kFrameLimit,
                                     LinkOptions{.inbound_byte_cap = 1000});
  const int frames = 12;
  // Each frame has its own length and letter: 100,000 bytes of "a", 100,001 of "b" and so on.
  const auto payload = [](int i) { return std::string(100'000 + static_cast<std::size_t>(i), static_cast<char>('a' + i)); };
  std::thread peer([fd = b, &payload] {
    for (int i = 0; i < frames; ++i) test::write_all(fd, *encode_frame_limited(payload(i), kFrameLimit));
  });
  // One frame over the cap is queued when nothing else is, and no more.
  ASSERT_TRUE(test::wait_for([&] { return link->queued_bytes() > 0; }));
  // Gives the reader time to go over the cap if it were going to; the count must still be that of
  // the first payload, without its length bytes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(link->queued_bytes(), payload(0).size());
  // Each take empties the queue and so lets the reader go on with the next frame.
  std::vector<std::string> got = take_until(*link, frames);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) EXPECT_TRUE(got[static_cast<std::size_t>(i)] == payload(i)) << i;
  peer.join();
  ::close(b);
}

TEST(FrameLinkTest, SendFailsOnceTheWriterStopped) {
  auto [a, b] = test::socket_pair();
  auto link = FrameLink::from_stream(std::make_shared<stream::FdStream>(a), kFrameLimit);
  ::close(b);
  // The link learns that the peer is gone only when it uses the stream, so early sends may still
  // be accepted. The test repeats them until the refusal comes with this exact text.
  ASSERT_TRUE(test::wait_for([&] {
    (void)link->send("x");
    auto r = link->send("x");
    return !r && r.error().message() == "frame link closed";
  }));
  EXPECT_TRUE(link->is_closed());
}

TEST(FrameLinkTest, ReaderPausesAtTheByteCapAndLosesNothing) {
  auto [a, b] = test::socket_pair();
  auto link = FrameLink::from_stream(std::make_shared<stream::FdStream>(a), kFrameLimit,
                                     LinkOptions{.inbound_byte_cap = 1000});
  const int frames = 200;
  // The peer writes from its own thread because its writes may block while the link has paused
  // reading.
  std::thread peer([fd = b] {
    for (int i = 0; i < frames; ++i) {
      std::string payload(100, static_cast<char>('a' + i % 26));
      test::write_all(fd, *encode_frame_limited(payload, kFrameLimit));
    }
  });
  // Nothing is taken for a while: the queue must stop growing at the cap.
  ASSERT_TRUE(test::wait_for([&] { return link->queued_bytes() >= 1000; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(link->queued_bytes(), 1000u);
  std::vector<std::string> got = take_until(*link, frames);
  peer.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) EXPECT_EQ(got[i], std::string(100, static_cast<char>('a' + i % 26)));
  ::close(b);
}

TEST(FrameLinkTest, DroppingTheLinkClosesTheStream) {
  auto [a, b] = test::socket_pair();
  {
    auto link = FrameLink::from_stream(std::make_shared<stream::FdStream>(a), kFrameLimit);
    ASSERT_TRUE(link->send("bye"));
    // The condition is never true, so this is just a pause of 20 ms in which the link can write
    // the frame before it is dropped.
    test::wait_for([&] { return false; }, std::chrono::milliseconds(20));
  }
  // Reading to the end returns only once the other side is closed, so a link that kept its stream
  // open would hang here.
  std::string rest = test::read_all(b);
  EXPECT_EQ(rest, bytes({0, 0, 0, 3, 'b', 'y', 'e'}));
  ::close(b);
}

TEST(ServeFramesTest, ForwardsFramesUntilTheStreamEnds) {
  auto [tx, rx] = channel::make_channel<std::string>();
  test::ChunkReader ok({bytes({0, 0, 0, 1, 'a', 0, 0, 0, 0})});
  // An end of stream between two frames counts as success here, while read_frame reports "early
  // eof" at the same point.
  EXPECT_TRUE(serve_frames(ok, tx, kFrameLimit));
  EXPECT_EQ(take_queued(rx), (std::vector<std::string>{"a", ""}));
  // Only the length is supplied. It is refused on its own, before any payload byte is needed.
  test::ChunkReader big({bytes({0, 0x10, 0, 1})});
  auto r = serve_frames(big, tx, kFrameLimit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "frame length 1048577 exceeds max 1048576");
}

}  // namespace
}  // namespace tor_core::frame
