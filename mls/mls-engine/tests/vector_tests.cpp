/*
 * Checks the arithmetic and the secrets beneath a group, from tree indices up to complete
 * protected messages. Expected values mostly come from published vectors; the window test compares
 * two secret trees built from one secret. State runs through several tests: the init secret links
 * epochs in the key schedule, and a secret tree gives up each message key once, so readers that
 * must open the same generation again need a new tree. The final test joins the layers by signing,
 * protecting and reopening content.
 */
#include <gtest/gtest.h>

#include "tree_math.hpp"
#include "vectors.hpp"

namespace mls_engine {
namespace {

using test::hex;

TEST(Vectors, TreeMath) {
  auto cases = test::load_vectors("tree-math.json");
  test::CaseCount count{"tree-math.json"};
  auto check = [](const test::V& expected, std::optional<std::uint32_t> got, const char* what,
                  std::uint32_t x) {
    // A null in the vectors means the node has no such relative, and the function must then return
    // an empty optional. With two leaves the nodes are 0, 1 and 2 and the root is 1: node 0 has no
    // left child, and node 1 has neither parent nor sibling.
    if (expected.is_null())
      EXPECT_FALSE(got) << what << " of " << x;
    else
      EXPECT_EQ(got, std::optional<std::uint32_t>(expected.u32())) << what << " of " << x;
  };
  for (const auto& v : cases.items()) {
    const auto n = v["n_leaves"].u32();
    EXPECT_EQ(tree_math::node_width(n), v["n_nodes"].u32());
    EXPECT_EQ(tree_math::root(n), v["root"].u32());
    // left and right need only the node index, while parent and sibling also take the leaf count,
    // since the root depends on the size of the tree.
    for (std::uint32_t x = 0; x < tree_math::node_width(n); ++x) {
      check(v["left"][x], tree_math::left(x), "left", x);
      check(v["right"][x], tree_math::right(x), "right", x);
      check(v["parent"][x], tree_math::parent(x, n), "parent", x);
      check(v["sibling"][x], tree_math::sibling(x, n), "sibling", x);
    }
    ++count.ran;
  }
}

}  // namespace
}  // namespace mls_engine

#include "framing.hpp"
#include "key_schedule.hpp"
#include "secret_tree.hpp"

namespace mls_engine {
namespace {

TEST(Vectors, SecretTree) {
  auto cases = test::load_vectors("secret-tree.json");
  test::CaseCount count{"secret-tree.json"};
  for (const auto& v : cases.items()) {
    if (v["cipher_suite"].u() != 1) {
      ++count.skipped;
      continue;
    }
    const auto& sd = v["sender_data"];
    // The key and nonce for the sender data depend on the message's ciphertext as well as on the
    // epoch secret, so both are passed in.
    auto sd_key = sender_data_key_nonce(sd["sender_data_secret"].bytes(), sd["ciphertext"].bytes());
    ASSERT_TRUE(sd_key);
    EXPECT_EQ(sd_key->first, sd["key"].bytes());
    EXPECT_EQ(sd_key->second, sd["nonce"].bytes());

    const auto leaves = v["leaves"].items();
    // The leaf count fixes the shape of the tree, and with it the derivation path from the
    // encryption secret to each leaf.
    SecretTree tree(v["encryption_secret"].bytes(), static_cast<std::uint32_t>(leaves.size()));
    for (std::uint32_t leaf = 0; leaf < leaves.size(); ++leaf) {
      for (const auto& g : leaves[leaf].items()) {
        // Both ratchets of a leaf are read at the same generation number; neither read advances
        // the other.
        auto hs = tree.get(leaf, RatchetType::Handshake, g["generation"].u32());
        auto app = tree.get(leaf, RatchetType::Application, g["generation"].u32());
        ASSERT_TRUE(hs && app) << "leaf " << leaf;
        EXPECT_EQ(hs->key, g["handshake_key"].bytes());
        EXPECT_EQ(hs->nonce, g["handshake_nonce"].bytes());
        EXPECT_EQ(app->key, g["application_key"].bytes());
        EXPECT_EQ(app->nonce, g["application_nonce"].bytes());
      }
    }
    ++count.ran;
  }
}

TEST(SecretTreeWindow, OutOfOrderWithinWindowAndEachKeyOnce) {
  const Bytes secret(32, 7);
  SecretTree sender(secret, 4), receiver(secret, 4);
  std::vector<KeyNonce> sent;
  // next hands out generations in order starting from 0, so the position in sent equals the
  // generation and the last one is 1199.
  for (int i = 0; i < 1200; ++i) sent.push_back(*sender.next(2, RatchetType::Application));

  // The newest first, then the older ones: 1000 behind is still open, 1001 is not.
  auto newest = receiver.get(2, RatchetType::Application, 1199);
  ASSERT_TRUE(newest);
  // Jumping straight to 1199 makes the receiver step over the earlier generations and keep the
  // recent keys for late messages.
  EXPECT_EQ(newest->key, sent[1199].key);
  struct Case {
    std::uint32_t generation;
    bool opens;
  };
  // The order of the cases matters. 1199 - 199 = 1000 is within the window and 1199 - 198 = 1001
  // is beyond it. 1198 opens once and is then spent, 1199 was spent by the first read, and 500 is
  // spent here so that the restored copy can be asked for it again.
  for (const Case c : {Case{199, true}, Case{198, false}, Case{1198, true}, Case{1198, false}, Case{1199, false},
                       Case{500, true}}) {
    auto got = receiver.get(2, RatchetType::Application, c.generation);
    EXPECT_EQ(got.has_value(), c.opens) << c.generation;
    if (got) {
      EXPECT_EQ(got->key, sent[c.generation].key);
    }
  }
  // Handshake and application ratchets are apart; other leaves too.
  EXPECT_TRUE(receiver.get(2, RatchetType::Handshake, 0));
  // The tree has four leaves, numbered 0 to 3, so 4 is the first index outside it.
  EXPECT_FALSE(receiver.get(4, RatchetType::Handshake, 0));
  // Leaf 1 has not been used, so its ratchet stands at the start and this request lies one step
  // past the permitted jump.
  EXPECT_FALSE(receiver.get(1, RatchetType::Application, SecretTree::kMaxForward + 1));

  // The state survives writing and reading.
  codec::Writer w;
  receiver.write(w);
  SecretTree restored;
  codec::Reader r(w.bytes());
  restored.read(r);
  // ok shows that the reads succeeded and empty that no written byte was left over, so write and
  // read agree on the layout.
  ASSERT_TRUE(r.ok() && r.empty());
  // 700 was skipped but never requested, so its key must have been saved. The refusal of 500 below
  // shows that spent keys stay spent after a restore.
  auto again = restored.get(2, RatchetType::Application, 700);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, sent[700].key);
  EXPECT_FALSE(restored.get(2, RatchetType::Application, 500));
}

// The group id comes from the case and the two hashes from the epoch entry; the caller supplies
// the epoch number because it counts them itself.
wire::GroupContext context_of(const test::V& v, std::uint64_t epoch, const test::V& e) {
  wire::GroupContext gc;
  gc.group_id = v["group_id"].bytes();
  gc.epoch = epoch;
  gc.tree_hash = e["tree_hash"].bytes();
  gc.confirmed_transcript_hash = e["confirmed_transcript_hash"].bytes();
  return gc;
}

TEST(Vectors, KeySchedule) {
  auto cases = test::load_vectors("key-schedule.json");
  test::CaseCount count{"key-schedule.json"};
  for (const auto& v : cases.items()) {
    if (v["cipher_suite"].u() != 1) {
      ++count.skipped;
      continue;
    }
    // Starts the chain: the published init secret serves the first epoch, and later ones use the
    // value derived in the epoch before.
    Bytes init = v["initial_init_secret"].bytes();
    std::uint64_t epoch = 0;
    for (const auto& e : v["epochs"].items()) {
      auto ctx = wire::encode(context_of(v, epoch, e));
      ASSERT_TRUE(ctx);
      EXPECT_EQ(*ctx, e["group_context"].bytes());
      // The joiner secret mixes the previous init secret with this commit's secret, and the PSK
      // secret enters only in the next step. The context is bound into both.
      auto joiner = joiner_secret(init, e["commit_secret"].bytes(), *ctx);
      ASSERT_TRUE(joiner);
      EXPECT_EQ(*joiner, e["joiner_secret"].bytes());
      auto s = epoch_secrets(*joiner, e["psk_secret"].bytes(), *ctx);
      ASSERT_TRUE(s);
      // Pairing each derived secret with its JSON key lets a single loop compare them and name the
      // one that differs.
      const std::pair<const Bytes*, const char*> fields[] = {
          {&s->welcome_secret, "welcome_secret"},       {&s->sender_data_secret, "sender_data_secret"},
          {&s->encryption_secret, "encryption_secret"}, {&s->exporter_secret, "exporter_secret"},
          {&s->external_secret, "external_secret"},     {&s->confirmation_key, "confirmation_key"},
          {&s->membership_key, "membership_key"},       {&s->resumption_psk, "resumption_psk"},
          {&s->epoch_authenticator, "epoch_authenticator"}, {&s->init_secret, "init_secret"},
      };
      for (const auto& [got, key] : fields) EXPECT_EQ(*got, e[key].bytes()) << key << " epoch " << epoch;
      // The external secret serves as seed for an HPKE key pair, of which only the public half is
      // published.
      auto ext = crypto::hpke_derive_key_pair(s->external_secret);
      ASSERT_TRUE(ext);
      EXPECT_EQ(ext->public_key, e["external_pub"].bytes());
      const auto& ex = e["exporter"];
      // The published exporter label is used as its text, hex digits and all.
      auto exported = mls_exporter(s->exporter_secret, ex["label"].str(),
                                   ex["context"].bytes(), ex["length"].u());
      ASSERT_TRUE(exported);
      EXPECT_EQ(*exported, ex["secret"].bytes());
      // Carries the derived secret into the next epoch. Without this step, epoch 1 and later would
      // be computed from the wrong starting value.
      init = s->init_secret;
      ++epoch;
    }
    ++count.ran;
  }
}

TEST(Vectors, PskSecret) {
  auto cases = test::load_vectors("psk_secret.json");
  test::CaseCount count{"psk_secret.json"};
  for (const auto& v : cases.items()) {
    if (v["cipher_suite"].u() != 1) {
      ++count.skipped;
      continue;
    }
    std::vector<std::pair<wire::PreSharedKeyId, Bytes>> psks;
    for (const auto& p : v["psks"].items()) {
      wire::PreSharedKeyId id;
      id.type = wire::PskType::External;
      id.psk_id = p["psk_id"].bytes();
      id.psk_nonce = p["psk_nonce"].bytes();
      // The list keeps the file's order, since the position of a PSK and the total count are part
      // of what is hashed for it.
      psks.emplace_back(id, p["psk"].bytes());
    }
    auto secret = psk_secret(psks);
    ASSERT_TRUE(secret);
    EXPECT_EQ(*secret, v["psk_secret"].bytes());
    ++count.ran;
  }
}

TEST(Vectors, TranscriptHashes) {
  auto cases = test::load_vectors("transcript-hashes.json");
  test::CaseCount count{"transcript-hashes.json"};
  for (const auto& v : cases.items()) {
    if (v["cipher_suite"].u() != 1) {
      ++count.skipped;
      continue;
    }
    // read fills an object passed by reference, while decode_all expects a callable that returns
    // the value, so the lambda bridges the two.
    auto ac = codec::decode_all<AuthenticatedContent>(
        v["authenticated_content"].bytes(),
        [](codec::Reader& r) {
          AuthenticatedContent a;
          read(r, a);
          return a;
        },
        "authenticated content");
    ASSERT_TRUE(ac);
    // The transcript advances with commits, and the checks below need the confirmation tag that a
    // commit carries.
    ASSERT_EQ(ac->content.content_type(), wire::ContentType::Commit);
    // The steps form a chain: the old interim hash and the commit give the confirmed hash, its
    // HMAC under the confirmation key is the tag, and confirmed hash and tag together give the new
    // interim hash.
    const Bytes confirmed = confirmed_transcript_hash(v["interim_transcript_hash_before"].bytes(), *ac);
    EXPECT_EQ(confirmed, v["confirmed_transcript_hash_after"].bytes());
    EXPECT_EQ(crypto::hmac_sha256(v["confirmation_key"].bytes(), confirmed), ac->auth.confirmation_tag);
    EXPECT_EQ(interim_transcript_hash(confirmed, ac->auth.confirmation_tag), v["interim_transcript_hash_after"].bytes());
    codec::Writer w;
    write(w, *ac);
    EXPECT_EQ(w.bytes(), v["authenticated_content"].bytes());
    ++count.ran;
  }
}

// Opens a published message and checks its content; then protects the same
// content itself and opens that again.
TEST(Vectors, MessageProtection) {
  auto cases = test::load_vectors("message-protection.json");
  test::CaseCount count{"message-protection.json"};
  for (const auto& v : cases.items()) {
    if (v["cipher_suite"].u() != 1) {
      ++count.skipped;
      continue;
    }
    wire::GroupContext gc;
    gc.group_id = v["group_id"].bytes();
    gc.epoch = v["epoch"].u();
    gc.tree_hash = v["tree_hash"].bytes();
    gc.confirmed_transcript_hash = v["confirmed_transcript_hash"].bytes();
    const Bytes sig_priv = v["signature_priv"].bytes(), sig_pub = v["signature_pub"].bytes();
    const Bytes membership = v["membership_key"].bytes(), sender_data = v["sender_data_secret"].bytes();
    const Bytes enc_secret = v["encryption_secret"].bytes();
    constexpr std::uint32_t kLeaves = 2;
    // One sending tree serves all three kinds, so its ratchets move on between messages. Proposals
    // and commits share the handshake ratchet: if one leaf sends both, the proposal uses
    // generation 0 and the commit generation 1, which a new reader reaches by stepping forward.
    SecretTree sending(enc_secret, kLeaves);

    // Gives the body in the form the vectors store it: application data as raw bytes, a proposal
    // or commit in its wire encoding.
    auto body_of = [](const wire::FramedContent& c) -> Bytes {
      codec::Writer w;
      if (const auto* app = std::get_if<Bytes>(&c.body)) return *app;
      if (const auto* p = std::get_if<wire::Proposal>(&c.body)) {
        wire::write(w, *p);
      } else {
        wire::write(w, std::get<wire::Commit>(c.body));
      }
      return w.take();
    };

    // Decrypting uses up a key in the tree passed in, so the caller chooses which reader's state
    // is spent. The signature can be checked only afterwards, because it lies inside the
    // ciphertext.
    auto open_private = [&](const Bytes& bytes, SecretTree& tree) -> std::optional<AuthenticatedContent> {
      auto msg = wire::decode<wire::MlsMessage>(bytes, "message");
      if (!msg || msg->wire_format() != wire::WireFormat::PrivateMessage) return std::nullopt;
      auto ac = framing::decrypt(std::get<wire::PrivateMessage>(msg->body), tree, sender_data);
      if (!ac) return std::nullopt;
      if (!framing::verify_content(sig_pub, *ac, gc)) return std::nullopt;
      return *ac;
    };
    auto open_public = [&](const Bytes& bytes) -> std::optional<AuthenticatedContent> {
      auto msg = wire::decode<wire::MlsMessage>(bytes, "message");
      if (!msg || msg->wire_format() != wire::WireFormat::PublicMessage) return std::nullopt;
      // The membership tag is dealt with before the signature; both depend on the group context,
      // so a message from a different epoch would not pass.
      auto ac = framing::from_public_message(std::get<wire::PublicMessage>(msg->body), membership, gc);
      if (!ac || !framing::verify_content(sig_pub, *ac, gc)) return std::nullopt;
      return *ac;
    };

    for (const char* kind : {"proposal", "commit", "application"}) {
      const Bytes expected = v[kind].bytes();
      const std::string k = kind;
      // Each published message was made from a fresh epoch.
      SecretTree receiving(enc_secret, kLeaves);
      auto priv = open_private(v[k + "_priv"].bytes(), receiving);
      ASSERT_TRUE(priv) << kind << "_priv";
      EXPECT_EQ(body_of(priv->content), expected) << kind;

      // Our own protection of the same content, opened by another reader.
      AuthenticatedContent ours;
      ours.wire_format = wire::WireFormat::PrivateMessage;
      ours.content = priv->content;
      auto sig = framing::sign_content(sig_priv, ours.wire_format, ours.content, gc);
      ASSERT_TRUE(sig);
      ours.auth.signature = *sig;
      // The tag is copied from the published message, as it is computed from the transcript and
      // not from this signature. It is set after signing because the signature does not cover it.
      ours.auth.confirmation_tag = priv->auth.confirmation_tag;
      auto pm = framing::encrypt(ours, sending, sender_data, 17);
      ASSERT_TRUE(pm);
      auto encoded = wire::encode(wire::MlsMessage{wire::kVersionMls10, *pm});
      ASSERT_TRUE(encoded);
      // Opening with a separate tree keeps the reader's state apart from the sender's, whose key
      // for this message is already spent.
      SecretTree fresh(enc_secret, kLeaves);
      auto reopened = open_private(*encoded, fresh);
      ASSERT_TRUE(reopened) << kind;
      EXPECT_EQ(body_of(reopened->content), expected);

      if (k == "application") continue;  // applications are never public
      auto pub = open_public(v[k + "_pub"].bytes());
      ASSERT_TRUE(pub) << kind << "_pub";
      EXPECT_EQ(body_of(pub->content), expected) << kind;
      AuthenticatedContent pub_ours{wire::WireFormat::PublicMessage, pub->content, {}};
      // The wire format is part of what is signed, so the signature made for the private form
      // cannot be reused and the content is signed again.
      auto psig = framing::sign_content(sig_priv, pub_ours.wire_format, pub_ours.content, gc);
      ASSERT_TRUE(psig);
      // The signature and tag must be in place before the conversion below, because the membership
      // tag is computed over them too.
      pub_ours.auth = {*psig, pub->auth.confirmation_tag};
      auto pub_bytes = wire::encode(
          wire::MlsMessage{wire::kVersionMls10, framing::to_public_message(pub_ours, membership, gc)});
      ASSERT_TRUE(pub_bytes);
      EXPECT_TRUE(open_public(*pub_bytes)) << kind;
      // A flipped byte of the membership tag (the last byte) is caught.
      Bytes tampered = *pub_bytes;
      tampered.back() ^= 1;
      EXPECT_FALSE(open_public(tampered)) << kind;
    }
    ++count.ran;
  }
}

}  // namespace
}  // namespace mls_engine
