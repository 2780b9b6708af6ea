/*
 * Encrypts with RSA-OAEP and signs with RSA-PSS, both over SHA-256, using keys that come in and go
 * out as DER. An operation parses its key, makes an OpenSSL context for it, sets the padding, asks
 * for the output size and then does the work into a buffer of that size. Nothing is kept between
 * calls, so a key is parsed again for each one. An unreadable key gives InvalidKey, except in
 * verify, where any failure is just false.
 */
#include "crypto_core/rsa.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "rsa_oaep.hpp"
#include "support/secret_bytes.hpp"

namespace crypto_core::rsa {

using error::Error;

namespace {

// This deleter and those like it let unique_ptr release the OpenSSL object on each early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;

// Only a plain RSA key will do: RSA-PSS keys and other algorithms are refused.
bool is_rsa(const EVP_PKEY* key) { return key && EVP_PKEY_is_a(key, "RSA"); }

// A whole SubjectPublicKeyInfo, nothing after it.
Pkey parse_public(std::span<const std::uint8_t> der) {
  // The d2i functions take their length as a long, so a size that does not fit is refused before
  // the cast.
  if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = der.data();
  Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  // d2i_PUBKEY moves p past the bytes it consumed. A 294-byte key with one stray byte behind it
  // leaves p at 294 of 295, and the input is refused.
  if (!key || p != der.data() + der.size() || !is_rsa(key.get())) return nullptr;
  return key;
}

// A whole PKCS#8 PrivateKeyInfo, nothing after it.
Pkey parse_private(std::span<const std::uint8_t> der) {
  if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = der.data();
  P8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info || p != der.data() + der.size()) return nullptr;
  // The EVP_PKEY is a separate object, so info can be freed on return. A failed conversion gives
  // null, which is_rsa turns down.
  Pkey key(EVP_PKCS82PKEY(info.get()));
  if (!is_rsa(key.get())) return nullptr;
  return key;
}

// Hash, MGF1 hash and label must be the same for encrypting and decrypting, which is why both go
// through here. The padding mode comes first because OpenSSL accepts the OAEP settings only once
// it is chosen. The hash is named because OpenSSL's OAEP default is SHA-1.
bool set_oaep(EVP_PKEY_CTX* ctx, std::span<const std::uint8_t> label) {
  if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, "SHA256", nullptr) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, "SHA256", nullptr) != 1)
    return false;
  // Without this call OpenSSL uses an empty label, so an empty span needs no copy.
  if (!label.empty()) {
    // The context takes ownership of the label copy.
    void* copy = OPENSSL_memdup(label.data(), label.size());
    if (!copy) return false;
    // Ownership passes only when the call succeeds. On failure the copy is still ours and has to
    // be freed here.
    if (EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(label.size())) != 1) {
      OPENSSL_free(copy);
      return false;
    }
  }
  return true;
}

// DER from an i2d function, copied into a vector; the OpenSSL buffer is
// cleared before it is freed.
template <typename Fn, typename T>
Result<Bytes> der_of(Fn i2d, T* object) {
  // A null buffer pointer makes the i2d function allocate the output itself and return its length.
  unsigned char* buf = nullptr;
  int len = i2d(object, &buf);
  if (len <= 0 || !buf) return std::unexpected(Error::CryptoFailure);
  Bytes out(buf, buf + len);
  OPENSSL_clear_free(buf, static_cast<std::size_t>(len));
  return out;
}

}  // namespace

namespace detail {

Result<Bytes> oaep_encrypt(std::span<const std::uint8_t> public_key,
                           std::span<const std::uint8_t> plaintext,
                           std::span<const std::uint8_t> label) {
  Pkey key = parse_public(public_key);
  if (!key) return std::unexpected(Error::InvalidKey);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || !set_oaep(ctx.get(), label))
    return std::unexpected(Error::CryptoFailure);
  std::size_t len = 0;
  // A null output only asks for the size. The second call writes the ciphertext and sets len to
  // the bytes actually written.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plaintext.data(), plaintext.size()) != 1)
    return std::unexpected(Error::CryptoFailure);
  Bytes out(len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, plaintext.data(), plaintext.size()) != 1)
    return std::unexpected(Error::CryptoFailure);
  out.resize(len);
  return out;
}

Result<Bytes> oaep_decrypt(std::span<const std::uint8_t> private_key,
                           std::span<const std::uint8_t> ciphertext,
                           std::span<const std::uint8_t> label) {
  Pkey key = parse_private(private_key);
  if (!key) return std::unexpected(Error::InvalidKey);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // Failures after the key has been parsed all give DecryptionFailed, so the caller cannot tell
  // bad padding from a failed setup.
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || !set_oaep(ctx.get(), label))
    return std::unexpected(Error::DecryptionFailed);
  std::size_t len = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, ciphertext.data(), ciphertext.size()) != 1)
    return std::unexpected(Error::DecryptionFailed);
  support::SecretBytes out(len);
  // The size query gave an upper bound, the modulus length. With a 2048-bit key and a 5-byte
  // message, out starts at 256 bytes, this call sets len to 5, and the resize below trims the
  // rest.
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, ciphertext.data(), ciphertext.size()) != 1)
    return std::unexpected(Error::DecryptionFailed);
  out.resize(len);
  return out;
}

}  // namespace detail

Result<RsaKeyPair> generate_fresh_key_pair() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(modulus_bits)) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 2) != 1)
    return std::unexpected(Error::CryptoFailure);
  {
    // 65537 is OpenSSL's default too; set it so a changed default cannot alter our keys.
    BIGNUM* e = BN_new();
    // The context copies e, so it is freed on the success path as well. BN_free accepts null,
    // which covers a failed BN_new.
    if (!e || BN_set_word(e, RSA_F4) != 1 || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e) != 1) {
      BN_free(e);
      return std::unexpected(Error::CryptoFailure);
    }
    BN_free(e);
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &raw) != 1 || !raw) return std::unexpected(Error::CryptoFailure);
  // Ownership is taken at once so that the returns below free the key.
  Pkey key(raw);
  auto pub = der_of(i2d_PUBKEY, key.get());
  if (!pub) return std::unexpected(pub.error());
  // The private key is wrapped as PKCS#8 because that is the form parse_private reads back. The
  // public half above is the SubjectPublicKeyInfo that parse_public expects.
  P8 info(EVP_PKEY2PKCS8(key.get()));
  if (!info) return std::unexpected(Error::CryptoFailure);
  auto priv = der_of(i2d_PKCS8_PRIV_KEY_INFO, info.get());
  if (!priv) return std::unexpected(priv.error());
  return RsaKeyPair(std::move(*pub), std::move(*priv));
}

Result<Bytes> encrypt(std::span<const std::uint8_t> public_key,
                      std::span<const std::uint8_t> plaintext) {
  // The length is checked before the key is parsed, so an overlong plaintext gives InvalidInput
  // even when the key is bad too.
  if (plaintext.size() > max_plaintext) return std::unexpected(Error::InvalidInput);
  return detail::oaep_encrypt(public_key, plaintext, {});
}

Result<Bytes> decrypt(std::span<const std::uint8_t> private_key,
                      std::span<const std::uint8_t> ciphertext) {
  return detail::oaep_decrypt(private_key, ciphertext, {});
}

namespace {
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Signer and verifier share these settings. The salt is 32 bytes, the length of a SHA-256 digest,
// and a signature made with another salt length does not verify. PSS padding must be chosen before
// the salt length can be set.
bool set_pss(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, "SHA256", nullptr) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32) == 1;
}
}  // namespace

// PSS draws a new salt for each signature, so signing one message twice gives different bytes that
// both verify.
Result<Bytes> sign(std::span<const std::uint8_t> private_key, std::span<const std::uint8_t> message) {
  Pkey key = parse_private(private_key);
  if (!key) return std::unexpected(Error::InvalidKey);
  MdCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  if (!md || EVP_DigestSignInit_ex(md.get(), &pctx, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1 ||
      !set_pss(pctx))
    return std::unexpected(Error::CryptoFailure);
  std::size_t len = 0;
  // The size query does not consume the message, so the whole of it is passed again to the call
  // that signs.
  if (EVP_DigestSign(md.get(), nullptr, &len, message.data(), message.size()) != 1)
    return std::unexpected(Error::CryptoFailure);
  Bytes out(len);
  if (EVP_DigestSign(md.get(), out.data(), &len, message.data(), message.size()) != 1)
    return std::unexpected(Error::CryptoFailure);
  out.resize(len);
  return out;
}

bool verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  Pkey key = parse_public(public_key);
  if (!key) return false;
  MdCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!md || EVP_DigestVerifyInit_ex(md.get(), &pctx, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1 ||
      !set_pss(pctx))
    return false;
  // OpenSSL returns 0 for a signature that does not match and may return a negative value for
  // other errors, so only 1 counts as success.
  return EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace crypto_core::rsa
