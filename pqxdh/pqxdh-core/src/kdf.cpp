// SK and AD from the handshake's Diffie-Hellman outputs and KEM secret.
#include <string_view>

#include "pqxdh_core/handshake.hpp"
#include "signal_protocol_core/keys.hpp"
#include "support/encoding.hpp"
#include "support/secret_bytes.hpp"

namespace pqxdh_core {

namespace {

// Both sides must use exactly this text; changing a single character changes every derived key.
constexpr std::string_view kInfo = "PQXDH-v1_CURVE25519_SHA-256_ML-KEM-1024";
constexpr std::size_t kDhOutputSize = 32;

}  // namespace

Bytes concat_dh(std::span<const Bytes> dh_outputs) {
  Bytes out;
  std::size_t total = 0;
  // The sizes are summed first so that the buffer is allocated once. An empty list gives an empty
  // result, which derive_sk refuses.
  for (const Bytes& dh : dh_outputs) total += dh.size();
  out.reserve(total);
  for (const Bytes& dh : dh_outputs) out.insert(out.end(), dh.begin(), dh.end());
  return out;
}

Result<Bytes> derive_sk(ByteView dh_concat, ByteView kem_shared_secret) {
  // The empty case needs its own test because 0 is a multiple of 32. Any whole number of outputs
  // passes, so the count is up to the caller.
  if (kem_shared_secret.size() != kSharedSecretSize || dh_concat.empty() ||
      dh_concat.size() % kDhOutputSize != 0)
    return std::unexpected(PqxdhError::InvalidInput);
  // The 0xFF block separates this use of the identity key's scalar from its
  // XEdDSA signing use.
  support::SecretBytes ikm;
  // Reserving the full size keeps the inserts from reallocating while secrets are in the buffer.
  // Three outputs need 32 + 96 + 32 = 160 bytes, four need 192.
  ikm.reserve(32 + dh_concat.size() + kem_shared_secret.size());
  ikm.assign(32, 0xFF);
  ikm.insert(ikm.end(), dh_concat.begin(), dh_concat.end());
  ikm.insert(ikm.end(), kem_shared_secret.begin(), kem_shared_secret.end());
  const Bytes salt(32, 0x00);
  auto sk = signal_protocol_core::hkdf_derive(salt, ikm, support::as_bytes(kInfo),
                                              kSharedSecretSize);
  if (!sk) return std::unexpected(from_signal_error(sk.error()));
  return std::move(*sk);
}

Result<Bytes> associated_data(ByteView initiator_identity_dh_public,
                              ByteView responder_identity_dh_public) {
  // With both lengths fixed, the joined bytes can be split in only one way.
  if (initiator_identity_dh_public.size() != kX25519KeySize ||
      responder_identity_dh_public.size() != kX25519KeySize)
    return std::unexpected(PqxdhError::InvalidKey);
  Bytes ad;
  // 1 + 32 + 1 + 32 = 66 bytes. Swapping the two keys gives other data, so both sides must pass
  // the initiator first.
  ad.reserve(kAssociatedDataSize);
  ad.push_back(0x01);
  ad.insert(ad.end(), initiator_identity_dh_public.begin(), initiator_identity_dh_public.end());
  ad.push_back(0x01);
  ad.insert(ad.end(), responder_identity_dh_public.begin(), responder_identity_dh_public.end());
  return ad;
}

}  // namespace pqxdh_core
