/*
 * Checks the life of one user's secret key set: generation, writing to JSON text and reading back,
 * maintenance that refills and repairs it, and the public bundle text derived from it for
 * contacts. One generated set is shared, and tests that change keys work on a copy, so cases don't
 * affect one another. Maintenance goes through ensure_signed_prekeys, whose boolean result tells
 * whether keys or ids had to be made or mended. The bundle tests then go the other way round,
 * reading the published text back as a contact would and comparing it with the secrets it came
 * from.
 */
#include <gtest/gtest.h>

#include "crypto_cascade/bundles.hpp"
#include "crypto_cascade/secrets.hpp"
#include "pqxdh_core/keys.hpp"
#include "signal_protocol_core/keys.hpp"
#include "support/encoding.hpp"

namespace crypto_cascade {
namespace {

using crypto_core::error::Error;

// Generation makes dozens of keys; the tests share one key set and copy it.
const ProtocolSecrets& fresh() {
  // Built on the first call and kept for the rest of the run. It must stay const: several tests
  // compare their edited copy with fresh() afterwards, which works only while the shared set keeps
  // its first values.
  static const ProtocolSecrets secrets = [] {
    auto s = generate_protocol_identity();
    EXPECT_TRUE(s.has_value());
    return *s;
  }();
  return secrets;
}

TEST(ProtocolSecrets, GeneratedKeySetIsConsistent) {
  const ProtocolSecrets& s = fresh();
  // Ids start at 1, so a pool of 20 ends at id 20 and the next key made gets 21. The single
  // current one-time prekey is the pool's first entry, not an extra key.
  EXPECT_EQ(s.signal_signed_prekey_id, 1u);
  EXPECT_TRUE(signal_protocol_core::verify_signed_prekey(s.signal_identity.public_key,
                                                         s.signal_signed_prekey.public_key,
                                                         s.signal_signed_prekey_signature));
  ASSERT_EQ(s.signal_otpk_pool.size(), 20u);
  EXPECT_EQ(s.signal_otpk_ids.front(), 1u);
  EXPECT_EQ(s.signal_otpk_ids.back(), 20u);
  EXPECT_EQ(s.signal_otpk_next_id, 21u);
  EXPECT_EQ(s.signal_one_time_prekey, s.signal_otpk_pool.front());
  ASSERT_EQ(s.pqxdh_otpk_pool.size(), 20u);
  EXPECT_EQ(s.pqxdh_otpk.id, 1u);
  EXPECT_EQ(s.pqxdh_otpk_pool.back().id, 20u);
  EXPECT_EQ(s.pqxdh_otpk_next_id, 21u);
  // These are the ML-KEM-1024 sizes for the public and the private key.
  EXPECT_EQ(s.mlkem_public.size(), 1568u);
  EXPECT_EQ(s.mlkem_private.size(), 3168u);

  // A complete set gives maintenance nothing to do: it reports false and leaves the copy equal.
  ProtocolSecrets copy = s;
  EXPECT_FALSE(ensure_signed_prekeys(copy).value());
  EXPECT_EQ(copy, s);
}

TEST(ProtocolSecrets, TextRoundTripDropsUnknownKeys) {
  const std::string text = fresh().to_json().value();
  // The stored text is compact, and key bytes are written as arrays of numbers, not base64. The
  // prefix also pins signalIdentity as the first member.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"signalIdentity":{"public_key":[)"));
  EXPECT_NE(text.find(R"(,"mlsIdentity":{"label":[)"), std::string::npos);
  EXPECT_EQ(ProtocolSecrets::from_json(text).value(), fresh());
  ProtocolSecrets without = fresh();
  // An absent MLS identity is written as null and an empty package as [], so both members stay in
  // the text and the set still reads back equal.
  without.mls_identity.reset();
  without.mls_key_package.clear();
  EXPECT_TRUE(without.to_json()->ends_with(R"("mlsIdentity":null,"mlsKeyPackage":[]})"));
  EXPECT_EQ(ProtocolSecrets::from_json(without.to_json().value()).value(), without);

  // An unknown member is accepted on reading but not kept, so writing the set again gives the
  // original text without "legacy".
  support::Json doc = support::parse_json(text).value();
  doc.push("legacy", "x");
  auto read = ProtocolSecrets::from_json(doc.dump()).value();
  EXPECT_EQ(read.to_json().value(), text);

  std::vector<std::string> bad = {"", "  ", "nope", text + "x"};
  // These nine members have no default: taking out a single one must make the whole text
  // unreadable. The pools, ids, signature and MLS members may be absent, as the next test shows.
  for (const char* key : {"signalIdentity", "signalSignedPrekey", "signalOneTimePrekey", "pqxdhIdentity",
                          "pqxdhSignedPrekey", "pqxdhPqPrekey", "pqxdhOtpk", "mlkemPrivate", "mlkemPublic"}) {
    support::Json missing = support::parse_json(text).value();
    missing.erase(key);
    bad.push_back(missing.dump());
  }
  support::Json wrong = support::parse_json(text).value();
  // A number given as a string is refused, not converted, and so is an identity that is neither an
  // object nor null.
  wrong.set("signalOtpkNextId", "21");
  bad.push_back(wrong.dump());
  wrong = support::parse_json(text).value();
  wrong.set("mlsIdentity", "label");
  bad.push_back(wrong.dump());
  // Cuts off the closing brace and appends a second mlkemPublic, so the text is well formed except
  // for the repeated member, which must be refused instead of one value winning.
  bad.push_back(text.substr(0, text.size() - 1) + R"(,"mlkemPublic":[]})");
  for (const auto& t : bad) EXPECT_EQ(ProtocolSecrets::from_json(t).error(), Error::InvalidInput) << t.substr(0, 60);
}

TEST(ProtocolSecrets, MaintenanceOfOnlyTheRequiredKeys) {
  // Builds the smallest readable text from the nine required members, leaving maintenance to
  // supply the signature, pools, ids and MLS material.
  support::Json full = support::parse_json(fresh().to_json().value()).value();
  support::Json minimal = support::Json::object();
  for (const char* key : {"signalIdentity", "signalSignedPrekey", "signalOneTimePrekey", "pqxdhIdentity",
                          "pqxdhSignedPrekey", "pqxdhPqPrekey", "pqxdhOtpk", "mlkemPrivate", "mlkemPublic"})
    minimal.push(key, *full.find(key));
  ProtocolSecrets s = ProtocolSecrets::from_json(minimal.dump()).value();
  EXPECT_TRUE(ensure_signed_prekeys(s).value());
  // The empty signature was replaced by a new signed prekey.
  EXPECT_NE(s.signal_signed_prekey, fresh().signal_signed_prekey);
  // The text carried no id, and the replacement prekey gets 1.
  EXPECT_EQ(s.signal_signed_prekey_id, 1u);
  ASSERT_EQ(s.signal_otpk_pool.size(), 20u);
  // The one-time prekey already present is taken into the pool as its first entry, so 19 new keys
  // bring it to 20 and a contact who was given that key can still be answered.
  EXPECT_EQ(s.signal_otpk_pool.front(), fresh().signal_one_time_prekey);
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 1; i <= 20; ++i) ids.push_back(i);
  EXPECT_EQ(s.signal_otpk_ids, ids);
  EXPECT_EQ(s.signal_otpk_next_id, 21u);
  ASSERT_EQ(s.pqxdh_otpk_pool.size(), 20u);
  // The PQXDH pool is seeded the same way, from the current key with id 1.
  EXPECT_EQ(s.pqxdh_otpk_pool.front(), fresh().pqxdh_otpk);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(s.pqxdh_otpk_pool[i].id, i + 1);
  EXPECT_EQ(s.pqxdh_otpk_next_id, 21u);
  ASSERT_TRUE(s.mls_identity);
  EXPECT_FALSE(s.mls_key_package.empty());
  // A second run finds nothing left to do, so maintenance can be repeated without changing keys.
  EXPECT_FALSE(ensure_signed_prekeys(s).value());
}

TEST(ProtocolSecrets, MlsMaterial) {
  ProtocolSecrets s = fresh();
  ASSERT_TRUE(s.mls_identity);
  // The label is derived from the Signal identity key, which ties the MLS identity to it. The
  // published package is also held inside the identity, so the two copies must agree.
  EXPECT_EQ(support::to_string(s.mls_identity->label), mls_label(s.signal_identity.public_key));
  ASSERT_EQ(s.mls_identity->key_packages.size(), 1u);
  EXPECT_EQ(s.mls_identity->key_packages[0].key_package_bytes, s.mls_key_package);
  EXPECT_TRUE(mls_identity_of(s).has_value());

  const Bytes before = s.mls_key_package;
  ASSERT_TRUE(refresh_mls_key_package(s));
  EXPECT_NE(s.mls_key_package, before);
  // The earlier package stays in the identity beside the new one, taking the count from 1 to 2,
  // while mls_key_package moves on to the new bytes.
  EXPECT_EQ(s.mls_identity->key_packages.size(), 2u);

  // A missing package is made again by maintenance, with a new identity.
  s.mls_key_package.clear();
  EXPECT_TRUE(ensure_signed_prekeys(s).value());
  EXPECT_FALSE(s.mls_key_package.empty());
  EXPECT_TRUE(s.bundles_json().has_value());

  s.mls_identity.reset();
  EXPECT_EQ(mls_identity_of(s).error(), Error::InvalidInput);
  // The copy proves that a refused refresh is all or nothing: the secrets compare equal before and
  // after the error.
  const ProtocolSecrets kept = s;
  EXPECT_EQ(refresh_mls_key_package(s).error(), Error::InvalidInput);
  EXPECT_EQ(s, kept);
  // A broken identity export changes nothing either.
  s = fresh();
  s.mls_identity->signing_public[0] ^= 1;
  const ProtocolSecrets broken = s;
  EXPECT_FALSE(refresh_mls_key_package(s).has_value());
  EXPECT_EQ(s, broken);
}

TEST(ProtocolSecrets, MaintenanceEdgeCases) {
  {  // Empty pool, empty current key, stray ids: the ids go, 20 new keys come.
    ProtocolSecrets s = fresh();
    // With the current key emptied too, nothing can seed the pool. The next id is still 21 from
    // generation, so the new keys take 21 to 40 and no earlier id is used twice.
    s.signal_otpk_pool.clear();
    s.signal_one_time_prekey = {};
    s.signal_otpk_ids = {5, 6};
    EXPECT_TRUE(ensure_signed_prekeys(s).value());
    ASSERT_EQ(s.signal_otpk_pool.size(), 20u);
    EXPECT_EQ(s.signal_otpk_ids.front(), 21u);
    EXPECT_EQ(s.signal_otpk_ids.back(), 40u);
    EXPECT_EQ(s.signal_one_time_prekey, s.signal_otpk_pool.front());
  }
  {  // Too many ids are cut; a long pool stays whole.
    ProtocolSecrets s = fresh();
    // Makes 25 keys against 30 ids. Twenty is the level to refill to, not a cap, so the keys stay
    // and the ids are cut to 25 to keep one id for each key.
    for (int i = 0; i < 5; ++i) s.signal_otpk_pool.push_back(signal_protocol_core::generate_one_time_prekey());
    s.signal_otpk_ids.resize(30, 99);
    EXPECT_TRUE(ensure_signed_prekeys(s).value());
    EXPECT_EQ(s.signal_otpk_pool.size(), 25u);
    EXPECT_EQ(s.signal_otpk_ids.size(), 25u);
  }
  {  // A bad signature at the largest id: a new key, the id saturates.
    ProtocolSecrets s = fresh();
    s.signal_signed_prekey_id = 4294967295u;
    // One flipped bit makes the signature fail to verify, which is what triggers the replacement.
    // The id is already the largest 32-bit value, so adding one would wrap to 0.
    s.signal_signed_prekey_signature[0] ^= 1;
    const auto old = s.signal_signed_prekey;
    EXPECT_TRUE(ensure_signed_prekeys(s).value());
    EXPECT_EQ(s.signal_signed_prekey_id, 4294967295u);
    EXPECT_NE(s.signal_signed_prekey, old);
  }
  {  // The first pool entry consumed: one key at the end, the next one on offer.
    ProtocolSecrets s = fresh();
    // Signal keys and ids sit in two parallel lists, so an entry must be removed from both at the
    // same position. PQXDH entries carry their own id and need one removal.
    s.signal_otpk_pool.erase(s.signal_otpk_pool.begin());
    s.signal_otpk_ids.erase(s.signal_otpk_ids.begin());
    s.pqxdh_otpk_pool.erase(s.pqxdh_otpk_pool.begin());
    EXPECT_TRUE(ensure_signed_prekeys(s).value());
    // Nineteen keys remain, so one is added with id 21. The key on offer becomes the old second
    // entry, since the current key follows the front of the pool.
    EXPECT_EQ(s.signal_otpk_ids.back(), 21u);
    EXPECT_EQ(s.signal_one_time_prekey, fresh().signal_otpk_pool[1]);
    EXPECT_EQ(s.pqxdh_otpk_pool.back().id, 21u);
    EXPECT_EQ(s.pqxdh_otpk_next_id, 22u);
  }
  {  // Full PQXDH pool and next id 0: nothing made, the next id still moves up.
    ProtocolSecrets s = fresh();
    s.pqxdh_otpk_next_id = 0;
    // A false result doesn't promise an untouched set: next id goes from 0 to 2 here although no
    // key was made.
    EXPECT_FALSE(ensure_signed_prekeys(s).value());
    EXPECT_EQ(s.pqxdh_otpk_next_id, 2u);
  }
  {  // Broken PQXDH signatures: both prekeys made again with the next ids.
    ProtocolSecrets s = fresh();
    s.pqxdh_signed_prekey.signature[3] ^= 1;
    s.pqxdh_pq_prekey.signature[3] ^= 1;
    EXPECT_TRUE(ensure_signed_prekeys(s).value());
    EXPECT_EQ(s.pqxdh_signed_prekey.id, 2u);
    EXPECT_EQ(s.pqxdh_pq_prekey.id, 2u);
    // The identity itself isn't replaced, so the new signatures must verify under the same public
    // key as before.
    const auto identity = s.pqxdh_identity.public_();
    EXPECT_TRUE(pqxdh_core::verify_signed_prekey(identity.dh_public, s.pqxdh_signed_prekey.key_pair.public_key,
                                                 s.pqxdh_signed_prekey.signature));
    EXPECT_TRUE(pqxdh_core::verify_pq_prekey(identity.dh_public, s.pqxdh_pq_prekey.public_key,
                                             s.pqxdh_pq_prekey.signature));
  }
}

TEST(ProtocolSecrets, MlsLabel) {
  // The label is the prefix followed by the key in lower-case hex: 32 bytes of 0xAB give "ab" 32
  // times, 64 digits.
  std::string digits;
  for (int i = 0; i < 32; ++i) digits += "ab";
  EXPECT_EQ(mls_label(Bytes(32, 0xAB)), "quarn-" + digits);
}

TEST(Bundles, DerivedAndReadBack) {
  const ProtocolSecrets& s = fresh();
  const std::string text = s.bundles_json().value();
  auto doc = support::parse_json(text).value();
  ASSERT_EQ(doc.members().size(), 4u);
  EXPECT_EQ(doc.members()[0].first, "signal");
  EXPECT_EQ(doc.members()[3].first, "mlsKeyPackage");
  EXPECT_EQ(doc.find("signal")->find("signedPrekeyId")->as_uint(), 1u);
  EXPECT_EQ(doc.find("signal")->find("oneTimePrekeyId")->as_uint(), 1u);
  EXPECT_EQ(doc.find("pqxdh")->find("oneTimePrekeyId")->as_uint(), 1u);

  // The RSA key comes in as an argument and is not part of the bundle text. Two arbitrary bytes
  // pass through unchanged, so it is not parsed here.
  auto m = PeerPublicMaterial::from_profile(Bytes{7, 7}, text).value();
  EXPECT_EQ(m.rsa_public_key, (Bytes{7, 7}));
  EXPECT_EQ(m.signal_identity_public, s.signal_identity.public_key);
  EXPECT_EQ(m.signal_identity_sign_public, signal_protocol_core::identity_sign_public(s.signal_identity.public_key).value());
  EXPECT_EQ(m.signal_signed_prekey_public, s.signal_signed_prekey.public_key);
  EXPECT_EQ(m.signal_signed_prekey_signature, s.signal_signed_prekey_signature);
  EXPECT_EQ(m.signal_one_time_prekey_public, s.signal_otpk_pool.front().public_key);
  EXPECT_EQ(m.signal_one_time_prekey_id, 1u);
  EXPECT_TRUE(pqxdh_core::verify_prekey_bundle(m.pqxdh_bundle));
  EXPECT_EQ(m.pqxdh_bundle.one_time_prekey_public, s.pqxdh_otpk_pool.front().key_pair.public_key);
  EXPECT_EQ(m.pqxdh_bundle.one_time_prekey_id, 1u);
  EXPECT_EQ(m.mlkem_public, s.mlkem_public);
  EXPECT_EQ(m.mls_key_package, s.mls_key_package);
}

TEST(Bundles, WhatIsOffered) {
  ProtocolSecrets s = fresh();
  // A key without an id is published without the id member.
  s.signal_otpk_ids.clear();
  auto m = PeerPublicMaterial::from_profile({}, s.bundles_json().value()).value();
  EXPECT_FALSE(m.signal_one_time_prekey_id);
  // The first and last match coincide, so the member name occurs at most once, where a full bundle
  // has it under both signal and pqxdh.
  EXPECT_EQ(s.bundles_json()->find("oneTimePrekeyId\":"), s.bundles_json()->rfind("oneTimePrekeyId\":"));

  s = fresh();
  // With both pools empty the single current keys are offered instead. The Signal one is newly
  // made, so a match can't come from the old pool.
  s.signal_otpk_pool.clear();
  s.pqxdh_otpk_pool.clear();
  s.signal_one_time_prekey = signal_protocol_core::generate_one_time_prekey();
  m = PeerPublicMaterial::from_profile({}, s.bundles_json().value()).value();
  EXPECT_EQ(m.signal_one_time_prekey_public, s.signal_one_time_prekey.public_key);
  EXPECT_EQ(m.pqxdh_bundle.one_time_prekey_public, s.pqxdh_otpk.key_pair.public_key);

  // The package is mandatory: without it no bundle is written at all.
  s.mls_key_package.clear();
  EXPECT_EQ(s.bundles_json().error(), Error::InvalidInput);
}

TEST(Bundles, RefusedTexts) {
  const std::string text = fresh().bundles_json().value();
  support::Json doc = support::parse_json(text).value();
  // Edits a copy of the valid document, so each refused text differs from a good bundle in one
  // respect.
  auto with = [&](auto edit) {
    support::Json d = doc;
    edit(d);
    return d.dump();
  };
  const std::vector<std::string> invalid = {
      "", " \n", "{}", "[1]", text + "}",
      with([](support::Json& d) { d.erase("mlsKeyPackage"); }),
      with([](support::Json& d) { d.set("mlsKeyPackage", ""); }),
      with([](support::Json& d) { d.erase("mlkemPublic"); }),
      with([](support::Json& d) { d.set("mlkemPublic", "AB="); }),
      with([](support::Json& d) { d.find("signal")->erase("identityPublic"); }),
      with([](support::Json& d) { d.find("signal")->set("signedPrekeySignature", "A"); }),
      with([](support::Json& d) { d.push("signal", d.members()[0].second); }),
  };
  for (const auto& t : invalid)
    EXPECT_EQ(PeerPublicMaterial::from_profile({}, t).error(), Error::InvalidInput) << t.substr(0, 80);
  // The PQXDH bundle's own conversion reports malformed base64 its way.
  auto bad_pq = with([](support::Json& d) { d.find("pqxdh")->set("signedPrekeyPublic", "A"); });
  EXPECT_EQ(PeerPublicMaterial::from_profile({}, bad_pq).error(), Error::InvalidCiphertext);
  // Unknown members are ignored, so a bundle with additions still reads.
  auto extra = with([](support::Json& d) { d.push("extra", true); });
  EXPECT_TRUE(PeerPublicMaterial::from_profile({}, extra).has_value());
}

}  // namespace
}  // namespace crypto_cascade
