/*
 * Checks the control port protocol from raw bytes up to a working client. Bytes fed to a
 * ReplyReader come out of next() as whole replies, and the text of a reply line goes through
 * parse_args to become plain words and key-value pairs. The client test puts both directions
 * together over a socket pair, with a thread that answers as the daemon. Malformed input is
 * checked by its exact error text, so a reworded message in the library has to be changed here
 * too.
 */
#include "tor_core/control.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "test_util.hpp"

namespace tor_core::control {
namespace {

TEST(ReplyReaderTest, ReadsRepliesEventsAndDataBlocks) {
  ReplyReader reader;
  // Three replies in a row. A "-" after the code means more lines follow, a "+" opens a data block
  // that ends at a lone dot, and a space marks the last line, so the first reply runs up to "250
  // OK".
  std::string wire =
      "250-version=0.4.9.11\r\n"
      "250+config-text=\r\nSocksPort auto\r\n..dotted\r\n.\r\n"
      "250 OK\r\n"
      "650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=conn SUMMARY=\"Connecting to a relay\"\r\n"
      "552 Unrecognized key \"x\"\r\n";
  // Byte by byte, to show that chunking does not matter.
  for (char c : wire) ASSERT_TRUE(reader.feed(std::string_view(&c, 1)));
  auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->ok());
  ASSERT_EQ(first->lines.size(), 3u);
  EXPECT_EQ(first->lines[0].text, "version=0.4.9.11");
  // Line ends inside the block become a single LF, the last line keeps none, and the dot doubled
  // for the wire is taken off again: "..dotted" reads as ".dotted".
  EXPECT_EQ(first->lines[1].data, "SocksPort auto\n.dotted");
  EXPECT_EQ(first->status_text(), "OK");
  auto event = reader.next();
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->is_event());
  auto args = parse_args(event->lines[0].text);
  ASSERT_TRUE(args);
  // Only arguments without "=" land in words, in their order; PROGRESS, TAG and SUMMARY are found
  // by key instead.
  EXPECT_EQ(args->words, (std::vector<std::string>{"STATUS_CLIENT", "NOTICE", "BOOTSTRAP"}));
  EXPECT_EQ(args->get("SUMMARY"), "Connecting to a relay");
  EXPECT_EQ(args->get("PROGRESS"), "5");
  auto refused = reader.next();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 552);
  EXPECT_FALSE(reader.next());
  // Everything fed was used up, so the reader stands between two replies.
  EXPECT_FALSE(reader.mid_reply());
}

TEST(ReplyReaderTest, RefusesMalformedReplies) {
  // The NUL case passes its length of 9 because a plain literal would end at the NUL. The long
  // line has no CRLF at all: the reader must give up once the limit is passed and not go on
  // buffering while it waits for an end.
  struct Case {
    const char* name;
    std::string wire;
    std::string error;
  } cases[] = {
      {"bare LF", "250 OK\n", "control reply line does not end in CRLF"},
      {"bare CR", "250 O\rK\r\n", "control reply line contains a bare CR"},
      {"short code", "25 OK\r\n", "control reply line does not start with a three-digit code"},
      {"letters", "2x0 OK\r\n", "control reply line does not start with a three-digit code"},
      {"code range", "150 OK\r\n", "control reply code 150 is out of range"},
      {"no separator", "250_OK\r\n", "control reply line has no separator after its code"},
      {"code change", "250-a\r\n251 b\r\n", "control reply changes its code from 250 to 251"},
      {"NUL", std::string("250 O\0K\r\n", 9), "control reply contains a NUL byte"},
      {"long line", "250 " + std::string(kMaxLineBytes + 10, 'a'), "control reply line is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    ReplyReader reader;
    auto r = reader.feed(c.wire);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    EXPECT_FALSE(reader.feed("250 OK\r\n")) << c.name << ": a broken reader stays broken";
  }
}

TEST(ArgsTest, ReadsWordsAndQuotedValues) {
  // An empty error means the text must parse. Only the first "=" splits, so a key ending in "=="
  // stays whole. In the escape case \x41 is hexadecimal and \101 octal for the same letter A.
  struct Case {
    std::string text;
    std::vector<std::string> words;
    std::map<std::string, std::string> values;
    std::string error;
  } cases[] = {
      {"HS_DESC UPLOADED abc UNKNOWN $AA~relay", {"HS_DESC", "UPLOADED", "abc", "UNKNOWN", "$AA~relay"}, {}, ""},
      {"ServiceID=abc", {}, {{"ServiceID", "abc"}}, ""},
      {"PrivateKey=ED25519-V3:a+b/c==", {}, {{"PrivateKey", "ED25519-V3:a+b/c=="}}, ""},
      {"net/listeners/socks=\"127.0.0.1:9050\"", {}, {{"net/listeners/socks", "127.0.0.1:9050"}}, ""},
      {"K=\"a \\\"b\\\" \\\\ \\n\\x41\\101\"", {}, {{"K", "a \"b\" \\ \nAA"}}, ""},
      {"K=\"open", {}, {}, "unterminated quoted string"},
      {"K=\"a\"b", {}, {}, "control argument K has text after its quoted value"},
      {"K=a K=b", {}, {}, "control argument K is given twice"},
      {"K=a\"b", {}, {}, "control argument K has a stray quote"},
      {"K=\"\\q\"", {}, {}, "unknown escape \\q in quoted string"},
  };
  for (const auto& c : cases) {
    auto args = parse_args(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(args) << c.text;
      EXPECT_EQ(args.error().message(), c.error) << c.text;
      // A refused text has no words or values to compare.
      continue;
    }
    ASSERT_TRUE(args) << c.text << ": " << args.error().message();
    EXPECT_EQ(args->words, c.words) << c.text;
    EXPECT_EQ(args->values, c.values) << c.text;
  }
}

TEST(ArgsTest, QuoteReadsBackAsTheSameBytes) {
  for (std::string text : {std::string("plain"), std::string("a \"q\" b"), std::string("new\nline\r\t\\"),
                           std::string("\x01\x7f end"), std::string("")}) {
    auto back = unquote(quote(text));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->first, text);
    // A control command is one line, so a quoted value must not hold a raw newline that would end
    // it early.
    EXPECT_EQ(quote(text).find('\n'), std::string::npos);
  }
}

TEST(ControlClientTest, PairsCommandsWithRepliesAndHandsEventsOn) {
  auto [ours, theirs] = test::socket_pair();
  std::vector<std::string> events;
  // Guards events, which the handler fills and the test reads at the end.
  std::mutex m;
  std::thread daemon([fd = theirs] {
    std::string in;
    char buf[256];
    auto expect_line = [&](const std::string& want) {
      // Bytes after the first line stay in the buffer for the next call.
      while (in.find("\r\n") == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, static_cast<std::size_t>(n));
      }
      auto line = in.substr(0, in.find("\r\n"));
      in.erase(0, line.size() + 2);
      return line == want;
    };
    if (!expect_line("GETINFO version")) return;
    // The event is sent ahead of the reply to the pending command. The client must pass it to the
    // handler and still give the command its 250 reply.
    test::write_all(fd, "650 HS_DESC CREATED abc UNKNOWN UNKNOWN x\r\n250-version=0.4.9\r\n250 OK\r\n");
    if (!expect_line("SETCONF Bad=1")) return;
    test::write_all(fd, "552 Unrecognized option\r\n");
    ::close(fd);
  });
  ControlClient client(ours);
  client.set_event_handler([&](const Reply& r) {
    std::lock_guard lock(m);
    events.push_back(r.lines[0].text);
  });
  auto version = client.command("GETINFO version");
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(version->lines[0].text, "version=0.4.9");
  auto bad = client.command("SETCONF Bad=1");
  ASSERT_FALSE(bad);
  // The error names the command's keyword only and leaves out its arguments.
  EXPECT_EQ(bad.error().message(), "tor refused SETCONF: 552 Unrecognized option");
  // Sent as it stands, this text would reach the daemon as two commands, so it has to be refused.
  EXPECT_FALSE(client.command("GETINFO x\r\nSIGNAL HALT"));
  daemon.join();
  // The client may notice the closed socket a little after the thread has ended, hence the wait
  // before the next command.
  ASSERT_TRUE(test::wait_for([&] { return client.is_closed(); }));
  auto after = client.command("GETINFO version");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "control connection closed");
  std::lock_guard lock(m);
  EXPECT_EQ(events, std::vector<std::string>{"HS_DESC CREATED abc UNKNOWN UNKNOWN x"});
}

}  // namespace
}  // namespace tor_core::control
