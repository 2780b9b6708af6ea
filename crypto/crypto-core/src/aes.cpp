/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP interface. The sealing calls
 * end in seal_to and the opening calls in open_to; the functions around them differ in who
 * supplies the nonce, who owns the buffer and who wipes it after a failure. Each operation has a
 * context of its own, and the fetched cipher is the one thing shared between calls. Within an
 * operation the order is fixed: key and nonce, associated data, text, then the final step that
 * settles the tag.
 */
#include "crypto_core/aes.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "crypto_core/random.hpp"
#include "support/encoding.hpp"

namespace crypto_core::aes {

using error::Error;

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched once: an implicit fetch on every call costs more than sealing 1 KiB.
const EVP_CIPHER* cipher() {
  // The result is kept for the life of the process, a null one included, so callers test it before
  // use.
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return c;
}

// EVP takes int lengths; large buffers go through in slices.
constexpr std::size_t slice = std::size_t{1} << 30;

template <typename Update>
bool update_all(EVP_CIPHER_CTX* ctx, Update update, std::uint8_t* out,
                std::span<const std::uint8_t> in) {
  std::size_t done = 0;
  while (done < in.size()) {
    int n = static_cast<int>(std::min(in.size() - done, slice));
    int written = 0;
    if (update(ctx, out ? out + done : nullptr, &written, in.data() + done, n) != 1) return false;
    // GCM gives one byte out for each byte in; the next slice's position, `out + done`, relies on
    // that.
    if (out && written != n) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<Bytes> generate_key() { return random::bytes(key_size); }

Result<void> seal_to(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                     std::span<std::uint8_t> out) {
  // The init call below gets bare pointers without lengths, so both sizes must be checked before
  // it reads them.
  if (key.size() != key_size) return std::unexpected(Error::InvalidKey);
  if (nonce.size() != nonce_size) return std::unexpected(Error::InvalidInput);
  // A 1,000-byte plaintext needs exactly 1,016 bytes here.
  if (out.size() != plaintext.size() + tag_size) return std::unexpected(Error::InvalidInput);
  const EVP_CIPHER* c = cipher();
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!c || !ctx) return std::unexpected(Error::CryptoFailure);
  if (EVP_EncryptInit_ex2(ctx.get(), c, key.data(), nonce.data(), nullptr) != 1)
    return std::unexpected(Error::CryptoFailure);
  // GCM takes associated data before any text, so this must precede the plaintext.
  if (!update_all(ctx.get(), EVP_EncryptUpdate, nullptr, aad))
    return std::unexpected(Error::CryptoFailure);
  int final_len = 0;
  // The tag can be fetched only after the final step, which adds no bytes in GCM, so the tag lands
  // directly behind the ciphertext.
  if (!update_all(ctx.get(), EVP_EncryptUpdate, out.data(), plaintext) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &final_len) != 1 ||
      final_len != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                          out.data() + plaintext.size()) != 1)
    return std::unexpected(Error::CryptoFailure);
  return {};
}

Result<Bytes> seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext) {
  // Checked here as well as in seal_to, so a refused call allocates nothing.
  if (key.size() != key_size) return std::unexpected(Error::InvalidKey);
  if (nonce.size() != nonce_size) return std::unexpected(Error::InvalidInput);
  support::SecretBytes out(plaintext.size() + tag_size);
  if (auto sealed = seal_to(key, nonce, aad, plaintext, out); !sealed) return std::unexpected(sealed.error());
  return out;
}

namespace {

// Opens `sealed` into `out` (its size less the tag), which may be `sealed`
// itself. The caller wipes `out` on a failure.
Result<void> open_to(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                     std::uint8_t* out) {
  // The nonce is checked before the key, the reverse of seal_to: when both are wrong, the caller
  // sees the ciphertext error.
  if (nonce.size() != nonce_size) return std::unexpected(Error::InvalidCiphertext);
  if (key.size() != key_size) return std::unexpected(Error::InvalidKey);
  // Keeps the subtraction below from wrapping around. Exactly 16 bytes is valid and stands for an
  // empty plaintext.
  if (sealed.size() < tag_size) return std::unexpected(Error::DecryptionFailed);
  const EVP_CIPHER* c = cipher();
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!c || !ctx) return std::unexpected(Error::DecryptionFailed);
  const std::size_t body = sealed.size() - tag_size;
  // The tag is copied out because the control call takes a mutable pointer,
  // and because an opening in place overwrites what stands before it.
  std::uint8_t tag[tag_size];
  std::copy_n(sealed.data() + body, tag_size, tag);
  if (EVP_DecryptInit_ex2(ctx.get(), c, key.data(), nonce.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag) != 1 ||
      !update_all(ctx.get(), EVP_DecryptUpdate, nullptr, aad))
    return std::unexpected(Error::DecryptionFailed);
  int final_len = 0;
  // Plaintext reaches `out` before the tag is compared, which happens in the final step. Until
  // that returns 1 the bytes are unauthenticated and must not be used.
  if (!update_all(ctx.get(), EVP_DecryptUpdate, out, sealed.first(body)) ||
      EVP_DecryptFinal_ex(ctx.get(), out + body, &final_len) != 1 || final_len != 0)
    return std::unexpected(Error::DecryptionFailed);
  return {};
}

}  // namespace

// Input shorter than a tag gets an empty buffer instead of a wrapped size, and open_to then
// refuses it.
Result<Bytes> open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed) {
  // Never hand out, or leave behind, bytes that failed authentication.
  support::SecretBytes out(sealed.size() >= tag_size ? sealed.size() - tag_size : 0);
  if (auto opened = open_to(key, nonce, aad, sealed, out.data()); !opened) return std::unexpected(opened.error());
  return out;
}

Result<std::span<std::uint8_t>> open_in_place(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> aad,
                                              std::span<std::uint8_t> sealed) {
  if (auto opened = open_to(key, nonce, aad, sealed, sealed.data()); !opened) {
    // Runs for every error, a wrong key or nonce length included, so the ciphertext is gone too
    // and a retry needs another copy.
    support::secure_wipe(sealed.data(), sealed.size());
    return std::unexpected(opened.error());
  }
  // The view excludes the tag, which stays in the last 16 bytes, and is valid only while the
  // caller's buffer is.
  return sealed.first(sealed.size() - tag_size);
}

// The nonce is drawn anew for each message, because repeating one under the same key breaks GCM's
// secrecy and authentication.
Result<AesCiphertext> encrypt(std::span<const std::uint8_t> key,
                              std::span<const std::uint8_t> plaintext) {
  auto nonce = random::bytes(nonce_size);
  if (!nonce) return std::unexpected(Error::RandomnessFailure);
  auto sealed = seal(key, *nonce, {}, plaintext);
  if (!sealed) return std::unexpected(sealed.error());
  return AesCiphertext(std::move(*sealed), std::move(*nonce));
}

// The empty associated data must match what encrypt passes, or the tag would not verify.
Result<Bytes> decrypt(std::span<const std::uint8_t> key, const AesCiphertext& record) {
  return open(key, record.nonce, {}, record.ciphertext);
}

}  // namespace crypto_core::aes
