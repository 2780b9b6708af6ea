/*
 * Checks XEdDSA signing and verification with X25519 keys against an independent computation built
 * on libsodium and OpenSSL. The helpers derive the Edwards signing key, the challenge hash and
 * whole signatures from their parts, so the tests can build signatures that xeddsa_sign would not
 * produce. Some tests pin what the verifier refuses, others what it accepts although plain Ed25519
 * verification does not, including keys outside the prime-order subgroup. The last ones cover
 * conversion from Montgomery to Edwards form and signed prekeys, where a bad signature becomes an
 * error instead of false.
 */
#include <openssl/bn.h>
#include <sodium.h>

#include <array>
#include <memory>

#include "helpers.hpp"

namespace signal_protocol_core {
namespace {

using testing::expect_error;
using testing::hex;

const Bytes kMessage = support::to_bytes("a message to sign");

// libsodium returns 0 for a good signature. It takes the key in Edwards form, so callers convert
// the X25519 key first, and it reads 64 and 32 bytes from the pointers without a length check.
bool sodium_verifies(ByteView sig, ByteView message, ByteView edwards_public) {
  return crypto_sign_verify_detached(sig.data(), message.data(), message.size(),
                                     edwards_public.data()) == 0;
}

// The scalar a and Edwards public key A that XEdDSA signs with for an X25519
// private key, computed here from their definition.
struct SigningKey {
  // Reduced modulo the group order, and negated when the sign bit of A had to be cleared.
  std::array<std::uint8_t, 32> a;
  // Its sign bit is 0, because an X25519 public key holds no sign from which a verifier could
  // recover it.
  std::array<std::uint8_t, 32> big_a;
};
SigningKey signing_key(const Bytes& private_key) {
  // The reduction below reads 64 bytes, so the 32-byte key goes into the low half and the upper
  // half stays zero.
  std::array<std::uint8_t, 64> wide{};
  std::copy(private_key.begin(), private_key.end(), wide.begin());
  // X25519 clamping: clears the low three bits and bit 255 and sets bit 254. A last byte of 0xFF
  // becomes 0x7F, and 0x00 becomes 0x40.
  wide[0] &= 0xF8;
  wide[31] = static_cast<std::uint8_t>((wide[31] & 0x3F) | 0x40);
  SigningKey key;
  crypto_core_ed25519_scalar_reduce(key.a.data(), wide.data());
  // The variant without clamping is needed here. The scalar is already clamped and reduced, and
  // clamping it again would give a different point.
  crypto_scalarmult_ed25519_base_noclamp(key.big_a.data(), key.a.data());
  // Clearing the sign bit turns A into -A, so the scalar is negated as well to keep A = aB true.
  // Changing only one of them would give signatures that do not verify.
  if (key.big_a[31] & 0x80) {
    key.big_a[31] &= 0x7F;
    crypto_core_ed25519_scalar_negate(key.a.data(), key.a.data());
  }
  return key;
}

// h = SHA-512(R, A, message) modulo the group order, the value both signer and verifier compute.
// The 64-byte digest is just the width that the reduction reads.
std::array<std::uint8_t, 32> challenge(ByteView r, ByteView big_a, ByteView message) {
  const Bytes digest = sha512({r, big_a, message});
  std::array<std::uint8_t, 32> h;
  crypto_core_ed25519_scalar_reduce(h.data(), digest.data());
  return h;
}

// A signature made from its parts: s = r + h a for a chosen R = rB or a
// chosen R and s.
Bytes signature_of(ByteView r_point, ByteView s) {
  // R comes first and s second, 32 bytes each, which gives the 64 bytes the verifier expects.
  Bytes sig(r_point.begin(), r_point.end());
  sig.insert(sig.end(), s.begin(), s.end());
  return sig;
}

// Stored with the least significant byte first, the same order as s, so add_q can add the two from
// index 0 upward.
const Bytes kQ = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// Little-endian 256-bit sum; false when it does not fit 253 bits.
bool add_q(ByteView s, Bytes& out) {
  out.assign(32, 0);
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Each step keeps the low byte and carries the rest. With s[0] = 0xFF the first sum is 0xFF +
    // 0xED = 0x1EC, so 0xEC is stored and 1 is carried.
    unsigned v = s[i] + kQ[i] + carry;
    out[i] = static_cast<std::uint8_t>(v);
    carry = v >> 8;
  }
  // The mask 0xE0 covers bits 253 to 255. A top byte of 0x1F passes and 0x20 does not. Those bits
  // must be clear because the verifier treats them specially: two are refused and the highest is
  // ignored.
  return carry == 0 && (out[31] & 0xE0) == 0;
}

TEST(XEdDsa, SignaturesVerifyHereAndUnderEd25519) {
  // Covers the empty message, a short one and one longer than a SHA-512 block.
  for (const Bytes& message : {Bytes{}, kMessage, Bytes(1000, 0xAB)}) {
    const KeyPair pair = generate_identity_keypair();
    auto sig = xeddsa_sign(pair.private_key, message);
    ASSERT_TRUE(sig);
    ASSERT_EQ(sig->size(), 64u);
    // Bit 255 of s is clear in signatures made here, although the verifier would accept it set.
    EXPECT_EQ((*sig)[63] & 0x80, 0);
    EXPECT_TRUE(*xeddsa_verify(pair.public_key, *sig, message));
    auto edwards = montgomery_to_edwards_public(pair.public_key);
    ASSERT_TRUE(edwards);
    EXPECT_EQ(*edwards, *identity_sign_public(pair.public_key));
    const SigningKey key = signing_key(pair.private_key);
    // The key derived from the private half must equal the one converted from the public half, or
    // the libsodium check below would be using another key.
    EXPECT_EQ(Bytes(key.big_a.begin(), key.big_a.end()), *edwards);
    EXPECT_TRUE(sodium_verifies(*sig, message, *edwards));
  }
}

// The signature depends on fresh random data as well as on key and message, so tests cannot
// compare it with a fixed value.
TEST(XEdDsa, FreshRandomnessPerSignature) {
  const KeyPair pair = generate_identity_keypair();
  auto first = xeddsa_sign(pair.private_key, kMessage);
  auto second = xeddsa_sign(pair.private_key, kMessage);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(*xeddsa_verify(pair.public_key, *second, kMessage));
}

// For inputs of the right length the verifier answers false and does not return an error, even
// when a key or point cannot be decoded. Only the lengths are reported as errors, as LengthErrors
// shows.
TEST(XEdDsa, Refusals) {
  const KeyPair pair = generate_identity_keypair();
  const Bytes sig = *xeddsa_sign(pair.private_key, kMessage);
  const Bytes other_message = support::to_bytes("another message");
  struct Case {
    const char* what;
    Bytes u;
    Bytes sig;
    Bytes message;
  };
  // Applies a change to a copy of the good signature, so the cases stay independent of each other.
  auto with = [&](auto change) {
    Bytes s = sig;
    change(s);
    return s;
  };
  // X25519 ignores this bit, but here the key no longer counts as reduced and has to be refused.
  Bytes high_bit_u = pair.public_key;
  high_bit_u[31] |= 0x80;
  // The signature is R in bytes 0 to 31 and s in bytes 32 to 63. Changing s[63] therefore touches
  // the top bits of s, s[40] its lower part, and s[3] the point R.
  const Case cases[] = {
      {"bit 5 of the last byte", pair.public_key, with([](Bytes& s) { s[63] |= 0x20; }), kMessage},
      {"bit 6 of the last byte", pair.public_key, with([](Bytes& s) { s[63] |= 0x40; }), kMessage},
      {"changed s", pair.public_key, with([](Bytes& s) { s[40] ^= 1; }), kMessage},
      {"changed R", pair.public_key, with([](Bytes& s) { s[3] ^= 1; }), kMessage},
      {"R of no point", pair.public_key,
       with([](Bytes& s) { std::fill(s.begin(), s.begin() + 32, 0); s[0] = 2; }), kMessage},
      {"R not canonical (y = p + 1)", pair.public_key,
       with([](Bytes& s) {
         // The lowest byte of p is 0xED, so p + 1 starts with 0xEE, followed by 0xFF bytes and a
         // final 0x7F. The same value in reduced form is y = 1, so this is a second spelling of a
         // real point.
         std::fill(s.begin(), s.begin() + 32, 0xFF);
         s[0] = 0xEE;
         s[31] = 0x7F;
       }),
       kMessage},
      {"other message", pair.public_key, sig, other_message},
      {"other key", generate_identity_keypair().public_key, sig, kMessage},
      {"u with bit 255 set", high_bit_u, sig, kMessage},
      {"u = p", hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), sig, kMessage},
      {"u = p - 1 (no Edwards point)",
       hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), sig, kMessage},
      {"u on the twist", hex("0200000000000000000000000000000000000000000000000000000000000000"),
       sig, kMessage},
  };
  for (const auto& c : cases) {
    auto r = xeddsa_verify(c.u, c.sig, c.message);
    // Separates an error from a plain refusal: r must hold a value, and that value must be false.
    ASSERT_TRUE(r) << c.what;
    EXPECT_FALSE(*r) << c.what;
  }
}

// XEdDSA takes inputs that Ed25519 verification and libsodium's point checks
// refuse: bit 255 of s, an unreduced s, a small-order R, and a public key
// with a torsion part.
TEST(XEdDsa, AcceptsWhatEd25519Refuses) {
  const KeyPair pair = generate_identity_keypair();
  const Bytes edwards = *montgomery_to_edwards_public(pair.public_key);

  Bytes sig = *xeddsa_sign(pair.private_key, kMessage);
  Bytes high = sig;
  // The verifier masks this bit off before using s, so the signature still holds. libsodium reads
  // it as part of s and finds s too large.
  high[63] |= 0x80;
  EXPECT_TRUE(*xeddsa_verify(pair.public_key, high, kMessage));
  EXPECT_FALSE(sodium_verifies(high, kMessage, edwards));

  // Signs again until s plus the group order fits in 253 bits. The loop replaces sig as a whole,
  // so the R taken from it afterwards still belongs to the s that was added to.
  Bytes unreduced;
  while (!add_q(ByteView(sig).last(32), unreduced)) sig = *xeddsa_sign(pair.private_key, kMessage);
  const Bytes with_unreduced_s = signature_of(ByteView(sig).first(32), unreduced);
  EXPECT_TRUE(*xeddsa_verify(pair.public_key, with_unreduced_s, kMessage));
  EXPECT_FALSE(sodium_verifies(with_unreduced_s, kMessage, edwards));

  // R = identity with s = h a: sB - hA = identity.
  const SigningKey key = signing_key(pair.private_key);
  const Bytes identity = hex("0100000000000000000000000000000000000000000000000000000000000000");
  // This function returns 1 for a valid point and 0 otherwise, so 0 here means that libsodium
  // rejects the identity.
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(identity.data()), 0);
  const auto h = challenge(identity, key.big_a, kMessage);
  std::array<std::uint8_t, 32> s;
  // Signing uses s = r + ha. With R as the identity r is 0, which leaves s = ha.
  crypto_core_ed25519_scalar_mul(s.data(), h.data(), key.a.data());
  const Bytes small_order_r = signature_of(identity, s);
  EXPECT_TRUE(*xeddsa_verify(pair.public_key, small_order_r, kMessage));
  EXPECT_FALSE(sodium_verifies(small_order_r, kMessage, edwards));
}

// Lets unique_ptr release the BIGNUM values, which OpenSSL allocates.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};

// u = (1 + y)/(1 - y) for an Edwards encoding with sign bit 0.
Bytes montgomery_u(const std::array<std::uint8_t, 32>& edwards) {
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  const Bytes p_bytes = hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  std::unique_ptr<BIGNUM, BnFree> p(BN_lebin2bn(p_bytes.data(), 32, nullptr)),
      y(BN_lebin2bn(edwards.data(), 32, nullptr)), num(BN_new()), den(BN_new()), u(BN_new());
  BN_mod_add(num.get(), BN_value_one(), y.get(), p.get(), ctx.get());
  BN_mod_sub(den.get(), BN_value_one(), y.get(), p.get(), ctx.get());
  BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get());
  BN_mod_mul(u.get(), num.get(), den.get(), p.get(), ctx.get());
  Bytes out(32);
  // Pads to the full 32 bytes, so a small u keeps its zero high bytes and the encoding has a fixed
  // length.
  BN_bn2lebinpad(u.get(), out.data(), 32);
  return out;
}

TEST(XEdDsa, PublicKeyWithTorsionPartIsVerifiedWithoutCofactor) {
  // A point of order 8; A = aB + T lies outside the prime-order subgroup.
  const Bytes t8_bytes = hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
  std::array<std::uint8_t, 32> t8, t, twice, four, eight;
  std::copy(t8_bytes.begin(), t8_bytes.end(), t8.begin());
  // Doubles the point three times. Reaching the identity at 8T but not at 4T shows that the order
  // is exactly 8.
  ASSERT_EQ(crypto_core_ed25519_add(twice.data(), t8.data(), t8.data()), 0);
  ASSERT_EQ(crypto_core_ed25519_add(four.data(), twice.data(), twice.data()), 0);
  ASSERT_EQ(crypto_core_ed25519_add(eight.data(), four.data(), four.data()), 0);
  ASSERT_EQ(eight[0], 1);  // 8T is the identity, 4T is not
  ASSERT_NE(four[0], 1);

  std::array<std::uint8_t, 32> a, big_a;
  crypto_core_ed25519_scalar_random(a.data());
  crypto_scalarmult_ed25519_base_noclamp(big_a.data(), a.data());
  t = t8;
  // Adding T leaves the scalar a unchanged, so a no longer describes A completely. That gap is
  // what the loop below measures.
  ASSERT_EQ(crypto_core_ed25519_add(big_a.data(), big_a.data(), t.data()), 0);
  if (big_a[31] & 0x80) {  // use -A = (-a)B + (-T), the point with sign bit 0
    // The identity has y = 1 and x = 0, encoded as a first byte of 1 and zeros after it.
    // Subtracting A from it gives -A.
    const std::array<std::uint8_t, 32> identity{1};
    ASSERT_EQ(crypto_core_ed25519_sub(big_a.data(), identity.data(), big_a.data()), 0);
    crypto_core_ed25519_scalar_negate(a.data(), a.data());
  }
  ASSERT_EQ(big_a[31] & 0x80, 0);
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(big_a.data()), 0);
  const Bytes u = montgomery_u(big_a);
  // Confirms that the verifier, which is given only u, will arrive at this very point.
  ASSERT_EQ(*montgomery_to_edwards_public(u), Bytes(big_a.begin(), big_a.end()));

  // sB - hA = R - hT: the signature holds exactly when 8 divides h.
  bool accepted = false, refused = false;
  // About one h in eight is divisible by 8, so both outcomes normally turn up within a few rounds.
  // The chance that 400 rounds bring no accepted signature is (7/8)^400, roughly 10^-23.
  for (int i = 0; i < 400 && !(accepted && refused); ++i) {
    std::array<std::uint8_t, 32> r, big_r, s;
    crypto_core_ed25519_scalar_random(r.data());
    crypto_scalarmult_ed25519_base_noclamp(big_r.data(), r.data());
    const auto h = challenge(big_r, big_a, kMessage);
    crypto_core_ed25519_scalar_mul(s.data(), h.data(), a.data());
    crypto_core_ed25519_scalar_add(s.data(), s.data(), r.data());
    const bool verified = *xeddsa_verify(u, signature_of(big_r, s), kMessage);
    // h is little-endian, so the low three bits of h[0] give h modulo 8. With 0x18 they are 0, hT
    // vanishes and the signature holds; with 0x19 a T is left over and it must fail. A verifier
    // that multiplied by the cofactor would accept both.
    EXPECT_EQ(verified, (h[0] & 7) == 0);
    (verified ? accepted : refused) = true;
  }
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(refused);
}

TEST(XEdDsa, LengthErrors) {
  const KeyPair pair = generate_identity_keypair();
  const Bytes sig = *xeddsa_sign(pair.private_key, kMessage);
  expect_error(xeddsa_sign(Bytes(31, 1), kMessage), SignalErrorKind::InvalidInput,
               "X25519 private key must be 32 bytes");
  // Key and signature both have a wrong length here, and the message shows that the key is checked
  // first.
  expect_error(xeddsa_verify(Bytes(31, 9), Bytes(63, 0), kMessage), SignalErrorKind::InvalidInput,
               "X25519 public key must be 32 bytes");
  expect_error(xeddsa_verify(pair.public_key, Bytes(sig.begin(), sig.end() - 1), kMessage),
               SignalErrorKind::InvalidInput, "XEdDSA signature must be 64 bytes");
}

TEST(MontgomeryToEdwards, ReducedCheckAndErrors) {
  struct Case {
    const char* u;
    bool reduced;
    const char* error;  // nullptr: converts
  };
  // Being reduced and being convertible are separate properties: p - 1 and 2 are reduced but have
  // no Edwards point. Values from p upward and values with bit 255 set are refused before the
  // curve is considered.
  const Case cases[] = {
      {"0900000000000000000000000000000000000000000000000000000000000000", true, nullptr},
      {"0000000000000000000000000000000000000000000000000000000000000000", true, nullptr},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true,
       "X25519 public key is not a valid curve point"},
      {"0200000000000000000000000000000000000000000000000000000000000000", true,
       "X25519 public key is not a valid curve point"},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false,
       "X25519 public key u coordinate is not reduced"},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false,
       "X25519 public key u coordinate is not reduced"},
      {"0900000000000000000000000000000000000000000000000000000000000080", false,
       "X25519 public key u coordinate is not reduced"},
      {"ecfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeff", false,
       "X25519 public key u coordinate is not reduced"},
  };
  for (const auto& c : cases) {
    const Bytes u = hex(c.u);
    EXPECT_EQ(u_is_reduced(u), c.reduced) << c.u;
    auto r = montgomery_to_edwards_public(u);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.u << ": " << r.error().message;
      // The conversion picks the point with sign bit 0, the same choice that signing makes.
      EXPECT_EQ((*r)[31] & 0x80, 0);
    } else {
      expect_error(r, SignalErrorKind::InvalidInput, c.error);
    }
  }
  // The base point u = 9 maps to the Ed25519 base point.
  EXPECT_EQ(*montgomery_to_edwards_public(hex(cases[0].u)),
            hex("5866666666666666666666666666666666666666666666666666666666666666"));
  expect_error(montgomery_to_edwards_public(Bytes(33, 1)), SignalErrorKind::InvalidInput,
               "X25519 public key must be 32 bytes");
  expect_error(identity_sign_public(Bytes(31, 1)), SignalErrorKind::InvalidInput,
               "X25519 public key must be 32 bytes");
}

TEST(SignedPrekey, SignAndVerify) {
  const KeyPair identity = generate_identity_keypair();
  const KeyPair prekey = generate_signed_prekey();
  auto sig = sign_prekey(identity.private_key, prekey.public_key);
  ASSERT_TRUE(sig);
  // The message is the 32 raw key bytes.
  EXPECT_TRUE(*xeddsa_verify(identity.public_key, *sig, prekey.public_key));
  // Unlike xeddsa_verify this gives no bool to inspect: a signature that does not match comes back
  // as an error, so testing the result itself is enough.
  EXPECT_TRUE(verify_signed_prekey(identity.public_key, prekey.public_key, *sig));

  const KeyPair other = generate_signed_prekey();
  expect_error(verify_signed_prekey(identity.public_key, other.public_key, *sig),
               SignalErrorKind::SignatureVerification, "signal signed prekey");
  expect_error(verify_signed_prekey(identity.public_key, prekey.public_key,
                                    Bytes(sig->begin(), sig->end() - 1)),
               SignalErrorKind::InvalidInput, "XEdDSA signature must be 64 bytes");
  expect_error(verify_signed_prekey(identity.public_key, Bytes(31, 1), *sig),
               SignalErrorKind::InvalidInput, "Signed prekey public key must be 32 bytes");
  // The length is checked when signing too, so a prekey of the wrong size never gets a signature.
  expect_error(sign_prekey(identity.private_key, Bytes(33, 1)), SignalErrorKind::InvalidInput,
               "Signed prekey public key must be 32 bytes");
}

}  // namespace
}  // namespace signal_protocol_core
