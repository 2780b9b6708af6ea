/*
 * Wraps OpenSSL and, for one key derivation, libsodium in functions over byte spans, then builds
 * HKDF, single-shot HPKE and the labelled MLS operations on them. The hash and MAC functions abort
 * the process when the library fails, because their return type has no room for an error;
 * signature checks answer false, and other library failures come back as an Error. An HPKE call
 * runs Diffie-Hellman, the KEM secret, the key schedule and the AEAD in that order. Sealing and
 * opening must feed identical bytes into each derivation, so both sides share the same helpers.
 */
#include "crypto.hpp"

#include <sodium.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

#include "codec.hpp"

namespace mls_engine::crypto {
namespace {

// These deleters let a unique_ptr release the OpenSSL object on each early return below.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::unexpected<Error> crypto_fail(std::string what) { return fail(ErrorKind::Crypto, std::move(what)); }

// The result is null when OpenSSL refuses the bytes, for example for a wrong length, so callers
// test it before use.
Pkey private_key(int type, View raw) {
  return Pkey(EVP_PKEY_new_raw_private_key(type, nullptr, raw.data(), raw.size()));
}
Pkey public_key(int type, View raw) {
  return Pkey(EVP_PKEY_new_raw_public_key(type, nullptr, raw.data(), raw.size()));
}

// Serves X25519 and Ed25519 alike, since both have 32-byte raw public keys. OpenSSL takes the
// buffer size in len and puts the written size there.
Result<Bytes> raw_public(EVP_PKEY* key) {
  Bytes out(32);
  std::size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != 32)
    return crypto_fail("cannot read public key");
  return out;
}

Result<KeyPair> generate(int type) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(type, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    return crypto_fail("key generation failed");
  // Ownership passes to the smart pointer only once key generation has succeeded; until then raw
  // is null and there is nothing to free.
  Pkey key(raw);
  KeyPair kp;
  kp.private_key.resize(32);
  std::size_t len = 32;
  if (EVP_PKEY_get_raw_private_key(key.get(), kp.private_key.data(), &len) != 1 || len != 32)
    return crypto_fail("cannot read private key");
  auto pub = raw_public(key.get());
  if (!pub) return std::unexpected(pub.error());
  kp.public_key = std::move(*pub);
  return kp;
}

Result<Bytes> public_of(int type, View priv) {
  if (priv.size() != 32) return crypto_fail("private key must be 32 bytes");
  Pkey key = private_key(type, priv);
  if (!key) return crypto_fail("invalid private key");
  return raw_public(key.get());
}

// One routine for both directions of AES-128-GCM, with the tag kept behind the ciphertext. Sealing
// 10 bytes gives 26; opening those 26 takes the last 16 as the tag and returns 10. An empty
// plaintext is valid and seals to the tag alone.
Result<Bytes> aead(bool seal, View key, View nonce, View aad, View in) {
  if (key.size() != kAeadKeyLen || nonce.size() != kAeadNonceLen) return crypto_fail("bad AEAD key or nonce");
  if (!seal && in.size() < kAeadTagLen) return crypto_fail("ciphertext too short");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return crypto_fail("cipher context");
  const std::size_t body = seal ? in.size() : in.size() - kAeadTagLen;
  Bytes out(body + (seal ? kAeadTagLen : 0));
  int len = 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), nonce.data(), seal ? 1 : 0) != 1)
    return crypto_fail("cipher init");
  // A null output pointer tells OpenSSL that the input is associated data, which has to go in
  // before the message itself.
  if (!aad.empty() &&
      EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return crypto_fail("cipher aad");
  if (body > 0 &&
      EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(body)) != 1)
    return crypto_fail("cipher update");
  if (!seal) {
    // The expected tag must be set before the final call, which compares it. The control call
    // wants a pointer to mutable bytes, hence the copy out of the const input.
    Bytes tag(in.end() - kAeadTagLen, in.end());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAeadTagLen, tag.data()) != 1)
      return crypto_fail("cipher tag");
  }
  // GCM has no bytes left to write at the end, so scratch only gives the call a valid destination.
  unsigned char scratch[16];
  if (EVP_CipherFinal_ex(ctx.get(), scratch, &len) != 1) {
    // The plaintext was already written to out before the tag could be checked, so it is erased
    // when the check fails.
    OPENSSL_cleanse(out.data(), out.size());
    return crypto_fail("AEAD authentication failed");
  }
  // The tag can be read only after the final call has computed it; out was sized with 16 bytes of
  // room behind the body.
  if (seal &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAeadTagLen, out.data() + body) != 1)
    return crypto_fail("cipher tag");
  return out;
}

Bytes concat(std::initializer_list<View> parts) {
  Bytes out;
  for (View p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
View sv(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// HPKE identifiers for this suite.
constexpr std::uint8_t kKemSuite[] = {'K', 'E', 'M', 0x00, 0x20};
// The KEM steps use the shorter suite string and the key schedule this one, which keeps their
// derivations apart even under equal labels.
constexpr std::uint8_t kHpkeSuite[] = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x01};

// The version string, suite and label go in front of the key material, while the salt is passed on
// unlabelled.
Bytes labeled_extract(View suite, View salt, std::string_view label, View ikm) {
  return hkdf_extract(salt, concat({sv("HPKE-v1"), suite, sv(label), ikm}));
}
// The output length leads the info as two big-endian bytes, so 32 is written as 0x00 0x20 and
// outputs of different lengths are unrelated rather than prefixes of one another.
Result<Bytes> labeled_expand(View suite, View prk, std::string_view label, View info, std::size_t len) {
  const std::uint8_t l[2] = {static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  return hkdf_expand(prk, concat({View(l, 2), sv("HPKE-v1"), suite, sv(label), info}), len);
}

// Hashes the raw Diffie-Hellman result together with both public keys in kem_context, so the
// secret is bound to this exchange.
Result<Bytes> kem_shared_secret(View dh, View kem_context) {
  Bytes prk = labeled_extract(kKemSuite, {}, "eae_prk", dh);
  auto out = labeled_expand(kKemSuite, prk, "shared_secret", kem_context, 32);
  wipe(prk);
  return out;
}

struct HpkeContext {
  Bytes key;
  Bytes nonce;
};

// The key schedule for base mode: mode byte 0, with an empty PSK and PSK id. The shared secret
// enters as the salt of the last extract, and the empty PSK as its key material.
Result<HpkeContext> key_schedule_base(View shared_secret, View info) {
  Bytes psk_id_hash = labeled_extract(kHpkeSuite, {}, "psk_id_hash", {});
  Bytes info_hash = labeled_extract(kHpkeSuite, {}, "info_hash", info);
  const std::uint8_t mode = 0;
  Bytes context = concat({View(&mode, 1), psk_id_hash, info_hash});
  Bytes secret = labeled_extract(kHpkeSuite, shared_secret, "secret", {});
  HpkeContext ctx;
  auto key = labeled_expand(kHpkeSuite, secret, "key", context, kAeadKeyLen);
  auto nonce = labeled_expand(kHpkeSuite, secret, "base_nonce", context, kAeadNonceLen);
  // Wiped before the results are tested, so the failure path clears it too.
  wipe(secret);
  if (!key || !nonce) return crypto_fail("HPKE key schedule");
  ctx.key = std::move(*key);
  ctx.nonce = std::move(*nonce);
  return ctx;
}

}  // namespace

Result<Bytes> random_bytes(std::size_t n) {
  Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) return crypto_fail("randomness failure");
  return out;
}

// The digest is fetched on the first call and kept for the life of the process. A failure aborts,
// since a wrong hash would otherwise pass as a valid one.
Bytes sha256(View data) {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  Bytes out(32);
  unsigned int len = 0;
  if (!md || EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != 32) std::abort();
  return out;
}

Bytes hmac_sha256(View key, View data) {
  // Fetching the algorithm is the slow part of a MAC; the key schedule and
  // the ratchets make thousands, so it is fetched once.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  // An empty span may carry a null pointer, which EVP_MAC_init reads as no key given. A real
  // address with length 0 makes it an empty key instead.
  static const std::uint8_t empty = 0;
  Bytes out(32);
  std::size_t len = 0;
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  const bool ok = ctx && EVP_MAC_init(ctx, key.empty() ? &empty : key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, data.empty() ? &empty : data.data(), data.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &len, out.size()) == 1 && len == out.size();
  EVP_MAC_CTX_free(ctx);
  // Only allocation failure inside OpenSSL gets here; a made-up MAC would
  // turn into keys, so there is no going on.
  if (!ok) std::abort();
  return out;
}

// HKDF defines a missing salt as a hash length of zero bytes.
Bytes hkdf_extract(View salt, View ikm) {
  if (salt.empty()) {
    const Bytes zeros(kHashLen, 0);
    return hmac_sha256(zeros, ikm);
  }
  return hmac_sha256(salt, ikm);
}

// Chains HMAC blocks, each over the previous block, the info and a counter starting at 1. A
// request for 40 bytes runs twice, collects 64 and cuts them to 40. The counter is a single byte,
// which is where the limit of 255 blocks, or 8160 bytes, comes from; at that limit the loop ends
// before the wrapped counter could be used.
Result<Bytes> hkdf_expand(View prk, View info, std::size_t length) {
  if (length > 255 * kHashLen) return crypto_fail("HKDF output too long");
  Bytes out;
  Bytes t;
  for (std::uint8_t i = 1; out.size() < length; ++i) {
    Bytes input = concat({t, info, View(&i, 1)});
    wipe(t);
    t = hmac_sha256(prk, input);
    out.insert(out.end(), t.begin(), t.end());
  }
  wipe(t);
  out.resize(length);
  return out;
}

Result<Bytes> aead_seal(View key, View nonce, View aad, View plaintext) {
  return aead(true, key, nonce, aad, plaintext);
}
Result<Bytes> aead_open(View key, View nonce, View aad, View ciphertext) {
  return aead(false, key, nonce, aad, ciphertext);
}

// Gives the same bytes as aead_seal over the joined pieces. The size of out is not checked here,
// so the caller must provide the sum of the pieces plus 16 bytes. On failure out may already hold
// part of the ciphertext.
Result<void> aead_seal_pieces(View key, View nonce, View aad, std::span<const View> pieces, std::uint8_t* out) {
  if (key.size() != kAeadKeyLen || nonce.size() != kAeadNonceLen) return crypto_fail("bad AEAD key or nonce");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return crypto_fail("cipher context");
  int len = 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), nonce.data(), 1) != 1)
    return crypto_fail("cipher init");
  if (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return crypto_fail("cipher aad");
  std::size_t done = 0;
  for (View piece : pieces) {
    // Pieces come in under 2^30 bytes each: the vector headers allow no more.
    if (piece.size() > (std::size_t{1} << 30)) return crypto_fail("AEAD piece too long");
    if (!piece.empty() &&
        EVP_CipherUpdate(ctx.get(), out + done, &len, piece.data(), static_cast<int>(piece.size())) != 1)
      return crypto_fail("cipher update");
    // GCM writes as many bytes as it reads, so the input size also advances the output position.
    // After the loop done is where the tag goes.
    done += piece.size();
  }
  unsigned char scratch[16];
  if (EVP_CipherFinal_ex(ctx.get(), scratch, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAeadTagLen, out + done) != 1)
    return crypto_fail("cipher tag");
  return {};
}

Result<KeyPair> x25519_generate() { return generate(EVP_PKEY_X25519); }
Result<Bytes> x25519_public(View priv) { return public_of(EVP_PKEY_X25519, priv); }

// Both sizes are checked first, then the keys are loaded and the shared secret derived.
Result<Bytes> x25519(View priv, View pub) {
  if (priv.size() != 32 || pub.size() != 32) return crypto_fail("X25519 keys must be 32 bytes");
  Pkey sk = private_key(EVP_PKEY_X25519, priv);
  Pkey pk = public_key(EVP_PKEY_X25519, pub);
  if (!sk || !pk) return crypto_fail("invalid X25519 key");
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(sk.get(), nullptr));
  Bytes out(32);
  std::size_t len = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), pk.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != 32)
    return crypto_fail("X25519 failed");
  // A peer key of small order gives zero whatever the private key is. The bytes are OR-ed together
  // without an early exit, so the time taken does not depend on the secret.
  std::uint8_t acc = 0;
  for (auto b : out) acc |= b;
  if (acc == 0) return crypto_fail("X25519 gave the zero secret");
  return out;
}

Result<KeyPair> ed25519_generate() { return generate(EVP_PKEY_ED25519); }
// Every import of an identity checks its public key against its secret;
// libsodium derives it without the provider look-ups an OpenSSL key object
// costs on each call (the same RFC 8032 derivation).
Result<Bytes> ed25519_public(View priv) {
  if (priv.size() != 32) return crypto_fail("private key must be 32 bytes");
  // sodium_init returns a negative value on failure, and 0 or 1 when the library is usable. It
  // runs once; if it failed, each call takes the OpenSSL way.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return public_of(EVP_PKEY_ED25519, priv);
  Bytes pub(crypto_sign_ed25519_PUBLICKEYBYTES);
  // The 32-byte private key is the seed. libsodium also writes its expanded secret key, which
  // contains that seed, so the buffer is erased before the result is looked at.
  unsigned char secret[crypto_sign_ed25519_SECRETKEYBYTES];
  const int rc = crypto_sign_ed25519_seed_keypair(pub.data(), secret, priv.data());
  sodium_memzero(secret, sizeof secret);
  if (rc != 0) return crypto_fail("invalid private key");
  return pub;
}

// The digest argument stays null because Ed25519 does its own hashing, and the message must be
// passed whole in one call.
Result<Bytes> ed25519_sign(View priv, View message) {
  if (priv.size() != 32) return crypto_fail("Ed25519 private key must be 32 bytes");
  Pkey key = private_key(EVP_PKEY_ED25519, priv);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  Bytes sig(64);
  std::size_t len = sig.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != 64)
    return crypto_fail("Ed25519 signing failed");
  return sig;
}

// A wrong size, an unusable key, a failed allocation and a bad signature all give false, so a
// caller cannot tell them apart.
bool ed25519_verify(View pub, View message, View signature) {
  if (pub.size() != 32 || signature.size() != 64) return false;
  Pkey key = public_key(EVP_PKEY_ED25519, pub);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// Different lengths return at once; only the contents are compared in constant time.
bool equal(View a, View b) { return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

// clear() alone would leave the bytes in the buffer, and a plain memset could be optimised away.
// The vector is empty afterwards, so a size that is still needed must be saved first.
void wipe(Bytes& b) {
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
  b.clear();
}

// The info is the length in two bytes, then the prefixed label and the context as vectors.
// hkdf_expand refuses more than 8160 bytes, so a length that the 16-bit cast would cut never
// yields a key.
Result<Bytes> expand_with_label(View secret, std::string_view label, View context, std::size_t length) {
  codec::Writer w;
  w.u16(static_cast<std::uint16_t>(length));
  w.opaque(concat({sv("MLS 1.0 "), sv(label)}));
  w.opaque(context);
  return hkdf_expand(secret, w.bytes(), length);
}

// Fixes the context to empty and the length to 32 bytes, the size of a hash.
Result<Bytes> derive_secret(View secret, std::string_view label) {
  return expand_with_label(secret, label, {}, kHashLen);
}

// The generation becomes the context as four big-endian bytes, so each generation gives its own
// secret under one label.
Result<Bytes> derive_tree_secret(View secret, std::string_view label, std::uint32_t generation,
                                 std::size_t length) {
  codec::Writer w;
  w.u32(generation);
  return expand_with_label(secret, label, w.bytes(), length);
}

// Unlike the other labelled functions, this one hashes the label as given, without adding the "MLS
// 1.0 " prefix.
Bytes ref_hash(std::string_view label, View value) {
  codec::Writer w;
  w.opaque(label);
  w.opaque(value);
  return sha256(w.bytes());
}

namespace {
// Signing and verifying both build their input here, so a change to the layout invalidates
// signatures made before it.
Bytes sign_content(std::string_view label, View content) {
  codec::Writer w;
  w.opaque(concat({sv("MLS 1.0 "), sv(label)}));
  w.opaque(content);
  return w.take();
}
}  // namespace

Result<Bytes> sign_with_label(View priv, std::string_view label, View content) {
  return ed25519_sign(priv, sign_content(label, content));
}

bool verify_with_label(View pub, std::string_view label, View content, View signature) {
  return ed25519_verify(pub, sign_content(label, content), signature);
}

// The KEM context is the ephemeral public key followed by the recipient's, the order hpke_open
// repeats. The base nonce is used unchanged because a context encrypts just one message. The same
// ephemeral key with the same recipient and info gives the same AEAD key and nonce, so it must not
// be used for a second message.
Result<HpkeCiphertext> hpke_seal_with_ephemeral(View pub, View info, View aad, View plaintext,
                                                const KeyPair& eph) {
  auto dh = x25519(eph.private_key, pub);
  if (!dh) return std::unexpected(dh.error());
  auto shared = kem_shared_secret(*dh, concat({eph.public_key, pub}));
  wipe(*dh);
  if (!shared) return std::unexpected(shared.error());
  auto ctx = key_schedule_base(*shared, info);
  wipe(*shared);
  if (!ctx) return std::unexpected(ctx.error());
  auto ct = aead_seal(ctx->key, ctx->nonce, aad, plaintext);
  wipe(ctx->key);
  if (!ct) return std::unexpected(ct.error());
  return HpkeCiphertext{eph.public_key, std::move(*ct)};
}

// Makes a fresh ephemeral pair for each message and erases its private half whether or not the
// sealing succeeded.
Result<HpkeCiphertext> hpke_seal(View pub, View info, View aad, View plaintext) {
  auto eph = x25519_generate();
  if (!eph) return std::unexpected(eph.error());
  auto out = hpke_seal_with_ephemeral(pub, info, aad, plaintext, *eph);
  wipe(eph->private_key);
  return out;
}

// Recomputes the recipient's public key from the private one, because the KEM context needs it.
// The X25519 result is the same from either side, so the key schedule arrives at the sender's key
// and nonce.
Result<Bytes> hpke_open(View priv, View kem_output, View info, View aad, View ciphertext) {
  auto pub = x25519_public(priv);
  if (!pub) return std::unexpected(pub.error());
  auto dh = x25519(priv, kem_output);
  if (!dh) return std::unexpected(dh.error());
  auto shared = kem_shared_secret(*dh, concat({kem_output, *pub}));
  wipe(*dh);
  if (!shared) return std::unexpected(shared.error());
  auto ctx = key_schedule_base(*shared, info);
  wipe(*shared);
  if (!ctx) return std::unexpected(ctx.error());
  auto pt = aead_open(ctx->key, ctx->nonce, aad, ciphertext);
  wipe(ctx->key);
  return pt;
}

// The same input always gives the same pair. The derived 32 bytes serve directly as the private
// key, as X25519 itself fixes the bits it needs when it uses them.
Result<KeyPair> hpke_derive_key_pair(View ikm) {
  Bytes prk = labeled_extract(kKemSuite, {}, "dkp_prk", ikm);
  auto sk = labeled_expand(kKemSuite, prk, "sk", {}, 32);
  wipe(prk);
  if (!sk) return std::unexpected(sk.error());
  auto pk = x25519_public(*sk);
  if (!pk) return std::unexpected(pk.error());
  return KeyPair{std::move(*sk), std::move(*pk)};
}

namespace {
// Has the layout of sign_content, but the result is used as HPKE info.
Bytes encrypt_context(std::string_view label, View context) {
  codec::Writer w;
  w.opaque(concat({sv("MLS 1.0 "), sv(label)}));
  w.opaque(context);
  return w.take();
}
}  // namespace

// The label and context are bound through the key schedule, so the AEAD gets no associated data.
// Decrypting with another label or context derives a different key and fails authentication.
Result<HpkeCiphertext> encrypt_with_label(View pub, std::string_view label, View context, View plaintext) {
  return hpke_seal(pub, encrypt_context(label, context), {}, plaintext);
}

Result<Bytes> decrypt_with_label(View priv, std::string_view label, View context, View kem_output,
                                 View ciphertext) {
  return hpke_open(priv, kem_output, encrypt_context(label, context), {}, ciphertext);
}

}  // namespace mls_engine::crypto
