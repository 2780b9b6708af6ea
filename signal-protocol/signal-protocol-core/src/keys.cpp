#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "primitives.hpp"
#include "signal_protocol_core/keys.hpp"

namespace signal_protocol_core {

namespace {

using detail::fatal;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

EVP_KDF* hkdf_algorithm() {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

const EVP_MD* sha512_algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  return md;
}

bool all_zero(ByteView bytes) {
  std::uint8_t acc = 0;
  for (std::uint8_t b : bytes) acc |= b;
  return acc == 0;
}

}  // namespace

KeyPair generate_x25519_keypair_internal() {
  KeyPair pair;
  pair.private_key.resize(kKeyLength);
  detail::random_bytes(pair.private_key.data(), kKeyLength);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_X25519, nullptr, pair.private_key.data(), pair.private_key.size()));
  if (!key) fatal("X25519 key generation failed");
  pair.public_key.resize(kKeyLength);
  std::size_t length = kKeyLength;
  if (EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &length) != 1 ||
      length != kKeyLength)
    fatal("X25519 key generation failed");
  return pair;
}

KeyPair generate_identity_keypair() { return generate_x25519_keypair_internal(); }
KeyPair generate_signed_prekey() { return generate_x25519_keypair_internal(); }
KeyPair generate_one_time_prekey() { return generate_x25519_keypair_internal(); }
KeyPair generate_ephemeral_keypair() { return generate_x25519_keypair_internal(); }

Result<Bytes> x25519_ecdh(ByteView private_key, ByteView public_key) {
  if (private_key.size() != kKeyLength)
    return std::unexpected(SignalError::invalid_input("Private key must be 32 bytes, got " +
                                                      std::to_string(private_key.size())));
  if (public_key.size() != kKeyLength)
    return std::unexpected(SignalError::invalid_input(
        "X25519 public key must be 32 bytes, got " + std::to_string(public_key.size())));
  const SignalError low_order{SignalErrorKind::KeyExchange,
                              "X25519 shared secret is all-zero (low-order public key?)"};
  // OpenSSL keeps its own copy of the private scalar and cleanses it when the
  // key is freed.
  std::unique_ptr<EVP_PKEY, PkeyFree> own(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), kKeyLength));
  std::unique_ptr<EVP_PKEY, PkeyFree> peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(), kKeyLength));
  if (!own || !peer) fatal("X25519 key import failed");
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) fatal("X25519 derivation setup failed");
  // The provider refuses a peer key whose result is all zero; with valid
  // lengths that is the only way the derivation can fail.
  if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1)
    return std::unexpected(low_order);
  SecretBytes shared(kKeyLength);
  std::size_t length = kKeyLength;
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1 || length != kKeyLength ||
      all_zero(shared))
    return std::unexpected(low_order);
  return shared;
}

Result<Bytes> simple_ecdh(ByteView private_key, ByteView public_key) {
  return x25519_ecdh(private_key, public_key);
}

Result<Bytes> hkdf_derive(ByteView salt, ByteView ikm, ByteView info, std::size_t length) {
  if (length > kHkdfMaxLength)
    return std::unexpected(SignalError{
        SignalErrorKind::KeyDerivation,
        "HKDF expand failed: output longer than 255 hash blocks (" + std::to_string(length) +
            " > " + std::to_string(kHkdfMaxLength) + " bytes)"});
  if (length == 0) return Bytes{};
  EVP_KDF* kdf = hkdf_algorithm();
  if (kdf == nullptr) fatal("HKDF is unavailable");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) fatal("HKDF is unavailable");
  char digest[] = "SHA256";
  // OpenSSL wants non-const pointers in parameters it only reads.
  auto octets = [](ByteView v) {
    static std::uint8_t empty = 0;
    return v.empty() ? static_cast<void*>(&empty) : const_cast<std::uint8_t*>(v.data());
  };
  std::array<OSSL_PARAM, 5> params{
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, octets(ikm), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info), info.size()),
      OSSL_PARAM_construct_end()};
  Bytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params.data()) != 1)
    fatal("HKDF expand with short output cannot fail");
  return out;
}

Bytes sha512(std::initializer_list<ByteView> parts) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), sha512_algorithm(), nullptr) != 1)
    fatal("SHA-512 is unavailable");
  for (ByteView part : parts)
    if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1)
      fatal("SHA-512 failed");
  Bytes digest(64);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != 64)
    fatal("SHA-512 failed");
  return digest;
}

}  // namespace signal_protocol_core
