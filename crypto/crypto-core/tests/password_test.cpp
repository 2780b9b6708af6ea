#include "crypto_core/password.hpp"

#include <gtest/gtest.h>

#include "crypto_core/password_envelope.hpp"
#include "support/encoding.hpp"

namespace {

using crypto_core::Bytes;
using crypto_core::error::Error;
using namespace crypto_core::password;

// Made outside this code base: the key by the Argon2 reference command
// (argon2 "Quarn test salt!" -id -t 2 -k 19456 -p 1 -l 32, password
// "correct horse"), the body by another AES-GCM implementation with the nonce
// "golden nonce" over "stored document". Stored envelopes must keep opening.
constexpr const char* golden =
    "{\n"
    "  \"version\": 1,\n"
    "  \"kdf\": 1,\n"
    "  \"aead\": 1,\n"
    "  \"salt\": \"UXVhcm4gdGVzdCBzYWx0IQ==\",\n"
    "  \"nonce\": \"Z29sZGVuIG5vbmNl\",\n"
    "  \"ciphertext\": \"ZQMaVH+d0l8dgIMNFkL0QWWtDr6T+rzT+TG8hKU+xg==\"\n"
    "}";

TEST(PasswordEnvelope, GoldenEnvelopeOpensAndIsWrittenBackIdentically) {
  auto env = read_envelope(golden);
  ASSERT_TRUE(env.has_value()) << env.error().text();
  auto record = from_envelope(*env);
  ASSERT_TRUE(record.has_value());
  auto plain = decrypt_bytes("correct horse", *record);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(support::to_string(*plain), "stored document");
  EXPECT_EQ(support::hex_encode(
                derive_key("correct horse", support::to_bytes("Quarn test salt!")).value()),
            "f003f342900e1ddd3eaa9403399eab931acca80db8f227e1d7de4a00dcce6f01");
  EXPECT_EQ(write_envelope(to_envelope(*record)), golden);
  EXPECT_EQ(decrypt_bytes("correct horsE", *record).error(), Error::DecryptionFailed);
}

// The same password key (the golden Argon2id above), then HKDF-SHA-256 with
// the record's salt and the AES-GCM body, both made by another
// implementation (Python's cryptography package).
constexpr const char* golden_v2 =
    "{\n"
    "  \"version\": 2,\n"
    "  \"kdf\": 2,\n"
    "  \"aead\": 1,\n"
    "  \"salt\": \"UmVjb3JkIHNhbHQsIDE2IQ==\",\n"
    "  \"nonce\": \"Z29sZGVuIG5vbmNl\",\n"
    "  \"ciphertext\": \"1k2l1NYDUDuCnMPYJB7rBA0EFpAceuRQOqdo8mszjQ==\",\n"
    "  \"keySalt\": \"UXVhcm4gdGVzdCBzYWx0IQ==\"\n"
    "}";

TEST(PasswordEnvelope, GoldenVersionTwoOpensAndIsWrittenBackIdentically) {
  auto env = read_envelope(golden_v2);
  ASSERT_TRUE(env.has_value()) << env.error().text();
  auto record = from_envelope(*env);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(support::to_string(record->key_salt), "Quarn test salt!");
  auto plain = decrypt_bytes("correct horse", *record);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(support::to_string(*plain), "stored document");
  EXPECT_EQ(write_envelope(to_envelope(*record)), golden_v2);
  // The password key is kept for its key salt, never for a password it was
  // not derived from.
  EXPECT_EQ(decrypt_bytes("correct horsE", *record).error(), Error::DecryptionFailed);
  PasswordCiphertext other_key_salt = *record;
  other_key_salt.key_salt[0] ^= 1;
  EXPECT_EQ(decrypt_bytes("correct horse", other_key_salt).error(), Error::DecryptionFailed);
  forget_password_keys();
  EXPECT_EQ(support::to_string(decrypt_bytes("correct horse", *record).value()), "stored document");
}

// New records are version 2: one process seals under one key salt per
// password, every record with a salt and nonce of its own; after the keys
// are forgotten the records still open and new ones take a new key salt.
TEST(PasswordEnvelope, RecordsOfOneProcessShareTheirKeySaltOnly) {
  forget_password_keys();
  Bytes msg = support::to_bytes("same plaintext");
  auto a = encrypt_record("pw", msg).value();
  auto b = encrypt_record("pw", msg).value();
  auto other = encrypt_record("other pw", msg).value();
  EXPECT_EQ((std::array{a.version, a.kdf, a.aead}), (std::array<std::uint8_t, 3>{2, 2, 1}));
  EXPECT_EQ(a.key_salt.size(), 16u);
  EXPECT_EQ(a.key_salt, b.key_salt);
  EXPECT_NE(a.key_salt, other.key_salt);
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_EQ(decrypt_bytes("pw", a).value(), msg);
  EXPECT_EQ(decrypt_bytes("pw", b).value(), msg);
  EXPECT_EQ(decrypt_bytes("other pw", other).value(), msg);
  EXPECT_EQ(decrypt_bytes("pw", other).error(), Error::DecryptionFailed);
  EXPECT_EQ(encrypt_record("", msg).error(), Error::InvalidInput);

  // A process that starts by opening a record seals under its key salt,
  // so every run of one store shares one; one that has opened nothing draws
  // its own. A record that failed to open is never taken over.
  forget_password_keys();
  EXPECT_EQ(decrypt_bytes("other pw", a).error(), Error::DecryptionFailed);
  EXPECT_EQ(decrypt_bytes("pw", a).value(), msg);
  EXPECT_EQ(encrypt_record("pw", msg).value().key_salt, a.key_salt);
  EXPECT_NE(encrypt_record("other pw", msg).value().key_salt, a.key_salt);
  forget_password_keys();
  auto c = encrypt_record("pw", msg).value();
  EXPECT_NE(c.key_salt, a.key_salt);
  EXPECT_EQ(decrypt_bytes("pw", c).value(), msg);
  EXPECT_EQ(decrypt_bytes("pw", a).value(), msg);
  EXPECT_EQ(encrypt_record("pw", msg).value().key_salt, c.key_salt);

  // Identifiers and lengths of a version 2 record.
  struct Case {
    const char* what;
    void (*change)(PasswordCiphertext&);
  };
  const Case cases[] = {
      {"version 2 with kdf 1", [](PasswordCiphertext& r) { r.kdf = 1; }},
      {"version 1 with kdf 2", [](PasswordCiphertext& r) { r.version = 1; }},
      {"version 1 with a key salt", [](PasswordCiphertext& r) { r.version = r.kdf = 1; }},
      {"no key salt", [](PasswordCiphertext& r) { r.key_salt.clear(); }},
      {"15-byte key salt", [](PasswordCiphertext& r) { r.key_salt.pop_back(); }},
      {"aead 2", [](PasswordCiphertext& r) { r.aead = 2; }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    PasswordCiphertext r = a;
    k.change(r);
    EXPECT_EQ(decrypt_bytes("pw", r).error(), Error::InvalidCiphertext);
  }
}

TEST(PasswordEnvelope, SealTwiceDiffersAndBothOpen) {
  Bytes msg = support::to_bytes("same plaintext");
  auto a = encrypt_bytes("pw", msg).value();
  auto b = encrypt_bytes("pw", msg).value();
  EXPECT_EQ(a.salt.size(), 16u);
  EXPECT_EQ(a.nonce.size(), 12u);
  EXPECT_EQ(a.ciphertext.size(), msg.size() + 16);
  EXPECT_EQ((std::array{a.version, a.kdf, a.aead}), (std::array<std::uint8_t, 3>{1, 1, 1}));
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ciphertext, b.ciphertext);
  EXPECT_EQ(decrypt_bytes("pw", a).value(), msg);
  EXPECT_EQ(decrypt_bytes("pw", b).value(), msg);
}

TEST(PasswordEnvelope, EmptyPlaintextAndWrittenLayout) {
  auto record = encrypt_bytes(" ", {});  // one space is a password here
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->ciphertext.size(), 16u);
  std::string text = write_envelope(to_envelope(*record));
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"kdf\": 1,\n  \"aead\": 1,\n  \"salt\": \"", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 2), "\n}");
  auto env = read_envelope(text).value();
  EXPECT_EQ(env.salt.size(), 24u);
  EXPECT_EQ(env.nonce.size(), 16u);
  EXPECT_EQ(env.ciphertext.size(), 24u);
  EXPECT_TRUE(decrypt_bytes(" ", from_envelope(env).value()).value().empty());
}

// The envelope sealed straight into its buffer is the one the record's
// writer gives, and opens; sizes around base64's groups of three.
TEST(PasswordEnvelope, SealedEnvelopeIsTheWrittenOne) {
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 1000u, 70000u}) {
    Bytes msg(size);
    for (std::size_t i = 0; i < size; ++i) msg[i] = static_cast<std::uint8_t>(i * 7 + 3);
    auto sealed = seal_envelope("pw", msg);
    ASSERT_TRUE(sealed.has_value()) << size;
    const std::string text = support::to_string(*sealed);
    auto env = read_envelope(text);
    ASSERT_TRUE(env.has_value()) << size;
    EXPECT_EQ(write_envelope(*env), text) << size;
    auto record = from_envelope(*env);
    ASSERT_TRUE(record.has_value()) << size;
    EXPECT_EQ(record->version, 2) << size;
    EXPECT_EQ(text.rfind("{\n  \"version\": 2,\n  \"kdf\": 2,\n  \"aead\": 1,\n  \"salt\": \"", 0), 0u) << size;
    EXPECT_EQ(decrypt_bytes("pw", *record).value(), msg) << size;
    EXPECT_EQ(decrypt_bytes("pW", *record).error(), Error::DecryptionFailed) << size;
  }
  EXPECT_EQ(seal_envelope("", Bytes{1}).error(), Error::InvalidInput);
}

TEST(PasswordEnvelope, RecordRefusals) {
  EXPECT_EQ(encrypt_bytes("", Bytes{1}).error(), Error::InvalidInput);
  auto good = encrypt_bytes("pw", support::to_bytes("data")).value();
  // The empty password is refused before the record is looked at.
  PasswordCiphertext broken = good;
  broken.kdf = 9;
  EXPECT_EQ(decrypt_bytes("", broken).error(), Error::InvalidInput);

  struct Case {
    const char* what;
    void (*change)(PasswordCiphertext&);
    Error expected;
  };
  const Case cases[] = {
      {"kdf 2", [](PasswordCiphertext& r) { r.kdf = 2; }, Error::InvalidCiphertext},
      {"version 0", [](PasswordCiphertext& r) { r.version = 0; }, Error::InvalidCiphertext},
      {"aead 2", [](PasswordCiphertext& r) { r.aead = 2; }, Error::InvalidCiphertext},
      {"15-byte salt", [](PasswordCiphertext& r) { r.salt.pop_back(); }, Error::InvalidCiphertext},
      {"17-byte salt", [](PasswordCiphertext& r) { r.salt.push_back(0); }, Error::InvalidCiphertext},
      {"11-byte nonce", [](PasswordCiphertext& r) { r.nonce.pop_back(); }, Error::InvalidCiphertext},
      {"altered ciphertext", [](PasswordCiphertext& r) { r.ciphertext[0] ^= 1; },
       Error::DecryptionFailed},
      {"altered tag", [](PasswordCiphertext& r) { r.ciphertext.back() ^= 0x80; },
       Error::DecryptionFailed},
      {"altered salt", [](PasswordCiphertext& r) { r.salt[3] ^= 1; }, Error::DecryptionFailed},
      {"cut ciphertext", [](PasswordCiphertext& r) { r.ciphertext.resize(10); },
       Error::DecryptionFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PasswordCiphertext r = good;
    c.change(r);
    EXPECT_EQ(decrypt_bytes("pw", r).error(), c.expected);
  }
  EXPECT_EQ(decrypt_bytes("wrong", good).error(), Error::DecryptionFailed);
}

TEST(PasswordEnvelope, ReaderRules) {
  const std::string salt = "AAAAAAAAAAAAAAAAAAAAAA==", nonce = "AAAAAAAAAAAAAAAA";
  auto obj = [&](const std::string& extra_or_override) {
    return "{\"version\":1,\"kdf\":1,\"aead\":1,\"salt\":\"" + salt + "\",\"nonce\":\"" + nonce +
           "\",\"ciphertext\":\"AAAAAAAAAAAAAAAAAAAAAA==\"" + extra_or_override + "}";
  };
  // Accepted: a seventh key, any member order, the positional form, trailing white space.
  EXPECT_TRUE(read_envelope(obj(",\"note\":[1,{}]")).has_value());
  EXPECT_TRUE(read_envelope("{\"ciphertext\":\"\",\"nonce\":\"\",\"salt\":\"\",\"aead\":1,"
                            "\"kdf\":1,\"version\":1}")
                  .has_value());
  auto positional = read_envelope("[1,2,3,\"s\",\"n\",\"c\"]  \n");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(*positional, (EnvelopeJson{1, 2, 3, "s", "n", "c", ""}));

  struct Case {
    const char* what;
    std::string text;
    const char* message;  // beginning of the reader's message
  };
  const Case refused[] = {
      {"version 256", "{\"version\":256,\"kdf\":1,\"aead\":1,\"salt\":\"\",\"nonce\":\"\",\"ciphertext\":\"\"}",
       "invalid value: integer `256`"},
      {"version -1", "{\"version\":-1,\"kdf\":1,\"aead\":1,\"salt\":\"\",\"nonce\":\"\",\"ciphertext\":\"\"}",
       "invalid value: integer `-1`"},
      {"kdf 1.0", "{\"version\":1,\"kdf\":1.0,\"aead\":1,\"salt\":\"\",\"nonce\":\"\",\"ciphertext\":\"\"}",
       "invalid type: floating point"},
      {"salt a number", "{\"version\":1,\"kdf\":1,\"aead\":1,\"salt\":5,\"nonce\":\"\",\"ciphertext\":\"\"}",
       "invalid type: integer `5`"},
      {"no aead", "{\"version\":1,\"kdf\":1,\"salt\":\"\",\"nonce\":\"\",\"ciphertext\":\"\"}",
       "missing field `aead`"},
      {"kdf twice", "{\"version\":1,\"kdf\":1,\"kdf\":1,\"aead\":1,\"salt\":\"\",\"nonce\":\"\",\"ciphertext\":\"\"}",
       "duplicate field `kdf`"},
      {"short array", "[1,1,1,\"\",\"\"]", "invalid length 5"},
      {"trailing text", obj("") + " x", ""},
      {"not json", "version=1", ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    auto r = read_envelope(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
  }
}

TEST(PasswordEnvelope, Base64MembersDecodeInOrder) {
  EnvelopeJson e{1, 1, 1, "AAAAAAAAAAAAAAAAAAAAAA==", "AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAA==", ""};
  ASSERT_TRUE(from_envelope(e).has_value());
  struct Case {
    const char* what;
    EnvelopeJson envelope;
    EnvelopeField field;
  };
  const Case cases[] = {
      {"salt without padding", {1, 1, 1, "AAAAAAAAAAAAAAAAAAAAAA", e.nonce, "!", ""}, EnvelopeField::Salt},
      {"nonce with a space", {1, 1, 1, e.salt, "AAAA AAAAAAAAAAA", "!", ""}, EnvelopeField::Nonce},
      {"ciphertext unused bits", {1, 1, 1, e.salt, e.nonce, "AB==", ""}, EnvelopeField::Ciphertext},
      {"key salt with a dot", {2, 2, 1, e.salt, e.nonce, e.ciphertext, "AAAA.AAAAAAAAAAAAAAAAA=="},
       EnvelopeField::KeySalt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = from_envelope(c.envelope);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().field, c.field);
    EXPECT_FALSE(r.error().message.empty());
  }
  // Lengths and identifiers are checked when opening, not when decoding.
  EnvelopeJson short_salt = e;
  short_salt.salt = support::base64_encode(Bytes(15, 0));
  short_salt.kdf = 2;
  auto record = from_envelope(short_salt);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(decrypt_bytes("pw", *record).error(), Error::InvalidCiphertext);
}

}  // namespace
