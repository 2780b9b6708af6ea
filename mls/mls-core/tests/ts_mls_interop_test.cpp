// Talks MLS with an independent implementation (the npm package ts-mls,
// driven by a node script) in both directions.
#include "quarn_npm_install.hpp"
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "mls_engine/engine.hpp"
#include "support/encoding.hpp"

namespace {

namespace fs = std::filesystem;
using mls_engine::Bytes;

const fs::path kModuleDir = fs::path(QUARN_NPM_CACHE) / "ts-mls";
const fs::path kScript = fs::path(QUARN_SOURCE_DIR) / "mls/mls-core/tests/interop/ts_mls_peer.mjs";

// Installs the package into the test cache once; later runs reuse it. Its
// Ed25519 code loads @noble/curves, which it names only as an optional peer.
bool installed() {
  return fs::exists(kModuleDir / "node_modules/ts-mls/package.json") &&
         fs::exists(kModuleDir / "node_modules/@noble/curves/package.json");
}

std::optional<std::string> ensure_ts_mls() {
  std::string why;
  if (quarn_testing::npm_install_once(kModuleDir, "ts-mls@1.6.4 @noble/curves@2.0.1", "",
                                      "node_modules/ts-mls/package.json", why) &&
      installed())
    return std::nullopt;
  return why.empty() ? "the npm package ts-mls in " + kModuleDir.string() + " lacks @noble/curves" : why;
}

// The node peer, with a pipe each way.
class Peer {
 public:
  bool start(const std::string& identity, const std::string& reply, const std::string& framing) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[0]);
      close(to_child[1]);
      close(from_child[0]);
      close(from_child[1]);
      const std::string module_dir = kModuleDir.string(), script = kScript.string();
      execlp("node", "node", script.c_str(), module_dir.c_str(), identity.c_str(), reply.c_str(), framing.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
    return in_ && out_;
  }

  void send(const std::string& tag, const Bytes& bytes) {
    const std::string line = tag + " " + support::hex_encode(bytes) + "\n";
    std::fputs(line.c_str(), in_);
    std::fflush(in_);
  }

  // The bytes of the next line, which must carry `tag`.
  Bytes expect(const std::string& tag) {
    char* buf = nullptr;
    std::size_t cap = 0;
    const ssize_t n = getline(&buf, &cap, out_);
    std::string line = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    std::free(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind(tag + " ", 0) != 0) {
      ADD_FAILURE() << "expected " << tag << " from the ts-mls peer, got: " << (line.empty() ? "(end)" : line);
      return {};
    }
    auto bytes = support::hex_decode(line.substr(tag.size() + 1));
    EXPECT_TRUE(bytes) << line;
    return bytes ? *bytes : Bytes{};
  }

  int finish() {
    if (in_) {
      std::fputs("DONE\n", in_);
      std::fclose(in_);
      in_ = nullptr;
    }
    if (out_) {
      std::fclose(out_);
      out_ = nullptr;
    }
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ~Peer() { finish(); }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

class TsMlsInterop : public ::testing::TestWithParam<const char*> {};

// We add the peer's key package and send a Welcome and a message; it joins
// from the Welcome's tree, reads, commits an update path and replies; we
// apply its commit and read the reply.
TEST_P(TsMlsInterop, WelcomeMessagesAndACommitBothWays) {
  if (auto problem = ensure_ts_mls()) FAIL() << *problem;
  ASSERT_EQ(std::system("node --version >/dev/null"), 0) << "node is needed for the interop test";

  Peer peer;
  ASSERT_TRUE(peer.start("ts-mls-peer", "hello back from ts-mls", GetParam()));
  const Bytes their_kp = peer.expect("KP");
  ASSERT_FALSE(their_kp.empty());
  ASSERT_EQ(mls_engine::message_kind(their_kp).value_or(mls_engine::MessageKind::Welcome),
            mls_engine::MessageKind::KeyPackage);

  auto signer = mls_engine::generate_signer(text("quarn-us"));
  ASSERT_TRUE(signer);
  auto group = mls_engine::Group::create(*signer);
  ASSERT_TRUE(group);
  const std::vector<Bytes> kps = {their_kp};
  auto added = group->commit(kps);
  ASSERT_TRUE(added) << added.error().message;
  ASSERT_TRUE(added->welcome);
  ASSERT_TRUE(group->merge_pending_commit());
  auto app = group->encrypt(text("hello from quarn"));
  ASSERT_TRUE(app);

  peer.send("WELCOME", *added->welcome);
  peer.send("APP", *app);
  EXPECT_EQ(peer.expect("READ"), text("hello from quarn"));

  const Bytes commit = peer.expect("COMMIT");
  const Bytes reply = peer.expect("APP");
  auto processed = group->process(commit);
  ASSERT_TRUE(processed) << processed.error().message;
  EXPECT_EQ(processed->kind, mls_engine::ReceivedKind::Commit);
  EXPECT_EQ(processed->sender_identity, text("ts-mls-peer"));
  EXPECT_EQ(group->epoch(), 2u);
  auto opened = group->process(reply);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->kind, mls_engine::ReceivedKind::Application);
  EXPECT_EQ(opened->application_data, text("hello back from ts-mls"));
  EXPECT_EQ(opened->sender_identity, text("ts-mls-peer"));
  EXPECT_EQ(opened->sender_leaf, 1u);
  EXPECT_EQ(peer.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(CommitFraming, TsMlsInterop, ::testing::Values("public", "private"));

}  // namespace
