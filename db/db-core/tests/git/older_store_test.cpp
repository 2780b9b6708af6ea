// A working tree written by an older version of the program, whose
// encrypted documents each carry an Argon2id key of their own (the files
// under fixtures/older-store, sealed by another implementation): it loads,
// a write pass seals only the changed document in the current form and
// leaves the others byte for byte, and the mixed tree loads again.
#include "db_core/encryption.hpp"
#include "db_core/schema_sdl.hpp"
#include "crypto_core/password_envelope.hpp"
#include "git_fixture.hpp"

using namespace db_core;
using namespace gitfx;

namespace {

constexpr const char* kPassword = "older store password";

Schema older_schema() {
  auto s = from_sdl(R"SDL(
schema @app(name: "mail", version: 1) { query: Query }
type Query { _empty: Boolean }
type Secret @document(path: "secret.json") @encrypted { id: ID! value: String }
type Note @document(path: "notes.json") { id: ID! text: String }
type Contact @collection(dir: "contacts") @encrypted { id: ID! name: String }
)SDL");
  EXPECT_TRUE(s.has_value());
  return s.value_or(Schema{});
}

int kdf_of(const std::string& text) {
  auto e = crypto_core::password::read_envelope(text);
  return e ? e->kdf : -1;
}

TEST(OlderStore, LoadsRewritesOnlyWhatChangedAndLoadsMixed) {
  TempDir t;
  const fs::path work = t / "work";
  git_init(work);
  fs::copy(fs::path(DB_CORE_FIXTURES) / "older-store", work, fs::copy_options::recursive);
  const std::string c1 = read_text(work / "contacts/c1.json");
  const std::string secret = read_text(work / "secret.json");
  ASSERT_EQ(kdf_of(c1), 1);

  auto backend = [&](std::optional<std::string> password) {
    return GitBackend::from_parts(work.native(), {}, std::nullopt, std::move(password), older_schema());
  };
  MemoryBackend store;
  ASSERT_TRUE(backend(kPassword).load_into(store));
  EXPECT_EQ(text(store.read("secret.json").value()), "{\n  \"id\": \"s\",\n  \"value\": \"kept since the first version\"\n}");
  EXPECT_EQ(text(store.read("contacts/c1.json").value()), "{\n  \"id\": \"c1\",\n  \"name\": \"Ann\"\n}");
  EXPECT_EQ(text(store.read("contacts/c2.json").value()), "{\n  \"id\": \"c2\",\n  \"name\": \"Ben\"\n}");
  EXPECT_EQ(text(store.read("notes.json").value()), "{\n  \"id\": \"n\",\n  \"text\": \"plain\"\n}");

  // One contact changed and one added: only those two files are written,
  // in the current form; the unchanged older envelopes stay as they are.
  const GitBackend b = backend(kPassword);
  MemoryBackend loaded;
  ASSERT_TRUE(b.load_into(loaded));
  ASSERT_TRUE(loaded.write("contacts/c2.json", "{\n  \"id\": \"c2\",\n  \"name\": \"Benedict\"\n}"));
  ASSERT_TRUE(loaded.write("contacts/c3.json", "{\n  \"id\": \"c3\",\n  \"name\": \"Cleo\"\n}"));
  ASSERT_TRUE(b.flush_from(loaded));
  EXPECT_EQ(read_text(work / "contacts/c1.json"), c1);
  EXPECT_EQ(read_text(work / "secret.json"), secret);
  EXPECT_EQ(kdf_of(read_text(work / "contacts/c2.json")), 2);
  EXPECT_EQ(kdf_of(read_text(work / "contacts/c3.json")), 2);

  MemoryBackend mixed;
  ASSERT_TRUE(backend(kPassword).load_into(mixed));
  EXPECT_EQ(text(mixed.read("contacts/c1.json").value()), "{\n  \"id\": \"c1\",\n  \"name\": \"Ann\"\n}");
  EXPECT_EQ(text(mixed.read("contacts/c2.json").value()), "{\n  \"id\": \"c2\",\n  \"name\": \"Benedict\"\n}");
  EXPECT_EQ(text(mixed.read("contacts/c3.json").value()), "{\n  \"id\": \"c3\",\n  \"name\": \"Cleo\"\n}");

  // Neither form opens under another password.
  for (const char* path : {"contacts/c1.json", "contacts/c2.json"}) {
    auto r = open("not the password", bytes(read_text(work / path)));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), "storage: wrong encryption password or corrupted ciphertext") << path;
  }
  MemoryBackend refused;
  EXPECT_FALSE(backend(std::string("not the password")).load_into(refused));
}

}  // namespace
