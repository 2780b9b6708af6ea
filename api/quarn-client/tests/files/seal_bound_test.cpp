// The length a receiver accepts in an offer must cover whatever the seal
// route really gives for that many plaintext bytes: at 0 bytes on a first
// contact (handshakes and welcome ride along) and at the 32 MiB limit.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "api_core/app.hpp"
#include "people_fixture.hpp"
#include "support/encoding.hpp"
#include "webrtc_core/transfer.hpp"

namespace {

using namespace people_test;
using api_core::ApiApp;
using api_core::Response;
using support::Json;
using webrtc_core::transfer::max_sealed_len;
using webrtc_core::transfer::MAX_TRANSFER_BYTES;

// Runs whole API applications in one process and drives them through their routes, to check two
// things: how long a sealed text gets, and how a directly received message is recognised as a
// repeat. Each user owns an application, a bare repository and a mailbox folder. A user must be
// started before being added by another, because adding reads the bare path that starting fills
// in. Sealing on one side and unsealing on the other then runs over contacts added in both
// directions.
struct User {
  explicit User(std::string n) : name(std::move(n)) {}
  std::string name;
  fs::path bare, work;
  std::unique_ptr<ApiApp> app = std::make_unique<ApiApp>();
  std::string profile_id;
};

// A status other than 200 is recorded without stopping the test, and the body comes back either
// way, so callers may go on with an error body. The dump is cut to 400 characters because a sealed
// body can run to many megabytes.
Json ok(User& u, std::string_view method, std::string_view path, Json body = Json::object()) {
  Response r = u.app->dispatch(method, path, std::move(body));
  EXPECT_EQ(r.status, 200) << u.name << " " << method << " " << path << ": " << r.body.dump().substr(0, 400);
  return r.body;
}

// The bare repository is made first, since the login names it as the remote. The profile id is
// kept because direct messages name their sender by it.
void start(User& u, const fs::path& root) {
  u.bare = root / (u.name + ".git");
  u.work = root / (u.name + "-mailbox");
  ASSERT_EQ(sh("git init -q --bare " + q(u.bare)), 0);
  Response r = u.app->dispatch("POST", "/auth/login",
                               Json::object({{"password", "pw-" + u.name},
                                             {"remotes", Json::array({Json::object({{"url", u.bare.string()}})})},
                                             {"workdir", u.work.string()}}));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  u.profile_id = str(ok(u, "POST", "/profile/setup", Json::object({{"displayName", u.name}, {"handle", u.name}})), "id");
  ok(u, "POST", "/devices/ensure", Json::object({{"id", u.name + "-laptop"}, {"label", "Laptop"}}));
}

// The id returned is the one a holds for b. It means nothing to b, so a pair of users needs one
// call in each direction.
std::string add(User& a, const User& b) {
  Json added = ok(a, "POST", "/contacts", Json::object({{"gitUrl", b.bare.string()}, {"displayName", b.name}}));
  const std::string id = str(added, "id");
  ok(a, "POST", "/contacts/" + id + "/verify");
  return id;
}

TEST(FileSealing, SealedLengthStaysWithinTheOfferBound) {
  // Declared before the users so that it is destroyed after them.
  HermeticHome home;
  User a("alice"), b("bob");
  start(a, home.root());
  start(b, home.root());
  const std::string a_to_b = add(a, b);
  const std::string b_from_a = add(b, a);

  // The fixed seed gives the same bytes on every run.
  std::mt19937_64 rng(24);
  std::string big(MAX_TRANSFER_BYTES, '\0');
  for (char& c : big) c = static_cast<char>(rng());
  struct Case {
    const char* what;
    Json body;
    // Counts plaintext bytes, not the base64 in the body: 33554432 bytes travel as 44739244
    // characters.
    std::uint64_t size;
  };
  // The first seal is the first contact: it carries the session handshakes.
  const std::vector<Case> cases = {
      {"empty first", Json::object({{"body", ""}}), 0},
      {"32 MiB", Json::object({{"dataB64", support::base64_encode(std::span<const std::uint8_t>(
                                               reinterpret_cast<const std::uint8_t*>(big.data()), big.size()))}}),
       MAX_TRANSFER_BYTES},
      {"empty later", Json::object({{"body", ""}}), 0},
  };
  for (const auto& c : cases) {
    Json body = c.body;
    body.set("toContactId", a_to_b);
    Json sealed = ok(a, "POST", "/messages/seal", std::move(body));
    const std::string text = str(sealed, "ciphertext");
    ASSERT_FALSE(text.empty()) << c.what;
    EXPECT_LE(text.size(), max_sealed_len(c.size)) << c.what;
    // A bound far above the real length would let a peer pin needless memory.
    EXPECT_LE(max_sealed_len(c.size), 2 * text.size() + 2 * 1024 * 1024) << c.what << " sealed " << text.size();
    std::printf("%s: plaintext %llu sealed %zu bound %llu\n", c.what, static_cast<unsigned long long>(c.size),
                text.size(), static_cast<unsigned long long>(max_sealed_len(c.size)));
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
        << c.what << ": sealed texts are ASCII";
    // Each text is opened before the next is sealed, so the receiver takes them in the order they
    // were made.
    Json opened = ok(b, "POST", "/messages/unseal", Json::object({{"fromContactId", b_from_a}, {"ciphertext", text}}));
    if (c.size == 0) {
      EXPECT_EQ(str(opened, "body"), "") << c.what;
    } else {
      auto bytes = support::base64_decode(str(opened, "dataB64"));
      ASSERT_TRUE(bytes);
      // The lengths must agree first: std::equal is given no end for the second range and would
      // otherwise read past it.
      ASSERT_EQ(bytes->size(), big.size()) << c.what;
      EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), reinterpret_cast<const std::uint8_t*>(big.data())))
          << c.what;
    }
  }
}

}  // namespace

namespace {

// A live message's id is the sender's choice: the receiving route must tell
// two contacts' messages apart even when their ids agree.
TEST(FileSealing, DirectReceiveDuplicatesAreJudgedPerContact) {
  HermeticHome home;
  User a("alice"), b("bob"), c("carol");
  start(a, home.root());
  start(b, home.root());
  start(c, home.root());
  const std::string from_b = add(a, b);
  const std::string from_c = add(a, c);
  auto receive = [&](const std::string& from, const std::string& sender, const std::string& body) {
    return ok(a, "POST", "/messages/direct-receive",
              Json::object({{"id", "file-1700000000000"}, {"senderId", sender}, {"body", body}, {"fromContactId", from}}));
  };
  // Bob and Carol use the same message id, yet neither is a duplicate. Bob's second message has a
  // new body and still is one, so contact and id decide, not the text.
  EXPECT_FALSE(receive(from_b, b.profile_id, "from bob").find("duplicate")->as_bool());
  EXPECT_FALSE(receive(from_c, c.profile_id, "from carol").find("duplicate")->as_bool());
  EXPECT_TRUE(receive(from_b, b.profile_id, "from bob again").find("duplicate")->as_bool());
  const Json inbox = ok(a, "GET", "/messages/inbox");
  int rows = 0;
  for (const Json& row : inbox.find("messages")->items()) {
    if (str(row, "outboundMessageId") == "file-1700000000000") ++rows;
  }
  // Three receives leave two rows: the repeat added none.
  EXPECT_EQ(rows, 2);
}

}  // namespace
