#include "primitives.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace signal_protocol_core::detail {

namespace {

void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium failed to initialise\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

const EVP_CIPHER* aes256gcm() {
  // Fetched once: looking the cipher up in the provider on every message
  // costs as much as sealing a short one.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

constexpr std::size_t kTagLength = 16;

// EVP takes int lengths.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT32_MAX); }

}  // namespace

void random_bytes(std::uint8_t* out, std::size_t size) {
  ensure_sodium();
  randombytes_buf(out, size);
}

void wipe(void* data, std::size_t size) {
  if (size != 0) OPENSSL_cleanse(data, size);
}

bool aes256gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext,
                    std::uint8_t* out) {
  const EVP_CIPHER* cipher = aes256gcm();
  if (cipher == nullptr || key.size() != 32 || nonce.size() != 12 || !fits_int(aad.size()) ||
      !fits_int(plaintext.size()))
    return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  int len = 0;
  if (EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), nonce.data(), nullptr) != 1) return false;
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out, &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1)
      return false;
    written = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out + written, &len) != 1) return false;
  written += len;
  if (static_cast<std::size_t>(written) != plaintext.size()) return false;
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, out + written) == 1;
}

std::expected<Bytes, std::string> aes256gcm_open(ByteView key, ByteView nonce, ByteView aad,
                                                 ByteView body, ByteView tag) {
  const EVP_CIPHER* cipher = aes256gcm();
  if (cipher == nullptr) return std::unexpected("cipher unavailable");
  if (key.size() != 32) return std::unexpected("message key must be 32 bytes");
  if (nonce.size() != 12 || tag.size() != kTagLength || !fits_int(aad.size()) ||
      !fits_int(body.size()))
    return std::unexpected("malformed input");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected("cipher unavailable");
  int len = 0;
  if (EVP_DecryptInit_ex2(ctx.get(), cipher, key.data(), nonce.data(), nullptr) != 1)
    return std::unexpected("cipher unavailable");
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return std::unexpected("cipher unavailable");
  Bytes plain(body.size());
  int written = 0;
  if (!body.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &len, body.data(),
                          static_cast<int>(body.size())) != 1) {
      wipe(plain);
      return std::unexpected("cipher unavailable");
    }
    written = len;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength,
                          const_cast<std::uint8_t*>(tag.data())) != 1) {
    wipe(plain);
    return std::unexpected("cipher unavailable");
  }
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &len) != 1) {
    // GCM releases nothing before the tag is checked, but the buffer already
    // holds unauthenticated plaintext.
    wipe(plain);
    return std::unexpected("authentication failed");
  }
  return plain;
}

}  // namespace signal_protocol_core::detail
