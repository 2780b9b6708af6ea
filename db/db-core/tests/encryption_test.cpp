#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "crypto_core/password.hpp"
#include "crypto_core/password_envelope.hpp"
#include "db_core/encryption.hpp"
#include "db_core/schema_sdl.hpp"
#include "support/json.hpp"

namespace db_core {
namespace {

constexpr const char* kSdl = R"SDL(
schema @app(name: "mail", version: 1) { query: Query }
type Query { _empty: Boolean }
type Secrets @document(path: "secrets.json") @encrypted { id: ID! key: String }
type Contact @collection(dir: "contacts") @encrypted { id: ID! name: String }
type Note @collection(dir: "notes") { id: ID! text: String }
)SDL";

const Schema& schema() {
  static const Schema s = [] {
    auto r = from_sdl(kSdl);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return *r;
  }();
  return s;
}

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

const std::string kPlain = "{\n  \"id\": \"c1\",\n  \"name\": \"Ann\"\n}";

std::string storage_message(const DbError& e) {
  const auto* s = e.get_if<DbError::Storage>();
  return s ? s->message : "not a storage error: " + e.message();
}

Bytes seal(std::string_view path, std::string_view password) {
  auto out = transform_for_flush(schema(), path, bytes(kPlain), password);
  EXPECT_TRUE(out.has_value());
  return out.value_or(Bytes{});
}

TEST(Encryption, PlainPathsPassUnchangedAndSkipIdenticalFiles) {
  for (std::string_view path : {"notes/n1.json", ".gitignore", "contacts/.keep", "schema.json",
                                "schemaVersion.json"}) {
    auto same = flush_bytes(schema(), path, bytes(kPlain), bytes(kPlain), std::nullopt);
    ASSERT_TRUE(same.has_value()) << path;
    EXPECT_FALSE(same->has_value()) << path;
    std::string changed = kPlain;
    changed.back() = ']';
    auto diff = flush_bytes(schema(), path, bytes(kPlain), bytes(changed), std::nullopt);
    ASSERT_TRUE(diff.has_value() && diff->has_value()) << path;
    EXPECT_EQ(text(**diff), kPlain);
    EXPECT_TRUE(git_bytes_are_current(schema(), path, bytes(kPlain))) << path;
    auto load = transform_for_load(schema(), path, bytes(kPlain), std::nullopt);
    ASSERT_TRUE(load.has_value());
    EXPECT_EQ(text(*load), kPlain);
  }
  // Only the exact root names are schema files.
  Schema with_root_type = schema();
  TypeDef t;
  t.name = "Stamp";
  t.storage = StorageKind::document("schema.json");
  t.encrypted = true;
  t.fields = {FieldDef{"id", FieldType::Id, true}};
  with_root_type.types.push_back(t);
  auto out = flush_bytes(with_root_type, "schema.json", bytes(kPlain), std::nullopt, std::nullopt);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(text(**out), kPlain);
}

TEST(Encryption, SealedEnvelopeHasTheStoredLayoutAndOpens) {
  Bytes env = seal("contacts/c1.json", "pw");
  std::string t = text(env);
  EXPECT_TRUE(t.starts_with("{\n  \"version\": 2,\n  \"kdf\": 2,\n  \"aead\": 1,\n  \"salt\": \""))
      << t;
  EXPECT_TRUE(t.ends_with("\"\n}")) << t;
  EXPECT_NE(t.find(",\n  \"keySalt\": \""), std::string::npos) << t;
  EXPECT_TRUE(is_envelope(env));
  EXPECT_TRUE(git_bytes_are_current(schema(), "contacts/c1.json", env));
  EXPECT_FALSE(git_bytes_are_current(schema(), "contacts/c1.json", bytes(kPlain)));
  auto back = transform_for_load(schema(), "contacts/c1.json", env, "pw");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(text(*back), kPlain);

  // A second seal of the same text differs in every sealed member.
  Bytes env2 = seal("secrets.json", "pw");
  auto a = crypto_core::password::read_envelope(text(env));
  auto b = crypto_core::password::read_envelope(text(env2));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->salt, b->salt);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  auto back2 = transform_for_load(schema(), "secrets.json", env2, "pw");
  ASSERT_TRUE(back2.has_value());
  EXPECT_EQ(text(*back2), kPlain);
}

TEST(Encryption, GoldenEnvelopeReadsBackAndIsKeptWhileUnchanged) {
  // Made once with the password "correct horse"; must keep opening.
  const std::string golden =
      "{\n"
      "  \"version\": 1,\n"
      "  \"kdf\": 1,\n"
      "  \"aead\": 1,\n"
      "  \"salt\": \"Xoc/iQSSDZdEmLV6WFazwQ==\",\n"
      "  \"nonce\": \"NfSXL7+ZRI6KtJty\",\n"
      "  \"ciphertext\": "
      "\"ZsZ2ZKCQSr+979mGJ0uxAGSHPzNDnh9v0g4Mg/Q6vO2NyzGIigY1VfVuQea4+eoL4A==\"\n"
      "}";
  auto opened = open("correct horse", bytes(golden));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(text(*opened), kPlain);

  // Flushed unchanged: nothing to write, whatever white space surrounds the password.
  for (std::string_view pw : {"correct horse", "  correct horse\t", "\u3000correct horse\n"}) {
    auto out = flush_bytes(schema(), "contacts/c1.json", bytes(kPlain), bytes(golden), pw);
    ASSERT_TRUE(out.has_value()) << pw;
    EXPECT_FALSE(out->has_value()) << pw;
  }
  // One field changed: a fresh envelope, in the version new records take.
  std::string changed = "{\n  \"id\": \"c1\",\n  \"name\": \"Bob\"\n}";
  auto out = flush_bytes(schema(), "contacts/c1.json", bytes(changed), bytes(golden), "correct horse");
  ASSERT_TRUE(out.has_value() && out->has_value());
  auto old_env = crypto_core::password::read_envelope(golden);
  auto new_env = crypto_core::password::read_envelope(text(**out));
  ASSERT_TRUE(old_env && new_env);
  EXPECT_NE(old_env->salt, new_env->salt);
  EXPECT_NE(old_env->nonce, new_env->nonce);
  EXPECT_NE(old_env->ciphertext, new_env->ciphertext);
  EXPECT_EQ(new_env->version, 2);
  EXPECT_FALSE(new_env->key_salt.empty());
  auto reopened = open("correct horse", **out);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(text(*reopened), changed);
}

TEST(Encryption, WrongOrMissingPasswordIsRefused) {
  const std::string required = "encryption password is required for encrypted schema types";
  const std::string wrong = "wrong encryption password or corrupted ciphertext";
  Bytes env = seal("contacts/c1.json", "right");

  auto flushed = flush_bytes(schema(), "contacts/c1.json", bytes(kPlain), env, "other");
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(storage_message(flushed.error()), wrong);
  EXPECT_EQ(flushed.error().message(), "storage: " + wrong);
  auto loaded = transform_for_load(schema(), "contacts/c1.json", env, "other");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(storage_message(loaded.error()), wrong);

  for (std::optional<std::string_view> pw : {std::optional<std::string_view>{},
                                             std::optional<std::string_view>{""},
                                             std::optional<std::string_view>{" \t\n"}}) {
    auto no_current = flush_bytes(schema(), "contacts/c1.json", bytes(kPlain), std::nullopt, pw);
    ASSERT_FALSE(no_current.has_value());
    EXPECT_EQ(storage_message(no_current.error()), required);
    auto with_env = flush_bytes(schema(), "contacts/c1.json", bytes(kPlain), env, pw);
    ASSERT_FALSE(with_env.has_value());
    EXPECT_EQ(storage_message(with_env.error()), required);
    auto load = transform_for_load(schema(), "contacts/c1.json", env, pw);
    ASSERT_FALSE(load.has_value());
    EXPECT_EQ(storage_message(load.error()), required);
    // Plain bytes of an encrypted type load as they are, password or not.
    auto plain = transform_for_load(schema(), "contacts/c1.json", bytes(kPlain), pw);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(text(*plain), kPlain);
    // An envelope under a plain type's path is just a file.
    auto other = transform_for_load(schema(), "notes/n1.json", env, pw);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(*other, env);
  }
  // Plain bytes found where an envelope belongs are sealed on the next flush.
  auto sealed = flush_bytes(schema(), "contacts/c1.json", bytes(kPlain), bytes(kPlain), "right");
  ASSERT_TRUE(sealed.has_value() && sealed->has_value());
  EXPECT_TRUE(is_envelope(**sealed));
}

TEST(Encryption, EnvelopeRecognition) {
  const std::string six =
      R"({"version":1,"kdf":1,"aead":1,"salt":"x","nonce":"y","ciphertext":"z")";
  struct Case {
    std::string text;
    bool envelope;
  } cases[] = {
      {six + "}", true},
      {six + R"(,"extra":[1,2]})", true},
      {R"({"version":"a","kdf":null,"aead":1,"salt":1,"nonce":2,"ciphertext":3})", true},
      {R"({"version":1,"kdf":1,"aead":1,"salt":"x","nonce":"y"})", false},
      {R"([1,1,1,"x","y","z"])", false},
      {R"("version")", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_envelope(bytes(c.text)), c.envelope) << c.text;
}

TEST(Encryption, BrokenEnvelopesReportTheirFirstFault) {
  auto good = crypto_core::password::read_envelope(text(seal("contacts/c1.json", "pw")));
  ASSERT_TRUE(good.has_value());
  auto write = [](crypto_core::password::EnvelopeJson e) {
    return bytes(crypto_core::password::write_envelope(e));
  };
  auto with = [&](auto change) {
    auto e = *good;
    change(e);
    return write(e);
  };
  struct Case {
    std::string name;
    Bytes envelope;
    std::string message;
  } cases[] = {
      {"bad salt and nonce", with([](auto& e) { e.salt = "!!"; e.nonce = "!!"; }),
       "invalid envelope salt encoding"},
      {"bad nonce", with([](auto& e) { e.nonce = "AAA"; }), "invalid envelope nonce encoding"},
      {"bad ciphertext", with([](auto& e) { e.ciphertext = "A==="; }),
       "invalid envelope ciphertext encoding"},
      {"short salt", with([](auto& e) { e.salt = "AAAAAAAAAAA="; }),
       "wrong encryption password or corrupted ciphertext"},
      {"version 3", with([](auto& e) { e.version = 3; }),
       "wrong encryption password or corrupted ciphertext"},
      {"version 1 with a key salt", with([](auto& e) { e.version = 1; e.kdf = 1; }),
       "wrong encryption password or corrupted ciphertext"},
      {"bad key salt", with([](auto& e) { e.key_salt = "AA.A"; }), "invalid envelope key salt encoding"},
      {"altered ciphertext",
       with([](auto& e) { e.ciphertext[0] = e.ciphertext[0] == 'A' ? 'B' : 'A'; }),
       "wrong encryption password or corrupted ciphertext"},
  };
  for (const auto& c : cases) {
    auto r = open("pw", c.envelope);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(storage_message(r.error()), c.message) << c.name;
  }
  for (std::string_view bad :
       {R"({"version":"1","kdf":1,"aead":1,"salt":"","nonce":"","ciphertext":""})",
        R"({"version":256,"kdf":1,"aead":1,"salt":"","nonce":"","ciphertext":""})",
        R"({"version":1,"version":1,"kdf":1,"aead":1,"salt":"","nonce":"","ciphertext":""})"}) {
    auto r = transform_for_load(schema(), "contacts/c1.json", bytes(bad), "pw");
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(storage_message(r.error()).starts_with("envelope json: ")) << r.error().message();
  }
}

TEST(Encryption, CryptoKindsMapToStoreMessages) {
  using crypto_core::error::Error;
  struct Case {
    Error kind;
    std::string message;
  } cases[] = {
      {Error::InvalidCiphertext, "wrong encryption password or corrupted ciphertext"},
      {Error::DecryptionFailed, "wrong encryption password or corrupted ciphertext"},
      {Error::InvalidInput, "encryption password is required for encrypted schema types"},
      {Error::InvalidKey, "encryption: invalid key"},
      {Error::RandomnessFailure, "encryption: randomness failure"},
      {Error::CryptoFailure, "encryption: crypto failure"},
  };
  for (const auto& c : cases) EXPECT_EQ(storage_message(map_crypto(c.kind)), c.message);
}

}  // namespace
}  // namespace db_core
