#pragma once
// Sealing a message for one contact and opening what a contact sealed: an
// inner cascade over the pairwise protocol sessions, then an outer cascade of
// RSA-OAEP and ML-KEM-1024 hybrid encryption, as a cascade envelope text.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "crypto_cascade/bundles.hpp"
#include "crypto_cascade/layers.hpp"
#include "crypto_cascade/secrets.hpp"
#include "crypto_cascade/session.hpp"
#include "crypto_cascade/wire.hpp"
#include "crypto_core/cascade.hpp"
#include "crypto_core/layers.hpp"


namespace crypto_cascade {

// Both outer layers hold (contact's public key, own private key); sealing
// reads the first, opening the second.
std::unique_ptr<crypto_core::cascade::RsaHybridLayer> rsa_layer(std::span<const std::uint8_t> public_key,
                                                                std::span<const std::uint8_t> private_key);
std::unique_ptr<layers::MlKemLayer> mlkem_layer(std::span<const std::uint8_t> public_key,
                                                std::span<const std::uint8_t> private_key);

// "rsa" then "ml-kem" over the payload.
Result<crypto_core::cascade::CascadedPayload> run_outer_cascade(
    std::span<const std::uint8_t> payload, std::span<const std::uint8_t> contact_rsa_public,
    std::span<const std::uint8_t> own_rsa_private, std::span<const std::uint8_t> contact_mlkem_public,
    std::span<const std::uint8_t> own_mlkem_private);

// The outer cascade alone, as envelope text; no session is involved.
Result<std::string> seal_outer_for_peer(std::span<const std::uint8_t> payload,
                                        const ProtocolSecrets& secrets,
                                        std::span<const std::uint8_t> own_rsa_private,
                                        const PeerPublicMaterial& contact);

// The bytes inside the outer cascade of a read envelope; malformed base64 is
// "invalid input", layer failures pass through.
Result<Bytes> open_outer_cascade(const wire::CascadeWire& envelope,
                                 std::span<const std::uint8_t> contact_rsa_public,
                                 std::span<const std::uint8_t> own_rsa_private,
                                 std::span<const std::uint8_t> contact_mlkem_public,
                                 std::span<const std::uint8_t> own_mlkem_private);
// The same from the envelope's two base64 texts.
Result<Bytes> open_outer_cascade(std::string_view final_ciphertext, std::string_view outer_parameters,
                                 std::span<const std::uint8_t> contact_rsa_public,
                                 std::span<const std::uint8_t> own_rsa_private,
                                 std::span<const std::uint8_t> contact_mlkem_public,
                                 std::span<const std::uint8_t> own_mlkem_private);

// Seals one message for the contact. On first contact (a ratchet missing)
// runs X3DH and PQXDH as initiator and, without a group state, makes the
// pairwise MLS group; the handshakes and the welcome ride in this envelope.
// The session is changed in place, also on failure: store it only after a
// successful call. The secrets are not changed.
Result<std::string> encrypt_for_peer(std::span<const std::uint8_t> plaintext,
                                     const ProtocolSecrets& secrets,
                                     std::span<const std::uint8_t> own_rsa_private,
                                     const PeerPublicMaterial& contact, ContactSession& session);

// Opens one envelope from the contact: a group envelope inside comes back
// unchanged; a first message runs the responder sides, using up the named
// one-time prekeys, and joins the pairwise group. Secrets and session are
// replaced only when the whole call succeeds.
Result<Bytes> decrypt_from_peer(std::string_view envelope, ProtocolSecrets& secrets,
                                std::span<const std::uint8_t> own_rsa_private,
                                const PeerPublicMaterial& contact, ContactSession& session);
// The same for an envelope the caller has read already (checked with
// `wire::is_cascade_wire_value` or not), which is taken over and released as
// soon as its texts are decoded.
Result<Bytes> decrypt_read_from_peer(support::Json&& envelope, ProtocolSecrets& secrets,
                                     std::span<const std::uint8_t> own_rsa_private,
                                     const PeerPublicMaterial& contact, ContactSession& session);

// The session's "mlsGroupState" becomes the group's export; unchanged on failure.
Result<void> store_mls_group(mls_core::MlsIdentity& identity, ContactSession& session,
                             const mls_core::MlsGroup& group);

// Copies of both ratchets; "invalid input" when either is absent.
Result<std::pair<signal_protocol_core::DoubleRatchetState, signal_protocol_core::DoubleRatchetState>>
require_ratchets(const ContactSession& session);

// Joins the group of the welcome and stores its state in the session.
Result<void> establish_mls_responder(mls_core::MlsIdentity& identity, std::span<const std::uint8_t> welcome,
                                     ContactSession& session);

// The inner layers "aes", "mls", "signal", "pqxdh" over the three cells.
Result<Bytes> open_inner_cascade(const crypto_core::cascade::CascadedPayload& inner,
                                 const layers::GroupCell& group, const layers::RatchetCell& signal,
                                 const layers::RatchetCell& pqxdh);

// A layer record rebuilt for opening: version "1", both sizes 0.
crypto_core::cascade::LayerMetadata named_layer(std::string_view name);

}  // namespace crypto_cascade
