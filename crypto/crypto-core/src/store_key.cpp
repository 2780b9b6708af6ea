/*
 * Seals and opens documents under a password without repeating the slow Argon2id step for each
 * one. A process-wide table keeps recently derived keys, looked up by key salt and a keyed digest
 * of the password. Each document is then encrypted under its own AES key, which HKDF makes from
 * the kept key and a fresh document salt. The table lock covers only lookups and salt draws, while
 * a derivation runs under the lock of its own slot. Both salts travel in the record, so another
 * process can open it with the password alone.
 */
#include "crypto_core/store_key.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "crypto_core/aes.hpp"
#include "crypto_core/random.hpp"
#include "support/secret_bytes.hpp"

namespace crypto_core::password {

using error::Error;

namespace {

constexpr std::string_view kInfo = "quarn document at rest";
// Enough for every store of a session and the devices it merged with.
constexpr std::size_t kKeptKeys = 32;

// One Argon2id key, derived once by whoever needs it first; the others wait
// for it on its own lock, not on the table's.
struct Slot {
  std::mutex lock;
  std::optional<support::SecretBytes> key;
};

// The entry identifies a password by digest and does not hold the password. The slot is shared so
// that a thread still deriving keeps it alive after the entry has been dropped from the table.
struct Kept {
  Bytes key_salt;
  Bytes digest;
  std::shared_ptr<Slot> slot;
};

struct Table {
  std::mutex lock;
  support::SecretBytes digest_key;
  std::deque<Kept> keys;  // most recent first
  // The key salt this process seals under, per password digest.
  std::deque<std::pair<Bytes, Bytes>> sealing;
};

// Counts derivations that succeeded. A key found in its slot adds nothing.
std::atomic<std::size_t> g_derivations{0};

Table& table() {
  static Table t;
  return t;
}

bool sodium_ready() {
  // sodium_init returns 1 when the library was already initialised, which is as good as 0. Only a
  // negative value is a failure, and the first outcome is kept for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Must be called with the table locked.
Result<Bytes> password_digest(Table& t, std::string_view password) {
  // The key is drawn once and then stays. A new one would change the digest of every password and
  // leave the entries already in the table unreachable.
  if (t.digest_key.empty()) {
    auto k = random::bytes(crypto_generichash_KEYBYTES);
    if (!k) return std::unexpected(Error::RandomnessFailure);
    t.digest_key = std::move(*k);
  }
  Bytes out(crypto_generichash_BYTES);
  if (crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(password.data()),
                         password.size(), t.digest_key.data(), t.digest_key.size()) != 0)
    return std::unexpected(Error::CryptoFailure);
  return out;
}

// Must be called with the table locked.
std::shared_ptr<Slot> slot_for(Table& t, const Bytes& key_salt, const Bytes& digest) {
  auto it = std::find_if(t.keys.begin(), t.keys.end(),
                         [&](const Kept& k) { return k.key_salt == key_salt && k.digest == digest; });
  // A hit moves to the front, so the back is always the entry unused for longest. The entry is
  // moved out first because erase destroys it and invalidates the iterator.
  if (it != t.keys.end()) {
    Kept kept = std::move(*it);
    t.keys.erase(it);
    t.keys.push_front(std::move(kept));
    return t.keys.front().slot;
  }
  // The new slot is still empty. The caller fills it after letting go of the table lock.
  t.keys.push_front(Kept{key_salt, digest, std::make_shared<Slot>()});
  // With 32 entries held, a 33rd pushes out the least recently used one, whose key must be derived
  // again if it is wanted later.
  if (t.keys.size() > kKeptKeys) t.keys.pop_back();
  return t.keys.front().slot;
}

// Threads that want the same key queue on the slot lock, and the later ones find it filled. A
// failed derivation leaves the slot empty, so the next caller tries again.
Result<support::SecretBytes> argon_key(Slot& slot, std::string_view password, std::span<const std::uint8_t> key_salt) {
  const std::lock_guard held(slot.lock);
  if (!slot.key) {
    auto derived = derive_key(password, key_salt);
    if (!derived) return std::unexpected(derived.error());
    g_derivations.fetch_add(1, std::memory_order_relaxed);
    slot.key = support::SecretBytes(std::move(*derived));
  }
  // The caller gets a copy, which stays valid after the lock is released and the slot is gone.
  return *slot.key;
}

// The result depends on the store key, the document salt and kInfo. Changing any of them, the info
// text included, yields another key, and documents sealed before would no longer open.
Result<support::SecretBytes> document_key(std::span<const std::uint8_t> store_key,
                                          std::span<const std::uint8_t> document_salt) {
  // The algorithm is looked up once and shared by later calls, while each call has its own
  // context.
  static EVP_KDF* const hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (hkdf == nullptr) return std::unexpected(Error::CryptoFailure);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(hkdf);
  if (ctx == nullptr) return std::unexpected(Error::CryptoFailure);
  // OSSL_PARAM wants a mutable char pointer, hence the local array. The length 0 below tells
  // OpenSSL to measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(store_key.data()),
                                        store_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(document_salt.data()),
                                        document_salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kInfo.data()), kInfo.size()),
      OSSL_PARAM_construct_end()};
  support::SecretBytes key(aes::key_size);
  const int ok = EVP_KDF_derive(ctx, key.data(), key.size(), params);
  // The context is freed before the result is examined, so both outcomes release it.
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) return std::unexpected(Error::CryptoFailure);
  return key;
}

// The Argon2id key of a key salt for `password`, derived at most once.
Result<support::SecretBytes> store_key(std::string_view password, const Bytes& key_salt) {
  std::shared_ptr<Slot> slot;
  {
    // The block ends the table lock before argon_key runs. Otherwise one slow derivation would
    // hold up every other password.
    Table& t = table();
    const std::lock_guard held(t.lock);
    auto digest = password_digest(t, password);
    if (!digest) return std::unexpected(digest.error());
    slot = slot_for(t, key_salt, *digest);
  }
  return argon_key(*slot, password, key_salt);
}

// The key salt this process seals under for `password`: drawn at the first
// seal with it.
Result<Bytes> sealing_salt(std::string_view password) {
  Table& t = table();
  const std::lock_guard held(t.lock);
  auto digest = password_digest(t, password);
  if (!digest) return std::unexpected(digest.error());
  // Reusing the salt is what lets all documents sealed with this password share one Argon2id run.
  // A hit is not moved to the front, so the entry dropped at the limit is the one drawn earliest.
  for (const auto& [d, salt] : t.sealing)
    if (d == *digest) return salt;
  auto salt = random::bytes(key_salt_size);
  if (!salt) return std::unexpected(Error::RandomnessFailure);
  t.sealing.emplace_front(std::move(*digest), *salt);
  if (t.sealing.size() > kKeptKeys) t.sealing.pop_back();
  return *salt;
}

}  // namespace

Result<PasswordCiphertext> seal_under_store_key(std::string_view password, std::span<const std::uint8_t> plaintext) {
  if (password.empty()) return std::unexpected(Error::InvalidInput);
  if (!sodium_ready()) return std::unexpected(Error::CryptoFailure);
  auto key_salt = sealing_salt(password);
  if (!key_salt) return std::unexpected(key_salt.error());
  auto master = store_key(password, *key_salt);
  if (!master) return std::unexpected(master.error());
  auto own_salt = random::bytes(salt_size);
  if (!own_salt) return std::unexpected(Error::RandomnessFailure);
  auto key = document_key(*master, *own_salt);
  if (!key) return std::unexpected(key.error());
  auto sealed = aes::encrypt(*key, plaintext);
  if (!sealed) return std::unexpected(sealed.error());
  PasswordCiphertext out;
  out.kdf = kdf_store_key;
  // The key salt comes first and the document salt after it. open_sealed splits the field at
  // key_salt_size, so the order is part of the stored format.
  out.salt = std::move(*key_salt);
  out.salt.insert(out.salt.end(), own_salt->begin(), own_salt->end());
  out.nonce = sealed->nonce;
  out.ciphertext = sealed->ciphertext;
  return out;
}

Result<Bytes> open_sealed(std::string_view password, const PasswordCiphertext& record) {
  // Records made with another kdf do not use the table and go to decrypt_bytes with the password
  // itself.
  if (record.kdf != kdf_store_key) return decrypt_bytes(password, record);
  if (password.empty()) return std::unexpected(Error::InvalidInput);
  // The salt length has to be checked before the field is split below, since a shorter one would
  // be read past its end.
  if (record.version != 1 || record.aead != 1 || record.salt.size() != store_salt_size ||
      record.nonce.size() != aes::nonce_size)
    return std::unexpected(Error::InvalidCiphertext);
  if (!sodium_ready()) return std::unexpected(Error::CryptoFailure);
  const Bytes key_salt(record.salt.begin(), record.salt.begin() + key_salt_size);
  // The key salt is taken from the record, not from the sealing list. A document sealed by this
  // process finds its key still kept, while one from elsewhere costs a derivation the first time.
  auto master = store_key(password, key_salt);
  if (!master) return std::unexpected(master.error());
  auto key = document_key(*master, std::span(record.salt).subspan(key_salt_size));
  if (!key) return std::unexpected(key.error());
  auto opened = aes::open(*key, record.nonce, {}, record.ciphertext);
  if (!opened) return std::unexpected(Error::DecryptionFailed);
  return opened;
}

// The next seal draws a new key salt and derives again. The digest key and the derivation count
// stay, and a thread already holding a slot finishes with it undisturbed.
void forget_store_keys() {
  Table& t = table();
  const std::lock_guard held(t.lock);
  t.keys.clear();
  t.sealing.clear();
}

std::size_t store_key_derivations() { return g_derivations.load(std::memory_order_relaxed); }

}  // namespace crypto_core::password
