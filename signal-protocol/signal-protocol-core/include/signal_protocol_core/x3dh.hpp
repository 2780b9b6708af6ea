#pragma once
// X3DH key agreement from a published prekey bundle, and the bundle's wire
// record.
#include <cstdint>
#include <optional>
#include <string>

#include "signal_protocol_core/keys.hpp"

namespace signal_protocol_core {

// SK is wiped when the result is released or assigned over.
struct X3dhResult {
  SecretBytes shared_secret;  // SK, 32 bytes
  Bytes associated_data;      // initiator identity key || responder identity key
};

// The sending side: checks the signed prekey's signature, then agrees on SK.
Result<X3dhResult> x3dh_initiate_internal(ByteView own_identity_private,
                                          ByteView own_ephemeral_private,
                                          ByteView own_identity_public,
                                          ByteView their_identity_public,
                                          ByteView their_signed_prekey_public,
                                          ByteView their_signed_prekey_signature,
                                          std::optional<ByteView> their_one_time_prekey_public);

// The receiving side, from the keys the initiator named.
Result<X3dhResult> x3dh_respond_internal(ByteView own_identity_private,
                                         ByteView own_signed_prekey_private,
                                         std::optional<ByteView> own_one_time_prekey_private,
                                         ByteView own_identity_public,
                                         ByteView their_identity_public,
                                         ByteView their_ephemeral_public);

Bytes x3dh_associated_data(ByteView initiator_identity_public, ByteView responder_identity_public);

// The Signal prekey bundle as published; keys and signature are base64 text,
// decoded by whoever uses the bundle.
struct SignalPublicWire {
  std::string identity_public;
  std::string identity_sign_public;
  std::string signed_prekey_public;
  std::uint32_t signed_prekey_id = 0;
  std::string signed_prekey_signature;
  std::optional<std::uint32_t> one_time_prekey_id;
  std::string one_time_prekey_public;

  friend bool operator==(const SignalPublicWire&, const SignalPublicWire&) = default;
};

// "oneTimePrekeyId" is left out when there is none.
support::Json to_json(const SignalPublicWire& wire);
support::ReadResult read_value(const support::Json& json, SignalPublicWire& out);

}  // namespace signal_protocol_core
