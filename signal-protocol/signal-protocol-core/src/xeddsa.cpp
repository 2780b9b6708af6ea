// XEdDSA over Curve25519: signatures made and checked with X25519 keys, on
// libsodium's Edwards25519 group operations. libsodium's own point checks
// refuse points outside the prime-order subgroup, which XEdDSA accepts (a
// small-order R, a public key with a torsion part), so every product that may
// involve such a point is taken apart into operations that accept any point
// on the curve.
#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "primitives.hpp"
#include "signal_protocol_core/keys.hpp"
#include "support/encoding.hpp"

namespace signal_protocol_core {

namespace {

using Point = std::array<std::uint8_t, 32>;
using Scalar = std::array<std::uint8_t, 32>;

constexpr Point kIdentity{1};

// 2^255 - 19, little-endian.
constexpr std::array<std::uint8_t, 32> kFieldPrime{
    0xED, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};

// The little-endian encoding of 2^256 - 2: keeps the nonce hash apart from
// every hash taken over a curve point.
constexpr std::array<std::uint8_t, 32> kNoncePrefix{
    0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool is_zero(const Scalar& s) { return sodium_is_zero(s.data(), s.size()) == 1; }

Scalar reduce_wide(ByteView bytes64) {
  std::array<std::uint8_t, 64> wide{};
  std::copy(bytes64.begin(), bytes64.end(), wide.begin());
  Scalar out;
  crypto_core_ed25519_scalar_reduce(out.data(), wide.data());
  support::secure_wipe(wide.data(), wide.size());
  return out;
}

Scalar reduce_wide(const Bytes& digest) { return reduce_wide(ByteView(digest)); }

// Accepts any curve point, including small-order ones and points with a
// torsion part; refuses only encodings of no point at all.
std::optional<Point> add(const Point& a, const Point& b) {
  Point r;
  if (crypto_core_ed25519_add(r.data(), a.data(), b.data()) != 0) return std::nullopt;
  return r;
}

std::optional<Point> sub(const Point& a, const Point& b) {
  Point r;
  if (crypto_core_ed25519_sub(r.data(), a.data(), b.data()) != 0) return std::nullopt;
  return r;
}

// n times the base point; n reduced mod q. libsodium refuses the zero scalar
// (whose product is the identity).
Point times_base(const Scalar& n) {
  if (is_zero(n)) return kIdentity;
  Point r;
  crypto_scalarmult_ed25519_base_noclamp(r.data(), n.data());
  return r;
}

const Scalar& inverse_of_eight() {
  static const Scalar inv = [] {
    Scalar eight{8};
    Scalar out;
    crypto_core_ed25519_scalar_invert(out.data(), eight.data());
    return out;
  }();
  return inv;
}

// n times any curve point P (n reduced mod q). P = P' + T with P' in the
// prime-order subgroup and T of order dividing 8: P' = 8^-1 * (8P), where 8P
// lies in the subgroup that libsodium's scalar product takes, and nP is
// nP' + (n mod 8)T.
std::optional<Point> times_point(const Scalar& n, const Point& p) {
  auto p2 = add(p, p);
  if (!p2) return std::nullopt;
  auto p4 = add(*p2, *p2);
  if (!p4) return std::nullopt;
  auto p8 = add(*p4, *p4);
  if (!p8) return std::nullopt;
  Point prime_part = kIdentity;
  if (*p8 != kIdentity &&
      crypto_scalarmult_ed25519_noclamp(prime_part.data(), inverse_of_eight().data(), p8->data()) != 0)
    return std::nullopt;
  auto torsion = sub(p, prime_part);
  if (!torsion) return std::nullopt;
  Point result = kIdentity;
  if (prime_part != kIdentity && !is_zero(n) &&
      crypto_scalarmult_ed25519_noclamp(result.data(), n.data(), prime_part.data()) != 0)
    return std::nullopt;
  for (unsigned i = 0; i < (n[0] & 7u); ++i) {
    auto next = add(result, *torsion);
    if (!next) return std::nullopt;
    result = *next;
  }
  return result;
}

// Little-endian 32 bytes below 2^255 - 19.
bool below_field_prime(const std::uint8_t* bytes) {
  for (int i = 31; i >= 0; --i) {
    if (bytes[i] < kFieldPrime[i]) return true;
    if (bytes[i] > kFieldPrime[i]) return false;
  }
  return false;
}

// The standard point decoding: y below p, a square root x of
// (y^2 - 1)/(d y^2 + 1), and no "negative" zero x.
bool decodes_as_point(const std::uint8_t* encoding) {
  Point y;
  std::copy(encoding, encoding + 32, y.begin());
  const bool sign = (y[31] & 0x80) != 0;
  y[31] &= 0x7F;
  if (!below_field_prime(y.data())) return false;
  if (sign) {
    // x = 0 exactly for y = 1 and y = p - 1; those have no negative form.
    Point minus_one = kFieldPrime;
    minus_one[0] -= 1;
    if (y == kIdentity || y == minus_one) return false;
  }
  Point full;
  std::copy(encoding, encoding + 32, full.begin());
  return add(full, kIdentity).has_value();
}

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The Edwards point with sign bit 0 for a reduced Montgomery u, through
// y = (u - 1)/(u + 1); none for u = p - 1 or a u on the twist.
std::optional<Point> edwards_from_u(ByteView u) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_lebin2bn(kFieldPrime.data(), 32, nullptr));
  Bn value(BN_lebin2bn(u.data(), 32, nullptr));
  Bn num(BN_new()), den(BN_new()), inv(BN_new()), y(BN_new());
  if (!ctx || !p || !value || !num || !den || !inv || !y) return std::nullopt;
  if (BN_mod_sub(num.get(), value.get(), BN_value_one(), p.get(), ctx.get()) != 1 ||
      BN_mod_add(den.get(), value.get(), BN_value_one(), p.get(), ctx.get()) != 1)
    return std::nullopt;
  if (BN_is_zero(den.get())) return std::nullopt;
  if (BN_mod_inverse(inv.get(), den.get(), p.get(), ctx.get()) == nullptr) return std::nullopt;
  if (BN_mod_mul(y.get(), num.get(), inv.get(), p.get(), ctx.get()) != 1) return std::nullopt;
  Point encoding;
  if (BN_bn2lebinpad(y.get(), encoding.data(), 32) != 32) return std::nullopt;
  // libsodium's decoding finds x or reports that there is none.
  if (!add(encoding, kIdentity)) return std::nullopt;
  return encoding;
}

}  // namespace

bool u_is_reduced(ByteView u) { return u.size() == 32 && below_field_prime(u.data()); }

Result<Bytes> montgomery_to_edwards_public(ByteView u) {
  if (u.size() != kKeyLength)
    return std::unexpected(SignalError::invalid_input("X25519 public key must be 32 bytes"));
  if (!u_is_reduced(u))
    return std::unexpected(
        SignalError::invalid_input("X25519 public key u coordinate is not reduced"));
  auto point = edwards_from_u(u);
  if (!point)
    return std::unexpected(
        SignalError::invalid_input("X25519 public key is not a valid curve point"));
  return Bytes(point->begin(), point->end());
}

Result<Bytes> identity_sign_public(ByteView identity_public_key) {
  return montgomery_to_edwards_public(identity_public_key);
}

Result<Bytes> xeddsa_sign(ByteView private_key, ByteView message) {
  if (private_key.size() != kKeyLength)
    return std::unexpected(SignalError::invalid_input("X25519 private key must be 32 bytes"));
  std::array<std::uint8_t, 64> clamped{};
  std::copy(private_key.begin(), private_key.end(), clamped.begin());
  clamped[0] &= 0xF8;
  clamped[31] = static_cast<std::uint8_t>((clamped[31] & 0x3F) | 0x40);
  Scalar a;
  crypto_core_ed25519_scalar_reduce(a.data(), clamped.data());
  support::secure_wipe(clamped.data(), clamped.size());

  // The clamped scalar is never a multiple of q, so the product is never the
  // identity.
  Point public_point;
  crypto_scalarmult_ed25519_base_noclamp(public_point.data(), a.data());
  if ((public_point[31] & 0x80) != 0) {
    // Sign with -a so that the public point is the one with sign bit 0, the
    // only one a Montgomery u coordinate names.
    public_point[31] &= 0x7F;
    Scalar negated;
    crypto_core_ed25519_scalar_negate(negated.data(), a.data());
    a = negated;
    support::secure_wipe(negated.data(), negated.size());
  }

  std::array<std::uint8_t, 64> z;
  detail::random_bytes(z.data(), z.size());
  const SecretBytes nonce_digest = sha512({kNoncePrefix, a, message, z});
  Scalar r = reduce_wide(nonce_digest);
  support::secure_wipe(z.data(), z.size());

  const Point big_r = times_base(r);
  const Scalar h = reduce_wide(sha512({big_r, public_point, message}));
  Scalar ha, s;
  crypto_core_ed25519_scalar_mul(ha.data(), h.data(), a.data());
  crypto_core_ed25519_scalar_add(s.data(), r.data(), ha.data());
  support::secure_wipe(ha.data(), ha.size());
  support::secure_wipe(r.data(), r.size());
  support::secure_wipe(a.data(), a.size());

  Bytes signature(big_r.begin(), big_r.end());
  signature.insert(signature.end(), s.begin(), s.end());
  return signature;
}

Result<bool> xeddsa_verify(ByteView public_key, ByteView signature, ByteView message) {
  if (public_key.size() != kKeyLength)
    return std::unexpected(SignalError::invalid_input("X25519 public key must be 32 bytes"));
  if (signature.size() != kSignatureLength)
    return std::unexpected(SignalError::invalid_input("XEdDSA signature must be 64 bytes"));
  if (!u_is_reduced(public_key)) return false;
  // Bits 253 and 254 of s must be clear; bit 255 is not looked at.
  if ((signature[63] & 0x60) != 0) return false;
  std::array<std::uint8_t, 64> s_wide{};
  std::copy(signature.begin() + 32, signature.end(), s_wide.begin());
  s_wide[31] &= 0x1F;
  Scalar s = reduce_wide(ByteView(s_wide));

  if (!decodes_as_point(signature.data())) return false;
  Point big_r;
  std::copy(signature.begin(), signature.begin() + 32, big_r.begin());

  auto a = edwards_from_u(public_key);
  if (!a) return false;
  const Scalar h = reduce_wide(sha512({big_r, *a, message}));

  auto ha = times_point(h, *a);
  if (!ha) return false;
  auto check = sub(times_base(s), *ha);
  if (!check) return false;
  return *check == big_r;
}

Result<Bytes> sign_prekey(ByteView identity_private_key, ByteView prekey_public_key) {
  if (prekey_public_key.size() != kKeyLength)
    return std::unexpected(
        SignalError::invalid_input("Signed prekey public key must be 32 bytes"));
  return xeddsa_sign(identity_private_key, prekey_public_key);
}

Result<void> verify_signed_prekey(ByteView identity_public_key, ByteView prekey_public_key,
                                  ByteView signature) {
  if (prekey_public_key.size() != kKeyLength)
    return std::unexpected(
        SignalError::invalid_input("Signed prekey public key must be 32 bytes"));
  auto ok = xeddsa_verify(identity_public_key, signature, prekey_public_key);
  if (!ok) return std::unexpected(ok.error());
  if (!*ok)
    return std::unexpected(
        SignalError{SignalErrorKind::SignatureVerification, "signal signed prekey"});
  return {};
}

}  // namespace signal_protocol_core
