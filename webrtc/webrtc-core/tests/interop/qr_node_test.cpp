// Node's zlib and base64url, an independent DEFLATE and base64 pair, read
// our compact codes, and we read the codes it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "quarn_test_skip.hpp"
#include "webrtc_core/signaling.hpp"

namespace webrtc_core::signaling {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty text, so a missing output shows up as a mismatch
// except where the empty text is expected.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

class NodeCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("node --version > /dev/null 2>&1") != 0) {
      QUARN_SKIP_OR_FAIL() << "node is not installed";
    }
    // The process id keeps test runs at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("qwrtc-interop-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code form does not throw, so a failed clean-up cannot break the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Runs a node script over files named in.N / out.N for N below `count`.
  void run_node(const std::string& body, std::size_t count) {
    const fs::path script = dir_ / "codec.js";
    spit(script, "const fs = require('fs'); const zlib = require('zlib');\n"
                 "const dir = process.argv[2];\n"
                 "for (let i = 0; i < " + std::to_string(count) + "; i++) {\n"
                 "  const input = fs.readFileSync(dir + '/in.' + i);\n" + body + "\n}\n");
    // The single quotes keep a temporary path with blanks in one piece. The script sees the
    // directory as argv[2], after node and its own path.
    const std::string cmd = "node '" + script.string() + "' '" + dir_.string() + "'";
    // A script that throws exits with a non-zero status. The ASSERT leaves only this helper, so
    // the calling test carries on to its comparisons.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  fs::path dir_;
};

// The position counts: the bundle is number 5, and WeReadNodesCodes reads it again as out.5. A new
// sample belongs at the end.
std::vector<std::string> sample_texts() {
  SignalingBundle b{"answer", "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=setup:passive\r\n", {}};
  for (int i = 0; i < 12; ++i) {
    b.ice.push_back({"candidate:" + std::to_string(i) + " 1 UDP 2015363327 10.9.0.2 4" + std::to_string(1000 + i) +
                         " typ host",
                     std::string("0"), std::uint16_t{0}});
  }
  std::string long_text;
  // Stepping by 7919 modulo 1000 gives 0, 919, 838, 757 and so on: long, the same in each run, and
  // without long stretches of one character.
  for (int i = 0; i < 5000; ++i) long_text += std::to_string(i * 7919 % 1000) + ",";
  return {"", "a", "ab", "abc", "{\"x\":\"\u00e9\u4e2d\U0001F600\"}", *b.to_json(), long_text};
}

TEST_F(NodeCodec, NodeReadsOurCodes) {
  const auto texts = sample_texts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto code = compact_qr_encode("kq1:", texts[i]);
    ASSERT_TRUE(code);
    spit(dir_ / ("in." + std::to_string(i)), *code);
  }
  // Node's decoder also takes the standard alphabet and padding, so the script encodes the bytes
  // again and compares. The empty text may arrive as a bare prefix, which inflateRawSync could not
  // read.
  run_node(
      "  const code = input.toString('utf8');\n"
      "  if (!code.startsWith('kq1:')) throw new Error('prefix');\n"
      "  const raw = Buffer.from(code.slice(4), 'base64url');\n"
      "  if (raw.toString('base64url') !== code.slice(4)) throw new Error('not canonical base64url');\n"
      "  const text = raw.length === 0 ? Buffer.alloc(0) : zlib.inflateRawSync(raw);\n"
      "  fs.writeFileSync(dir + '/out.' + i, text);",
      texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(slurp(dir_ / ("out." + std::to_string(i))), texts[i]) << i;
  }
}

TEST_F(NodeCodec, WeReadNodesCodes) {
  const auto texts = sample_texts();
  for (std::size_t i = 0; i < texts.size(); ++i) spit(dir_ / ("in." + std::to_string(i)), texts[i]);
  // There is no special case for the empty text here, so our decoder gets a real DEFLATE stream
  // that holds nothing.
  run_node(
      "  const code = 'kq1:' + zlib.deflateRawSync(input, { level: 9 }).toString('base64url');\n"
      "  fs.writeFileSync(dir + '/out.' + i, code);",
      texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string code = slurp(dir_ / ("out." + std::to_string(i)));
    auto back = compact_qr_decode("kq1:", code);
    // Streams onto the error text only on failure, when there is one to read.
    ASSERT_TRUE(back) << i << ": " << back.error().text();
    EXPECT_EQ(*back, texts[i]) << i;
  }
  // The bundle among them reads as a bundle.
  auto bundle = SignalingBundle::from_qr_payload(slurp(dir_ / "out.5"));
  ASSERT_TRUE(bundle) << bundle.error().text();
  EXPECT_EQ(bundle->ice.size(), 12u);
}

}  // namespace
}  // namespace webrtc_core::signaling
