#include "crypto_core/store_key.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "crypto_core/password_envelope.hpp"
#include "support/encoding.hpp"

namespace {

using crypto_core::Bytes;
using crypto_core::error::Error;
using namespace crypto_core::password;

// Made outside this code base: the Argon2id key of "correct horse" under the
// key salt "Quarn test salt!" (the reference command's, as in the password
// envelope's kStoreGolden record), HKDF-SHA256 of it with the document salt
// "document salt 16" and the info "quarn document at rest", and AES-GCM with
// the nonce "kStoreGolden nonce" over "stored document", all by another
// implementation. Stored documents must keep opening.
constexpr const char* kStoreGolden =
    "{\n"
    "  \"version\": 1,\n"
    "  \"kdf\": 2,\n"
    "  \"aead\": 1,\n"
    "  \"salt\": \"UXVhcm4gdGVzdCBzYWx0IWRvY3VtZW50IHNhbHQgMTY=\",\n"
    "  \"nonce\": \"Z29sZGVuIG5vbmNl\",\n"
    "  \"ciphertext\": \"6FO3OhPpbgXDm3+cU/ELFRHG/zAAicdIMgGaceiGnQ==\"\n"
    "}";

PasswordCiphertext store_record_of(const char* text) {
  auto env = read_envelope(text);
  EXPECT_TRUE(env.has_value());
  auto record = from_envelope(*env);
  EXPECT_TRUE(record.has_value());
  return record.value_or(PasswordCiphertext{});
}

TEST(StoreKey, GoldenRecordOpensAndAWrongPasswordDoesNot) {
  const PasswordCiphertext record = store_record_of(kStoreGolden);
  auto plain = open_sealed("correct horse", record);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(support::to_string(*plain), "stored document");
  EXPECT_EQ(open_sealed("correct horsE", record).error(), Error::DecryptionFailed);
  // Opened again, also after the wrong try: still the same key.
  EXPECT_EQ(support::to_string(open_sealed("correct horse", record).value()), "stored document");
  // The per-document password form is not this record's reader.
  EXPECT_EQ(decrypt_bytes("correct horse", record).error(), Error::InvalidCiphertext);
}

TEST(StoreKey, OneDerivationSealsManyDocumentsThatAllOpen) {
  forget_store_keys();
  const std::size_t before = store_key_derivations();
  std::vector<PasswordCiphertext> sealed;
  for (int i = 0; i < 20; ++i) {
    auto r = seal_under_store_key("many documents", support::to_bytes("document " + std::to_string(i)));
    ASSERT_TRUE(r.has_value());
    sealed.push_back(std::move(*r));
  }
  EXPECT_EQ(store_key_derivations() - before, 1u);
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    const PasswordCiphertext& r = sealed[i];
    EXPECT_EQ((std::array{r.version, r.kdf, r.aead}), (std::array<std::uint8_t, 3>{1, 2, 1}));
    ASSERT_EQ(r.salt.size(), store_salt_size);
    // One key salt, a document salt and a nonce of each document's own.
    EXPECT_TRUE(std::equal(r.salt.begin(), r.salt.begin() + key_salt_size, sealed[0].salt.begin()));
    if (i > 0) {
      EXPECT_NE(r.salt, sealed[0].salt);
      EXPECT_NE(r.nonce, sealed[0].nonce);
    }
    EXPECT_EQ(support::to_string(open_sealed("many documents", r).value()), "document " + std::to_string(i));
  }
  // After a sign-out the keys are gone: opening derives once again, and only once.
  forget_store_keys();
  const std::size_t cleared = store_key_derivations();
  for (const PasswordCiphertext& r : sealed) ASSERT_TRUE(open_sealed("many documents", r).has_value());
  EXPECT_EQ(store_key_derivations() - cleared, 1u);
  // Another password seals under a key salt of its own.
  auto other = seal_under_store_key("another password", support::to_bytes("x")).value();
  EXPECT_FALSE(std::equal(other.salt.begin(), other.salt.begin() + key_salt_size, sealed[0].salt.begin()));
  EXPECT_EQ(open_sealed("many documents", other).error(), Error::DecryptionFailed);
}

TEST(StoreKey, ThreadsOpeningOneStoreDeriveItsKeyOnce) {
  auto sealed = seal_under_store_key("shared by threads", support::to_bytes("body")).value();
  forget_store_keys();
  const std::size_t before = store_key_derivations();
  std::vector<std::thread> threads;
  std::vector<int> opened(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { opened[t] = open_sealed("shared by threads", sealed).has_value() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(opened, std::vector<int>(8, 1));
  EXPECT_EQ(store_key_derivations() - before, 1u);
}

TEST(StoreKey, MalformedRecordsAreRefusedBeforeAnyDerivation) {
  const PasswordCiphertext good = store_record_of(kStoreGolden);
  struct Case {
    const char* what;
    PasswordCiphertext record;
    Error error;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, auto change, Error e) {
    PasswordCiphertext r = good;
    change(r);
    cases.push_back({what, std::move(r), e});
  };
  with("short salt", [](PasswordCiphertext& r) { r.salt.resize(16); }, Error::InvalidCiphertext);
  with("long salt", [](PasswordCiphertext& r) { r.salt.push_back(0); }, Error::InvalidCiphertext);
  with("short nonce", [](PasswordCiphertext& r) { r.nonce.pop_back(); }, Error::InvalidCiphertext);
  with("version 2", [](PasswordCiphertext& r) { r.version = 2; }, Error::InvalidCiphertext);
  with("cipher 2", [](PasswordCiphertext& r) { r.aead = 2; }, Error::InvalidCiphertext);
  with("kdf 3", [](PasswordCiphertext& r) { r.kdf = 3; }, Error::InvalidCiphertext);
  with("flipped body", [](PasswordCiphertext& r) { r.ciphertext[0] ^= 1; }, Error::DecryptionFailed);
  with("other document salt", [](PasswordCiphertext& r) { r.salt.back() ^= 1; }, Error::DecryptionFailed);
  with("no tag", [](PasswordCiphertext& r) { r.ciphertext.resize(8); }, Error::DecryptionFailed);
  for (const Case& c : cases) {
    auto r = open_sealed("correct horse", c.record);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  EXPECT_EQ(open_sealed("", good).error(), Error::InvalidInput);
  EXPECT_EQ(seal_under_store_key("", support::to_bytes("x")).error(), Error::InvalidInput);
}

TEST(StoreKey, OlderPerDocumentRecordsStillOpen) {
  auto old = encrypt_bytes("pw", support::to_bytes("older document")).value();
  EXPECT_EQ(support::to_string(open_sealed("pw", old).value()), "older document");
  EXPECT_EQ(open_sealed("wrong", old).error(), Error::DecryptionFailed);
}

}  // namespace
