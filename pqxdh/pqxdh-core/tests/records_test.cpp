/*
 * Checks the two stored forms of the key material. Private records write bytes as arrays of
 * numbers under snake_case names, while the public bundle goes through a separate wire struct with
 * camelCase names and base64 text. A bundle is read in two steps, first JSON into the wire struct
 * and then the wire struct into a bundle, and each step has its own errors. The tests pin the
 * exact text, the key order and the error messages, so a change to any of them shows up here as a
 * change of format.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "pqxdh_core/keys.hpp"
#include "support/encoding.hpp"
#include "support/record.hpp"

namespace pqxdh_core {
namespace {

using support::Json;
using testing::shared_publisher;

// Writes a record to JSON text and reads it again, going through real text and not only the JSON
// tree. If the read fails, the reader's error is reported and a default record is returned, so the
// caller can go on to its comparison without touching an absent value.
template <typename T>
T read_back(const T& record) {
  auto again = support::from_json_text<T>(to_json(record).dump());
  EXPECT_TRUE(again) << (again ? "" : again.error().text());
  return again ? *again : T{};
}

// Turns a read into one comparable string: the word "read" on success, otherwise the reader's
// message. This lets a single table hold both accepted and refused texts.
template <typename T>
std::string read_error(std::string_view text) {
  auto r = support::from_json_text<T>(text);
  return r ? std::string("read") : r.error().message;
}

// Lists the keys in the order in which the JSON object holds them, so a test can compare the order
// and not only the set.
std::vector<std::string> keys_of(const Json& json) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.members()) keys.push_back(k);
  return keys;
}

// Every private record must survive the trip through text unchanged, secrets included.
TEST(PqxdhRecords, PrivateRecordsReadBackIdentically) {
  const auto& p = shared_publisher();
  EXPECT_EQ(read_back(p.identity), p.identity);
  EXPECT_EQ(read_back(p.signed_prekey), p.signed_prekey);
  EXPECT_EQ(read_back(p.one_time), p.one_time);
  EXPECT_EQ(read_back(p.pq_prekey), p.pq_prekey);
  // The publisher holds only a LastResort PQ prekey, so a copy with the kind changed covers the
  // other value.
  PqPreKey one_time_kind = p.pq_prekey;
  one_time_kind.kind = PqPreKeyKind::OneTime;
  EXPECT_EQ(read_back(one_time_kind), one_time_kind);
  // Private records spell the kinds with a capital first letter; the wire bundle writes "oneTime"
  // and "lastResort" instead.
  EXPECT_EQ(to_json(one_time_kind).find("kind")->as_string(), "OneTime");
  EXPECT_EQ(to_json(p.pq_prekey).find("kind")->as_string(), "LastResort");
}

TEST(PqxdhRecords, PrivateRecordsWriteTheirKeysInOrderWithByteArrays) {
  // Tiny values keep the expected text readable, and 255 shows that bytes are written as unsigned
  // numbers. Nothing here checks lengths, so two-byte keys can be written.
  const EcKeyPair pair(Bytes{1, 2}, Bytes{255, 0});
  EXPECT_EQ(to_json(pair).dump(), R"({"public_key":[1,2],"private_key":[255,0]})");
  EXPECT_EQ(to_json(IdentityKeyPair{pair}).dump(),
            R"({"dh":{"public_key":[1,2],"private_key":[255,0]}})");
  // 4294967295 is the largest 32-bit id and must be written in full, not as a negative number.
  EXPECT_EQ(to_json(SignedPreKey(pair, Bytes{9}, 4294967295u)).dump(),
            R"({"id":4294967295,"key_pair":{"public_key":[1,2],"private_key":[255,0]},"signature":[9]})");
  EXPECT_EQ(to_json(OneTimePreKey(pair, 5)).dump(),
            R"({"id":5,"key_pair":{"public_key":[1,2],"private_key":[255,0]}})");
  EXPECT_EQ(to_json(PqPreKey(Bytes{1}, Bytes{2}, Bytes{3}, 6, PqPreKeyKind::LastResort)).dump(),
            R"({"id":6,"kind":"LastResort","public_key":[1],"private_key":[2],"signature":[3]})");
}

// Records may be read from an object or from an array in field order, and unknown keys are
// ignored. Missing fields, repeated fields, wrong types and unknown variants are refused. An id of
// 4294967296, one above the 32-bit range, must be refused and not wrap round to 0.
TEST(PqxdhRecords, ReadersFollowTheRecordRules) {
  const struct {
    std::string_view text;
    std::string expected;  // "read" when the text must read
    // Each row names the instance of read_error for its record type, so one loop can serve all of
    // them.
    std::string (*read)(std::string_view);
  } table[] = {
      {R"({"public_key":[1],"private_key":[2],"extra":true})", "read", read_error<EcKeyPair>},
      {R"([[1],[2]])", "read", read_error<EcKeyPair>},
      {R"({"public_key":[1]})", "missing field `private_key`", read_error<EcKeyPair>},
      {R"({"public_key":[1],"public_key":[1],"private_key":[2]})", "duplicate field `public_key`",
       read_error<EcKeyPair>},
      {R"({"public_key":"AQ==","private_key":[2]})", "", read_error<EcKeyPair>},
      {R"(5)", "invalid type: integer `5`, expected struct EcKeyPair", read_error<EcKeyPair>},
      {R"({})", "missing field `dh`", read_error<IdentityKeyPair>},
      {R"("x")", "invalid type: string \"x\", expected struct IdentityKeyPair",
       read_error<IdentityKeyPair>},
      {R"({"id":1,"key_pair":{"public_key":[],"private_key":[]}})", "missing field `signature`",
       read_error<SignedPreKey>},
      {R"(true)", "invalid type: boolean `true`, expected struct SignedPreKey",
       read_error<SignedPreKey>},
      {R"({"id":4294967296,"key_pair":{"public_key":[],"private_key":[]}})", "",
       read_error<OneTimePreKey>},
      {R"({"key_pair":{"public_key":[],"private_key":[]}})", "missing field `id`",
       read_error<OneTimePreKey>},
      {R"(null)", "invalid type: null, expected struct OneTimePreKey", read_error<OneTimePreKey>},
      {R"({"id":1,"kind":"LastResort","public_key":[],"private_key":[],"signature":[]})", "read",
       read_error<PqPreKey>},
      {R"({"id":1,"kind":"lastResort","public_key":[],"private_key":[],"signature":[]})",
       "unknown variant `lastResort`, expected `LastResort` or `OneTime`", read_error<PqPreKey>},
      {R"({"id":1,"kind":0,"public_key":[],"private_key":[],"signature":[]})",
       "invalid type: integer `0`, expected enum PqPreKeyKind", read_error<PqPreKey>},
      {R"({"id":1,"kind":"OneTime","public_key":[],"private_key":[]})", "missing field `signature`",
       read_error<PqPreKey>},
      {R"([])", "invalid length 0, expected struct PqPreKey with 5 elements", read_error<PqPreKey>},
  };
  for (const auto& row : table) {
    const std::string got = row.read(row.text);
    if (row.expected.empty())
      EXPECT_NE(got, "read") << row.text;  // refused; the exact text is the reader's
    else
      EXPECT_EQ(got, row.expected) << row.text;
  }
}

// Follows a full bundle the whole way: bundle, wire struct, JSON text, and back again through both
// steps.
TEST(PqxdhBundleWire, WritesElevenKeysInOrderAndReadsBack) {
  const auto& p = shared_publisher();
  const PrekeyBundle bundle = p.bundle(true);
  const PqxdhBundleWire wire = pqxdh_bundle_to_wire(bundle);
  const Json json = to_json(wire);
  // The whole list is compared, so an added, dropped, renamed or moved key fails the test.
  EXPECT_EQ(keys_of(json),
            (std::vector<std::string>{"identityDhPublic", "identitySignPublic", "signedPrekeyId",
                                      "signedPrekeyPublic", "signedPrekeySignature", "pqPrekeyId",
                                      "pqPrekeyKind", "pqPrekeyPublic", "pqPrekeySignature",
                                      "oneTimePrekeyId", "oneTimePrekeyPublic"}));
  EXPECT_EQ(*json.find("identityDhPublic"), Json(support::base64_encode(p.identity.dh.public_key)));
  EXPECT_EQ(*json.find("signedPrekeyId"), Json(3u));
  EXPECT_EQ(*json.find("pqPrekeyId"), Json(7u));
  EXPECT_EQ(*json.find("pqPrekeyKind"), Json("lastResort"));
  EXPECT_EQ(*json.find("oneTimePrekeyId"), Json(41u));
  EXPECT_EQ(*json.find("oneTimePrekeyPublic"),
            Json(support::base64_encode(p.one_time.key_pair.public_key)));

  auto text_back = support::from_json_text<PqxdhBundleWire>(json.dump());
  ASSERT_TRUE(text_back);
  EXPECT_EQ(*text_back, wire);
  auto bundle_back = pqxdh_bundle_from_wire(*text_back);
  ASSERT_TRUE(bundle_back);
  EXPECT_EQ(*bundle_back, bundle);
  // Verifying after the trip shows that the signatures still match the decoded keys.
  EXPECT_TRUE(verify_prekey_bundle(*bundle_back));
}

// A bundle without a one-time prekey still writes all eleven keys, two of them as null. A reader
// must treat null and an absent key alike.
TEST(PqxdhBundleWire, MissingOneTimePrekeyIsNullAndMayBeLeftOut) {
  const PrekeyBundle bundle = shared_publisher().bundle(false);
  const Json json = to_json(pqxdh_bundle_to_wire(bundle));
  EXPECT_EQ(json.size(), 11u);
  EXPECT_TRUE(json.find("oneTimePrekeyId")->is_null());
  EXPECT_TRUE(json.find("oneTimePrekeyPublic")->is_null());

  Json left_out = json;
  // With both keys erased, nine remain, which are the ones the reader insists on.
  left_out.erase("oneTimePrekeyId");
  left_out.erase("oneTimePrekeyPublic");
  for (const Json& form : {json, left_out}) {
    auto wire = support::from_json_text<PqxdhBundleWire>(form.dump());
    ASSERT_TRUE(wire);
    auto back = pqxdh_bundle_from_wire(*wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bundle);
    EXPECT_FALSE(back->one_time_prekey_public);
    EXPECT_FALSE(back->one_time_prekey_id);
  }

  // A peer's bundle may carry only one of the two; each is taken as found.
  Json id_only = json;
  // Only the id is given, while the key stays null. The reader does not complain that one is there
  // without the other.
  id_only.set("oneTimePrekeyId", Json(12u));
  auto half = pqxdh_bundle_from_wire(*support::from_json_text<PqxdhBundleWire>(id_only.dump()));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->one_time_prekey_id, 12u);
  EXPECT_FALSE(half->one_time_prekey_public);
}

// On the wire, any text other than the exact "oneTime" reads as LastResort, even an empty one or
// one with different capitals. This is unlike the private record, where an unknown variant is an
// error.
TEST(PqxdhBundleWire, KindReadsAsOneTimeOnlyForTheExactText) {
  PqxdhBundleWire wire = pqxdh_bundle_to_wire(shared_publisher().bundle(false));
  const struct {
    const char* text;
    PqPreKeyKind kind;
  } table[] = {{"oneTime", PqPreKeyKind::OneTime},
               {"OneTime", PqPreKeyKind::LastResort},
               {"lastResort", PqPreKeyKind::LastResort},
               {"", PqPreKeyKind::LastResort},
               {"onetime", PqPreKeyKind::LastResort}};
  for (const auto& row : table) {
    wire.pq_prekey_kind = row.text;
    auto bundle = pqxdh_bundle_from_wire(wire);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->pq_prekey.kind, row.kind) << row.text;
  }
  // The writing direction: the OneTime kind must come out as the one spelling that the reader
  // accepts for it.
  PrekeyBundle one_time = shared_publisher().bundle(false);
  one_time.pq_prekey.kind = PqPreKeyKind::OneTime;
  EXPECT_EQ(pqxdh_bundle_to_wire(one_time).pq_prekey_kind, "oneTime");
}

TEST(PqxdhBundleWire, AnyFieldThatIsNotCanonicalBase64IsAnInvalidCiphertext) {
  const PqxdhBundleWire good = pqxdh_bundle_to_wire(shared_publisher().bundle(true));
  using Member = std::string PqxdhBundleWire::*;
  // Pointers to members let one loop damage each of the six required base64 fields in turn. The
  // optional one-time key is tested separately below.
  const Member fields[] = {&PqxdhBundleWire::identity_dh_public,
                           &PqxdhBundleWire::identity_sign_public,
                           &PqxdhBundleWire::signed_prekey_public,
                           &PqxdhBundleWire::signed_prekey_signature,
                           &PqxdhBundleWire::pq_prekey_public,
                           &PqxdhBundleWire::pq_prekey_signature};
  // The unary plus turns each lambda into a plain function pointer, giving the list a single
  // element type. Removing the padding does change every field: 32 and 1568 bytes leave two over
  // after groups of three and end in one "=", while 64 bytes leave one over and end in two.
  const auto bad_forms = {
      +[](std::string s) { s[1] = '*'; return s; },                    // outside the alphabet
      +[](std::string s) { while (!s.empty() && s.back() == '=') s.pop_back(); return s; },
      +[](std::string s) { return s.insert(4, " "); },                 // white space
      +[](std::string s) { return s + "=="; },                          // padding past the end
  };
  for (std::size_t f = 0; f < std::size(fields); ++f) {
    for (auto bad : bad_forms) {
      // Starts from the good wire each time, so exactly one field is bad.
      PqxdhBundleWire wire = good;
      wire.*fields[f] = bad(wire.*fields[f]);
      auto r = pqxdh_bundle_from_wire(wire);
      ASSERT_FALSE(r) << "field " << f << ": " << wire.*fields[f];
      EXPECT_EQ(crypto_core::error::message(r.error()), "invalid ciphertext");
    }
  }
  PqxdhBundleWire wire = good;
  // The optional key is not required, but when present it must decode like the others.
  wire.one_time_prekey_public = "AAA*";
  auto r = pqxdh_bundle_from_wire(wire);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), crypto_core::error::Error::InvalidCiphertext);

  // Lengths are not the decoder's business.
  wire = good;
  // Four characters without padding decode to three bytes, far from the 32 of a real key. Decoding
  // accepts them; it is verify_prekey_bundle that refuses a signed prekey of the wrong length.
  wire.signed_prekey_public = "AAEC";
  EXPECT_TRUE(pqxdh_bundle_from_wire(wire));
}

TEST(PqxdhBundleWire, ReaderNeedsTheNineFieldsAndUnsigned32BitIds) {
  const Json good = to_json(pqxdh_bundle_to_wire(shared_publisher().bundle(true)));
  for (const char* key : {"identityDhPublic", "identitySignPublic", "signedPrekeyId",
                          "signedPrekeyPublic", "signedPrekeySignature", "pqPrekeyId",
                          "pqPrekeyKind", "pqPrekeyPublic", "pqPrekeySignature"}) {
    Json json = good;
    // Removes one required key at a time, and the message must name exactly that key.
    json.erase(key);
    auto r = support::from_json_text<PqxdhBundleWire>(json.dump());
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().message, std::string("missing field `") + key + "`");
  }
  // Ids must be numbers from 0 to 4294967295, so one above the range, a negative number and a
  // number in quotes are all refused. The optional fields are held to their types as well.
  const struct {
    const char* key;
    Json value;
  } bad_values[] = {{"signedPrekeyId", Json(4294967296ull)},
                    {"pqPrekeyId", Json(-1)},
                    {"oneTimePrekeyId", Json(4294967296ull)},
                    {"signedPrekeyId", Json("3")},
                    {"oneTimePrekeyPublic", Json(5)}};
  for (const auto& row : bad_values) {
    Json json = good;
    json.set(row.key, row.value);
    EXPECT_FALSE(support::from_json_text<PqxdhBundleWire>(json.dump())) << row.key;
  }
  Json extra = good;
  // An unknown key must not stop the reader, so a peer may send fields this code does not know.
  extra.push("futureKey", Json(true));
  EXPECT_TRUE(support::from_json_text<PqxdhBundleWire>(extra.dump()));
  std::string twice = good.dump();
  // Position 1 is just behind the opening brace, so the key now stands in the text twice. The edit
  // is made on the text to put the repeat in front of the original; the reader must refuse it and
  // not pick one of the two values.
  twice.insert(1, R"("pqPrekeyId":1,)");
  auto dup = support::from_json_text<PqxdhBundleWire>(twice);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `pqPrekeyId`");
}

}  // namespace
}  // namespace pqxdh_core
