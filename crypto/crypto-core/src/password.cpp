#include "crypto_core/password.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "crypto_core/aes.hpp"
#include "crypto_core/random.hpp"
#include "support/secret_bytes.hpp"

namespace crypto_core::password {

using error::Error;

namespace {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

constexpr std::string_view kRecordInfo = "quarn password record v2";

// HKDF-SHA-256 of a password key with a record's salt: the record's key.
Result<support::SecretBytes> record_key(std::span<const std::uint8_t> password_key,
                                        std::span<const std::uint8_t> salt) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return std::unexpected(Error::CryptoFailure);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return std::unexpected(Error::CryptoFailure);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(password_key.data()),
                                        password_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kRecordInfo.data()),
                                        kRecordInfo.size()),
      OSSL_PARAM_construct_end()};
  support::SecretBytes key(aes::key_size);
  const int ok = EVP_KDF_derive(ctx, key.data(), key.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) return std::unexpected(Error::CryptoFailure);
  return key;
}

// The password keys this process derived, each under its key salt, and the
// key salt it seals new records under for each password. Kept as long as
// the process runs or until forgotten; a store read from several devices
// holds one key salt per process that wrote it, and a bounded table keeps a
// mailbox of many writers from growing it without end.
struct PasswordKey {
  support::SecretBytes password;
  Bytes key_salt;
  support::SecretBytes key;
  bool sealing = false;
};

class PasswordKeys {
 public:
  // The password key for (password, key salt), derived the first time.
  Result<support::SecretBytes> key_for(std::string_view password, std::span<const std::uint8_t> key_salt) {
    if (auto hit = find(password, key_salt)) return std::move(*hit);
    // One derivation at a time: threads that need the same key wait for the
    // first one's result instead of each running Argon2id.
    std::lock_guard derive(derive_mu_);
    if (auto hit = find(password, key_salt)) return std::move(*hit);
    auto derived = derive_key(password, key_salt);
    if (!derived) return std::unexpected(derived.error());
    support::SecretBytes key = std::move(*derived);
    insert(password, Bytes(key_salt.begin(), key_salt.end()), key, false);
    return key;
  }

  // This process's key salt for `password` with its key, made the first time.
  Result<std::pair<Bytes, support::SecretBytes>> sealing_key(std::string_view password) {
    if (auto hit = find_sealing(password)) return std::move(*hit);
    std::lock_guard derive(derive_mu_);
    if (auto hit = find_sealing(password)) return std::move(*hit);
    auto salt = random::bytes(salt_size);
    if (!salt) return std::unexpected(Error::RandomnessFailure);
    auto derived = derive_key(password, *salt);
    if (!derived) return std::unexpected(derived.error());
    support::SecretBytes key = std::move(*derived);
    insert(password, *salt, key, true);
    return std::pair{std::move(*salt), std::move(key)};
  }

  // After a record under `key_salt` opened with `password` (so whoever chose
  // that key salt knew the password), new records take it too when this
  // process has none yet: every process and device of one store then seals
  // under one key salt, and a later start derives one key, not one for each
  // run that ever wrote.
  void adopt(std::string_view password, std::span<const std::uint8_t> key_salt) {
    std::lock_guard lock(mu_);
    for (const PasswordKey& k : keys_) {
      if (k.sealing && same_password(k, password)) return;
    }
    for (PasswordKey& k : keys_) {
      if (same_password(k, password) && std::ranges::equal(k.key_salt, key_salt)) {
        k.sealing = true;
        return;
      }
    }
  }

  void clear() {
    std::lock_guard lock(mu_);
    keys_.clear();
  }

 private:
  static constexpr std::size_t kMaxKeys = 64;

  static bool same_password(const PasswordKey& k, std::string_view password) {
    return k.password.size() == password.size() &&
           std::equal(password.begin(), password.end(), k.password.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  }

  std::optional<support::SecretBytes> find(std::string_view password, std::span<const std::uint8_t> key_salt) {
    std::lock_guard lock(mu_);
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
      if (same_password(*it, password) && std::ranges::equal(it->key_salt, key_salt)) {
        // Most recently used last: the table drops from the front.
        std::rotate(it, it + 1, keys_.end());
        return keys_.back().key;
      }
    }
    return std::nullopt;
  }

  std::optional<std::pair<Bytes, support::SecretBytes>> find_sealing(std::string_view password) {
    std::lock_guard lock(mu_);
    for (const PasswordKey& k : keys_) {
      if (k.sealing && same_password(k, password)) return std::pair{k.key_salt, k.key};
    }
    return std::nullopt;
  }

  void insert(std::string_view password, Bytes key_salt, const support::SecretBytes& key, bool sealing) {
    std::lock_guard lock(mu_);
    if (keys_.size() >= kMaxKeys) {
      // The oldest key that new records are not sealed under goes first.
      auto victim = std::ranges::find_if(keys_, [](const PasswordKey& k) { return !k.sealing; });
      keys_.erase(victim != keys_.end() ? victim : keys_.begin());
    }
    PasswordKey k;
    k.password = support::SecretBytes(password.begin(), password.end());
    k.key_salt = std::move(key_salt);
    k.key = key;
    k.sealing = sealing;
    keys_.push_back(std::move(k));
  }

  std::mutex mu_;
  std::mutex derive_mu_;
  std::vector<PasswordKey> keys_;
};

PasswordKeys& password_keys() {
  static PasswordKeys* keys = new PasswordKeys;  // outlives every thread that seals at exit
  return *keys;
}

}  // namespace

Result<Bytes> derive_key(std::string_view password, std::span<const std::uint8_t> salt) {
  if (salt.size() != crypto_pwhash_SALTBYTES || !sodium_ready())
    return std::unexpected(Error::CryptoFailure);
  support::SecretBytes key(aes::key_size);
  if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt.data(),
                    argon2_iterations, std::size_t{argon2_memory_kib} * 1024,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::unexpected(Error::CryptoFailure);
  return key;
}

Result<SaltedKey> new_salted_key(std::string_view password) {
  if (password.empty()) return std::unexpected(Error::InvalidInput);
  auto salt = random::bytes(salt_size);
  if (!salt) return std::unexpected(Error::RandomnessFailure);
  auto derived = derive_key(password, *salt);
  if (!derived) return std::unexpected(derived.error());
  return SaltedKey{std::move(*salt), support::SecretBytes(std::move(*derived))};
}

Result<RecordKey> new_record_key(std::string_view password) {
  if (password.empty()) return std::unexpected(Error::InvalidInput);
  if (!sodium_ready()) return std::unexpected(Error::CryptoFailure);
  auto sealing = password_keys().sealing_key(password);
  if (!sealing) return std::unexpected(sealing.error());
  auto salt = random::bytes(salt_size);
  if (!salt) return std::unexpected(Error::RandomnessFailure);
  auto key = record_key(sealing->second, *salt);
  if (!key) return std::unexpected(key.error());
  return RecordKey{std::move(*salt), std::move(sealing->first), std::move(*key)};
}

void forget_password_keys() { password_keys().clear(); }

Result<PasswordCiphertext> encrypt_record(std::string_view password, std::span<const std::uint8_t> plaintext) {
  auto fresh = new_record_key(password);
  if (!fresh) return std::unexpected(fresh.error());
  auto sealed = aes::encrypt(fresh->key, plaintext);
  if (!sealed) return std::unexpected(sealed.error());
  PasswordCiphertext out;
  out.version = 2;
  out.kdf = 2;
  out.salt = std::move(fresh->salt);
  out.key_salt = std::move(fresh->key_salt);
  out.nonce = sealed->nonce;
  out.ciphertext = sealed->ciphertext;
  return out;
}

Result<PasswordCiphertext> encrypt_bytes(std::string_view password,
                                         std::span<const std::uint8_t> plaintext) {
  auto fresh = new_salted_key(password);
  if (!fresh) return std::unexpected(fresh.error());
  auto sealed = aes::encrypt(fresh->key, plaintext);
  if (!sealed) return std::unexpected(sealed.error());
  PasswordCiphertext out;
  out.salt = std::move(fresh->salt);
  out.nonce = sealed->nonce;
  out.ciphertext = sealed->ciphertext;
  return out;
}

Result<Bytes> decrypt_bytes(std::string_view password, const PasswordCiphertext& record) {
  if (password.empty()) return std::unexpected(Error::InvalidInput);
  const bool v1 = record.version == 1 && record.kdf == 1 && record.key_salt.empty();
  const bool v2 = record.version == 2 && record.kdf == 2 && record.key_salt.size() == salt_size;
  if ((!v1 && !v2) || record.aead != 1 || record.salt.size() != salt_size ||
      record.nonce.size() != aes::nonce_size)
    return std::unexpected(Error::InvalidCiphertext);
  support::SecretBytes key;
  if (v1) {
    auto derived = derive_key(password, record.salt);
    if (!derived) return std::unexpected(derived.error());
    key = std::move(*derived);
  } else {
    if (!sodium_ready()) return std::unexpected(Error::CryptoFailure);
    auto password_key = password_keys().key_for(password, record.key_salt);
    if (!password_key) return std::unexpected(password_key.error());
    auto derived = record_key(*password_key, record.salt);
    if (!derived) return std::unexpected(derived.error());
    key = std::move(*derived);
  }
  auto opened = aes::open(key, record.nonce, {}, record.ciphertext);
  if (!opened) return std::unexpected(Error::DecryptionFailed);
  if (v2) password_keys().adopt(password, record.key_salt);
  return opened;
}

}  // namespace crypto_core::password
