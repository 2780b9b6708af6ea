#include "tor_core/frame.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test_util.hpp"

namespace tor_core::frame {
namespace {

using test::bytes;

TEST(ErrorTest, DisplaysItsMessageAndTellsPublishTimeouts) {
  EXPECT_EQ(Error("frame link closed").to_string(), "frame link closed");
  EXPECT_EQ(Error::from_io(std::make_error_code(std::errc::connection_reset)).message(),
            std::make_error_code(std::errc::connection_reset).message());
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
  EXPECT_EQ(encode_frame_limited(std::string(kFrameLimit, 'a'), kFrameLimit)->size(), kFrameLimit + 4);
  auto over = encode_frame_limited(std::string(kFrameLimit + 1, 'a'), kFrameLimit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "frame payload is 1048577 bytes; max is 1048576");
}

TEST(FrameCodecTest, ReadsFramesFromAnyChunking) {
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
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.payload) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

TEST(FrameCodecTest, TellsEndOfStreamFromFailures) {
  EXPECT_TRUE(is_eof(Error("early eof")));
  EXPECT_TRUE(is_eof(Error("read: unexpected end of file")));
  EXPECT_FALSE(is_eof(Error("frame payload is not valid UTF-8")));
  EXPECT_FALSE(is_eof(Error("Early EOF")));
}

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

TEST(FrameLinkTest, WritesTheWireFormatExactly) {
  auto [a, b] = test::socket_pair();
  auto link = FrameLink::from_stream(std::make_shared<stream::FdStream>(a), kFrameLimit);
  ASSERT_TRUE(link->send("hi"));
  ASSERT_TRUE(link->send(""));
  std::string got;
  test::wait_for([&] {
    char buf[64];
    ssize_t n = ::recv(b, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    return got.size() >= 10;
  });
  EXPECT_EQ(got, bytes({0, 0, 0, 2, 'h', 'i', 0, 0, 0, 0}));
  ::close(b);
}

TEST(FrameLinkTest, BadInputClosesTheLinkAndKeepsEarlierFrames) {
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
    test::write_all(b, bytes({0, 0, 0, 2, 'o', 'k'}) + c.tail);
    ::shutdown(b, SHUT_WR);
    ASSERT_TRUE(test::wait_for([&] { return link->is_closed(); })) << c.name;
    EXPECT_EQ(link->try_take(), std::vector<std::string>{"ok"}) << c.name;
    // The writer still runs after the reader stopped.
    EXPECT_TRUE(link->send("still")) << c.name;
    ::close(b);
  }
}

TEST(FrameLinkTest, SendFailsOnceTheWriterStopped) {
  auto [a, b] = test::socket_pair();
  auto link = FrameLink::from_stream(std::make_shared<stream::FdStream>(a), kFrameLimit);
  ::close(b);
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
    test::wait_for([&] { return false; }, std::chrono::milliseconds(20));
  }
  std::string rest = test::read_all(b);
  EXPECT_EQ(rest, bytes({0, 0, 0, 3, 'b', 'y', 'e'}));
  ::close(b);
}

TEST(ServeFramesTest, ForwardsFramesUntilTheStreamEnds) {
  auto [tx, rx] = channel::make_channel<std::string>();
  test::ChunkReader ok({bytes({0, 0, 0, 1, 'a', 0, 0, 0, 0})});
  EXPECT_TRUE(serve_frames(ok, tx, kFrameLimit));
  EXPECT_EQ(take_queued(rx), (std::vector<std::string>{"a", ""}));
  test::ChunkReader big({bytes({0, 0x10, 0, 1})});
  auto r = serve_frames(big, tx, kFrameLimit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "frame length 1048577 exceeds max 1048576");
}

}  // namespace
}  // namespace tor_core::frame
