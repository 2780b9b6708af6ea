/*
 * Converts documents between their store form and their form in the working tree, where those of
 * encrypted schema types are sealed with a password. flush_bytes and transform_for_flush seal on
 * the way out, and transform_for_load opens on the way in. The schema type a path belongs to
 * decides whether it is sealed; other paths pass unchanged. Nothing is kept between calls: schema
 * and password come with each one.
 */
#include "db_core/encryption.hpp"

#include <array>
#include <string>

#include "crypto_core/password.hpp"
#include "crypto_core/password_envelope.hpp"
#include "db_core/layout.hpp"
#include "support/json.hpp"
#include "unicode.hpp"

namespace db_core {
namespace {

constexpr std::string_view kPasswordRequired =
    "encryption password is required for encrypted schema types";
constexpr std::string_view kWrongPassword = "wrong encryption password or corrupted ciphertext";

// The view borrows the bytes, so it must not outlive them.
std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// These two stay plain under any schema. GitBackend::classify_one depends on that: it reads
// schemaVersion.json from a fetched remote with no password at hand.
bool is_schema_file(std::string_view path) {
  return path == "schema.json" || path == "schemaVersion.json";
}

bool is_encrypted_path(const Schema& schema, std::string_view path) {
  if (is_schema_file(path)) return false;
  // A conflict record holds a version of its document: sealed when that is.
  if (auto target = conflict_record_target(path)) path = *target;
  const TypeDef* type = type_for_path(schema, path);
  return type != nullptr && type->encrypted;
}

// The trimmed password, or nothing when it is absent or only white space.
std::optional<std::string_view> usable_password(std::optional<std::string_view> password) {
  // White space around a password does not count: " abc " and "abc" are the same password, and a
  // blank one is treated as missing. The result points into the caller's string.
  if (!password) return std::nullopt;
  std::string_view trimmed = unicode::trim(*password);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

DbError password_required() { return DbError::storage(kPasswordRequired); }

}  // namespace

// A wrong password and damaged ciphertext share one text, because authenticated decryption fails
// the same way for both.
DbError map_crypto(crypto_core::error::Error error) {
  using crypto_core::error::Error;
  switch (error) {
    case Error::InvalidCiphertext:
    case Error::DecryptionFailed:
      return DbError::storage(kWrongPassword);
    case Error::InvalidInput:
      return DbError::storage(kPasswordRequired);
    case Error::InvalidKey:
    case Error::RandomnessFailure:
    case Error::CryptoFailure:
      break;
  }
  return DbError::storage("encryption: " + crypto_core::error::to_string(error));
}

// Checks the shape only: a JSON object with all six keys. Their values are not looked at; open
// reports those it cannot decode.
bool is_envelope(const Bytes& bytes) {
  auto doc = support::parse_json(as_text(bytes));
  if (!doc || !doc->is_object()) return false;
  static constexpr std::array<std::string_view, 6> keys = {"version", "kdf",   "aead",
                                                           "salt",    "nonce", "ciphertext"};
  for (std::string_view key : keys) {
    if (doc->find(key) == nullptr) return false;
  }
  return true;
}

DbResult<Bytes> open(std::string_view password, const Bytes& envelope) {
  namespace pw = crypto_core::password;
  auto parsed = pw::read_envelope(as_text(envelope));
  if (!parsed) return std::unexpected(DbError::storage("envelope json: " + parsed.error().text()));
  auto record = pw::from_envelope(*parsed);
  if (!record) {
    switch (record.error().field) {
      case pw::EnvelopeField::Salt:
        return std::unexpected(DbError::storage("invalid envelope salt encoding"));
      case pw::EnvelopeField::Nonce:
        return std::unexpected(DbError::storage("invalid envelope nonce encoding"));
      case pw::EnvelopeField::KeySalt:
        return std::unexpected(DbError::storage("invalid envelope key salt encoding"));
      // Leaves the switch to share the return below it.
      case pw::EnvelopeField::Ciphertext:
        break;
    }
    return std::unexpected(DbError::storage("invalid envelope ciphertext encoding"));
  }
  auto plain = pw::decrypt_bytes(password, *record);
  if (!plain) return std::unexpected(map_crypto(plain.error()));
  return Bytes(plain->begin(), plain->end());
}

// There are three outcomes: an error, no value when the file in the tree can stay as it is, or the
// bytes to write there. current is the file's present content, if the caller has read it.
DbResult<std::optional<Bytes>> flush_bytes(const Schema& schema, std::string_view path,
                                           const Bytes& store_bytes,
                                           const std::optional<Bytes>& current,
                                           std::optional<std::string_view> password) {
  if (!is_encrypted_path(schema, path)) {
    if (current && *current == store_bytes) return std::optional<Bytes>{};
    return std::optional<Bytes>{store_bytes};
  }
  auto pass = usable_password(password);
  // A plain file under a type that is now encrypted is no envelope, so it skips this block and is
  // sealed below.
  if (current && is_envelope(*current)) {
    if (!pass) return std::unexpected(password_required());
    // A wrong password fails here, before anything could overwrite a good envelope.
    auto plain = open(*pass, *current);
    if (!plain) return std::unexpected(plain.error());
    // The same plaintext keeps its old envelope, so an unchanged document causes no rewrite and no
    // new commit.
    if (*plain == store_bytes) return std::optional<Bytes>{};
  }
  if (!pass) return std::unexpected(password_required());
  auto sealed = crypto_core::password::seal_envelope(*pass, store_bytes);
  if (!sealed) return std::unexpected(map_crypto(sealed.error()));
  return std::optional<Bytes>{std::move(*sealed)};
}

// Passes no current content, so flush_bytes has nothing to compare with and gives either bytes or
// an error.
DbResult<Bytes> transform_for_flush(const Schema& schema, std::string_view path, Bytes store_bytes,
                                    std::optional<std::string_view> password) {
  auto out = flush_bytes(schema, path, store_bytes, std::nullopt, password);
  if (!out) return std::unexpected(out.error());
  if (*out) return std::move(**out);
  return store_bytes;
}

DbResult<Bytes> transform_for_load(const Schema& schema, std::string_view path, Bytes git_bytes,
                                   std::optional<std::string_view> password) {
  if (!is_encrypted_path(schema, path)) return git_bytes;
  // A file still plain under an encrypted type loads as it is, even without a password.
  // git_bytes_are_current answers false for it, so read_tree leaves it out of the flushed snapshot
  // and the next flush seals it.
  if (!is_envelope(git_bytes)) return git_bytes;
  auto pass = usable_password(password);
  if (!pass) return std::unexpected(password_required());
  return open(*pass, git_bytes);
}

bool git_bytes_are_current(const Schema& schema, std::string_view path, const Bytes& git_bytes) {
  if (!is_encrypted_path(schema, path)) return true;
  return is_envelope(git_bytes);
}

}  // namespace db_core
