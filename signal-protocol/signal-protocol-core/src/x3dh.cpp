#include "signal_protocol_core/x3dh.hpp"

#include "primitives.hpp"
#include "support/try.hpp"

namespace signal_protocol_core {

namespace {

using detail::text_bytes;

constexpr std::string_view kSalt = "Brume_K5TZ_Pondo";
constexpr std::string_view kInfo = "Signal_X3DH_Key_Derivation";

// Runs the DHs in order, concatenating their outputs; every temporary secret
// is wiped whether or not the agreement completes.
class SecretInput {
 public:
  SecretInput() { ikm_.reserve(4 * kKeyLength); }

  Result<void> add_dh(ByteView private_key, ByteView public_key) {
    SUPPORT_TRY_ASSIGN(const SecretBytes dh, x25519_ecdh(private_key, public_key));
    ikm_.insert(ikm_.end(), dh.begin(), dh.end());
    return {};
  }

  Result<Bytes> derive() const { return hkdf_derive(text_bytes(kSalt), ikm_, text_bytes(kInfo), 32); }

 private:
  SecretBytes ikm_;
};

}  // namespace

Bytes x3dh_associated_data(ByteView initiator_identity_public, ByteView responder_identity_public) {
  Bytes ad(initiator_identity_public.begin(), initiator_identity_public.end());
  ad.insert(ad.end(), responder_identity_public.begin(), responder_identity_public.end());
  return ad;
}

Result<X3dhResult> x3dh_initiate_internal(ByteView own_identity_private,
                                          ByteView own_ephemeral_private,
                                          ByteView own_identity_public,
                                          ByteView their_identity_public,
                                          ByteView their_signed_prekey_public,
                                          ByteView their_signed_prekey_signature,
                                          std::optional<ByteView> their_one_time_prekey_public) {
  SUPPORT_TRY(verify_signed_prekey(their_identity_public, their_signed_prekey_public,
                                   their_signed_prekey_signature));
  SecretInput input;
  SUPPORT_TRY(input.add_dh(own_identity_private, their_signed_prekey_public));
  SUPPORT_TRY(input.add_dh(own_ephemeral_private, their_identity_public));
  SUPPORT_TRY(input.add_dh(own_ephemeral_private, their_signed_prekey_public));
  if (their_one_time_prekey_public)
    SUPPORT_TRY(input.add_dh(own_ephemeral_private, *their_one_time_prekey_public));
  SUPPORT_TRY_ASSIGN(Bytes sk, input.derive());
  return X3dhResult{std::move(sk), x3dh_associated_data(own_identity_public, their_identity_public)};
}

Result<X3dhResult> x3dh_respond_internal(ByteView own_identity_private,
                                         ByteView own_signed_prekey_private,
                                         std::optional<ByteView> own_one_time_prekey_private,
                                         ByteView own_identity_public,
                                         ByteView their_identity_public,
                                         ByteView their_ephemeral_public) {
  SecretInput input;
  SUPPORT_TRY(input.add_dh(own_signed_prekey_private, their_identity_public));
  SUPPORT_TRY(input.add_dh(own_identity_private, their_ephemeral_public));
  SUPPORT_TRY(input.add_dh(own_signed_prekey_private, their_ephemeral_public));
  if (own_one_time_prekey_private)
    SUPPORT_TRY(input.add_dh(*own_one_time_prekey_private, their_ephemeral_public));
  SUPPORT_TRY_ASSIGN(Bytes sk, input.derive());
  return X3dhResult{std::move(sk), x3dh_associated_data(their_identity_public, own_identity_public)};
}

}  // namespace signal_protocol_core
