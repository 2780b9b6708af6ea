#include "messaging/hybrid.hpp"

#include <openssl/evp.h>

#include <memory>

#include "crypto_core/aes.hpp"
#include "crypto_core/rsa.hpp"
#include "support/encoding.hpp"

namespace api_core::messaging {

using support::Json;

ApiResult<HybridCiphertext> encrypt_hybrid(std::span<const std::uint8_t> public_key,
                                           std::span<const std::uint8_t> message) {
  auto key = crypto_core::aes::generate_key();
  if (!key) return std::unexpected(ApiError::from(key.error()));
  auto sealed = crypto_core::aes::encrypt(*key, message);
  if (!sealed) {
    support::secure_wipe(*key);
    return std::unexpected(ApiError::from(sealed.error()));
  }
  auto wrapped = crypto_core::rsa::encrypt(public_key, *key);
  support::secure_wipe(*key);
  if (!wrapped) return std::unexpected(ApiError::from(wrapped.error()));
  return HybridCiphertext{support::base64_encode(*wrapped), support::base64_encode(sealed->nonce),
                          support::base64_encode(sealed->ciphertext)};
}

ApiResult<support::Bytes> decrypt_hybrid(std::span<const std::uint8_t> private_key,
                                         const HybridCiphertext& record) {
  auto wrapped = support::base64_decode(record.wrapped_key);
  if (!wrapped) return std::unexpected(ApiError::crypto("invalid wrappedKey encoding"));
  auto nonce = support::base64_decode(record.nonce);
  if (!nonce) return std::unexpected(ApiError::crypto("invalid nonce encoding"));
  auto sealed = support::base64_decode(record.ciphertext);
  if (!sealed) return std::unexpected(ApiError::crypto("invalid ciphertext encoding"));
  auto key = crypto_core::rsa::decrypt(private_key, *wrapped);
  if (!key) return std::unexpected(ApiError::from(key.error()));
  auto message = crypto_core::aes::decrypt(*key, crypto_core::aes::AesCiphertext(std::move(*sealed), std::move(*nonce)));
  support::secure_wipe(*key);
  if (!message) return std::unexpected(ApiError::from(message.error()));
  return std::move(*message);
}

ApiResult<std::string> hybrid_to_json(const HybridCiphertext& record) {
  Json obj = Json::object();
  obj.push("wrappedKey", record.wrapped_key);
  obj.push("nonce", record.nonce);
  obj.push("ciphertext", record.ciphertext);
  return obj.dump();
}

support::ReadResult read_value(const Json& json, HybridCiphertext& out) {
  return support::read_record(json, "struct HybridCiphertext",
                              {support::required("wrappedKey", out.wrapped_key),
                               support::required("nonce", out.nonce),
                               support::required("ciphertext", out.ciphertext)});
}

ApiResult<HybridCiphertext> hybrid_from_json(std::string_view text) {
  auto parsed = support::parse_json(text);
  if (!parsed) return std::unexpected(ApiError::crypto(parsed.error().text()));
  HybridCiphertext out;
  if (auto r = read_value(*parsed, out); !r) return std::unexpected(ApiError::crypto(r.error().text()));
  return out;
}

std::string content_hash_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return support::hex_encode(std::span<const std::uint8_t>(digest, length));
}

}  // namespace api_core::messaging

#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace api_core::messaging {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

bool is_rsa(EVP_PKEY* key) { return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

}  // namespace

ApiResult<support::Bytes> sign_with_profile(std::span<const std::uint8_t> private_key,
                                            std::span<const std::uint8_t> message) {
  const unsigned char* p = private_key.data();
  Pkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(private_key.size())));
  if (!is_rsa(key.get())) return std::unexpected(ApiError::crypto("invalid key"));
  MdCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  std::size_t length = 0;
  if (!md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &length, message.data(), message.size()) != 1) {
    return std::unexpected(ApiError::crypto("crypto failure"));
  }
  support::Bytes signature(length);
  if (EVP_DigestSign(md.get(), signature.data(), &length, message.data(), message.size()) != 1) {
    return std::unexpected(ApiError::crypto("crypto failure"));
  }
  signature.resize(length);
  return signature;
}

bool verify_with_profile(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                         std::span<const std::uint8_t> signature) {
  const unsigned char* p = public_key.data();
  Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(public_key.size())));
  if (!is_rsa(key.get())) return false;
  MdCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  return md && EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
         EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace api_core::messaging
