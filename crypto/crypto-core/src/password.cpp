#include "crypto_core/password.hpp"

#include <sodium.h>

#include <algorithm>
#include <map>
#include <mutex>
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

namespace {

Result<PasswordCiphertext> seal_with(std::span<const std::uint8_t> key, const Bytes& salt,
                                     std::span<const std::uint8_t> plaintext) {
  auto sealed = aes::encrypt(key, plaintext);
  if (!sealed) return std::unexpected(sealed.error());
  PasswordCiphertext out;
  out.salt = salt;
  out.nonce = sealed->nonce;
  out.ciphertext = sealed->ciphertext;
  return out;
}

Result<void> check_record(std::string_view password, const PasswordCiphertext& record) {
  if (password.empty()) return std::unexpected(Error::InvalidInput);
  if (record.version != 1 || record.kdf != 1 || record.aead != 1 ||
      record.salt.size() != salt_size || record.nonce.size() != aes::nonce_size)
    return std::unexpected(Error::InvalidCiphertext);
  return {};
}

Result<Bytes> open_with(std::span<const std::uint8_t> key, const PasswordCiphertext& record) {
  auto opened = aes::open(key, record.nonce, {}, record.ciphertext);
  if (!opened) return std::unexpected(Error::DecryptionFailed);
  return opened;
}

}  // namespace

Result<PasswordCiphertext> encrypt_bytes(std::string_view password,
                                         std::span<const std::uint8_t> plaintext) {
  if (password.empty()) return std::unexpected(Error::InvalidInput);
  auto salt = random::bytes(salt_size);
  if (!salt) return std::unexpected(Error::RandomnessFailure);
  auto derived = derive_key(password, *salt);
  if (!derived) return std::unexpected(derived.error());
  const support::SecretBytes key = std::move(*derived);
  return seal_with(key, *salt, plaintext);
}

Result<Bytes> decrypt_bytes(std::string_view password, const PasswordCiphertext& record) {
  if (auto checked = check_record(password, record); !checked) return std::unexpected(checked.error());
  auto derived = derive_key(password, record.salt);
  if (!derived) return std::unexpected(derived.error());
  const support::SecretBytes key = std::move(*derived);
  return open_with(key, record);
}

// One password's keys: the salt and key it seals with, and the keys of the
// salts it has opened.
struct KeyCache::State {
  struct Slot {
    support::SecretBytes password;
    Bytes sealing_salt;
    support::SecretBytes sealing_key;
    std::uint64_t sealed = 0;
    std::map<Bytes, support::SecretBytes> opened;
  };
  static constexpr std::size_t kMaxSlots = 8;
  static constexpr std::size_t kMaxOpened = 16384;
  static constexpr std::uint64_t kMaxSealed = std::uint64_t{1} << 32;
  std::mutex mutex;
  std::vector<Slot> slots;  // the one used last at the back

  Slot& slot_for(std::string_view password) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const support::SecretBytes& p = slots[i].password;
      if (p.size() == password.size() && std::equal(p.begin(), p.end(), password.begin(),
                                                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
        if (i + 1 != slots.size()) std::rotate(slots.begin() + static_cast<std::ptrdiff_t>(i),
                                               slots.begin() + static_cast<std::ptrdiff_t>(i) + 1, slots.end());
        return slots.back();
      }
    }
    if (slots.size() == kMaxSlots) slots.erase(slots.begin());
    Slot fresh;
    fresh.password = support::SecretBytes(password.begin(), password.end());
    slots.push_back(std::move(fresh));
    return slots.back();
  }
};

KeyCache::KeyCache() : state_(new State) {}
KeyCache::~KeyCache() { delete state_; }

Result<PasswordCiphertext> KeyCache::encrypt(std::string_view password, std::span<const std::uint8_t> plaintext) {
  if (password.empty()) return std::unexpected(Error::InvalidInput);
  support::SecretBytes key;
  Bytes salt;
  {
    std::lock_guard lock(state_->mutex);
    State::Slot& slot = state_->slot_for(password);
    if (slot.sealing_key.empty() || slot.sealed >= State::kMaxSealed) {
      auto fresh = random::bytes(salt_size);
      if (!fresh) return std::unexpected(Error::RandomnessFailure);
      auto derived = derive_key(password, *fresh);
      if (!derived) return std::unexpected(derived.error());
      slot.sealing_salt = std::move(*fresh);
      slot.sealing_key = std::move(*derived);
      slot.sealed = 0;
    }
    ++slot.sealed;
    key = slot.sealing_key;
    salt = slot.sealing_salt;
  }
  return seal_with(key, salt, plaintext);
}

Result<Bytes> KeyCache::decrypt(std::string_view password, const PasswordCiphertext& record) {
  if (auto checked = check_record(password, record); !checked) return std::unexpected(checked.error());
  support::SecretBytes key;
  {
    std::lock_guard lock(state_->mutex);
    State::Slot& slot = state_->slot_for(password);
    if (slot.sealing_salt == record.salt && !slot.sealing_key.empty()) {
      key = slot.sealing_key;
    } else if (auto found = slot.opened.find(record.salt); found != slot.opened.end()) {
      key = found->second;
    }
  }
  if (key.empty()) {
    // Derived outside the lock: other records need not wait for this one.
    auto derived = derive_key(password, record.salt);
    if (!derived) return std::unexpected(derived.error());
    key = std::move(*derived);
    auto opened = open_with(key, record);
    // Only a key that opened its record is kept: a wrong password is not.
    if (opened) {
      std::lock_guard lock(state_->mutex);
      State::Slot& slot = state_->slot_for(password);
      if (slot.opened.size() >= State::kMaxOpened) slot.opened.clear();
      slot.opened.emplace(record.salt, key);
    }
    return opened;
  }
  return open_with(key, record);
}

}  // namespace crypto_core::password
