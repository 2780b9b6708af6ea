/*
 * Checks the wire codec in both directions, then its behaviour on damaged bytes. Valid messages
 * must decode and encode back to identical bytes, while shortened, extended or relabelled ones
 * must be refused. The last test carries random damage further, into a live two-member group, and
 * shows that the receiver's epoch stays put and that it can still process the undamaged originals
 * afterwards.
 */
#include <gtest/gtest.h>

#include "messages.hpp"
#include "vectors.hpp"

namespace mls_engine {
namespace {

template <class T>
void expect_round_trip(const Bytes& bytes, const char* what) {
  // A fatal assertion returns from this helper alone, so after a failure the caller still goes on
  // to its next key.
  auto decoded = wire::decode<T>(bytes, what);
  ASSERT_TRUE(decoded) << what << ": " << decoded.error().message;
  auto encoded = wire::encode(*decoded);
  ASSERT_TRUE(encoded) << what;
  EXPECT_EQ(*encoded, bytes) << what;
}

// Proposal bodies come without their type; the type is put in front so the
// proposal decoder chooses the body.
void expect_proposal_round_trip(const Bytes& body, std::uint16_t type, const char* what) {
  // The type goes in as two bytes, high byte first: 0x0102 becomes 01 02. Re-encoding writes the
  // type too, which is why the result is compared with framed and not with body.
  Bytes framed = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)};
  framed.insert(framed.end(), body.begin(), body.end());
  auto decoded = wire::decode<wire::Proposal>(framed, what);
  ASSERT_TRUE(decoded) << what;
  EXPECT_EQ(wire::proposal_type_of(*decoded), type) << what;
  auto encoded = wire::encode(*decoded);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, framed) << what;
}

TEST(Messages, DecodeAndReencodeByteForByte) {
  auto cases = test::load_vectors("messages.json");
  test::CaseCount count{"messages.json"};
  for (const auto& v : cases.items()) {
    for (const char* key : {"mls_welcome", "mls_group_info", "mls_key_package", "public_message_application",
                            "public_message_proposal", "public_message_commit", "private_message"})
      expect_round_trip<wire::MlsMessage>(v[key].bytes(), key);
    expect_round_trip<wire::RatchetTree>(v["ratchet_tree"].bytes(), "ratchet_tree");
    expect_round_trip<wire::GroupSecrets>(v["group_secrets"].bytes(), "group_secrets");
    expect_round_trip<wire::Commit>(v["commit"].bytes(), "commit");
    namespace pt = wire::proposal_type;
    const std::pair<const char*, std::uint16_t> proposals[] = {
        {"add_proposal", pt::kAdd},
        {"update_proposal", pt::kUpdate},
        {"remove_proposal", pt::kRemove},
        {"pre_shared_key_proposal", pt::kPsk},
        {"re_init_proposal", pt::kReInit},
        {"external_init_proposal", pt::kExternalInit},
        {"group_context_extensions_proposal", pt::kGroupContextExtensions},
    };
    for (const auto& [key, type] : proposals) expect_proposal_round_trip(v[key].bytes(), type, key);
    ++count.ran;
  }
}

TEST(Messages, RejectsTruncatedAndTrailingBytes) {
  auto cases = test::load_vectors("messages.json");
  ASSERT_GT(cases.items().size(), 0u);
  // The intact message has to decode first; otherwise the refusals below would prove nothing about
  // the damage.
  const Bytes kp = cases.items()[0]["mls_key_package"].bytes();
  ASSERT_TRUE(wire::decode<wire::MlsMessage>(kp, "key package"));
  Bytes truncated(kp.begin(), kp.end() - 1);
  Bytes trailing = kp;
  trailing.push_back(0);
  Bytes bad_wire_format = kp;
  // An MLS message opens with a two-byte version and a two-byte wire format, so index 3 is the low
  // byte of the format.
  bad_wire_format[3] = 9;
  for (const Bytes* b : {&truncated, &trailing, &bad_wire_format})
    EXPECT_FALSE(wire::decode<wire::MlsMessage>(*b, "key package"));
}

}  // namespace
}  // namespace mls_engine

#include <random>

#include "mls_engine/engine.hpp"

namespace mls_engine {
namespace {

// Decoders and the group's message intake meet damaged input: each must
// refuse it or decode it, never read out of bounds (run under the sanitizer
// build) and never change the group on failure.
TEST(Messages, DamagedInputIsRefusedSafely) {
  auto cases = test::load_vectors("messages.json");
  // The fixed seed gives the same sequence of damage on each run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  int decoded = 0, refused = 0;
  auto damage = [&](Bytes b) {
    if (b.empty()) return b;
    // Each branch alters a non-empty input: one bit flips, the end is cut to a strictly shorter
    // length (possibly zero), or one byte is inserted before an existing one.
    switch (rng() % 3) {
      case 0:
        b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        b.resize(rng() % b.size());
        break;
      default:
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % b.size()), static_cast<std::uint8_t>(rng()));
    }
    return b;
  };
  for (const auto& v : cases.items()) {
    for (const char* key : {"mls_welcome", "mls_group_info", "mls_key_package", "public_message_commit",
                            "private_message", "ratchet_tree"}) {
      const Bytes damaged = damage(v[key].bytes());
      const bool ok = std::string(key) == "ratchet_tree"
                          ? wire::decode<wire::RatchetTree>(damaged, key).has_value()
                          : wire::decode<wire::MlsMessage>(damaged, key).has_value();
      // Damage inside an opaque field such as a ciphertext can still decode, so neither outcome is
      // an error here; the run only has to see some refusals.
      ok ? ++decoded : ++refused;
    }
  }
  EXPECT_GT(refused, 0);

  auto signer_a = *generate_signer(Bytes{'a'});
  auto signer_b = *generate_signer(Bytes{'b'});
  KeyPackageStore store;
  auto a = *Group::create(signer_a);
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  auto out = a.commit(std::vector<Bytes>{*make_key_package(signer_b, store, now, now + 60)});
  ASSERT_TRUE(out && a.merge_pending_commit());
  auto b = *Group::join(signer_b, store, *out->welcome);
  // Made after b has joined, this commit moves a one epoch ahead while b stays behind. The
  // application message is encrypted in that newer epoch.
  auto next = a.commit({});
  ASSERT_TRUE(next && a.merge_pending_commit());
  const Bytes app = *a.encrypt(Bytes{'h', 'i'});
  const auto auth = b.epoch_authenticator();
  for (int i = 0; i < 300; ++i) {
    const Bytes& original = (i % 2) ? next->commit : app;
    const Bytes damaged = damage(original);
    if (damaged == original) continue;
    EXPECT_FALSE(b.process(damaged));
    EXPECT_EQ(b.epoch_authenticator(), auth);
  }
  // The commit must come first, since b reaches the epoch of app only through it. Success here
  // also shows that the 300 failed attempts used up nothing the originals need.
  EXPECT_TRUE(b.process(next->commit));
  EXPECT_TRUE(b.process(app));
}

}  // namespace
}  // namespace mls_engine
