#include <gtest/gtest.h>

#include "helpers.hpp"
#include "mls_core/error.hpp"
#include "mls_core/identity.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace mls_core {
namespace {

using crypto_core::error::Error;
using testing::Person;
using testing::text;

TEST(MlsCoreError, ConvertsByTheOneTable) {
  const struct {
    MlsCoreErrorKind kind;
    std::string_view crypto;
  } table[] = {
      {MlsCoreErrorKind::InvalidMessage, "invalid ciphertext"},
      {MlsCoreErrorKind::InvalidIdentity, "invalid input"},
      {MlsCoreErrorKind::EngineFailure, "crypto failure"},
      {MlsCoreErrorKind::NotApplicationMessage, "decryption failed"},
      {MlsCoreErrorKind::KeyGeneration, "randomness failure"},
      {MlsCoreErrorKind::UnsupportedCipherSuite, "crypto failure"},
  };
  for (const auto& row : table) {
    const MlsCoreError e = make_error(row.kind, "detail");
    EXPECT_EQ(crypto_core::error::message(to_crypto_error(e)), row.crypto) << e.message;
    EXPECT_EQ(e.message, message(row.kind));
  }
}

TEST(MlsIdentity, GenerateRefusesAnEmptyLabel) {
  auto id = generate_identity({});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind, MlsCoreErrorKind::InvalidIdentity);
  EXPECT_EQ(to_crypto_error(id.error()), Error::InvalidInput);
}

TEST(MlsIdentity, GenerateGivesAnEd25519PairAndAnEmptyStore) {
  auto id = generate_identity(text("quarn-00"));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->label, text("quarn-00"));
  EXPECT_EQ(id->signing_secret.size(), 32u);
  EXPECT_EQ(id->signing_public.size(), 32u);
  EXPECT_TRUE(export_identity(*id).key_packages.empty());
  auto other = generate_identity(text("quarn-00"));
  EXPECT_NE(other->signing_public, id->signing_public);
}

TEST(MlsIdentity, ImportRefusesEmptyOrMismatchedKeys) {
  const Person p("quarn-01");
  const Person q("quarn-02");
  struct Case {
    const char* name;
    void (*damage)(MlsIdentityExport&, const MlsIdentityExport&);
  } cases[] = {
      {"empty label", [](MlsIdentityExport& e, const MlsIdentityExport&) { e.label.clear(); }},
      {"empty secret", [](MlsIdentityExport& e, const MlsIdentityExport&) { e.signing_secret.clear(); }},
      {"empty public", [](MlsIdentityExport& e, const MlsIdentityExport&) { e.signing_public.clear(); }},
      {"another's public key",
       [](MlsIdentityExport& e, const MlsIdentityExport& o) { e.signing_public = o.signing_public; }},
  };
  for (const auto& c : cases) {
    MlsIdentityExport e = p.exported;
    c.damage(e, q.exported);
    auto id = import_identity(e);
    ASSERT_FALSE(id) << c.name;
    EXPECT_EQ(id.error().kind, MlsCoreErrorKind::InvalidIdentity) << c.name;
  }
}

TEST(MlsIdentity, KeyPackagesLastAYearAndSurviveTheJsonForm) {
  auto id = generate_identity(text("quarn-03"));
  ASSERT_TRUE(id);
  auto kp1 = generate_key_package(*id);
  auto kp2 = generate_key_package(*id);
  ASSERT_TRUE(kp1 && kp2);
  EXPECT_NE(*kp1, *kp2);
  const MlsIdentityExport e = export_identity(*id);
  ASSERT_EQ(e.key_packages.size(), 2u);
  EXPECT_EQ(e.key_packages[0].key_package_bytes, *kp1);
  EXPECT_EQ(e.key_packages[1].key_package_bytes, *kp2);
  const std::uint64_t now = support::now_ms() / 1000;
  for (const auto& rec : e.key_packages) {
    EXPECT_FALSE(rec.id.empty());
    EXPECT_FALSE(rec.init_key.empty());
    EXPECT_FALSE(rec.leaf_node_key.empty());
    EXPECT_LE(rec.expiration, now + kKeyPackageLifetime);
    EXPECT_GE(rec.expiration + 60, now + kKeyPackageLifetime);
  }

  const std::string json = e.to_json();
  // Byte strings are integer arrays, keys in record order, compact.
  EXPECT_EQ(json.rfind("{\"label\":[113,117,97,114,110,45,48,51],\"signing_secret\":[", 0), 0u) << json;
  EXPECT_NE(json.find("],\"signing_public\":["), std::string::npos);
  EXPECT_NE(json.find("],\"key_packages\":[{\"id\":["), std::string::npos);
  EXPECT_NE(json.find("],\"key_package_bytes\":["), std::string::npos);
  EXPECT_NE(json.find("],\"init_key\":["), std::string::npos);
  EXPECT_NE(json.find("],\"leaf_node_key\":["), std::string::npos);
  EXPECT_NE(json.find("],\"expiration\":" + std::to_string(e.key_packages[0].expiration) + "}"), std::string::npos);
  EXPECT_EQ(json.find(' '), std::string::npos);

  auto back = MlsIdentityExport::from_json(json);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, e);
  auto imported = import_identity(*back);
  ASSERT_TRUE(imported);
  EXPECT_EQ(export_identity(*imported), e);
}

TEST(MlsIdentity, ReaderFollowsTheRecordRules) {
  const Person p("quarn-04");
  const std::string json = p.exported.to_json();
  const struct {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"label":[1],"signing_secret":[2],"signing_public":[3]})", "missing field `key_packages`"},
      {R"({"label":[1],"label":[1],"signing_secret":[2],"signing_public":[3],"key_packages":[]})",
       "duplicate field `label`"},
      {R"({"label":[1],"signing_secret":[2],"signing_public":[3],"key_packages":[],"extra":true})", ""},
      {R"([[1],[2],[3],[]])", ""},
      {R"({"label":"AQ==","signing_secret":[2],"signing_public":[3],"key_packages":[]})", "invalid type"},
      {R"({"label":[1],"signing_secret":[2],"signing_public":[3],"key_packages":[{"id":[1],"key_package_bytes":[2],"init_key":[3],"leaf_node_key":[4]}]})",
       "missing field `expiration`"},
      {R"({"label":[1],"signing_secret":[256],"signing_public":[3],"key_packages":[]})", "invalid value"},
  };
  for (const auto& c : cases) {
    auto r = MlsIdentityExport::from_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }
  }
}

}  // namespace
}  // namespace mls_core
